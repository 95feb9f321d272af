// Star lists of the PSF operations: star k is element k of every list the operation is given.
#ifndef PSF_STAR_LISTS_H
#define PSF_STAR_LISTS_H

#include <iostream>

#include "orv/marray.h"

namespace psf_lists {

// True when every further list holds exactly the elements of the first (the same index range);
// otherwise prints "error: star lists have different lengths!" and gives false, and the caller
// refuses the lists.
template <typename T, typename... Lists>
bool same_stars(const orv::MArray<T, 1>& first, const Lists&... others) {
  const auto same = [&first](const auto& list) {
    return list.length(1) == first.length(1) && (first.length(1) == 0 || list.first(1) == first.first(1));
  };
  if ((same(others) && ...)) return true;
  std::cout << "error: star lists have different lengths!" << std::endl;
  return false;
}

}  // namespace psf_lists

#endif
