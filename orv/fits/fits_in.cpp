/*
 * Reads one FITS image and its element data. The constructors read the header through FitsHeader
 * and give the file name to FitsIO. openData maps the data segment, or the page-aligned window
 * around the region, read-only and keeps that file open. begin, position, region and box reads all
 * use that mapping, and setRegion, resetRegion and freeData drop it through unmap__, so the next
 * access maps again. requireData__ checks that the data are there before any read allocates.
 * FitsExtensionIn walks the file from one header to the next and caches each extension reader it
 * reaches.
 */
#include "orv/fits/fits_in.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

namespace orv {

namespace {

// FITS string values are padded with blanks, so "IMAGE   " comes back as "IMAGE". An empty or
// all-blank text gives npos, npos + 1 wraps to 0, and the whole string is erased.
std::string trimTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

// =============================================================================================
// FitsIn

FitsIn::FitsIn(const std::string& filename, bool quiet, bool allJunk)
    : FitsHeader(filename, quiet, allJunk), FitsIO(filename), allJunk(allJunk) {}

FitsIn::FitsIn(const char* filename, bool quiet, bool allJunk)
    : FitsIn(std::string(filename), quiet, allJunk) {}

FitsIn::FitsIn(const std::string& filename, const util::Region& region, bool quiet, bool allJunk)
    : FitsIn(filename, quiet, allJunk) {
  // The delegated constructor has read the header by now, which setRegion needs to check the
  // region against the image's axes.
  setRegion(region);
}

FitsIn::FitsIn(const char* filename, const util::Region& region, bool quiet, bool allJunk)
    : FitsIn(std::string(filename), region, quiet, allJunk) {}

FitsIn::FitsIn(const std::string& filename, bool quiet, long offset)
    : FitsHeader(filename, quiet, false, offset), FitsIO(filename), allJunk(false) {}

FitsIn::FitsIn(const char* filename, bool quiet, long offset)
    : FitsIn(std::string(filename), quiet, offset) {}

FitsIn::FitsIn(const FitsIn& other)
    : FitsHeader(other, false, false), FitsIO(other), allJunk(other.allJunk) {}

FitsIn& FitsIn::operator=(const FitsIn& other) {
  if (this == &other) return *this;
  FitsHeader::operator=(other);
  FitsIO::operator=(other);
  allJunk = other.allJunk;
  return *this;
}

FitsIn::~FitsIn() = default;

void FitsIn::checkDataSegment__() const {
  // Tested before the XTENSION card, so a header without axes is refused whatever its type.
  if (naxis == 0)
    throw FitsException(withFitsFileName("No data segment associated with header (NAXIS = 0).", filename));
  if (!mandatoryList.empty() && mandatoryList.front()->what_id() == FitsKnownList::ID_XTENSION) {
    // A "BINTABLE" extension is refused here; a primary header, whose first card is not XTENSION,
    // is not tested.
    const std::string type = trimTrailingBlanks(mandatoryList.front()->getString());
    if (type != "IMAGE")
      throw FitsException(withFitsFileName(type + " extension not supported until now.", filename));
  }
}

void FitsIn::requireData__() {
  // With a region, the read goes through the window. Mapping it already checks the file's length,
  // and the second check catches a file cut short since an earlier mapping.
  if (region) {
    ensureMapped__();
    requireMappedFileHolds__();
  } else if (mapsReplacedFile__()) {
    // A whole-image read takes the data by pread from the mapped descriptor, so that file is the
    // one whose length is checked.
    requireMappedFileHolds__();
  } else {
    // The temporary opens the named file and checks its length, then is discarded at once.
    FitsDataFile(filename, dataOffset, dataLength);
  }
}

void FitsIn::requireMappedFileHolds__() const {
  // Nothing is checked when nothing is mapped.
  if (mappedFd__ >= 0) fitsRequireFileHolds(mappedFd__, filename, dataOffset, dataLength);
}

void FitsIn::openData() {
  checkDataSegment__();

  // The span of the data segment to map: all of it, or first to last element of the region.
  long spanStart = 0;
  long spanLength = dataLength;
  if (region) {
    const util::Region full = getFullRegion();
    checkRegionInside(full, *region);
    const long first = regionLinearIndex(full, *region, false);
    // The span runs from the first to the last element of the region, so it includes the parts of
    // rows outside the region that lie between them.
    const long last = regionLinearIndex(full, *region, true);
    spanStart = first * bytpix;
    spanLength = (last - first + 1) * bytpix;
  }

  unmap__();  // a mapping made before is replaced, not leaked
  // The guard closes the descriptor if the length check or mmap throws.
  FitsFileDescriptor guard(fitsOpenForReading(filename));
  const int fd = guard.get();
  // The file must hold the whole data segment its header describes, as for every other read,
  // whatever part of it is mapped.
  fitsRequireFileHolds(fd, filename, dataOffset, dataLength);
  // Recorded so that mapsReplacedFile__ can later tell whether the name still leads to this file.
  mapped__ = fitsFileIdentity(fd);
  const FitsMapWindow window = fitsPageWindow(dataOffset + spanStart, spanLength);
  // A whole segment is read completely: fault it in with the mapping call rather than page by
  // page. A region's window is left to fault in lazily, as it may span many unread rows.
  const int populate = region ? 0 : MAP_POPULATE;
  void* p = ::mmap(nullptr, window.length, PROT_READ, MAP_PRIVATE | populate, fd, window.offset);
  if (p == MAP_FAILED)
    throw FitsSystemError("cannot map file '" + filename + "' for reading", errno, "cannot be mapped");
  map = static_cast<unsigned char*>(p);
  mapLength = window.length;
  mapOffset = window.offset;
  // The descriptor now belongs to the reader and is closed by unmap__.
  mappedFd__ = guard.release();
}

void FitsIn::freeData() { unmap__(); }

void FitsIn::setRegion(const util::Region& newRegion) {
  // A region's window fits only that region, so it is dropped. A whole-segment mapping covers any
  // region and is kept. If the new region is refused below, the reader is left without a region.
  if (region) {
    region.reset();
    unmap__();
  }
  testRegion(newRegion);
  checkRegionInside(getFullRegion(), newRegion);
  region = std::make_unique<util::Region>(newRegion);
}

void FitsIn::resetRegion() {
  if (!region) return;
  region.reset();
  unmap__();
}

void FitsIn::checkRegion(unsigned long dim) const {
  if (!region) throw FitsException("request for unset region");
  // Valid dimensions are 1 to NAXIS.
  if (dim == 0 || dim > static_cast<unsigned long>(naxis))
    throw FitsException("request for invalid region parameter");
}

// The header is read again from the file by its name, not copied from this reader.
FitsHeader FitsIn::getHeader() const { return FitsHeader(filename, quiet, allJunk); }

unsigned char* FitsIn::begin() {
  ensureMapped__();
  // The result is where data byte 0 would be. For a region's window it can lie before the mapping,
  // and only the region's span is mapped.
  return map + baseOffset__();
}

unsigned char* FitsIn::end() { return begin() + dataLength; }

long FitsIn::getPosition() {
  // Set on first use. unmap__ clears position, so after a new mapping the position starts again at
  // 0.
  if (position == nullptr) position = begin();
  return position - begin();
}

void FitsIn::setPosition(long offset) { position = begin() + offset; }

void FitsIn::resetPosition() { position = begin(); }

long FitsIn::imageElements__() const { return fitsImageElements(naxis, naxisArray); }

void FitsIn::checkBox__(const util::Region& full, const util::Region& box) const {
  checkRegionInside(full, box);
  if (!region) return;
  // Each axis must lie inside the region, both ends included.
  for (unsigned long d = 1; d <= box.N; ++d)
    if (box.getStart(d) < region->getStart(d) || box.getEnd(d) > region->getEnd(d))
      throw FitsException(withFitsFileName("request for illegal region:\n" + box.toString() +
                                               " is not inside the region read " + region->toString(),
                                           filename));
}

FitsIn FitsIn::getNextExtension() {
  if (!extend) throw FitsException("No extension present");
  // The next header starts after the last whole record of this data segment.
  const long records =
      dataLength / FitsPhysical_::RECORD_LENGTH + (dataLength % FitsPhysical_::RECORD_LENGTH != 0);
  long bytes = 0;
  long next = 0;
  // A sum or product past the range of long means the next header cannot be in the file.
  if (__builtin_mul_overflow(records, static_cast<long>(FitsPhysical_::RECORD_LENGTH), &bytes) ||
      __builtin_add_overflow(dataOffset, bytes, &next))
    throw FitsException("no further extensions");
  return FitsIn(filename, quiet, next);
}

void FitsIn::describeSelf(std::ostream& os) {
  os << "Fits: file='" << filename << "'\n";
  FitsHeader::describeSelf(os);
  os << "Data segment offset: " << dataOffset << "\n";
  os << "Data segment length: " << dataLength << "\n";
  if (region) os << "Region: " << region->toString() << "\n";
  // The mapping lines appear only while something is mapped.
  if (map) {
    os << "Memory map @: " << static_cast<const void*>(map) << "\n";
    os << "File offset: " << mapOffset << "\n";
  }
}

// =============================================================================================
// FitsExtensionIn

FitsExtensionIn::FitsExtensionIn(const std::string& filename, bool quiet, bool allJunk)
    : FitsIn(filename, quiet, allJunk) {}

FitsExtensionIn::FitsExtensionIn(const char* filename, bool quiet, bool allJunk)
    : FitsIn(filename, quiet, allJunk) {}

FitsExtensionIn::~FitsExtensionIn() = default;

FitsIn FitsExtensionIn::getExtension(unsigned long n) {
  // Extensions are numbered from 1, and the primary HDU is read through this reader itself.
  if (n == 0) throw FitsException("Use normal FitsIn methods to read primary HDU and data segment.");
  while (extensions.size() < n) {
    // The qualified call is needed: an unqualified one would reach the override below, which calls
    // getExtension again without end. Later extensions continue from the last one cached. If a
    // step throws, the extensions found before it stay cached.
    FitsIn next = extensions.empty() ? FitsIn::getNextExtension() : extensions.back().getNextExtension();
    extensions.push_back(next);
  }
  extNo = n;
  // A copy is returned, so the caller's reader starts unmapped.
  return extensions[n - 1];
}

// After resetExtNo this yields extension 1.
FitsIn FitsExtensionIn::getNextExtension() { return getExtension(extNo + 1); }

}  // namespace orv
