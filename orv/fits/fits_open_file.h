// A FITS image file held open for reading: its header read from the open descriptor, the checks
// that the file holds the data its header describes, and boxes and runs of pixels of a
// two-dimensional image read by pread and converted.
#ifndef ORV_FITS_FITS_OPEN_FILE_H
#define ORV_FITS_FITS_OPEN_FILE_H

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "orv/fits/fits_convert.h"
#include "orv/fits/fits_exception.h"
#include "orv/fits/fits_header.h"
#include "orv/fits/fits_map.h"
#include "orv/marray.h"

namespace orv {

// The pixels x … x + count − 1 of row y of an image.
struct FitsPixelRun {
  int x, y, count;
};

namespace detail {

// The element types FitsOpenFile reads pixels into, float and short: a read into any other type
// is refused where it is compiled, by the assertion below.
template <class T>
struct FitsOpenFileElement {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, short>,
                "orv::FitsOpenFile reads pixels into float or short only");
  using type = T;
};

}  // namespace detail

// One FITS file, opened once. The header and every box of the image are read from the open
// descriptor, so that the cards and all pixels come from the file that was opened, whatever
// replaces its name meanwhile: a writer that replaces a file by renaming a new one over it leaves
// an open file as it was.
//
// Pixels are read by pread (FitsReadPolicy) and converted from the read buffer, never mapped: a run
// that reads many files a block of rows at a time holds no page of any of them (the files stay
// open), and no page fault is paid per page read.
class FitsOpenFile {
 public:
  // Opens the regular file `name` and reads its header. Throws FitsException naming the file
  // when it is missing, is no regular file or its header cannot be parsed, and FitsSystemError
  // when the system fails to open or read it.
  explicit FitsOpenFile(const std::string& name);
  FitsOpenFile(const FitsOpenFile&) = delete;
  FitsOpenFile& operator=(const FitsOpenFile&) = delete;
  ~FitsOpenFile();

  const std::string& name() const { return name_; }
  const FitsHeader& header() const { return *header_; }
  // Whether the file, as opened, holds the whole data segment that its header describes.
  bool holdsData() const;

  // Throws FitsException naming the file for a box [x0 … x1] × [y0 … y1] outside a
  // two-dimensional image, or a file without the data segment; reads no pixel.
  void checkBox(int x0, int x1, int y0, int y1) const;
  // The reads below exist for T float and short; another T does not compile.
  //
  // The box as a new array indexed from (x0, y0), converted to T as a region read of the file by
  // FitsIn converts it; refused as checkBox refuses it, before anything is allocated.
  template <class T, class = typename detail::FitsOpenFileElement<T>::type>
  MArray<T, 2> read(int x0, int x1, int y0, int y1) const;
  // The same into the elements from out on, x fastest.
  template <class T, class = typename detail::FitsOpenFileElement<T>::type>
  void readBox(int x0, int x1, int y0, int y1, T* out) const;
  // The pixels of the runs, run after run, converted to T as read() converts them, into out.
  // Throws FitsException naming the file for a run outside the image or a file cut short, and
  // FitsSystemError when the system fails to read it.
  template <class T, class = typename detail::FitsOpenFileElement<T>::type>
  void readRuns(const std::vector<FitsPixelRun>& runs, T* out) const;
  // The whole image, indexed from 1.
  template <class T, class = typename detail::FitsOpenFileElement<T>::type>
  MArray<T, 2> readWhole() const;

 private:
  // Refuses a file that does not hold a two-dimensional image.
  void requireImage__() const;
  // Refuses a file without the whole data segment that its header describes.
  void requireData__() const;

  std::string name_;
  FitsFileDescriptor fd_;
  long bytes_ = 0;  // the file's length when it was opened
  std::unique_ptr<FitsHeader> header_;
  FitsReadConversion conversion_{};  // of every read: the header does not change
};

}  // namespace orv

#endif
