// Whole files read and written as text (bytes unchanged), for the tests' inputs and outputs.
#ifndef TESTS_SUPPORT_TEXT_FILE_H
#define TESTS_SUPPORT_TEXT_FILE_H

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

// The whole content of a file; empty when it cannot be read.
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the text as the whole content of a file (made or truncated).
inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A FITS file's contents with the value of its DATE card blanked: two writes of the same image
// with the same cards differ there alone.
inline std::string fitsTextWithoutDate(const std::string& file) {
  std::string text = readText(file);
  for (std::size_t at = 0; at + 80 <= text.size() && text.compare(at, 8, "END     ") != 0; at += 80)
    if (text.compare(at, 8, "DATE    ") == 0) text.replace(at + 8, 72, 72, ' ');
  return text;
}

// Everything a descriptor gives until its end (a pipe's other end closed), then closes it.
inline std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

}  // namespace test_support

#endif
