/*
 * Reads two-dimensional images from a file opened once. The constructor takes the file's size with
 * fstat and reads the header from the descriptor, then keeps the header and its element
 * conversion. Each read first checks the image: two axes, the box or runs inside the image, and a
 * data segment the file fully holds. It then reads the pixel runs by pread and converts them into
 * the caller's storage. Only float and short reads are instantiated.
 */
#include "orv/fits/fits_open_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "orv/fits/fits_card.h"
#include "orv/fits/fits_elements.h"
#include "orv/fits/fits_file_read.h"
#include "orv/fits/fits_region.h"

namespace orv {

namespace {

// The header of an open file, read from its descriptor as a header read by name is.
class DescriptorHeader : public FitsHeader {
 public:
  DescriptorHeader(int fd, long fileBytes, const std::string& name) {
    // No warnings are written about refused or deprecated cards.
    quiet = true;
    naxis = -1;  // the mandatory cards come first
    // The header is read from byte 0 of the file.
    dataOffset = 0;
    readRecords__(fd, fileBytes, name, false);
  }

  FitsReadConversion conversion() const { return readConversion__(); }
};

// The rows of the box [x0 … x1] × [y0 … y1], y outer.
std::vector<FitsPixelRun> boxRows(int x0, int x1, int y0, int y1) {
  std::vector<FitsPixelRun> rows;
  // One run per row: x 3..5 and y 2..3 give {3, 2, 3} and {3, 3, 3}.
  for (int y = y0; y <= y1; ++y) rows.push_back({x0, y, x1 - x0 + 1});
  return rows;
}

}  // namespace

FitsOpenFile::FitsOpenFile(const std::string& name) : name_(name), fd_(fitsOpenForReading(name)) {
  struct stat status;
  if (::fstat(fd_.get(), &status) != 0) throw FitsSystemError(name, true, errno);
  bytes_ = static_cast<long>(status.st_size);
  // The conversion is taken from the derived type before the header is moved into header_.
  auto header = std::make_unique<DescriptorHeader>(fd_.get(), bytes_, name);
  conversion_ = header->conversion();
  header_ = std::move(header);
}

FitsOpenFile::~FitsOpenFile() = default;

// The remaining bytes are compared instead of adding offset and length, which could overflow.
bool FitsOpenFile::holdsData() const { return bytes_ - header_->getDataOffset() >= header_->getDataLength(); }

void FitsOpenFile::requireImage__() const {
  if (header_->getNaxis() != 2)
    throw FitsException("file '" + name_ + "' does not hold a two-dimensional image");
}

void FitsOpenFile::requireData__() const {
  if (header_->getDataLength() <= 0) throw FitsException("file '" + name_ + "' has no data segment");
  if (!holdsData()) throw FitsException("file '" + name_ + "' is shorter than its header says");
}

void FitsOpenFile::checkBox(int x0, int x1, int y0, int y1) const {
  requireImage__();
  util::Region box(2);
  box.setRange(1, x0, x1);
  box.setRange(2, y0, y1);
  try {
    checkRegionInside(header_->getFullRegion(), box);
  } catch (const FitsException& e) {
    // The message is thrown again with the file name added.
    throw FitsException(withFitsFileName(e.message(), name_));
  }
  requireData__();
}

template <class T, class>
MArray<T, 2> FitsOpenFile::read(int x0, int x1, int y0, int y1) const {
  // The box is refused before the array is allocated.
  checkBox(x0, x1, y0, y1);  // refused before anything is allocated
  MArray<T, 2> a(Range(x0, x1), Range(y0, y1));
  // Elements are written from a(x0, y0) on, in the order of the runs, with x fastest.
  readRuns(boxRows(x0, x1, y0, y1), &a(x0, y0));
  return a;
}

template <class T, class>
void FitsOpenFile::readBox(int x0, int x1, int y0, int y1, T* out) const {
  checkBox(x0, x1, y0, y1);
  readRuns(boxRows(x0, x1, y0, y1), out);
}

template <class T, class>
void FitsOpenFile::readRuns(const std::vector<FitsPixelRun>& runs, T* out) const {
  requireImage__();
  const long width = header_->getNaxis(1), height = header_->getNaxis(2);
  // Every run is checked before anything is read, so a bad run leaves out untouched.
  for (const FitsPixelRun& r : runs) {
    // The last pixel in long: a run reaching past INT_MAX is refused, not wrapped into the image.
    const long last = static_cast<long>(r.x) + r.count - 1;
    if (r.count < 1 || r.x < 1 || r.y < 1 || r.y > height || last > width)
      throw FitsException("file '" + name_ + "': pixels " + std::to_string(r.x) + " to " +
                          std::to_string(last) + " of row " + std::to_string(r.y) + " are not in the image");
  }
  // An empty list reads nothing and does not need a data segment.
  if (runs.empty()) return;
  requireData__();
  const auto readAt = [&](unsigned char* dst, long bytes, long offset) {
    if (fitsReadAt(fd_.get(), name_, dst, bytes, offset) < bytes)
      throw FitsException("cannot read file '" + name_ + "': it is shorter than its header says");
  };
  const auto runAt = [&](std::size_t k) {
    const FitsPixelRun& r = runs[k];
    // The zero-based element index, row-major. With width 100, the run x 11, y 21 starts at
    // element 20 × 100 + 10 = 2010.
    return FitsElementRun{(r.y - 1L) * width + (r.x - 1), r.count};
  };
  detail::FitsBufferRuns<T> sink{out};
  readFitsElements(conversion_, sink,
                   detail::fitsReadRunsWalk(readAt, header_->getDataOffset(),
                                            fitsBytesPerElement(conversion_.bitpix), runs.size(), runAt));
}

template <class T, class>
MArray<T, 2> FitsOpenFile::readWhole() const {
  // Checked first so that the axis lengths asked for below exist.
  requireImage__();
  return read<T>(1, header_->getNaxis(1), 1, header_->getNaxis(2));
}

// Only these element types can be used by callers; any other type fails at link time.
template MArray<float, 2> FitsOpenFile::read<float>(int, int, int, int) const;
template MArray<short, 2> FitsOpenFile::read<short>(int, int, int, int) const;
template void FitsOpenFile::readBox<float>(int, int, int, int, float*) const;
template void FitsOpenFile::readBox<short>(int, int, int, int, short*) const;
template void FitsOpenFile::readRuns<float>(const std::vector<FitsPixelRun>&, float*) const;
template void FitsOpenFile::readRuns<short>(const std::vector<FitsPixelRun>&, short*) const;
template MArray<float, 2> FitsOpenFile::readWhole<float>() const;
template MArray<short, 2> FitsOpenFile::readWhole<short>() const;

}  // namespace orv
