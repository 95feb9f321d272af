// Reference products opened once for many fits: each file is opened once, its header read, and
// every later box or run of pixels of it is read through that opening.
#ifndef DIA_PRODUCT_BOXES_H
#define DIA_PRODUCT_BOXES_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dia/product_bands.h"
#include "dia/product_file.h"
#include "orv/marray.h"

namespace dia_products {

// Boxes of product files, in image coordinates. A fit over a small box, made thousands of times
// per image (a star at a time), would otherwise spend most of its time opening the ~50 files,
// reading their headers for each fit.
class ProductBoxes {
 public:
  // Each file is opened by its name when a box of it is first asked for.
  ProductBoxes() = default;
  // Exactly these files, opened (and checked) by the caller: a box of another file is refused,
  // so that no file is opened by name after the check.
  explicit ProductBoxes(std::vector<std::unique_ptr<ProductFile>> files);
  ProductBoxes(const ProductBoxes&) = delete;
  ProductBoxes& operator=(const ProductBoxes&) = delete;

  // The box [x0 … x1] × [y0 … y1] of the image in `file` as a new array indexed from (x0, y0),
  // converted to T as a region read of the file converts it; throws orv::FitsException for a
  // file that cannot be opened, that is not one of a closed set, or a box outside the image.
  template <class T>
  orv::MArray<T, 2> read(const std::string& file, int x0, int x1, int y0, int y1);
  // Throws what read() throws for the box, reading no pixel.
  void checkBox(const std::string& file, int x0, int x1, int y0, int y1);
  // The pixels of the runs of the image in `file`, run after run, converted to T, into out;
  // refused as read() refuses a box, and for a run outside the image.
  template <class T>
  void readRuns(const std::string& file, const std::vector<PixelRun>& runs, T* out);

  // A sweep of fits down the image: until endSweep(), pixels are read in bands of bandRows rows
  // of each file, held for every fit that reaches into them (see ProductBands); what a read
  // gives is the same either way, pixel for pixel.
  void beginSweep(int bandRows);
  // The same for a sweep that reads only the boxes given (see ProductBands::planBoxes): its bands
  // hold their columns alone.
  void beginSweep(int bandRows, std::vector<SweepBox> boxes);
  // The fits from now on read rows y and beyond: the bands before row y are released.
  void sweepPast(int y);
  void endSweep();
  // Bands read over all sweeps so far, and the most bytes that one held at once.
  long bandsRead() const { return bandsRead_ + (bands_ ? bands_->bandsRead() : 0); }
  std::size_t peakBandBytes() const { return std::max(peakBandBytes_, bands_ ? bands_->peakBytes() : 0); }
  // Reads during sweeps that the bands did not serve (the file read them itself).
  long readsNotServed() const { return notServed_ + (bands_ ? bands_->readsNotServed() : 0); }

 private:
  ProductFile& file__(const std::string& name);

  std::unordered_map<std::string, std::unique_ptr<ProductFile>> files_;
  bool closed_ = false;  // the files given, and no others
  std::unique_ptr<ProductBands> bands_;
  long bandsRead_ = 0;  // by the sweeps ended
  long notServed_ = 0;  // likewise
  std::size_t peakBandBytes_ = 0;
};

}  // namespace dia_products

#endif
