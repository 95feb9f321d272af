// Names of table-driven test cases and the short numbers their outcomes are stated in.
#ifndef TESTS_SUPPORT_CASE_NAME_H
#define TESTS_SUPPORT_CASE_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace test_support {

// A case's description (its member `what`) as a test name: every character that is neither a
// letter nor a digit becomes '_'.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.what;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// A number as printf's %.6g writes it.
inline std::string shortNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

}  // namespace test_support

#endif
