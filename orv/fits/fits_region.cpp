/*
 * Handles rectangular regions of a FITS image's data segment: it checks that a region lies inside
 * the image, turns corners into linear indices and indices back into pixel text, and copies a
 * region's rows. FitsRegionRows sets up per-axis strides, region starts and sizes once; next()
 * then moves an odometer over axes 2 to n. forEachFitsRegionRow drives that walk, and
 * copyRawRegionRows packs each row into dst with one memcpy. getRawRegionArray hands its buffer to
 * the caller, who frees it with delete[].
 */
#include "orv/fits/fits_region.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "orv/fits/fits_convert.h"
#include "orv/fits/fits_exception.h"

namespace orv {

long fitsImageElements(int naxis, const int* naxisArray) {
  if (naxis <= 0 || naxisArray == nullptr) return 0;
  long count = 1;
  for (int d = 0; d < naxis; ++d) count *= naxisArray[d];
  return count;
}

// Horner form, the last axis first. For full ends (10,5) and region start (3,2): at d=2,
// acc=(0+2-1)*10=10, and the result is 10+3-1=12.
long regionLinearIndex(const util::Region& full, const util::Region& region, bool atEnd) {
  const unsigned long n = full.N;
  if (n == 0) return 0;
  long acc = 0;
  for (unsigned long d = n; d >= 2; --d) {
    long index = atEnd ? region.getEnd(d) : region.getStart(d);
    acc = (acc + index - 1) * static_cast<long>(full.getEnd(d - 1));
  }
  long index1 = atEnd ? region.getEnd(1) : region.getStart(1);
  return acc + index1 - 1;
}

std::string fitsPixelText(const util::Region& full, long index) {
  std::string text = "(";
  for (unsigned long d = 1; d <= full.N; ++d) {
    // A zero-length axis counts as 1, so the modulo and the division never divide by zero.
    const long length = std::max(1L, static_cast<long>(full.getEnd(d)));
    if (d > 1) text += ',';
    // Tracing full (10,5) with index 12: 12%10+1=3 leaves index 1, then 1%5+1=2, giving "(3,2)".
    text += std::to_string(index % length + 1);
    index /= length;
  }
  text += ')';
  return text;
}

void checkRegionInside(const util::Region& full, const util::Region& region) {
  bool inside = region.N == full.N;
  for (unsigned long d = 1; inside && d <= full.N; ++d)
    inside = region.getStart(d) >= 1 && region.getStart(d) <= region.getEnd(d) &&
             region.getEnd(d) <= full.getEnd(d);
  if (!inside)
    throw FitsException("request for illegal region:\n" + region.toString() + " is no subarray of " +
                        full.toString());
}

// For full (10,5) and region (3..6, 2..4): the strides are 1 and 10, rowStart_=2+1*10=12,
// rowLength_=4 and rows_=3.
FitsRegionRows::FitsRegionRows(const util::Region& full, const util::Region& region)
    : naxis_(static_cast<int>(full.N)) {
  checkRegionInside(full, region);
  if (naxis_ == 0) return;
  axisLength_.resize(naxis_);
  start_.resize(naxis_);
  size_.resize(naxis_);
  counter_.assign(naxis_, 0);
  axisStride_.resize(naxis_);
  long stride = 1;
  rows_ = 1;
  for (int d = 0; d < naxis_; ++d) {
    axisLength_[d] = full.getEnd(d + 1);
    start_[d] = region.getStart(d + 1) - 1L;
    size_[d] = region.getEnd(d + 1) - static_cast<long>(region.getStart(d + 1)) + 1;
    axisStride_[d] = stride;
    rowStart_ += start_[d] * stride;
    stride *= axisLength_[d];
    if (d > 0) rows_ *= size_[d];
  }
  rowLength_ = size_[0];
}

void FitsRegionRows::next() {
  // Odometer over axes 2 ... n: the start of the next row moves by one stride of the axis
  // that advances, and back over the whole extent of every axis that wraps.
  for (int d = 1; d < naxis_; ++d) {
    rowStart_ += axisStride_[d];
    if (++counter_[d] < size_[d]) return;
    // After a wrap, the axis's start is restored before the carry reaches the next axis: 12, 22,
    // 32, then back by 30 plus 50.
    rowStart_ -= size_[d] * axisStride_[d];
    counter_[d] = 0;
  }
}

void copyRawRegionRows(unsigned char* dst, const unsigned char* mapStart, long baseOffset, int bitpix,
                       const util::Region& full, const util::Region& region) {
  const long bytes = fitsBytesPerElement(bitpix);
  forEachFitsRegionRow(full, region, bytes, [&](long rowOffset, long rowLength) {
    // rowOffset is already in bytes, so it is added to baseOffset directly.
    std::memcpy(dst, mapStart + (baseOffset + rowOffset), rowLength * bytes);
    dst += rowLength * bytes;
  });
}

void copyRawRegionArray(unsigned char* dst, unsigned char* src, int bitpix, const util::Region& full,
                        const util::Region& region) {
  copyRawRegionRows(dst, src, 0, bitpix, full, region);
}

unsigned char* getRawRegionArray(unsigned char* src, int bitpix, const util::Region& full,
                                 const util::Region& region) {
  checkRegionInside(full, region);
  auto buffer =
      std::make_unique_for_overwrite<unsigned char[]>(region.getLength() * fitsBytesPerElement(bitpix));
  copyRawRegionArray(buffer.get(), src, bitpix, full, region);
  return buffer.release();
}

}  // namespace orv
