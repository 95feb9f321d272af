// The failures of the system calls that the FITS tests make happen on demand: a write-back error
// (an I/O error of the disk) or a disk that fills up between two calls cannot be had otherwise.
// The calls themselves (pwrite, fdatasync, fsync, posix_fallocate, ftruncate, rename, pread,
// read, write) are defined once for the whole test program, in test_fits_out_failures.cpp, where
// they take the place of the C library's and forward to it unless a failure is asked for here.
#ifndef TESTS_ORV_FITS_INJECTED_FAULTS_H
#define TESTS_ORV_FITS_INJECTED_FAULTS_H

namespace fits_faults {

inline bool failFdatasync = false;
inline bool failFsync = false;
// fsync of a directory fails with this errno while it is not 0.
inline int directoryFsyncError = 0;
// pwrite writes half of what it is given, then fails with this errno, while it is not 0; the
// first pwritesBeforeFailure calls (counted down) go through first.
inline int pwriteError = 0;
inline long pwritesBeforeFailure = 0;
// posix_fallocate, ftruncate and rename fail with these errnos while they are not 0.
inline int fallocateError = 0;
inline int ftruncateError = 0;
inline int renameError = 0;
// pread and read fail with this errno while it is not 0; write does on a descriptor above 2 (not
// the standard streams the test prints on).
inline int readError = 0;
inline int writeError = 0;

}  // namespace fits_faults

#endif
