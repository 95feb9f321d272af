#ifndef ORV_FITS_FITS_EXCEPTION_H
#define ORV_FITS_FITS_EXCEPTION_H

#include <cstring>
#include <exception>
#include <string>

namespace orv {

// The one exception type of the FITS classes. what() returns the message
// prefixed with "FitsException: "; the full text is built once and owned by
// the exception, so the pointer stays valid for the exception's lifetime.
// Like every exception of the libraries it is defined here in full and keeps
// its text in a std::string member.
class FitsException : public std::exception {
 public:
  explicit FitsException(const char* message) : FitsException(std::string(message)) {}
  explicit FitsException(const std::string& message) : msg(message), text_("FitsException: " + message) {}
  ~FitsException() override = default;

  const char* what() const noexcept override { return text_.c_str(); }

  // The message as given to the constructor, without the prefix.
  const std::string& message() const noexcept { return msg; }

 private:
  std::string msg;
  std::string text_;
};

// The system failed on a file: to open, read, write, size, sync, map or rename it (an I/O error,
// a full disk, no descriptor left, no permission). It says nothing of what the file holds, and is
// told apart from a file that is short or not an image. The message says what failed, names the
// file and ends with the system's reason.
class FitsSystemError : public FitsException {
 public:
  // `opening`: the open failed, else a read; `error`: the errno of the failure.
  FitsSystemError(const std::string& name, bool opening, int error)
      : FitsSystemError(
            opening ? "cannot open file '" + name + "' for reading" : "cannot read file '" + name + "'",
            error, opening ? "cannot be opened" : "cannot be read") {}
  // `what` (naming the file) failed with the errno `error`; `failure` says so as the rest of a
  // sentence that begins with the file's name ("cannot be written").
  FitsSystemError(const std::string& what, int error, const std::string& failure)
      : FitsException(what + ": " + std::strerror(error)),
        error_(error),
        failure_(failure + ": " + std::strerror(error)) {}
  int error() const { return error_; }
  // The failure as the rest of a sentence that begins with the file's name: "cannot be read:
  // Input/output error", "cannot be opened: Too many open files".
  const std::string& failure() const { return failure_; }

 private:
  int error_;
  std::string failure_;
};

// The message with the name of the file it concerns: " (file 'NAME')" appended, unless the
// message names the file already or no file is known.
inline std::string withFitsFileName(const std::string& message, const std::string& filename) {
  if (filename.empty() || message.rfind("'" + filename + "'") != std::string::npos) return message;
  return message + " (file '" + filename + "')";
}

}  // namespace orv

#endif
