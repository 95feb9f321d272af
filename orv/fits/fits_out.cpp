#include "orv/fits/fits_out.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>
#include <vector>

#include "util/positional_io.h"

namespace orv {

namespace {

// How a failure of the system while a file is written reads after the file's name.
const char* const kWriteFailure = "cannot be written";

// The errno of a write that stored fewer bytes than asked: a write that stored nothing without
// an error counts as an I/O error.
int writeError(const util::Transfer& written) { return written.error != 0 ? written.error : EIO; }

// Erases every card of a keyword (eraseCard removes one list entry at a time).
void eraseAllCards(FitsHeader& header, const std::string& keyword) {
  while (header.eraseCard(keyword) == 0) {
  }
}

}  // namespace

FitsOut::FitsOut() : FitsHeader(), FitsIO("out.fits") {}

FitsOut::FitsOut(const std::string& filename) : FitsHeader(), FitsIO(filename) {}

FitsOut::FitsOut(const char* filename) : FitsOut(std::string(filename)) {}

FitsOut::FitsOut(const std::string& filename, const FitsHeader& header, bool quiet, bool noJunk)
    : FitsHeader(header, quiet, false), FitsIO(filename), noJunk(noJunk) {
  eraseObsolete();
  // The output is always a primary image: the group counts of an extension do not apply,
  // and the checksums of the input no longer match the new file.
  eraseAllCards(*this, "PCOUNT  ");
  eraseAllCards(*this, "GCOUNT  ");
  pcount = 0;
  gcount = 1;
  eraseAllCards(*this, "CHECKSUM");
  eraseAllCards(*this, "DATASUM ");
}

FitsOut::FitsOut(const char* filename, const FitsHeader& header, bool quiet, bool noJunk)
    : FitsOut(std::string(filename), header, quiet, noJunk) {}

FitsOut::~FitsOut() {
  // A new file filled and left is finished, unless an exception is unwinding the writer's scope;
  // a file changed in place keeps what was stored.
  if (!makingNewFile__() || std::uncaught_exceptions() > exceptionsAtStart__) {
    abandon();
    return;
  }
  try {
    finish();
  } catch (const FitsException& e) {
    std::cerr << e.what() << std::endl;
  }
}

void FitsOut::finish() {
  switch (state__) {
    case State::prepared:
    case State::finished:
      return;
    case State::failed:
      throw FitsException("cannot finish file '" + filename + "': writing it failed");
    case State::openWhole:
    case State::openByRegions:
    case State::openInPlace:
      closeData();
      if (state__ != State::created) return;
      break;
    case State::created:
      break;
  }
  syncAndCommitNewFile__();
}

void FitsOut::beginNewFile__() {
  closeData();
  if (state__ == State::created) syncAndCommitNewFile__();
}

void FitsOut::syncAndCommitNewFile__() {
  // Data stored by regions reach the disk here, once for the whole file.
  const int fd = ::open(newFile__.path().c_str(), O_RDWR | O_CLOEXEC);
  FitsFileDescriptor guard(fd);
  if (fd < 0) failNewFile__("cannot sync file '" + filename + "' for writing", errno);
  syncNewData__(fd);
  commitNewFile__();
}

void FitsOut::commitNewFile__() {
  const std::string temporary = newFile__.path();
  const std::string target = newFile__.target();
  switch (newFile__.commit()) {
    case util::ReplacingFile::Commit::done:
      state__ = State::finished;
      return;
    case util::ReplacingFile::Commit::notRenamed:
      state__ = State::failed;
      throw FitsSystemError("cannot rename file '" + temporary + "' to '" + target + "'", newFile__.error(),
                            kWriteFailure);
    case util::ReplacingFile::Commit::directoryNotSynced:
      // The file has its name; only its directory entry may not outlast a crash.
      state__ = State::finished;
      throw FitsSystemError("cannot sync the directory of file '" + target + "' after it took its name",
                            newFile__.error(), kWriteFailure);
  }
}

void FitsOut::abandonNewFile__() {
  unmap__();
  closeRegionFile__();
  region.reset();
  newFile__.discard();
  state__ = State::failed;
}

void FitsOut::abandon() {
  region.reset();
  if (state__ == State::failed) return;  // abandoned already
  if (makingNewFile__()) return abandonNewFile__();
  // A file changed in place has its name already: it keeps what reached it, and another region
  // of it may be set again.
  unmap__();
  closeRegionFile__();
  if (state__ == State::openInPlace) state__ = State::finished;
}

void FitsOut::failNewFile__(const std::string& message) {
  abandonNewFile__();
  throw FitsException(message);
}

void FitsOut::failNewFile__(const std::string& what, int error) {
  abandonNewFile__();
  throw FitsSystemError(what, error, kWriteFailure);
}

void FitsOut::setBitpixOut(int newBitpix) {
  if (map || regionFd__ >= 0) throw FitsException("cannot reset bitpix while file is open");
  bitpixOut = newBitpix;
}

void FitsOut::setOrigin(const std::string& text) {
  origin = text;
  addValueCard("ORIGIN  ", text, "FITS file originator", true);
}

void FitsOut::eraseObsolete() {
  eraseAllCards(*this, "BSCALE  ");
  bscale = 1.0;
  eraseAllCards(*this, "BZERO   ");
  bzero = 0.0;
  eraseAllCards(*this, "BLOCKED ");
  eraseAllCards(*this, "EPOCH   ");
  eraseAllCards(*this, "ORIGIN  ");
}

void FitsOut::resetArrayKeys() {
  if (bitpix < 0) eraseAllCards(*this, "BLANK   ");
}

int* FitsOut::region2Naxis(const util::Region& r, int& count) const {
  count = static_cast<int>(r.N);
  int* lengths = new int[r.N];
  for (unsigned long d = 1; d <= r.N; ++d) lengths[d - 1] = static_cast<int>(r.getLength(d));
  return lengths;
}

void FitsOut::resetMandatories(int newBitpix, int newNaxis, const int* lengths) {
  if (!isFitsBitpix(newBitpix)) throw FitsException("invalid BITPIX");
  if (newNaxis > FitsKnownList::NAXIS_HI_LIMIT) throw FitsException("NAXIS restricted to < 1000");
  if (newNaxis < 0) throw FitsException("NAXIS may not be negative");
  clearCardList(mandatoryList);
  clearCardList(naxisList);
  auto append = [](std::list<FitsCard*>& list, std::unique_ptr<FitsCard> card) {
    list.push_back(card.get());
    card.release();
  };
  append(mandatoryList, std::make_unique<FitsBoolCard>("SIMPLE  ", true, true, ""));
  append(mandatoryList, std::make_unique<FitsIntCard>("BITPIX  ", newBitpix, true, ""));
  bitpix = newBitpix;
  bytpix = fitsBytesPerElement(newBitpix);
  append(mandatoryList, std::make_unique<FitsIntCard>("NAXIS   ", newNaxis, true, ""));
  naxis = newNaxis;
  for (int i = 1; i <= newNaxis; ++i) {
    std::string keyword = "NAXIS" + std::to_string(i);
    keyword.resize(8, ' ');
    append(naxisList, std::make_unique<FitsIntCard>(keyword, lengths[i - 1], true, ""));
  }
  // A written image is always a primary HDU without group parameters.
  pcount = 0;
  gcount = 1;
  checkNaxis();
}

int FitsOut::setGeometry(int newBitpix, int newNaxis, const int* lengths) {
  createNewFile__(newBitpix, newNaxis, lengths);
  if (::fsync(newFile__.descriptor()) != 0)
    failNewFile__("cannot sync file '" + filename + "' for writing", errno);
  return newFile__.releaseDescriptor();
}

void FitsOut::createNewFile__(int newBitpix, int newNaxis, const int* lengths) {
  requireNotFailed__();
  beginNewFile__();
  state__ = State::prepared;
  resetMandatories(newBitpix, newNaxis, lengths);
  resetArrayKeys();
  // A BLANK value the raw type cannot hold marks no pixel: the header would say what no file can.
  if (const FitsBlank blank = blank__(); blank.present && !fitsHoldsBlank(bitpix, blank.raw))
    throw FitsException(fitsBlankRefusal(bitpix, blank.raw, filename));
  const std::string text = writeHeader(!noJunk);
  dataOffset = static_cast<long>(text.size());
  const long record = FitsPhysical_::RECORD_LENGTH;
  long padded = 0;
  long size = dataOffset;
  const bool overflow =
      dataLength > 0 && (__builtin_mul_overflow((dataLength - 1) / record + 1, record, &padded) ||
                         __builtin_add_overflow(dataOffset, padded, &size));
  if (overflow) throw FitsException("cannot (re)set file size for file '" + filename + "'");

  newFile__ = util::ReplacingFile::create(filename);
  if (!newFile__) {
    const std::string what = "cannot open file '" + filename + "' for writing";
    if (newFile__.error() != 0) throw FitsSystemError(what, newFile__.error(), kWriteFailure);
    throw FitsException(what + ": " + newFile__.failure());
  }
  const int fd = newFile__.descriptor();
  state__ = State::created;
  try {
    if (!newFile__.inPlace()) fitsRequireRoom(fd, filename, size);
  } catch (const FitsException& e) {
    failNewFile__(e.message());
  }
  if (!newFile__.write(text))
    failNewFile__("cannot write to open file '" + filename + "'", newFile__.error());
  // The data blocks are reserved, not only the size set: stores into a sparse file would
  // fault on a full disk instead of failing here.
  if (dataLength > 0) {
    const int error = ::ftruncate(fd, size) != 0 ? errno : ::posix_fallocate(fd, dataOffset, padded);
    if (error != 0) failNewFile__("cannot (re)set file size for file '" + filename + "'", error);
  }
}

void FitsOut::setGeometry(int newBitpix, const util::Region& r) {
  int count = 0;
  std::unique_ptr<int[]> lengths(region2Naxis(r, count));
  ::close(setGeometry(newBitpix, count, lengths.get()));
  bitpixOut = newBitpix;
}

void FitsOut::openData(int newBitpix, int newNaxis, const int* lengths) {
  // The descriptor is needed only to map the file: the mapping outlives it.
  const FitsFileDescriptor fd(setGeometry(newBitpix, newNaxis, lengths));
  if (dataLength == 0) {
    commitNewFile__();  // nothing to fill: the header is the whole file
    return;
  }
  const long length = dataOffset + dataLength;
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) failNewFile__(withFitsFileName("cannot map file for writing", filename), errno);
  map = static_cast<unsigned char*>(p);
  mapLength = length;
  mapOffset = 0;
  position = map + dataOffset;
  state__ = State::openWhole;
}

