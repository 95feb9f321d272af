// A reference product file held open: its header and every pixel read through one open file.
#ifndef DIA_PRODUCT_FILE_H
#define DIA_PRODUCT_FILE_H

#include <memory>
#include <string>
#include <vector>

#include "orv/fits/fits_header.h"
#include "orv/fits/fits_map.h"
#include "orv/marray.h"
#include "util/region.h"

namespace dia_products {

// The system failed to open or to read a product file: an I/O error, no descriptor left, no
// permission. It says nothing of what the file holds, and is told apart from a file that is short
// or not a product. The message names the file and gives the system's reason.
class ProductReadError : public orv::FitsException {
 public:
  // `opening`: the open failed, else a read; `error`: the errno of the failure.
  ProductReadError(const std::string& name, bool opening, int error);
  int error() const { return error_; }
  // The failure as the rest of a sentence that begins with the file's name: "cannot be read:
  // Input/output error", "cannot be opened: Too many open files".
  const std::string& failure() const { return failure_; }

 private:
  int error_;
  std::string failure_;
};

// The pixels x … x + count − 1 of row y of an image.
struct PixelRun {
  int x, y, count;
};

// One product file, opened once. The header and every box of the image are read from the open
// descriptor, so that the cards and all pixels come from
// the file that was opened, whatever replaces its name meanwhile: the reference step replaces
// a product by renaming a new file over it, which leaves an open file as it was.
//
// Pixels are read by pread into a small buffer and converted from there, never mapped: a run
// that reads every product a block of rows at a time holds no page of any of them (the file
// stays open), and no page fault is paid per page read.
class ProductFile {
 public:
  // Opens the regular file `name` and reads its header. Throws orv::FitsException naming the
  // file when it is missing, is no regular file or its header cannot be parsed, and
  // ProductReadError when the system fails to open or read it.
  explicit ProductFile(const std::string& name);
  ProductFile(const ProductFile&) = delete;
  ProductFile& operator=(const ProductFile&) = delete;
  ~ProductFile();

  const std::string& name() const { return name_; }
  const orv::FitsHeader& header() const { return *header_; }
  // Whether the file, as opened, holds the whole data segment that its header describes.
  bool holdsData() const;

  // The box [x0 … x1] × [y0 … y1] of a two-dimensional image as a new array indexed from
  // (x0, y0), converted to T as a region read converts it. Throws orv::FitsException naming
  // the file for a box outside the image or a file without the data segment.
  template <class T>
  orv::MArray<T, 2> read(int x0, int x1, int y0, int y1);
  // Throws what read() throws for the box, reading no pixel.
  void checkBox(int x0, int x1, int y0, int y1) const;
  // The pixels of the runs, run after run, converted to T as read() converts them, into out.
  // Throws orv::FitsException naming the file for a run outside the image or a file cut short,
  // and ProductReadError when the system fails to read it.
  template <class T>
  void readRuns(const std::vector<PixelRun>& runs, T* out) const;
  // The whole image, indexed from 1.
  template <class T>
  orv::MArray<T, 2> readWhole();

 private:
  // Refuses a file without the whole data segment that its header describes.
  void requireData__() const;

  std::string name_;
  orv::FitsFileDescriptor fd_;
  long bytes_ = 0;  // the file's length when it was opened
  std::unique_ptr<orv::FitsHeader> header_;
};

}  // namespace dia_products

#endif
