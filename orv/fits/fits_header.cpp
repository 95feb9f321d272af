// FitsHeader: construction, copying and destruction, and access to its values and cards. Its card
// lists are edited in fits_header_cards.cpp, read from a file in fits_header_read.cpp, parsed from
// card images in fits_header_parse.cpp and written in fits_header_write.cpp.
#include "orv/fits/fits_header.h"

#include <array>
#include <iostream>
#include <memory>

#include "orv/fits/fits_convert.h"
#include "orv/fits/fits_header_read_index.h"

namespace orv {

// ---------------------------------------------------------------- construction

FitsHeader::FitsHeader()
    : quiet(false),
      bitpix(8),
      bytpix(1),
      naxis(0),
      naxisArray(nullptr),
      extend(false),
      pcount(0),
      gcount(1),
      bscale(1.0),
      bzero(0.0),
      dataOffset(FitsPhysical_::RECORD_LENGTH),
      dataLength(0) {}

// The delegated default constructor leaves a valid empty header. If copy throws partway, for
// example while allocating naxisArray or cloning a card, releaseAll__ frees what it had already
// made before the exception passes on.
FitsHeader::FitsHeader(const FitsHeader& other, bool quiet, bool) : FitsHeader() {
  try {
    copy(other);
  } catch (...) {
    releaseAll__();
    throw;
  }
  // Set only after copy, because copyScalars__ inside copy overwrites quiet with other's flag.
  this->quiet = quiet;
}

// The trailing false is ignored by the three-argument constructor.
FitsHeader::FitsHeader(const FitsHeader& other) : FitsHeader(other, other.quiet, false) {}

// Each member this header holds after the delegated constructor is either default or empty, so the
// swaps hand other the defaults and the empty lists, and its destructor frees nothing this header
// now owns.
FitsHeader::FitsHeader(FitsHeader&& other) noexcept : FitsHeader() {
  copyScalars__(other);
  std::swap(naxisArray, other.naxisArray);
  sourceFile__.swap(other.sourceFile__);
  // After the swap other's naxisArray is null; a naxis of 0 keeps its count in step with that.
  other.naxis = 0;
  const auto mine = cardLists__();
  const auto theirs = other.cardLists__();
  // Both overloads of cardLists__ return the lists in the same order, so index i pairs the same
  // list on both sides.
  for (size_t i = 0; i < mine.size(); ++i) mine[i]->swap(*theirs[i]);
}

FitsHeader& FitsHeader::operator=(const FitsHeader& other) {
  // copy deletes naxisArray before reading other's, so copying from itself would read the array it
  // had just freed.
  if (&other != this) copy(other);
  return *this;
}

FitsHeader::~FitsHeader() { releaseAll__(); }

std::array<std::list<FitsCard*>*, 10> FitsHeader::cardLists__() {
  return {&mandatoryList, &naxisList, &extensionList, &otherList, &commentList,
          &historyList,   &blankList, &arrayList,     &userList,  &junkList};
}

std::array<const std::list<FitsCard*>*, 10> FitsHeader::cardLists__() const {
  return {&mandatoryList, &naxisList, &extensionList, &otherList, &commentList,
          &historyList,   &blankList, &arrayList,     &userList,  &junkList};
}

void FitsHeader::insertCard__(std::list<FitsCard*>& list, std::unique_ptr<FitsCard> card, bool atFront) {
  const auto where = list.insert(atFront ? list.begin() : list.end(), card.get());
  const FitsCard* inserted = card.release();
  // When the index cannot record the card, the index is discarded rather than left out of step
  // with the list.
  if (readIndex__ != nullptr && inserted != nullptr &&
      !readIndex__->note(list, where, inserted->getKeyword()))
    readIndex__.reset();
}

// Leaves naxisArray null and the lists empty, so a second call, such as the destructor after the
// copy constructor's catch, frees nothing twice.
void FitsHeader::releaseAll__() {
  delete[] naxisArray;
  naxisArray = nullptr;
  for (auto* list : cardLists__()) clearCardList(*list);
}

// Copies only the plain values; sourceFile__, naxisArray and the card lists are handled by the
// callers.
void FitsHeader::copyScalars__(const FitsHeader& other) {
  quiet = other.quiet;
  bitpix = other.bitpix;
  bytpix = other.bytpix;
  naxis = other.naxis;
  extend = other.extend;
  pcount = other.pcount;
  gcount = other.gcount;
  bscale = other.bscale;
  bzero = other.bzero;
  dataOffset = other.dataOffset;
  dataLength = other.dataLength;
}

void FitsHeader::copy(const FitsHeader& other) {
  copyScalars__(other);
  sourceFile__ = other.sourceFile__;
  delete[] naxisArray;
  naxisArray = nullptr;
  // Without a source array or with naxis <= 0 the copy keeps a null array, and getNaxis(i) then
  // throws.
  if (other.naxisArray != nullptr && other.naxis > 0) {
    naxisArray = new int[other.naxis];
    for (int i = 0; i < other.naxis; ++i) naxisArray[i] = other.naxisArray[i];
  }
  // Clones are new cards built by their constructors: the copy shares nothing.
  const auto mine = cardLists__();
  const auto theirs = other.cardLists__();
  for (size_t i = 0; i < mine.size(); ++i) copyCardList(*mine[i], *theirs[i]);
}

void FitsHeader::describeSelf(std::ostream& os) {
  os << "SIMPLE = T, BITPIX = " << bitpix << ", NAXIS = " << naxis << std::endl;
  for (int i = 1; i <= naxis && naxisArray != nullptr; ++i)
    os << "  NAXIS" << i << " = " << naxisArray[i - 1] << std::endl;
}

void FitsHeader::warn__(const std::string& text) const {
  if (!quiet) std::cerr << text;
}

// ---------------------------------------------------------------- scalar access

int FitsHeader::getNaxis(int i) const {
  // i is 1-based. With NAXIS = 2, getNaxis(2) returns naxisArray[1], while getNaxis(0) and
  // getNaxis(3) throw.
  if (i < 1 || i > naxis || naxisArray == nullptr) throw FitsException("Request for unset NAXIS parameter");
  return naxisArray[i - 1];
}

util::Region FitsHeader::getFullRegion() const {
  // A header without axes yields a region of zero dimensions.
  if (naxis <= 0 || naxisArray == nullptr) return util::Region(0);
  util::Region full(static_cast<unsigned long>(naxis));
  // With NAXIS1 = 100 and NAXIS2 = 50 the region spans 1..100 by 1..50.
  for (int d = 1; d <= naxis; ++d) full.setRange(d, 1, naxisArray[d - 1]);
  return full;
}

// ---------------------------------------------------------------- keyword access

FitsCard* FitsHeader::getValueCard(const std::string& keyword) const {
  // The first list holding the keyword wins, in this order. Commentary, history and blank lists
  // are not searched, so their keywords fall through to the dedicated message below.
  for (const auto* list :
       {&mandatoryList, &naxisList, &extensionList, &arrayList, &otherList, &userList, &junkList}) {
    if (FitsCard* card = findCardInList(keyword, *list)) return card;
  }
  if (isFitsCommentaryKeyword(keyword))
    throw FitsException(
        withFitsFileName("use getComment or getHistory to read keyword '" + keyword + "'", sourceFile__));
  throw FitsException(withFitsFileName("cannot find keyword '" + keyword + "'", sourceFile__));
}

FitsReadConversion FitsHeader::readConversion__() const {
  // Rebuilt on each call from the current values, so a later setBscale or setBzero reaches the
  // next read.
  return fitsReadConversion(bitpix, bscale, bzero, blank__());
}

const FitsCard* FitsHeader::cardThatCounts__(const std::string& keyword,
                                             const std::list<FitsCard*>& list) const {
  // A parsed card deletes the junk cards of its keyword before it, so a junk card left came
  // after the parsed one, and the last of them is the last card of the keyword.
  const FitsCard* last = nullptr;
  // The whole junk list is scanned so that the last matching card wins, not the first.
  for (const FitsCard* card : junkList)
    if (card != nullptr && card->getKeyword() == keyword) last = card;
  return last != nullptr ? last : findCardInList(keyword, list);
}

FitsBlank FitsHeader::blank__() const {
  // The keyword is padded to eight characters, as every keyword is stored.
  const FitsCard* card = cardThatCounts__("BLANK   ", arrayList);
  if (card == nullptr) return {};
  if (!card->isJunk()) {
    // A parsed BLANK card that is not an integer card gives no BLANK value.
    if (const auto* value = dynamic_cast<const FitsIntCard*>(card)) return {true, value->getInt()};
    return {};
  }
  // A card kept unparsed (allJunk), or refused, counts when it holds an integer.
  try {
    // The raw card is parsed again from its text. A null result or a non-integer card fails the
    // cast and gives no value.
    const std::unique_ptr<FitsCard> typed(parseCard(card->writeCard()));
    if (const auto* value = dynamic_cast<const FitsIntCard*>(typed.get())) return {true, value->getInt()};
  } catch (const FitsException&) {
    // not an integer: no BLANK value
  }
  return {};
}

double FitsHeader::getFloat(const std::string& keyword) const { return getValueCard(keyword)->getFloat(); }

long FitsHeader::getInt(const std::string& keyword) const { return getValueCard(keyword)->getInt(); }

bool FitsHeader::getBool(const std::string& keyword) const { return getValueCard(keyword)->getBool(); }

std::string FitsHeader::getString(const std::string& keyword) const {
  return getValueCard(keyword)->getString();
}

bool FitsHeader::isFixed(const std::string& keyword) const { return getValueCard(keyword)->isFixed(); }

std::string FitsHeader::getComment(const std::string& keyword) const {
  // Commentary keywords return the joined text of their whole list. Any other keyword returns its
  // value card's comment and throws when the card is absent.
  if (keyword == kFitsCommentKeyword) return writeCommentsOfList(commentList);
  if (keyword == kFitsHistoryKeyword) return writeCommentsOfList(historyList);
  if (keyword == kFitsBlankKeyword) return writeCommentsOfList(blankList);
  return getValueCard(keyword)->getComment();
}

std::string FitsHeader::getComment() const { return getComment(kFitsCommentKeyword); }

std::string FitsHeader::getHistory() const { return getComment(kFitsHistoryKeyword); }

}  // namespace orv
