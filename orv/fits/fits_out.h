// FITS image files to write: orv::FitsOut, which creates a file from a header, maps its data
// segment read-write and stores arrays straight into it.
#ifndef ORV_FITS_FITS_OUT_H
#define ORV_FITS_FITS_OUT_H

#include <algorithm>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "orv/fits/fits_elements.h"
#include "orv/fits/fits_exception.h"
#include "orv/fits/fits_file_write.h"
#include "orv/fits/fits_header.h"
#include "orv/fits/fits_in.h"
#include "orv/fits/fits_map.h"
#include "orv/marray.h"
#include "util/region.h"

namespace orv {

// The ORIGIN card's value of a written image whose writer names no origin of its own.
inline constexpr const char* kDefaultFitsOrigin = "ORV FITS IO class, July 2002";

// A FITS image file to be written: a header prepared from nothing or from another header,
// then a file created and sized to whole records; a whole array is converted and written
// into it, or the file is mapped read-write for storing into it directly (openData); or a
// region of the file set for filling it piece by piece (setRegion).
//
// The file is made beside its name and takes the name only when it is finished, whole or not
// at all. A whole array written with operator<< or copyData finishes the file at once. A file
// filled through a mapping (openData, setRegion, in any order) is finished by finish(), which
// throws when the file cannot take its name, or else by the destructor; the destructor finishes
// it unless an exception is unwinding the writer's scope, in which case it removes the unfinished
// file. The array writers store a region by pwrite, converted row by row through a buffer; a client
// that stores into a region itself asks for begin(), end() or a position after setRegion and gets the
// region's window of the file mapped read-write (mapped at the first such call, unmapped by the next
// setRegion, closeData, finish or the destructor). Both ways give the same file byte for byte. The data
// of a new file are synced once, before it takes its name. A write that fails (a whole image, a region
// that cannot be mapped or a store into it, also when the caller catches the exception and the writer
// lives on) leaves an earlier file of the name as it was and removes the unfinished one, which never
// takes the name; a reader that maps the earlier file keeps seeing it. The writer then keeps no region
// and refuses every further write, saying that the file failed earlier (a file changed in place keeps
// what reached it, and another region of it may be set). A region that setRegion refuses (one
// outside the image) is no failed write: it changes nothing. Programs call finish(): a
// destructor cannot report a failure.
//
// The file is made, sized, written, mapped, synced and named through its file writer
// (FitsFileWriter, orv/fits/fits_file_write.h), which owns its descriptor: every converted byte
// goes there by pwrite; only copyData's raw bytes and a client's own stores go through a mapping.
//
// Values are stored unscaled (BSCALE and BZERO are never applied; a header copied from another
// loses them). An integer BITPIX (8, 16, 32) takes an element truncated toward zero when the
// truncation lies in its range (0 to 255, or that of a signed 16- or 32-bit integer); a NaN is
// stored as the value of the header's BLANK card when the BITPIX holds it. Any other element (a
// value outside the range, an infinity, a NaN without such a BLANK card) fails the write with a
// FitsException that names the value, its pixel and the file. A finite value equal to the BLANK
// value is stored as it is, and so reads back as undefined.
//
// Typical use (the array operators >> and << come with "orv/fits/fits.h"):
//
//   #include "orv/fits/fits.h"
//   orv::FitsOut out("result.fits");          // or FitsOut(name, in) to keep in's cards
//   out.addValueCard("EXPTIME ", 30.0, "exposure time in seconds", true);  // cards first
//   out.setBitpixOut(-32);                    // the file's BITPIX; default: the array's type
//   out << image;                             // an orv::MArray, written whole
//   out.finish();                             // the file takes its name, or this throws
//
// By regions: setGeometry(bitpix, full) gives the whole image (a util::Region of pixel
// numbers from 1); then for each piece setRegion(piece) and out << array
// (the array holds the region's pixels), then finish().
//
// The unfinished file lies hidden beside its name. A signal that ends the program leaves it
// there unless the program called util::removeTemporaryFilesOnSignals() (util/temporary_files.h)
// once at its start; the library installs no signal handler of its own.
//
// A client that stores bytes itself after setRegion: begin() and end() span the whole data
// segment (end() - begin() is getDataLength()), so that offsets are those of the file; but only
// the region's window is mapped, and only the bytes of the region's pixels may be stored (in the
// file's big-endian form of its BITPIX). A store outside them faults or is lost.
class FitsOut : public FitsHeader, public FitsIO {
 public:
  FitsOut();
  explicit FitsOut(const std::string& filename);
  explicit FitsOut(const char* filename);
  FitsOut(const std::string& filename, const FitsHeader& header, bool quiet = false, bool noJunk = false);
  FitsOut(const char* filename, const FitsHeader& header, bool quiet = false, bool noJunk = false);
  FitsOut(const FitsOut&) = delete;
  FitsOut& operator=(const FitsOut&) = delete;
  ~FitsOut() override;

