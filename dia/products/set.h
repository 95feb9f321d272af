// The reference products that a kernel fit reads, held open by what they hold.
#ifndef DIA_PRODUCTS_SET_H
#define DIA_PRODUCTS_SET_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dia/parameter_layout.h"
#include "dia/products/bands.h"
#include "orv/marray.h"

namespace dia_detail {

// One product that a kernel fit reads: the calculation mask, the reference's variance, or the
// product of fitted parameter p (its background term or its basis image).
class FitProduct {
 public:
  static constexpr FitProduct calcMask() { return FitProduct(0); }
  static constexpr FitProduct referenceVariance() { return FitProduct(1); }
  static constexpr FitProduct parameter(int p) { return FitProduct(1 + p); }
  // Its place in a set: 0, 1, then 1 + p.
  constexpr int index() const { return index_; }

 private:
  explicit constexpr FitProduct(int index) : index_(index) {}
  int index_;
};

// The products under a reference path for a parameter layout, each file opened once and found by
// what it holds: a fit over a small box, made thousands of times per image (a star at a time),
// would otherwise spend most of its time opening the ~50 files and reading their headers.
//
// Every read names the product when it fails: a std::runtime_error "reference product <file>"
// followed by the system's reason when the system failed to read it, else by why it cannot be
// used and that the reference step makes it. Running out of memory passes as std::bad_alloc.
class ProductSet {
 public:
  // Each product opened by its name when it is first read.
  ProductSet(std::string refpath, const dia_detail::ParameterLayout& layout);
  // Exactly the files that dia_detail::fitProducts lists for the layout, in its order, opened (and
  // checked) by the caller: a product not among them is refused, so that no file is opened by
  // name after the check. Throws std::invalid_argument for files that are not that list.
  ProductSet(std::string refpath, const dia_detail::ParameterLayout& layout, bool weighedByVariance,
             std::vector<std::unique_ptr<ProductFile>> files);
  ProductSet(const ProductSet&) = delete;
  ProductSet& operator=(const ProductSet&) = delete;

  // Whether these are the products of the reference path and layout.
  bool holds(const std::string& refpath, const dia_detail::ParameterLayout& layout) const;
  // The file name of a product.
  std::string name(FitProduct product) const;

  // The box [x0 … x1] × [y0 … y1] of the product as a new array indexed from (x0, y0), converted
  // to T as a region read of the file converts it; refused for a box outside the image.
  template <class T>
  orv::MArray<T, 2> read(FitProduct product, int x0, int x1, int y0, int y1);
  // Refuses what read() refuses for the box, reading no pixel.
  void checkBox(FitProduct product, int x0, int x1, int y0, int y1);
  // The extent of the product's image in x and y: the reference's, from which the step made it.
  std::pair<int, int> extent(FitProduct product);
  // The pixels of the runs of the product, run after run, converted to T, into out; refused as
  // read() refuses a box, and for a run outside the image.
  template <class T>
  void readRuns(FitProduct product, const std::vector<PixelRun>& runs, T* out);

  // A sweep of fits down the image: until endSweep(), pixels are read in bands of bandRows rows
  // of each product, held for every fit that reaches into them (see ProductBands); what a read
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
  // The open file of the product, opened now when the set opens by name.
  ProductFile& file__(FitProduct product);

  std::string refpath_;
  std::vector<dia_detail::BackgroundTerm> background_;
  int parameters_;
  std::vector<std::unique_ptr<ProductFile>> files_;  // by FitProduct::index()
  bool closed_ = false;                              // the files given, and no others
  std::unique_ptr<ProductBands> bands_;
  long bandsRead_ = 0;  // by the sweeps ended
  long notServed_ = 0;  // likewise
  std::size_t peakBandBytes_ = 0;
};

}  // namespace dia_detail

#endif
