#include "dia/product_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orv/fits/fits_card.h"
#include "orv/fits/fits_elements.h"
#include "orv/fits/fits_exception.h"
#include "orv/fits/fits_region.h"
#include "util/regular_file.h"

namespace dia_products {

namespace {

// Reads `bytes` bytes at `offset` of the open file, all of them; false at its end or on an error.
bool readAt(int fd, char* dst, long bytes, long offset) {
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, dst, static_cast<size_t>(bytes), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    dst += n;
    bytes -= n;
    offset += n;
  }
  return true;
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
        if (dataOffset + record > fileBytes || !readAt(fd, text.data(), record, dataOffset))
          throw orv::FitsException("file '" + name + "' is truncated: it ends inside its header");
        const std::size_t consumed = parseRecord(text, false);
        if (consumed == 0) {
          dataOffset += record;
          break;
        }
        dataOffset += static_cast<long>(consumed);
      }
      checkNaxis();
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

ProductFile::ProductFile(const std::string& name) : name_(name), fd_(util::openRegularFile(name)) {
  if (fd_.get() < 0) throw orv::FitsException("cannot open file '" + name + "' for reading");
  struct stat status;
  if (::fstat(fd_.get(), &status) != 0)
    throw orv::FitsException("cannot open file '" + name + "' for reading");
  bytes_ = static_cast<long>(status.st_size);
  header_ = std::make_unique<DescriptorHeader>(fd_.get(), bytes_, name);
}

ProductFile::~ProductFile() {
  if (map_ != nullptr) ::munmap(map_, static_cast<size_t>(mapLength_));
}

bool ProductFile::holdsData() const { return bytes_ - header_->getDataOffset() >= header_->getDataLength(); }

const unsigned char* ProductFile::segment__() {
  if (map_ != nullptr) return map_ + lead_;
  if (header_->getDataLength() <= 0) throw orv::FitsException("file '" + name_ + "' has no data segment");
  if (!holdsData()) throw orv::FitsException("file '" + name_ + "' is shorter than its header says");
  const orv::FitsMapWindow window = orv::fitsPageWindow(header_->getDataOffset(), header_->getDataLength());
  void* p =
      ::mmap(nullptr, static_cast<size_t>(window.length), PROT_READ, MAP_PRIVATE, fd_.get(), window.offset);
  if (p == MAP_FAILED) throw orv::FitsException("cannot map file '" + name_ + "' for reading");
  map_ = static_cast<unsigned char*>(p);
  mapLength_ = window.length;
  lead_ = window.lead;
  return map_ + lead_;
}

template <class T>
orv::MArray<T, 2> ProductFile::read(int x0, int x1, int y0, int y1) {
  if (header_->getNaxis() != 2)
    throw orv::FitsException("file '" + name_ + "' does not hold a two-dimensional image");
  util::Region box(2);
  box.setRange(1, x0, x1);
  box.setRange(2, y0, y1);
  const util::Region full = header_->getFullRegion();
  try {
    orv::checkRegionInside(full, box);  // refused before anything is allocated
  } catch (const orv::FitsException& e) {
    throw orv::FitsException(orv::withFitsFileName(e.message(), name_));
  }
  const unsigned char* data = segment__();
  orv::MArray<T, 2> a(orv::Range(x0, x1), orv::Range(y0, y1));
  orv::detail::FitsBufferRuns<T> sink{&a(x0, y0)};
  const int bitpix = header_->getBitpix();
  orv::readFitsElements(bitpix, orv::chooseFitsScaling(header_->getBscale(), header_->getBzero()), sink,
                        orv::detail::fitsRegionWalk(data, 0, bitpix, full, box), blankOf(*header_));
  return a;
}

template <class T>
orv::MArray<T, 2> ProductFile::readWhole() {
  if (header_->getNaxis() != 2)
    throw orv::FitsException("file '" + name_ + "' does not hold a two-dimensional image");
  return read<T>(1, header_->getNaxis(1), 1, header_->getNaxis(2));
}

template orv::MArray<float, 2> ProductFile::read<float>(int, int, int, int);
template orv::MArray<short, 2> ProductFile::read<short>(int, int, int, int);
template orv::MArray<float, 2> ProductFile::readWhole<float>();
template orv::MArray<short, 2> ProductFile::readWhole<short>();

}  // namespace dia_products
