// Single-precision FITS images written a band of rows at a time: orv::FitsBandWriter.
#ifndef ORV_FITS_FITS_BAND_WRITER_H
#define ORV_FITS_FITS_BAND_WRITER_H

#include <functional>
#include <memory>
#include <string>

#include "orv/fits/fits_header.h"
#include "orv/marray.h"

namespace orv {

class FitsOut;

// A single-precision image of width × height pixels written band by band of whole rows, so that
// no whole image is held for it. The file is made at its full size before the first band, with
// its header: the cards that `cards` adds, then the ORIGIN card that a whole float array written
// by FitsOut gets. Each band is stored into its rows of the file; finish() gives the file its
// name once every band is in. A writer left unfinished removes its file: the name keeps what it
// held. The finished file is, byte for byte (but for its DATE card), the one FitsOut writes of
// the whole image as a float array under the same cards.
//
// Typical use:
//
//   orv::FitsBandWriter out("big.fits", width, height,
//                           [](orv::FitsHeader& h) { h.addValueCard("EXPTIME ", 30.0, "s", true); });
//   for (int y = 1; y <= height; y += 64) {          // bands of 64 rows
//     orv::MArray<float, 2> band(width, std::min(64, height - y + 1));  // indexed from 1
//     ...                                              // image rows y, y + 1, ... into it
//     out.write(y, band);
//   }
//   out.finish();                                      // the file takes its name
class FitsBandWriter {
 public:
  using Cards = std::function<void(FitsHeader&)>;

  FitsBandWriter(const std::string& name, int width, int height, const Cards& cards = nullptr);
  FitsBandWriter(const FitsBandWriter&) = delete;
  FitsBandWriter& operator=(const FitsBandWriter&) = delete;
  ~FitsBandWriter();

  // The rows firstRow … firstRow + rows.length(2) − 1 of the image (rows counted from 1), each of
  // width pixels, from the band rows; a band without rows writes nothing. Throws FitsException
  // after finish() or when the band does not fit the image.
  void write(int firstRow, const MArray<float, 2>& rows);
  // Gives the file its name; a second call does nothing. Throws FitsException when the file
  // cannot take its name or a write to it failed.
  void finish();

 private:
  std::string name_;
  std::unique_ptr<FitsOut> out_;
  int width_;
  bool finished_ = false;
};

}  // namespace orv

#endif