void FitsOut::writeNewData__(int fd, const unsigned char* data, long bytes, long offset) {
  const util::Transfer written = util::writeAllAt(fd, data, bytes, offset);
  if (written.done < bytes)
    failNewFile__("cannot write to open file '" + filename + "'", writeError(written));
}

void FitsOut::syncNewData__(int fd) {
  if (::fdatasync(fd) != 0) failNewFile__("cannot sync file '" + filename + "' for writing", errno);
}

void FitsOut::openData(int newBitpix, const util::Region& r) {
  int count = 0;
  std::unique_ptr<int[]> lengths(region2Naxis(r, count));
  openData(newBitpix, count, lengths.get());
}

void FitsOut::setRegion(const util::Region& r) {
  closeData();
  // After a failure the new file is gone: neither it nor the earlier file of the name is written.
  requireNotFailed__();
  // A region refused by these checks is the caller's mistake, not a failed write: the file, the
  // regions stored so far and later writes go on as if the call had not been made.
  testRegion(r);
  if (naxis == 0) {
    region = std::make_unique<util::Region>(r);
    throw FitsException("No data segment associated with header (NAXIS = 0).");
  }
  checkRegionInside(getFullRegion(), r);
  copyOrAbandon__([&] { openRegion__(r); });
}

std::pair<long, long> FitsOut::regionSpan__(const util::Region& r) const {
  const util::Region full = getFullRegion();
  const long first = regionLinearIndex(full, r, false);
  const long last = regionLinearIndex(full, r, true);
  return {dataOffset + first * bytpix, (last - first + 1) * bytpix};
}

