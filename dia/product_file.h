// A reference product file held open: its header and every pixel read through one open file.
#ifndef DIA_PRODUCT_FILE_H
#define DIA_PRODUCT_FILE_H

#include "orv/fits/fits_open_file.h"

namespace dia_products {

// A product is read as any FITS image held open is (orv::FitsOpenFile): the reference step
// replaces a product by renaming a new file over it, which leaves an open product as it was, and
// a run that reads every product a block of rows at a time holds no page of any of them.
using ProductFile = orv::FitsOpenFile;
// The pixels x … x + count − 1 of row y of a product.
using PixelRun = orv::FitsPixelRun;
// The system failed to open or to read a product; told apart from a product that is short or not
// one of the step's.
using ProductReadError = orv::FitsSystemError;

}  // namespace dia_products

#endif
