#include "orv/fits/fits_out.h"

#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>
#include <vector>

namespace orv {

namespace {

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
  copyOrAbandon__([&] { file__.sync(); });
  commitNewFile__();
}

void FitsOut::commitNewFile__() {
  try {
    file__.commit();
  } catch (const FitsException&) {
    // A file that took its name but whose directory was not synced is finished all the same.
    state__ = file__.named() ? State::finished : State::failed;
    throw;
  }
  state__ = State::finished;
}

void FitsOut::abandonNewFile__() {
  unmap__();
  region.reset();
  file__.abandon();
  state__ = State::failed;
}

void FitsOut::abandon() {
  region.reset();
  if (state__ == State::failed) return;  // abandoned already
  if (makingNewFile__()) return abandonNewFile__();
  // A file changed in place has its name already: it keeps what reached it, and another region
  // of it may be set again.
  unmap__();
  file__.abandon();
  if (state__ == State::openInPlace) state__ = State::finished;
}

void FitsOut::setBitpixOut(int newBitpix) {
  if (map || regionOpen__()) throw FitsException("cannot reset bitpix while file is open");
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
  createSyncedFile__(newBitpix, newNaxis, lengths);
  // The caller closes it: a writer keeps no descriptor between its calls.
  return file__.releaseDescriptor();
}

void FitsOut::createSyncedFile__(int newBitpix, int newNaxis, const int* lengths) {
  createNewFile__(newBitpix, newNaxis, lengths);
  copyOrAbandon__([&] { file__.sync(true); });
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

  file__ = FitsFileWriter::create(filename);
  state__ = State::created;
  copyOrAbandon__([&] {
    file__.requireRoom(size);
    file__.writeAt(text.data(), dataOffset, 0);
    file__.reserve(dataOffset, size);
  });
}

void FitsOut::setGeometry(int newBitpix, const util::Region& r) {
  int count = 0;
  std::unique_ptr<int[]> lengths(region2Naxis(r, count));
  ::close(setGeometry(newBitpix, count, lengths.get()));
  bitpixOut = newBitpix;
}

void FitsOut::openData(int newBitpix, int newNaxis, const int* lengths) {
  createSyncedFile__(newBitpix, newNaxis, lengths);
  if (dataLength == 0) {
    commitNewFile__();  // nothing to fill: the header is the whole file
    return;
  }
  const long length = dataOffset + dataLength;
  copyOrAbandon__([&] { map = file__.map(0, length); });
  file__.closeDescriptor();  // the mapping outlives it
  mapLength = length;
  mapOffset = 0;
  position = map + dataOffset;
  state__ = State::openWhole;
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

  // A new file has its whole size already; a file changed in place may have been cut short since.
  const bool inPlace = !makingNewFile__();
  if (inPlace)
    file__ = FitsFileWriter::openInPlace(filename);
  else
    file__.reopen();
  fitsRequireFileHolds(file__.descriptor(), filename, spanOffset, spanLength);
  state__ = inPlace ? State::openInPlace : State::openByRegions;
}

void FitsOut::mapForStores__() {
  requireNotFailed__();
  if (map == nullptr && region && regionOpen__()) {
    // The window of the region, from the page that holds its first element to its last element;
    // the file holds it (checked when the region was set, and a new file has its whole size).
    copyOrAbandon__([&] {
      const auto [spanOffset, spanLength] = regionSpan__(*region);
      const FitsMapWindow window = fitsPageWindow(spanOffset, spanLength);
      map = file__.map(window.offset, window.length);
      mapLength = window.length;
      mapOffset = window.offset;
    });
  }
  requireMapped__();
}

void FitsOut::closeData() {
  region.reset();
  // Write-back errors (a full disk, an I/O error) surface as exceptions, not as a signal later:
  // a file changed in place is synced here, a new file before it takes its name. A mapping
  // goes before the sync: syncing pages that are still mapped write-protects each of them
  // again with a TLB flush per page, which costs more than the write itself; unmapped, the
  // dirty pages are written back by one fdatasync of the file.
  unmap__();
  if (state__ == State::openInPlace && file__) {
    file__.sync();    // closes the file when it fails
    file__.commit();  // closes it
  }
  file__.closeDescriptor();  // a new file waits for its next region or its name without one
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
