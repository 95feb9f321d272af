// Memory that runs out while a program works on one file, said so: a std::bad_alloc alone says
// only "std::bad_alloc", not what ran out nor where.
#ifndef UTIL_OUT_OF_MEMORY_H
#define UTIL_OUT_OF_MEMORY_H

#include <new>
#include <stdexcept>
#include <string>

namespace util {

// Runs step and returns what it returns. A std::bad_alloc that it throws leaves as a
// std::runtime_error "memory ran out while <doing>", `doing` naming the file worked on
// ("working on image 'a.fits'"); every other exception passes unchanged.
template <class Step>
decltype(auto) sayingMemoryRanOut(const std::string& doing, Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("memory ran out while " + doing);
  }
}

}  // namespace util

#endif
