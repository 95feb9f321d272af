// What the fuzz targets that compare readers share: a read's outcome (its values as bytes, or the
// message of its refusal) and the abort that reports a disagreement.
#ifndef TESTS_FUZZ_FUZZ_READS_H
#define TESTS_FUZZ_FUZZ_READS_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "orv/fits/fits_exception.h"
#include "orv/marray.h"

namespace fuzz_reads {

// Ends the process with what disagrees, for libFuzzer to report the input.
[[noreturn]] inline void disagree(const std::string& what) {
  std::fprintf(stderr, "the reads disagree: %s\n", what.c_str());
  std::abort();
}

// What a read gave: its values as bytes, or the message of its refusal.
struct Outcome {
  bool refused = false;
  std::string bytes;
  std::string message;
};

inline Outcome attempt(const std::function<std::string()>& read) {
  try {
    return {false, read(), ""};
  } catch (const orv::FitsException& e) {
    return {true, "", e.message()};
  }
}

template <class T>
std::string bytesOf(const T* values, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(values), n * sizeof(T));
}

template <class T>
std::string bytesOf(const orv::MArray<T, 2>& a) {
  return bytesOf(a.firstElement(), static_cast<std::size_t>(a.numElements()));
}

}  // namespace fuzz_reads

#endif
