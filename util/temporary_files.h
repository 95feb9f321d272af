// The temporary files a program has in flight, removed when a signal ends the program: a file
// written beside its target and not yet renamed over it would otherwise stay behind, hidden
// and as large as the output, whenever a signal (Ctrl-C, Ctrl-\, a hang-up, a kill, the
// file-size limit, a closed pipe) ends the program during a write.
//
// The library's file writers (orv::FitsOut, orv::FitsBandWriter) track their files themselves;
// a program only switches the removal on, once, first thing in main:
//
//   int main(int argc, char** argv) {
//     util::removeTemporaryFilesOnSignals();
//     ...
#ifndef UTIL_TEMPORARY_FILES_H
#define UTIL_TEMPORARY_FILES_H

#include <string>

namespace util {

// Records path as a file to remove on a signal and returns its slot for untrackTemporaryFile.
// Every path is recorded, however many are in flight and however long they are; the table grows
// here, outside any signal handler (std::bad_alloc when memory runs out).
long trackTemporaryFile(const std::string& path);

// Forgets the file of slot (nothing for -1). Called once the file has its final name or has
// been removed.
void untrackTemporaryFile(long slot);

// Installs, for every catchable signal whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1, SIGBUS, the real-time signals, ...), a
// handler that removes every tracked file (unlink, which is async-signal-safe) and then ends the
// process by the same signal, as its default action would have. A signal that is not at its
// default action when this is called (ignored by whoever started the program, or handled by a
// runtime) keeps its action. For programs: a library never installs signal handlers.
void removeTemporaryFilesOnSignals();

}  // namespace util

#endif