  void setFilename(const std::string& name) { filename = name; }
  int getBitpixOut() const { return bitpixOut; }
  void setBitpixOut(int bitpix);
  std::string getOrigin() const { return origin; }
  void setOrigin(const std::string& text);

  void eraseObsolete();
  void resetArrayKeys();
  int* region2Naxis(const util::Region& r, int& naxis) const;
  void resetMandatories(int bitpix, int naxis, const int* naxisArray);

  int setGeometry(int bitpix, int naxis, const int* naxisArray);
  void setGeometry(int bitpix, const util::Region& r);
  void openData(int bitpix, int naxis, const int* naxisArray);
  void openData(int bitpix, const util::Region& r);
  void setRegion(const util::Region& r);
  void closeData();
  void copyData(FitsIn& in);
  // Gives the file its name: ends an open mapping as closeData does, syncs and renames the file.
  // Nothing to do when no file was begun or it is finished already; throws FitsException when
  // the file cannot take its name (it is removed then) or an earlier write to it failed.
  void finish();
  // Ends the writing without finishing the file, as a failed write does and as the destructor
  // does while an exception unwinds the writer's scope: a new file that has not taken its name is
  // removed, so that nothing half written can take it later (the name keeps what it held), and
  // the writer refuses every further write; a file changed in place (it has its name already)
  // keeps what reached it and loses its window. Either way no region stays set. Throws nothing.
  void abandon();

  // Data byte 0 of the file; after setRegion the region's window is mapped for it first (see
  // above: only the region's bytes may be stored).
  unsigned char* begin();
  unsigned char* end();
  long getPosition();
  void setPosition(long offset);
  void resetPosition();

  void describeSelf(std::ostream& os) override;

  template <class Iter>
  void writeDataArray(Iter& it);
  template <class Iter>
  void writeRegionArray(Iter& it);

 private:
  template <class T, int N>
  friend FitsOut& operator<<(FitsOut& out, const MArray<T, N>& a);

  // setGeometry without its sync, the new file left open in file__: the header and the size reach
  // the disk with the data.
  void createNewFile__(int bitpix, int naxis, const int* naxisArray);
  // createNewFile__, then the header and the size synced to the disk (setGeometry, openData).
  void createSyncedFile__(int bitpix, int naxis, const int* naxisArray);
  // openData, writeDataArray and finish in one pass over the new file, which is not mapped: the
  // data are converted chunk by chunk into a buffer and written, and the write-back of each
  // chunk is started at once, so that the disk works while the next chunk is converted; the
  // data are synced at the end, with the header and the size, and the file takes its name. Stores into a
  // shared mapping cost a page fault per page, and the write-back of mapped pages write-protects each of them
  // again with a TLB flush: several times the cost of the writes.
  template <class Iter>
  void writeNewImage__(Iter& it, int bitpix, int naxis, const int* naxisArray);
  // Converts the elements of `it` into the region `part` of the file (the whole image when null)
  // and writes them through file__, stretch by stretch (detail::fitsWriteStretchesWalk).
  template <class Iter>
  void writeElements__(Iter& it, const util::Region* part);
  void requireMapped__() const;
  // Refuses, with a FitsException saying so, any write to a file whose writing failed before.
  void requireNotFailed__() const;
  // The bytes a client stores into: with a region set and nothing mapped, the region's window of
  // the file is mapped read-write (failing the write when it cannot be); then requireMapped__.
  void mapForStores__();
  // The file offset and length of the span from the first to the last element of region r.
  std::pair<long, long> regionSpan__(const util::Region& r) const;
  // Number of elements of the whole image, the product of NAXISn (0 without axes).
  long imageElements__() const;
  template <class Iter>
  void checkElementCount__(const Iter& it, long expected) const;
  // The raw value that a NaN element is stored as: the BLANK card's, when the file's integer
  // BITPIX holds it; none otherwise, and a NaN is refused.
  FitsBlank storedBlank__() const { return readConversion__().blank; }
  // What a write does with an element the file's BITPIX cannot hold: it throws, naming the file.
  auto refuseValue__() const {
    return [this](const FitsRefusedValue& refused) { throw FitsException(refused.message(filename)); };
  }
  // Where the file is on its way to its name. Stores go to the new file from created to
  // openByRegions; in prepared or finished, setRegion opens the named file itself for changing it
  // in place (openInPlace).
  enum class State {
    prepared,       // nothing made yet
    created,        // the new file holds the header and has its size; nothing mapped
    openWhole,      // the whole new file is mapped (openData)
    openByRegions,  // a region is set and the new file open for its writes (setRegion)
    openInPlace,    // a region is set and the named file open for its writes (setRegion)
    finished,       // the file has its name
    failed          // a write failed (a new file was removed); nothing more goes to the writer
  };
  bool open__() const { return state__ == State::openWhole || regionOpen__(); }
  // Whether a region is set and its file open for its writes.
  bool regionOpen__() const { return state__ == State::openByRegions || state__ == State::openInPlace; }
  // Whether a new file is being made: from its creation until it takes its name or is removed.
  bool makingNewFile__() const {
    return state__ == State::created || state__ == State::openWhole || state__ == State::openByRegions;
  }
  // Starts a new file: one begun before and not finished is finished first.
  void beginNewFile__();
  // The new file given its name, or FitsException after removing it.
  void commitNewFile__();
  // Unmaps and removes the new file and marks it as failed: its name keeps what it held.
  void abandonNewFile__();
  // Runs fill, which maps or writes the file; when it throws, the write has failed
  // (abandon) before the exception goes on.
  template <class Fill>
  void copyOrAbandon__(Fill&& fill) {
    try {
      fill();
    } catch (...) {
      abandon();
      throw;
    }
  }
  // setRegion after the earlier mapping is closed and the region checked: the file it goes to
  // (the new file, or else the named file opened in place) is checked to hold the region.
  void openRegion__(const util::Region& r);
  // Syncs the data of the new file, then gives it its name (commitNewFile__).
  void syncAndCommitNewFile__();

