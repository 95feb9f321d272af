// The limit of open files of the process, and the limit it would need to open a number of files
// more while it keeps every descriptor it holds: for a program that holds many files open at once
// to say, before it starts, that the limit is too low, and by how much.
#ifndef UTIL_OPEN_FILES_H
#define UTIL_OPEN_FILES_H

#include <vector>

namespace util {

// The process's limit of open files (the soft RLIMIT_NOFILE, which `ulimit -n` sets): every new
// descriptor is below it. Unlimited is given as the largest long.
long openFileLimit();

// The smallest limit of open files under which the process, keeping the descriptors `open` (their
// numbers, ascending), can open `more` descriptors at once: a new descriptor takes the lowest free
// number, so the last of them takes the `more`-th number that is not in use.
long openFileLimitFor(const std::vector<int>& open, long more);

// The same for the descriptors the process holds now.
long openFileLimitFor(long more);

// The numbers of the descriptors the process holds now, ascending.
std::vector<int> openDescriptors();

}  // namespace util

#endif
