#include "orv/fits/fits_open_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "orv/fits/fits_card.h"
#include "orv/fits/fits_elements.h"
#include "orv/fits/fits_region.h"
#include "util/positional_io.h"
#include "util/regular_file.h"

namespace orv {

namespace {

// Opens the file, or throws: a file that is not there (or is no regular file) as FitsException,
// any other failure of the open as FitsSystemError.
int openFile(const std::string& name) {
  errno = 0;  // a file that is there but no regular file leaves it at 0
  const int fd = util::openRegularFile(name);
  if (fd >= 0) return fd;
  if (errno != 0 && errno != ENOENT && errno != ENOTDIR) throw FitsSystemError(name, true, errno);
  throw FitsException("cannot open file '" + name + "' for reading");
}

// Reads all `bytes` bytes at `offset` of the open file: true when it did, false when the file
// ends first; a failed read throws FitsSystemError.
bool readAll(int fd, const std::string& name, void* dst, long bytes, long offset) {
  const util::Transfer read = util::readAllAt(fd, dst, bytes, offset);
  if (read.error != 0) throw FitsSystemError(name, false, read.error);
  return read.done == bytes;
}

// The header of an open file, read a record at a time from its descriptor and parsed as a header
// read by name is. A file that ends inside its header is refused as truncated.
class DescriptorHeader : public FitsHeader {
 public:
  DescriptorHeader(int fd, long fileBytes, const std::string& name) {
    quiet = true;
    naxis = -1;  // the mandatory cards come first
    dataOffset = 0;
    const long record = FitsPhysical_::RECORD_LENGTH;
    std::string text(static_cast<std::size_t>(record), ' ');
    try {
      if (fileBytes == 0) throw FitsException("file '" + name + "' is empty");
      for (;;) {
        if (dataOffset + record > fileBytes || !readAll(fd, name, text.data(), record, dataOffset))
          throw FitsException("file '" + name + "' is truncated: it ends inside its header");
        const std::size_t consumed = parseRecord(text, false);
        if (consumed == 0) {
          dataOffset += record;
          break;
        }
        dataOffset += static_cast<long>(consumed);
      }
      checkNaxis();
    } catch (const FitsSystemError&) {
      throw;
    } catch (const FitsException& e) {
      throw FitsException(withFitsFileName(e.message(), name));
    }
  }

  FitsBlank blank() const { return blank__(); }
};

// Bytes read by one pread at most (unless a run is longer: 256 KB stay in the cache), and the gap
// between two runs beyond which a second pread costs less than copying the gap (a pread costs
// about what copying 12 KB from the page cache does).
constexpr long kReadSpan = 256L << 10;
constexpr long kReadGap = 12L << 10;

// The rows of the box [x0 … x1] × [y0 … y1], y outer.
std::vector<FitsPixelRun> boxRows(int x0, int x1, int y0, int y1) {
  std::vector<FitsPixelRun> rows;
  for (int y = y0; y <= y1; ++y) rows.push_back({x0, y, x1 - x0 + 1});
  return rows;
}

}  // namespace

FitsSystemError::FitsSystemError(const std::string& name, bool opening, int error)
    : FitsException(opening ? "cannot open file '" + name + "' for reading: " + std::strerror(error)
                            : "cannot read file '" + name + "': " + std::strerror(error)),
      error_(error),
      failure_(std::string(opening ? "cannot be opened: " : "cannot be read: ") + std::strerror(error)) {}

FitsOpenFile::FitsOpenFile(const std::string& name) : name_(name), fd_(openFile(name)) {
  struct stat status;
  if (::fstat(fd_.get(), &status) != 0) throw FitsSystemError(name, true, errno);
  bytes_ = static_cast<long>(status.st_size);
  auto header = std::make_unique<DescriptorHeader>(fd_.get(), bytes_, name);
  blank_ = header->blank();
  header_ = std::move(header);
}

FitsOpenFile::~FitsOpenFile() = default;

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
    throw FitsException(withFitsFileName(e.message(), name_));
  }
  requireData__();
}

template <class T>
MArray<T, 2> FitsOpenFile::read(int x0, int x1, int y0, int y1) const {
  checkBox(x0, x1, y0, y1);  // refused before anything is allocated
  MArray<T, 2> a(Range(x0, x1), Range(y0, y1));
  readRuns(boxRows(x0, x1, y0, y1), &a(x0, y0));
  return a;
}

template <class T>
void FitsOpenFile::readBox(int x0, int x1, int y0, int y1, T* out) const {
  checkBox(x0, x1, y0, y1);
  readRuns(boxRows(x0, x1, y0, y1), out);
}

template <class T>
void FitsOpenFile::readRuns(const std::vector<FitsPixelRun>& runs, T* out) const {
  requireImage__();
  const long width = header_->getNaxis(1), height = header_->getNaxis(2);
  const int bitpix = header_->getBitpix();
  const long bytes = fitsBytesPerElement(bitpix);
  for (const FitsPixelRun& r : runs) {
    // The last pixel in long: a run reaching past INT_MAX is refused, not wrapped into the image.
    const long last = static_cast<long>(r.x) + r.count - 1;
    if (r.count < 1 || r.x < 1 || r.y < 1 || r.y > height || last > width)
      throw FitsException("file '" + name_ + "': pixels " + std::to_string(r.x) + " to " +
                          std::to_string(last) + " of row " + std::to_string(r.y) + " are not in the image");
  }
  if (runs.empty()) return;
  requireData__();
  const auto at = [&](const FitsPixelRun& r) { return ((r.y - 1L) * width + (r.x - 1)) * bytes; };
  const FitsScaling scaling = chooseFitsScaling(header_->getBscale(), header_->getBzero());
  // Runs near each other in the file are read together, by one pread into a buffer that stays
  // in the cache, and converted from there: no page of the file is mapped or held.
  thread_local std::vector<unsigned char> buffer;
  detail::FitsBufferRuns<T> sink{out};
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
    if (!readAll(fd_.get(), name_, buffer.data(), end - start, header_->getDataOffset() + start))
      throw FitsException("cannot read file '" + name_ + "': it is shorter than its header says");
    readFitsElements(
        bitpix, scaling, sink,
        [&](auto&& move) {
          for (std::size_t k = i; k < j; ++k)
            move(buffer.data() + (at(runs[k]) - start), long(runs[k].count));
        },
        blank_);
    i = j;
  }
}

template <class T>
MArray<T, 2> FitsOpenFile::readWhole() const {
  requireImage__();
  return read<T>(1, header_->getNaxis(1), 1, header_->getNaxis(2));
}

template MArray<float, 2> FitsOpenFile::read<float>(int, int, int, int) const;
template MArray<short, 2> FitsOpenFile::read<short>(int, int, int, int) const;
template void FitsOpenFile::readBox<float>(int, int, int, int, float*) const;
template void FitsOpenFile::readBox<short>(int, int, int, int, short*) const;
template void FitsOpenFile::readRuns<float>(const std::vector<FitsPixelRun>&, float*) const;
template void FitsOpenFile::readRuns<short>(const std::vector<FitsPixelRun>&, short*) const;
template MArray<float, 2> FitsOpenFile::readWhole<float>() const;
template MArray<short, 2> FitsOpenFile::readWhole<short>() const;

}  // namespace orv
