// A reference product file held open: its header and every pixel read through one open file.
#ifndef DIA_PRODUCT_FILE_H
#define DIA_PRODUCT_FILE_H

#include <memory>
#include <string>

#include "orv/fits/fits_header.h"
#include "orv/fits/fits_map.h"
#include "orv/marray.h"
#include "util/region.h"

namespace dia_products {

// One product file, opened once. The header is read from the open descriptor and every box of
// the image from a mapping of that same descriptor, so that the cards and all pixels come from
// the file that was opened, whatever replaces its name meanwhile: the reference step replaces
// a product by renaming a new file over it, which leaves an open file as it was.
class ProductFile {
 public:
  // Opens the regular file `name` and reads its header. Throws orv::FitsException naming the
  // file when it cannot be opened or its header cannot be read.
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
  // The whole image, indexed from 1.
  template <class T>
  orv::MArray<T, 2> readWhole();

 private:
  // Maps the data segment when it is not mapped yet: only the pages that boxes reach are read.
  const unsigned char* segment__();

  std::string name_;
  orv::FitsFileDescriptor fd_;
  long bytes_ = 0;  // the file's length when it was opened
  std::unique_ptr<orv::FitsHeader> header_;
  unsigned char* map_ = nullptr;
  long mapLength_ = 0;
  long lead_ = 0;  // bytes from the start of the mapping to the data segment
};

}  // namespace dia_products

#endif
