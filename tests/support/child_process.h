// Running a piece of a test in a child process, for what must not end the test program when it
// fails: a crash, a sanitizer report or an exit shows as the child's end instead.
#ifndef TESTS_SUPPORT_CHILD_PROCESS_H
#define TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/text_file.h"

namespace test_support {

// Runs action in a child process and returns the text it returns; when the child ends otherwise,
// "signal " and the signal's number (a signal such as SIGSEGV ended it), or "exit " and its status
// (a sanitizer's report ends the child with a status of its own).
inline std::string textFromChild(const std::function<std::string()>& action) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const std::string text = action();
    const ssize_t written = write(ends[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  close(ends[1]);
  const std::string text = readToEnd(ends[0]);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "exit " + std::to_string(WEXITSTATUS(status));
}

// What a call gave in a child process: call's own account of its result (or "throws " and the
// what() of the exception it threw), then " | " and what it printed on standard output, each
// line's end shown as "/"; or how the child ended.
inline std::string outcomeInChild(const std::function<std::string()>& call) {
  return textFromChild([&] {
    std::ostringstream printed;
    std::streambuf* old = std::cout.rdbuf(printed.rdbuf());
    std::string result;
    try {
      result = call();
    } catch (const std::exception& e) {
      result = std::string("throws ") + e.what();
    }
    std::cout.rdbuf(old);
    std::string lines = printed.str();
    for (char& c : lines)
      if (c == '\n') c = '/';
    return result + " | " + lines;
  });
}

}  // namespace test_support

#endif
