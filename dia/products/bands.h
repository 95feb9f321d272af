// Bands of rows of product files held in memory while many small fits sweep down an image, and
// the open product file they are read from.
#ifndef DIA_PRODUCTS_BANDS_H
#define DIA_PRODUCTS_BANDS_H

#include <cstddef>
#include <deque>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "orv/fits/fits_open_file.h"

namespace dia_detail {

// A product is read as any FITS image held open is (orv::FitsOpenFile): the reference step
// replaces a product by renaming a new file over it, which leaves an open product as it was, and
// a run that reads every product a block of rows at a time holds no page of any of them.
using ProductFile = orv::FitsOpenFile;
// The pixels x … x + count − 1 of row y of a product.
using PixelRun = orv::FitsPixelRun;
// The system failed to open or to read a product; told apart from a product that is short or not
// one of the step's.
using ProductReadError = orv::FitsSystemError;

// Fits over small boxes (a star's ±50 pixels) read a few dozen rows of every product each; read a
// box at a time, a wide image costs one pread per row of each box and product. Taken in the order
// of their boxes down the image, the fits instead share bands: band b of a file holds its rows
// b·H + 1 … (b + 1)·H, read whole (one pread, or a few) and converted as a read of the file
// converts it, the first time a fit asks for a pixel of it; every later fit that reaches into the
// band takes its pixels from memory. Rows that the sweep has passed are released, so that what
// is held is a few bands of every file, in proportion to the image's width.
//
// The pixels given out are those that the file's own read gives, value for value: the band
// holds them as that read converts them, and a run is copied out of it unchanged.
// A box [x0 … x1] × [y0 … y1] of pixels that a sweep will read.
struct SweepBox {
  int x0, x1, y0, y1;
};

class ProductBands {
 public:
  // Bands of bandRows rows (at least 1).
  explicit ProductBands(int bandRows);
  // The boxes that the sweep will read, given before its first read: a band then holds only the
  // rows and columns of the boxes that reach into it (from the first of their rows in the band
  // to the last, read as runs, converted alike, each row's columns one after the other), and a
  // run outside them is not served. Without boxes a band holds its whole rows.
  void planBoxes(std::vector<SweepBox> boxes);
  ProductBands(const ProductBands&) = delete;
  ProductBands& operator=(const ProductBands&) = delete;

  int bandRows() const { return bandRows_; }
  // Later reads lie in rows y and beyond: the bands wholly before row y are released.
  void releaseBefore(int y);
  // The pixels of the runs of `file`, run after run, converted to T, into out, from its bands,
  // reading each band missing; `product` (from 0) tells the files apart, a file always by one. False, with
  // nothing read, when a run is not inside the image or lies before the rows released, or the file's bands
  // hold another type: the caller then reads the file itself (which refuses what is not in the image). A band
  // that cannot be read throws what the file's read throws.
  template <class T>
  bool readRuns(int product, ProductFile& file, const std::vector<PixelRun>& runs, T* out);
  // Bytes of pixels held in bands now, and the most held at once so far.
  std::size_t heldBytes() const { return held_; }
  std::size_t peakBytes() const { return peak_; }
  // Bands read so far, over all files.
  long bandsRead() const { return bandsRead_; }
  // Calls of readRuns that the bands did not serve.
  long readsNotServed() const { return notServed_; }

 private:
  // Columns x0 … x1 of a band's rows, held from element `offset` of each row in the band.
  struct Span {
    int x0, x1;
    long offset;
  };
  // What a band holds: rows firstRow … lastRow of its own, and of each the columns of its spans
  // (in ascending order and apart), rowElements elements (their widths summed). No rows when no
  // box reaches into the band.
  struct Columns {
    int firstRow = 1, lastRow = 0;
    std::vector<Span> spans;
    long rowElements = 0;
  };
  struct Band {
    int index;          // of rows index·H + 1 … (index + 1)·H; it holds columns->firstRow … lastRow
    std::size_t bytes;  // of the rows' elements
    std::unique_ptr<unsigned char[]> values;
    const Columns* columns;
  };
  struct FileBands {
    const std::type_info* type = nullptr;  // of the values held; none before the first read
    std::deque<Band> bands;                // in ascending index
  };
  // The band of `file` that holds row y, read when missing.
  template <class T>
  const Band& band__(ProductFile& file, FileBands& held, int y);
  // What band `index` holds of an image `width` pixels wide: the rows and columns of the planned
  // boxes that reach into its rows; with no plan, all of its rows (those past the image's last
  // row are not read).
  const Columns& columns__(int index, int width);
  // The span of `columns` that holds the pixels x … x + count − 1 of row y, or null.
  static const Span* spanOf__(const Columns& columns, int x, int y, int count);

  int bandRows_;
  int firstRow_ = 1;             // rows before it are released
  std::deque<FileBands> files_;  // by product (a deque: growing moves no band)
  std::size_t held_ = 0, peak_ = 0;
  long bandsRead_ = 0, notServed_ = 0;
  bool planned_ = false;
  std::vector<SweepBox> plan_;
  std::vector<const Span*> spans_;             // of the runs of a read
  std::unordered_map<long, Columns> columns_;  // by band index and image width, of bands not released
};

}  // namespace dia_detail

#endif
