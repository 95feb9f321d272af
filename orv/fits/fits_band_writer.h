// Single-precision FITS images written a band of rows at a time: orv::FitsBandWriter.
#ifndef ORV_FITS_FITS_BAND_WRITER_H
#define ORV_FITS_FITS_BAND_WRITER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orv/fits/fits_header.h"
#include "orv/marray.h"

namespace orv {

class FitsOut;

// A single-precision image of width × height pixels written band by band of whole rows, so that
// no whole image is held for it. The file is made at its full size before the first band, with
// its header: the cards that `cards` adds, then the ORIGIN card that a whole float array written
// by FitsOut gets. Each band is stored into its rows of the file; finish() gives the file its
// name once every row is in. The finished file is, byte for byte (but for its DATE card), the one
// FitsOut writes of the whole image as a float array under the same cards.
//
// What ends the writer: finish(), which gives the file its name; finish() while some row was never
// written, a write that fails (the disk full, say) or the writer's destruction before finish(),
// each of which removes the unfinished file, so that the name keeps what it held. A refused
// argument ends nothing: sizes below 1 make no writer (and no file), and a band that does not
// fit the image (rows outside it, or rows of another width) changes nothing, as if write had not
// been called.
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

  // Throws FitsException when width or height is below 1, or the file cannot be made.
  FitsBandWriter(const std::string& name, int width, int height, const Cards& cards = nullptr);
  FitsBandWriter(const FitsBandWriter&) = delete;
  FitsBandWriter& operator=(const FitsBandWriter&) = delete;
  ~FitsBandWriter();

  // The rows firstRow … firstRow + rows.length(2) − 1 of the image (rows counted from 1), each of
  // width pixels, from the band rows; a band without rows writes nothing, and a row written again
  // replaces what it held. Throws FitsException once the writer has ended, or when the band does
  // not fit the image (then nothing changes), or when the write fails (then the writer ends).
  void write(int firstRow, const MArray<float, 2>& rows);
  // Gives the file its name; a second call does nothing. Throws FitsException when a row was
  // never written, when the file cannot take its name or a write to it failed: the file is
  // removed then, and the writer ends.
  void finish();

 private:
  enum class State { open, finished, abandoned };
  // Ends the writer without a file: the unfinished file is removed.
  void abandon__();

  std::string name_;
  std::unique_ptr<FitsOut> out_;
  int width_, height_;
  std::vector<bool> rowWritten_;  // rowWritten_[y - 1]: row y holds a band's pixels
  long rowsWritten_ = 0;
  State state_ = State::open;
};

}  // namespace orv

#endif
