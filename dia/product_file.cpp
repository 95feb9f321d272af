#include "dia/product_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "orv/fits/fits_card.h"
#include "orv/fits/fits_elements.h"
#include "orv/fits/fits_exception.h"
#include "orv/fits/fits_region.h"
#include "util/positional_io.h"
#include "util/regular_file.h"

namespace dia_products {

namespace {

// What readAt found when it could not read all the bytes: the file ends before them.
constexpr int kEndOfFile = -1;

// Reads `bytes` bytes at `offset` of the open file, all of them: 0 when it did, kEndOfFile when
// the file ends first, or the errno of a failed read.
int readAt(int fd, char* dst, long bytes, long offset) {
  const util::Transfer read = util::readAllAt(fd, dst, bytes, offset);
  if (read.error != 0) return read.error;
  return read.done < bytes ? kEndOfFile : 0;
}

// Opens the product file, or throws: a file that is not there (or is no regular file) as
// orv::FitsException, any other failure of the open as ProductReadError.
int openProduct(const std::string& name) {
  errno = 0;  // a file that is there but no regular file leaves it at 0
  const int fd = util::openRegularFile(name);
  if (fd >= 0) return fd;
  if (errno != 0 && errno != ENOENT && errno != ENOTDIR) throw ProductReadError(name, true, errno);
  throw orv::FitsException("cannot open file '" + name + "' for reading");
}

// The header of an open file, read a record at a time from its descriptor and parsed as a
// header read by name is. The reference step writes whole records, so a file that ends inside
// its header is refused as truncated.
class DescriptorHeader : public orv::FitsHeader {
 public:
  DescriptorHeader(int fd, long fileBytes, const std::string& name) {
    quiet = true;
    naxis = -1;  // the mandatory cards come first
    dataOffset = 0;
    const long record = orv::FitsPhysical_::RECORD_LENGTH;
    std::string text(static_cast<std::size_t>(record), ' ');
    try {
      if (fileBytes == 0) throw orv::FitsException("file '" + name + "' is empty");
      for (;;) {
        const int read =
            dataOffset + record > fileBytes ? kEndOfFile : readAt(fd, text.data(), record, dataOffset);
        if (read > 0) throw ProductReadError(name, false, read);
        if (read != 0)
          throw orv::FitsException("file '" + name + "' is truncated: it ends inside its header");
        const std::size_t consumed = parseRecord(text, false);
        if (consumed == 0) {
          dataOffset += record;
          break;
        }
        dataOffset += static_cast<long>(consumed);
      }
      checkNaxis();
    } catch (const ProductReadError&) {
      throw;
    } catch (const orv::FitsException& e) {
      throw orv::FitsException(orv::withFitsFileName(e.message(), name));
    }
  }
};

// The BLANK card of an integer image; the step writes none, but a read converts as a region
// read of the file would.
orv::FitsBlank blankOf(const orv::FitsHeader& header) {
  if (header.getBitpix() < 0) return {};
  try {
    if (const auto* card = dynamic_cast<const orv::FitsIntCard*>(header.getValueCard("BLANK   ")))
      return {true, card->getInt()};
  } catch (const orv::FitsException&) {
    // no BLANK card
  }
  return {};
}

}  // namespace

ProductReadError::ProductReadError(const std::string& name, bool opening, int error)
    : orv::FitsException(opening ? "cannot open file '" + name + "' for reading: " + std::strerror(error)
                                 : "cannot read file '" + name + "': " + std::strerror(error)),
      error_(error),
      failure_(std::string(opening ? "cannot be opened: " : "cannot be read: ") + std::strerror(error)) {}

ProductFile::ProductFile(const std::string& name) : name_(name), fd_(openProduct(name)) {
  struct stat status;
  if (::fstat(fd_.get(), &status) != 0) throw ProductReadError(name, true, errno);
  bytes_ = static_cast<long>(status.st_size);
  header_ = std::make_unique<DescriptorHeader>(fd_.get(), bytes_, name);
}

ProductFile::~ProductFile() = default;

bool ProductFile::holdsData() const { return bytes_ - header_->getDataOffset() >= header_->getDataLength(); }

void ProductFile::requireData__() const {
  if (header_->getDataLength() <= 0) throw orv::FitsException("file '" + name_ + "' has no data segment");
  if (!holdsData()) throw orv::FitsException("file '" + name_ + "' is shorter than its header says");
}

void ProductFile::checkBox(int x0, int x1, int y0, int y1) const {
  if (header_->getNaxis() != 2)
    throw orv::FitsException("file '" + name_ + "' does not hold a two-dimensional image");
  util::Region box(2);
  box.setRange(1, x0, x1);
  box.setRange(2, y0, y1);
  try {
    orv::checkRegionInside(header_->getFullRegion(), box);
  } catch (const orv::FitsException& e) {
    throw orv::FitsException(orv::withFitsFileName(e.message(), name_));
  }
  requireData__();
}

template <class T>
orv::MArray<T, 2> ProductFile::read(int x0, int x1, int y0, int y1) {
  checkBox(x0, x1, y0, y1);  // refused before anything is allocated
  std::vector<PixelRun> rows;
  for (int y = y0; y <= y1; ++y) rows.push_back({x0, y, x1 - x0 + 1});
  orv::MArray<T, 2> a(orv::Range(x0, x1), orv::Range(y0, y1));
  readRuns(rows, &a(x0, y0));
  return a;
}

namespace {

// Bytes read by one pread at most (unless a run is longer: 256 KB stay in the cache), and the gap
// between two runs beyond which a second pread costs less than copying the gap (a pread costs
// about what copying 12 KB from the page cache does).
constexpr long kReadSpan = 256L << 10;
constexpr long kReadGap = 12L << 10;

}  // namespace

template <class T>
void ProductFile::readRuns(const std::vector<PixelRun>& runs, T* out) const {
  if (header_->getNaxis() != 2)
    throw orv::FitsException("file '" + name_ + "' does not hold a two-dimensional image");
  const long width = header_->getNaxis(1), height = header_->getNaxis(2);
  const int bitpix = header_->getBitpix();
  const long bytes = orv::fitsBytesPerElement(bitpix);
  for (const PixelRun& r : runs) {
    // The last pixel in long: a run reaching past INT_MAX is refused, not wrapped into the image.
    const long last = static_cast<long>(r.x) + r.count - 1;
    if (r.count < 1 || r.x < 1 || r.y < 1 || r.y > height || last > width)
      throw orv::FitsException("file '" + name_ + "': pixels " + std::to_string(r.x) + " to " +
                               std::to_string(last) + " of row " + std::to_string(r.y) +
                               " are not in the image");
  }
  if (runs.empty()) return;
  requireData__();
  const auto at = [&](const PixelRun& r) { return ((r.y - 1L) * width + (r.x - 1)) * bytes; };
  const orv::FitsScaling scaling = orv::chooseFitsScaling(header_->getBscale(), header_->getBzero());
  const orv::FitsBlank blank = blankOf(*header_);
  // Runs near each other in the file are read together, by one pread into a buffer that stays
  // in the cache, and converted from there: no page of the file is mapped or held.
  thread_local std::vector<unsigned char> buffer;
  orv::detail::FitsBufferRuns<T> sink{out};
  for (std::size_t i = 0; i < runs.size();) {
    const long start = at(runs[i]);
    long end = start + runs[i].count * bytes;
    std::size_t j = i + 1;
    for (; j < runs.size(); ++j) {
      const long from = at(runs[j]), to = from + runs[j].count * bytes;
      if (from < end || from - end > kReadGap || to - start > kReadSpan) break;
      end = to;
    }
    if (buffer.size() < static_cast<std::size_t>(end - start))
      buffer.resize(static_cast<std::size_t>(end - start));
    const int read = readAt(fd_.get(), reinterpret_cast<char*>(buffer.data()), end - start,
                            header_->getDataOffset() + start);
    if (read > 0) throw ProductReadError(name_, false, read);
    if (read != 0)
      throw orv::FitsException("cannot read file '" + name_ + "': it is shorter than its header says");
    orv::readFitsElements(
        bitpix, scaling, sink,
        [&](auto&& move) {
          for (std::size_t k = i; k < j; ++k)
            move(buffer.data() + (at(runs[k]) - start), long(runs[k].count));
        },
        blank);
    i = j;
  }
}

template <class T>
orv::MArray<T, 2> ProductFile::readWhole() {
  if (header_->getNaxis() != 2)
    throw orv::FitsException("file '" + name_ + "' does not hold a two-dimensional image");
  return read<T>(1, header_->getNaxis(1), 1, header_->getNaxis(2));
}

template orv::MArray<float, 2> ProductFile::read<float>(int, int, int, int);
template orv::MArray<short, 2> ProductFile::read<short>(int, int, int, int);
template void ProductFile::readRuns<float>(const std::vector<PixelRun>&, float*) const;
template void ProductFile::readRuns<short>(const std::vector<PixelRun>&, short*) const;
template orv::MArray<float, 2> ProductFile::readWhole<float>();
template orv::MArray<short, 2> ProductFile::readWhole<short>();

}  // namespace dia_products
