// Whether working tables of a given size can be made at all: a table larger than the machine's
// memory is refused before it is allocated, since the system may grant the allocation and end the
// process when the pages are first written.
#ifndef NUMERICS_MEMORY_BOUND_H
#define NUMERICS_MEMORY_BOUND_H

#include <unistd.h>

namespace numerics_detail {

// Whether bytes (a count in double, so that products of large sizes do not overflow) fit in the
// machine's physical memory.
inline bool fitsInMemory(double bytes) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return true;  // unknown: the allocation decides
  return bytes <= static_cast<double>(pages) * static_cast<double>(pageSize);
}

}  // namespace numerics_detail

#endif