void FitsOut::openRegion__(const util::Region& r) {
  region = std::make_unique<util::Region>(r);
  const auto [spanOffset, spanLength] = regionSpan__(r);

  const int fd = ::open(writtenPath__().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw FitsSystemError("cannot open file '" + filename + "' for writing", errno, kWriteFailure);
  FitsFileDescriptor guard(fd);
  fitsRequireFileHolds(fd, filename, spanOffset, spanLength);
  regionFd__ = guard.release();
  state__ = makingNewFile__() ? State::openByRegions : State::openInPlace;
}

void FitsOut::mapForStores__() {
  requireNotFailed__();
  if (map == nullptr && region && regionFd__ >= 0) {
    // The window of the region, from the page that holds its first element to its last element;
    // the file holds it (checked when the region was set, and a new file has its whole size).
    copyOrAbandon__([&] {
      const auto [spanOffset, spanLength] = regionSpan__(*region);
      const FitsMapWindow window = fitsPageWindow(spanOffset, spanLength);
      void* p = ::mmap(nullptr, window.length, PROT_READ | PROT_WRITE, MAP_SHARED, regionFd__, window.offset);
      if (p == MAP_FAILED)
        throw FitsSystemError(withFitsFileName("cannot map file for writing", filename), errno,
                              kWriteFailure);
      map = static_cast<unsigned char*>(p);
      mapLength = window.length;
      mapOffset = window.offset;
    });
  }
  requireMapped__();
}

void FitsOut::writeRegionBytes__(const unsigned char* data, long bytes, long offset) {
  const long from = offset, to = offset + bytes;
  const util::Transfer written = util::writeAllAt(regionFd__, data, bytes, offset);
  if (written.done < bytes)
    throw FitsSystemError("cannot write to open file '" + filename + "'", writeError(written), kWriteFailure);
  // The disk works while the next rows are converted; pages shared with rows not yet written
  // are left to the sync before the file takes its name.
  if (state__ == State::openByRegions) {
    const long page = getpagesize();
    const long first = (from + page - 1) / page * page, last = to / page * page;
    if (last > first) ::sync_file_range(regionFd__, first, last - first, SYNC_FILE_RANGE_WRITE);
  }
}

void FitsOut::closeRegionFile__() {
  if (regionFd__ >= 0) ::close(regionFd__);
  regionFd__ = -1;
}

void FitsOut::closeData() {
  region.reset();
  // Write-back errors (a full disk, an I/O error) surface as exceptions, not as a signal later:
  // a file changed in place is synced here, a new file before it takes its name. A mapping
  // goes before the sync: syncing pages that are still mapped write-protects each of them
  // again with a TLB flush per page, which costs more than the write itself; unmapped, the
  // dirty pages are written back by one fdatasync of the file.
  unmap__();
  if (state__ == State::openInPlace && regionFd__ >= 0) {
    const int error = ::fdatasync(regionFd__) == 0 ? 0 : errno;
    closeRegionFile__();
    if (error != 0)
      throw FitsSystemError("cannot sync file '" + filename + "' for writing", error, kWriteFailure);
  }
  closeRegionFile__();
  if (state__ == State::openInPlace)
    state__ = State::finished;
  else if (open__())
    state__ = State::created;
}

void FitsOut::copyData(FitsIn& in) {
  // The output never replaces the file the input reads.
  struct stat inStat, outStat;
  if (::stat(in.filename.c_str(), &inStat) == 0 && ::stat(filename.c_str(), &outStat) == 0 &&
      inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino)
    throw FitsException("cannot copy file '" + in.filename + "' onto itself");

  setBscale(in.getBscale());
  setBzero(in.getBzero());
  if (in.getRegionLength() > 0) {
    std::vector<int> sizes;
    for (int d = 1; d <= in.getNaxis(); ++d) {
      in.checkRegion(d);
      const long size = in.getRegionLength(d);
      if (size != 1) sizes.push_back(static_cast<int>(size));
    }
    openData(in.getBitpix(), static_cast<int>(sizes.size()), sizes.data());
    copyOrAbandon__([&] {
      in.ensureMapped__();
      in.requireMappedFileHolds__();
      requireMapped__();
      copyRawRegionRows(map + (dataOffset - mapOffset), in.map, in.baseOffset__(), in.getBitpix(),
                        in.getFullRegion(), *in.region);
    });
  } else {
    openData(in.getBitpix(), in.getNaxis(), in.naxisArray);
    if (in.getDataLength() > 0) {
      copyOrAbandon__([&] {
        in.ensureMapped__();
        in.requireMappedFileHolds__();
        requireMapped__();
        const long bytes = in.imageElements__() * in.getBytpix();
        if (bytes != imageElements__() * bytpix)
          throw FitsException("cannot copy data of file '" + in.filename + "' to file '" + filename +
                              "': the data sizes differ");
        std::memcpy(map + (dataOffset - mapOffset), in.map + in.baseOffset__(), bytes);
      });
    }
  }
  finish();
}

void FitsOut::requireMapped__() const {
  requireNotFailed__();
  if (map == nullptr) throw FitsException("Attempt to write file of unspecified geometry.");
}

void FitsOut::requireNotFailed__() const {
  if (state__ == State::failed)
    throw FitsException("cannot write to file '" + filename + "': writing it failed earlier");
}

long FitsOut::imageElements__() const { return fitsImageElements(naxis, naxisArray); }

unsigned char* FitsOut::begin() {
  mapForStores__();
  return map + (dataOffset - mapOffset);
}

unsigned char* FitsOut::end() { return begin() + dataLength; }

long FitsOut::getPosition() {
  unsigned char* base = begin();
  return position ? position - base : 0;
}

void FitsOut::setPosition(long offset) { position = begin() + offset; }

void FitsOut::resetPosition() { position = begin(); }

void FitsOut::describeSelf(std::ostream& os) {
  os << "Fits: file='" << filename << "'\n";
  FitsHeader::describeSelf(os);
}

}  // namespace orv
