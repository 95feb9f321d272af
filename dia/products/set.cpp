/*
 * Keeps one ProductFile for each product a kernel fit reads, in a vector indexed by
 * FitProduct::index(). Each file is opened by name on first use, unless the set was built closed
 * from files the caller supplied. Every read goes through named(), which turns failures into
 * messages that name the file. Between beginSweep and endSweep, reads are first offered to a
 * ProductBands and fall back to the file when the bands do not serve them; endSweep adds the
 * sweep's counters to the totals kept across sweeps.
 */
#include "dia/products/set.h"

#include <new>
#include <stdexcept>

#include "dia/products/names.h"
#include "orv/fits/fits_exception.h"

namespace dia_detail {

namespace {

// The read, its failure naming the file and what makes it, or, when the system failed to read
// the file, the system's reason.
template <class F>
auto named(const ProductSet& set, FitProduct product, F read) {
  // The return type is deduced from read, so the same wrapper serves reads that return arrays,
  // pairs or nothing.
  try {
    return read();
  } catch (const ProductReadError& e) {
    throw std::runtime_error("reference product " + set.name(product) + " " + e.failure());
  } catch (const std::bad_alloc&) {
    throw;  // memory ran out: nothing wrong with the product, nothing to make again
  } catch (const std::exception& e) {
    // Any other standard exception, including those thrown by file__ inside read, is rethrown as a
    // runtime_error that names the product's file and says to run the reference step again.
    throw std::runtime_error("reference product " + set.name(product) + " cannot be used (" + e.what() +
                             "): the reference step makes the products; run it again");
  }
}

}  // namespace

ProductSet::ProductSet(std::string refpath, const dia_detail::ParameterLayout& layout)
    : refpath_(std::move(refpath)),
      background_(layout.background()),
      parameters_(layout.parameterCount()),
      files_(static_cast<std::size_t>(2 + parameters_)) {}

ProductSet::ProductSet(std::string refpath, const dia_detail::ParameterLayout& layout, bool weighedByVariance,
                       std::vector<std::unique_ptr<ProductFile>> files)
    : ProductSet(std::move(refpath), layout) {
  closed_ = true;
  // The expected list is the calculation mask, then the variance only when weighedByVariance, then
  // each parameter in order. Without the variance, slot 1 stays empty, and because the set is
  // closed any read of it throws.
  std::vector<FitProduct> listed{FitProduct::calcMask()};
  if (weighedByVariance) listed.push_back(FitProduct::referenceVariance());
  for (int p = 1; p <= parameters_; ++p) listed.push_back(FitProduct::parameter(p));
  if (files.size() != listed.size())
    throw std::invalid_argument("the reference products given are not those a kernel fit reads");
  for (std::size_t k = 0; k < listed.size(); ++k) {
    // A null file, or a file whose name differs from the one expected at that place, rejects the
    // whole list.
    if (!files[k] || files[k]->name() != name(listed[k]))
      throw std::invalid_argument("the reference products given are not those a kernel fit reads");
    files_[static_cast<std::size_t>(listed[k].index())] = std::move(files[k]);
  }
}

bool ProductSet::holds(const std::string& refpath, const dia_detail::ParameterLayout& layout) const {
  if (refpath != refpath_ || layout.parameterCount() != parameters_ ||
      layout.background().size() != background_.size())
    return false;
  // Background terms are compared pairwise and in order, by their i and j fields.
  for (std::size_t k = 0; k < background_.size(); ++k)
    if (layout.background()[k].i != background_[k].i || layout.background()[k].j != background_[k].j)
      return false;
  return true;
}

std::string ProductSet::name(FitProduct product) const {
  if (product.index() == FitProduct::calcMask().index()) return refpath_ + dia_detail::calcMask;
  if (product.index() == FitProduct::referenceVariance().index())
    return refpath_ + dia_detail::referenceVariance;
  // A parameter product has index 1 + p, so index - 1 recovers p for parameterFile.
  return dia_detail::parameterFile(refpath_, background_, product.index() - 1);
}

ProductFile& ProductSet::file__(FitProduct product) {
  // Valid indices run from 0 to 1 + parameters_, the last slot of files_.
  if (product.index() < 0 || product.index() > 1 + parameters_)
    throw std::out_of_range("a fitted parameter beyond the layout of the reference products");
  std::unique_ptr<ProductFile>& file = files_[static_cast<std::size_t>(product.index())];
  if (file) return *file;
  // A closed set never opens a file by name, so an empty slot in it is refused.
  if (closed_)
    throw orv::FitsException("file '" + name(product) +
                             "' is not one of the reference products opened for this run");
  file = std::make_unique<ProductFile>(name(product));
  return *file;
}

template <class T>
orv::MArray<T, 2> ProductSet::read(FitProduct product, int x0, int x1, int y0, int y1) {
  return named(*this, product, [&] {
    ProductFile& f = file__(product);
    if (bands_) {
      // The box is checked against the file before the bands are tried, so a box outside the image
      // is refused in the same way with or without a sweep.
      f.checkBox(x0, x1, y0, y1);
      std::vector<PixelRun> rows;
      // Each row becomes one run of x1 - x0 + 1 pixels. For example, the box 10..14 × 3..4 gives
      // the runs (10, 3, 5) and (10, 4, 5), read straight into a's storage starting at (x0, y0).
      for (int y = y0; y <= y1; ++y) rows.push_back({x0, y, x1 - x0 + 1});
      orv::MArray<T, 2> a(orv::Range(x0, x1), orv::Range(y0, y1));
      if (bands_->readRuns<T>(product.index(), f, rows, &a(x0, y0))) return a;
    }
    // This is reached when no sweep is running or when the bands did not serve the runs; in the
    // second case the array the bands were filling is dropped.
    return f.read<T>(x0, x1, y0, y1);
  });
}

void ProductSet::checkBox(FitProduct product, int x0, int x1, int y0, int y1) {
  named(*this, product, [&] { file__(product).checkBox(x0, x1, y0, y1); });
}

std::pair<int, int> ProductSet::extent(FitProduct product) {
  return named(*this, product, [&] {
    const orv::FitsHeader& header = file__(product).header();
    // An axis the header lacks counts as 0.
    return std::pair<int, int>(header.getNaxis() >= 1 ? header.getNaxis(1) : 0,
                               header.getNaxis() >= 2 ? header.getNaxis(2) : 0);
  });
}

template <class T>
void ProductSet::readRuns(FitProduct product, const std::vector<PixelRun>& runs, T* out) {
  named(*this, product, [&] {
    ProductFile& f = file__(product);
    if (bands_ && bands_->readRuns<T>(product.index(), f, runs, out)) return;
    f.readRuns<T>(runs, out);
  });
}

void ProductSet::beginSweep(int bandRows) {
  // A sweep already running is ended first, so its counters are added to the totals before its
  // bands are replaced.
  endSweep();
  bands_ = std::make_unique<ProductBands>(bandRows);
}

void ProductSet::beginSweep(int bandRows, std::vector<SweepBox> boxes) {
  beginSweep(bandRows);
  bands_->planBoxes(std::move(boxes));
}

void ProductSet::sweepPast(int y) {
  // Without a sweep there are no bands to release.
  if (bands_) bands_->releaseBefore(y);
}

void ProductSet::endSweep() {
  if (!bands_) return;
  bandsRead_ += bands_->bandsRead();
  notServed_ += bands_->readsNotServed();
  // Reads are summed over sweeps, but the peak is the largest that any single sweep held.
  peakBandBytes_ = std::max(peakBandBytes_, bands_->peakBytes());
  bands_.reset();
}

template void ProductSet::readRuns<float>(FitProduct, const std::vector<PixelRun>&, float*);
template void ProductSet::readRuns<short>(FitProduct, const std::vector<PixelRun>&, short*);
template orv::MArray<float, 2> ProductSet::read<float>(FitProduct, int, int, int, int);
template orv::MArray<short, 2> ProductSet::read<short>(FitProduct, int, int, int, int);

}  // namespace dia_detail
