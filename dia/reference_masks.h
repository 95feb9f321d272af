// The first stages of the reference step: its inputs checked, the modified reference with its
// variance, and the three reference masks.
#ifndef DIA_REFERENCE_MASKS_H
#define DIA_REFERENCE_MASKS_H

#include <string>

#include "dia/dia.h"
#include "orv/marray.h"
#include "util/region.h"

// The stages of the reference step in dia/reference_masks.cpp that reach the engine's private
// state, in the order the reference driver calls them.
struct ReferenceMaskStages {
  // Refuses (message, false) an error image or mask file that does not match the reference;
  // reads the mask file into the engine's image of it (empty for none).
  static bool checkReferenceInputs(diffima& e, const orv::MArray<float, 2>& ref,
                                   const orv::MArray<float, 2>& eref, const std::string& varmask);
  // getpicsR writes the modified reference and its variance, cut by the radius k around bad
  // pixels; getpicsRmasks the masks from them. Both return false after "wrong area in diffima",
  // having written nothing: getpicsR also for a fit area smaller than the kernel footprint.
  // getpicsRmasks returns false as well when the modified reference it reads back is not this
  // run's.
  static bool getpicsR(diffima& e, const orv::MArray<float, 2>& ref, const orv::MArray<float, 2>& eref,
                       util::Region& region, int k);
  static bool getpicsRmasks(diffima& e, util::Region& region, std::string varmask);
};

#endif
