// Reading and writing every byte of a span at an offset of an open file, by pread and pwrite:
// the loop that goes on after an interrupted or a short call, written once for every reader and
// writer of the suite that works by offset.
#ifndef UTIL_POSITIONAL_IO_H
#define UTIL_POSITIONAL_IO_H

namespace util {

// What a transfer of a span did: `done` bytes were moved, from the span's start on; `error` is
// the errno of the call that failed, 0 when none did. The whole span was moved when `done` is its
// length. A shorter `done` with `error` 0 means a read met the end of the file there, or a write
// moved no byte.
struct Transfer {
  long done = 0;
  int error = 0;
};

// Reads `bytes` bytes at file offset `offset` of fd into dst, calling pread again after a call
// interrupted by a signal or one that read fewer bytes, until all are read, the file ends or a
// call fails.
Transfer readAllAt(int fd, void* dst, long bytes, long offset);

// Writes `bytes` bytes from src at file offset `offset` of fd, the same way by pwrite, until all
// are written or a call fails or writes nothing.
Transfer writeAllAt(int fd, const void* src, long bytes, long offset);

}  // namespace util

#endif
