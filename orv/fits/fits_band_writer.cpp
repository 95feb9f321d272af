// Single-precision FITS images written a band of rows at a time.
#include "orv/fits/fits_band_writer.h"

#include "orv/fits/fits.h"
#include "util/region.h"

namespace orv {

namespace {

// The whole rows first … last of an image width pixels wide.
util::Region wholeRows(int width, int first, int last) {
  util::Region r(2);
  r.setRange(1, 1, width);
  r.setRange(2, first, last);
  return r;
}

}  // namespace

FitsBandWriter::FitsBandWriter(const std::string& name, int width, int height, const Cards& cards)
    : name_(name), width_(width), height_(height) {
  // A region counts the rows of a reversed range too: the sizes are checked here.
  if (width < 1 || height < 1)
    throw FitsException("cannot write an image of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels to file '" + name + "': width and height must be at least 1");
  out_ = std::make_unique<FitsOut>(name);
  rowWritten_.assign(static_cast<std::size_t>(height), false);
  if (cards) cards(*out_);
  // The header reaches the file with the geometry, before the first band: the BITPIX and the
  // origin card that the array writer gives a whole float array.
  out_->setOrigin(kDefaultFitsOrigin);
  out_->setGeometry(fitsDefaultBitpix<float>(), wholeRows(width, 1, height));
}

FitsBandWriter::~FitsBandWriter() {
  if (state_ == State::open) abandon__();
}

void FitsBandWriter::abandon__() {
  state_ = State::abandoned;
  out_->abandon();
}

void FitsBandWriter::write(int firstRow, const MArray<float, 2>& rows) {
  if (state_ == State::finished)
    throw FitsException("cannot write rows into the finished file '" + name_ + "'");
  if (state_ == State::abandoned)
    throw FitsException("cannot write rows into file '" + name_ + "': its writer ended without it");
  const int count = rows.length(2);
  if (count == 0) return;
  if (rows.length(1) != width_ || firstRow < 1 || firstRow > height_ - count + 1)
    throw FitsException("cannot write a band of " + std::to_string(rows.length(1)) + " x " +
                        std::to_string(count) + " pixels from row " + std::to_string(firstRow) +
                        " into file '" + name_ + "' of " + std::to_string(width_) + " x " +
                        std::to_string(height_) + " pixels");
  out_->setRegion(wholeRows(width_, firstRow, firstRow + count - 1));
  *out_ << rows;
  for (int y = firstRow; y < firstRow + count; ++y) {
    if (!rowWritten_[static_cast<std::size_t>(y - 1)]) ++rowsWritten_;
    rowWritten_[static_cast<std::size_t>(y - 1)] = true;
  }
}

void FitsBandWriter::finish() {
  if (state_ == State::finished) return;
  if (state_ == State::abandoned)
    throw FitsException("cannot finish file '" + name_ + "': its writer ended without it");
  if (rowsWritten_ < height_) {
    long first = 1;
    while (rowWritten_[static_cast<std::size_t>(first - 1)]) ++first;
    abandon__();
    throw FitsException("cannot finish file '" + name_ + "': " + std::to_string(height_ - rowsWritten_) +
                        " of its " + std::to_string(height_) +
                        " rows were never written, the first of them row " + std::to_string(first));
  }
  state_ = State::finished;
  out_->finish();
}

}  // namespace orv