  bool noJunk = false;
  int bitpixOut = 0;
  std::string origin;
  State state__ = State::prepared;
  // The file written: the new file from its creation until it takes its name or is removed, or
  // the named file changed in place while a region of it is open. Every byte goes through it.
  FitsFileWriter file__;
  int exceptionsAtStart__ = std::uncaught_exceptions();
};

template <class Iter>
void FitsOut::checkElementCount__(const Iter& it, long expected) const {
  const long have = it.shape ? it.shape->numElements : 0;
  if (have != expected)
    throw FitsException("cannot write an array of " + std::to_string(have) + " elements into " +
                        std::to_string(expected) + " elements of file '" + filename + "'");
}

template <class Iter>
void FitsOut::writeDataArray(Iter& it) {
  if (region) return writeRegionArray(it);
  copyOrAbandon__([&] {
    requireMapped__();
    if (!isFitsBitpix(bitpix)) throw FitsException("illegal BITPIX");
    checkElementCount__(it, imageElements__());
    // Written as a whole image is, not stored through the mapping: what a client stored there
    // before is overwritten all the same, the file's pages are shared by both.
    writeElements__(it, nullptr);
  });
}

template <class Iter>
void FitsOut::writeElements__(Iter& it, const util::Region* part) {
  Iter cursor(it);
  detail::FitsIteratorRuns<Iter> source{cursor};
  // Nothing is written after the last stretch of a whole image: its last page may be written back.
  const auto writeAt = [&](const unsigned char* data, long bytes, long offset, bool last) {
    file__.writeAt(data, bytes, dataOffset + offset, last && part == nullptr);
  };
  const util::Region full = getFullRegion();
  writeFitsElements(bitpix, storedBlank__(), full, source,
                    detail::fitsWriteStretchesWalk(full, part ? *part : full, bytpix, writeAt),
                    refuseValue__());
}

template <class Iter>
void FitsOut::writeNewImage__(Iter& it, int newBitpix, int newNaxis, const int* lengths) {
  createNewFile__(newBitpix, newNaxis, lengths);
  copyOrAbandon__([&] {
    // Without data the header is the whole file.
    if (dataLength > 0) {
      checkElementCount__(it, imageElements__());
      writeElements__(it, nullptr);
    }
    file__.sync();
  });
  commitNewFile__();
}

template <class Iter>
void FitsOut::writeRegionArray(Iter& it) {
  requireNotFailed__();
  copyOrAbandon__([&] {
    if (!region) throw FitsException("no region set");
    if (!regionOpen__()) throw FitsException("Attempt to write file of unspecified geometry.");
    checkElementCount__(it, static_cast<long>(region->getLength()));
    writeElements__(it, region.get());
  });
}

}  // namespace orv

#endif
