#include "util/positional_io.h"

#include <unistd.h>

#include <cerrno>

namespace util {

namespace {

// Calls move(done) for the rest of the span after `done` bytes until the span is moved, a call
// fails or a call moves nothing; a call interrupted by a signal is made again.
template <class Move>
Transfer transferAll(long bytes, Move move) {
  Transfer t;
  while (t.done < bytes) {
    const ssize_t n = move(t.done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) t.error = errno;
    if (n <= 0) break;
    t.done += n;
  }
  return t;
}

}  // namespace

Transfer readAllAt(int fd, void* dst, long bytes, long offset) {
  auto* to = static_cast<char*>(dst);
  return transferAll(bytes, [&](long done) {
    return ::pread(fd, to + done, static_cast<size_t>(bytes - done), offset + done);
  });
}

Transfer writeAllAt(int fd, const void* src, long bytes, long offset) {
  const auto* from = static_cast<const char*>(src);
  return transferAll(bytes, [&](long done) {
    return ::pwrite(fd, from + done, static_cast<size_t>(bytes - done), offset + done);
  });
}

}  // namespace util
