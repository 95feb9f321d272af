/*
 * Keeps one opening per product file, by name, and serves boxes and runs of pixels through the
 * bands of a sweep when one is running, or through the file otherwise. A request the bands refuse
 * goes to the file. endSweep folds the sweep's counts into the totals before the bands are
 * dropped.
 */
#include "dia/product_boxes.h"

#include "orv/fits/fits_exception.h"

namespace dia_products {

ProductBoxes::ProductBoxes(std::vector<std::unique_ptr<ProductFile>> files) : closed_(true) {
  for (auto& file : files) {
    const std::string name = file->name();
    files_.emplace(name, std::move(file));
  }
}

ProductFile& ProductBoxes::file__(const std::string& name) {
  auto found = files_.find(name);
  if (found != files_.end()) return *found->second;
  if (closed_)
    throw orv::FitsException("file '" + name + "' is not one of the reference products opened for this run");
  // An open set opens a file by its name at its first use and keeps it for every later read.
  return *files_.emplace(name, std::make_unique<ProductFile>(name)).first->second;
}

template <class T>
orv::MArray<T, 2> ProductBoxes::read(const std::string& file, int x0, int x1, int y0, int y1) {
  ProductFile& f = file__(file);
  if (bands_) {
    // A box outside the image throws here, before the array is made.
    f.checkBox(x0, x1, y0, y1);
    std::vector<PixelRun> rows;
    for (int y = y0; y <= y1; ++y) rows.push_back({x0, y, x1 - x0 + 1});
    orv::MArray<T, 2> a(orv::Range(x0, x1), orv::Range(y0, y1));
    // The runs fill the array row after row from its first element; when the bands refuse, the
    // array is discarded and the file reads the box.
    if (bands_->readRuns<T>(f, rows, &a(x0, y0))) return a;
  }
  return f.read<T>(x0, x1, y0, y1);
}

void ProductBoxes::checkBox(const std::string& file, int x0, int x1, int y0, int y1) {
  file__(file).checkBox(x0, x1, y0, y1);
}

template <class T>
void ProductBoxes::readRuns(const std::string& file, const std::vector<PixelRun>& runs, T* out) {
  ProductFile& f = file__(file);
  if (bands_ && bands_->readRuns<T>(f, runs, out)) return;
  f.readRuns<T>(runs, out);
}

void ProductBoxes::beginSweep(int bandRows) {
  // A sweep still running is ended first, so its counts go into the totals.
  endSweep();
  bands_ = std::make_unique<ProductBands>(bandRows);
}

void ProductBoxes::beginSweep(int bandRows, std::vector<SweepBox> boxes) {
  beginSweep(bandRows);
  bands_->planBoxes(std::move(boxes));
}

void ProductBoxes::sweepPast(int y) {
  if (bands_) bands_->releaseBefore(y);
}

void ProductBoxes::endSweep() {
  if (!bands_) return;
  bandsRead_ += bands_->bandsRead();
  notServed_ += bands_->readsNotServed();
  peakBandBytes_ = std::max(peakBandBytes_, bands_->peakBytes());
  bands_.reset();
}

template void ProductBoxes::readRuns<float>(const std::string&, const std::vector<PixelRun>&, float*);
template void ProductBoxes::readRuns<short>(const std::string&, const std::vector<PixelRun>&, short*);
template orv::MArray<float, 2> ProductBoxes::read<float>(const std::string&, int, int, int, int);
template orv::MArray<short, 2> ProductBoxes::read<short>(const std::string&, int, int, int, int);

}  // namespace dia_products
