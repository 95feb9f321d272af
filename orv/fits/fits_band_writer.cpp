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
    : name_(name), out_(std::make_unique<FitsOut>(name)), width_(width) {
  if (cards) cards(*out_);
  // The header reaches the file with the geometry, before the first band: the BITPIX and the
  // origin card that the array writer gives a whole float array.
  out_->setOrigin(kDefaultFitsOrigin);
  out_->setGeometry(fitsDefaultBitpix<float>(), wholeRows(width, 1, height));
}

FitsBandWriter::~FitsBandWriter() {
  if (finished_) return;
  // FitsOut removes a file left unfinished when an exception unwinds its scope, and finishes it
  // otherwise: an unfinished band writer ends the file's writer so, whatever ends the band writer.
  struct Unfinished {};
  try {
    const std::unique_ptr<FitsOut> out = std::move(out_);
    throw Unfinished{};
  } catch (const Unfinished&) {
  }
}

void FitsBandWriter::write(int firstRow, const MArray<float, 2>& rows) {
  if (finished_) throw FitsException("cannot write rows into the finished file '" + name_ + "'");
  if (rows.length(2) == 0) return;
  out_->setRegion(wholeRows(width_, firstRow, firstRow + rows.length(2) - 1));
  *out_ << rows;
}

void FitsBandWriter::finish() {
  if (finished_) return;
  finished_ = true;
  out_->finish();
}

}  // namespace orv
