// The card lists of FitsHeader: where each card goes and what it replaces (adding, erasing), the
// operations on one list, and the index that keeps the sorting of cards constant-time while a
// header is read.
#include <algorithm>
#include <climits>
#include <memory>

#include "orv/fits/fits_header.h"
#include "orv/fits/fits_header_read_index.h"

namespace orv {

// ---------------------------------------------------------------- read index

void FitsHeader::startReadIndex__() {
  // Any index left from an earlier read is dropped first. The index is only built while all five
  // lists named here are empty; otherwise the header is read without one, and every lookup scans
  // its list.
  readIndex__.reset();
  for (const auto* list : {&extensionList, &otherList, &arrayList, &userList, &junkList})
    if (!list->empty()) return;
  readIndex__ = std::make_unique<ReadIndex__>(*this);
}

void FitsHeader::stopReadIndex__() { readIndex__.reset(); }

void FitsHeader::dropReadIndexFor__(const std::list<FitsCard*>& list) {
  // Changing a list outside the indexed operations leaves the index's iterators stale only when
  // the index covers that list. In that case the whole index is dropped for the rest of the read.
  if (readIndex__ != nullptr && readIndex__->covers(list)) readIndex__.reset();
}

// ---------------------------------------------------------------- editing

void FitsHeader::addValueCard(FitsCard* cardPointer) {
  // The card is owned from the start, so each throw below deletes it.
  std::unique_ptr<FitsCard> card(cardPointer);
  const std::string keyword = card->getKeyword();

  if (card->isMandatory()) throw FitsException("mandatory keywords may only be (re)set via constructor");
  if (card->isCommentary()) throw FitsException("commentary card, try addCommentCard()");

  if (card->isExtension()) {
    // Junk cards under the same keyword go first, then the one earlier card of this list, so a
    // keyword holds a single value card.
    eraseCardsFromJunkList(keyword);
    eraseCardFromList(keyword, extensionList);
    const int id = card->what_id();
    // A PCOUNT or GCOUNT outside int range cannot describe a data segment
    // here; it is stored as an impossible value (-1, 0) so that checkNaxis
    // refuses the header instead of working with a truncated count.
    if (id == FitsKnownList::ID_PCOUNT) {
      const long v = card->getInt();
      pcount = (v >= INT_MIN && v <= INT_MAX) ? static_cast<int>(v) : -1;
    } else if (id == FitsKnownList::ID_GCOUNT) {
      const long v = card->getInt();
      gcount = (v >= INT_MIN && v <= INT_MAX) ? static_cast<int>(v) : 0;
    } else if (id == FitsKnownList::ID_EXTEND) {
      extend = card->getBool();
    }
    if (id == FitsKnownList::ID_EXTEND)
      insertCard__(extensionList, std::move(card), true);
    else
      insertCard__(extensionList, std::move(card));
    return;
  }

  if (card->isDate() || card->isOther()) {
    eraseCardsFromJunkList(keyword);
    eraseCardFromList(keyword, otherList);
    // Date cards are stored before the checks for deprecated keywords, which concern only the
    // other cards.
    if (card->isDate()) {
      insertCard__(otherList, std::move(card), true);
      return;
    }
    if (card->what_id() == FitsKnownList::ID_BLOCKED) {
      warn__("BLOCKED is deprecated, discarding card when writing\n");
    } else if (card->what_id() == FitsKnownList::ID_EPOCH) {
      // The derived EQUINOX card is only made when none is stored yet. The EPOCH card itself is
      // still inserted below. A later EQUINOX card added here replaces the derived one, because
      // the erase by keyword runs on this same list.
      if (findCardInList("EQUINOX ", otherList) == nullptr) {
        std::unique_ptr<FitsCard> equinox(
            new FitsFloatCard("EQUINOX ", card->getFloat(), true, "taken from deprecated EPOCH keyword"));
        insertCard__(otherList, std::move(equinox));
        warn__("EPOCH is deprecated, renaming to EQUINOX when writing\n");
      } else {
        warn__("EPOCH is deprecated, discarding card when writing\n");
      }
    }
    insertCard__(otherList, std::move(card));
    return;
  }

  if (card->isArray()) {
    // The scaling fields follow the last BSCALE or BZERO card added, setBscale and setBzero
    // included.
    if (card->what_id() == FitsKnownList::ID_BSCALE) bscale = card->getFloat();
    if (card->what_id() == FitsKnownList::ID_BZERO) bzero = card->getFloat();
    eraseCardsFromJunkList(keyword);
    eraseCardFromList(keyword, arrayList);
    insertCard__(arrayList, std::move(card));
    return;
  }

  // Junk cards are never deduplicated, so several may share one keyword.
  if (card->isJunk()) {
    insertCard__(junkList, std::move(card));
    return;
  }

  // Any value card of no known group goes to the user list, one card per keyword.
  eraseCardsFromJunkList(keyword);
  eraseCardFromList(keyword, userList);
  insertCard__(userList, std::move(card));
}

void FitsHeader::addValueCard(const std::string& keyword, double value, std::string comment, bool fixed) {
  // release hands the card to the pointer overload, which takes ownership again.
  addValueCard(std::make_unique<FitsFloatCard>(keyword, value, fixed, std::move(comment)).release());
}

void FitsHeader::addValueCard(const std::string& keyword, float value, std::string comment, bool fixed) {
  // A float is widened to double and an int to long, so only the double and long overloads build
  // cards.
  addValueCard(keyword, static_cast<double>(value), std::move(comment), fixed);
}

void FitsHeader::addValueCard(const std::string& keyword, int value, std::string comment, bool fixed) {
  addValueCard(keyword, static_cast<long>(value), std::move(comment), fixed);
}

void FitsHeader::addValueCard(const std::string& keyword, long value, std::string comment, bool fixed) {
  addValueCard(std::make_unique<FitsIntCard>(keyword, value, fixed, std::move(comment)).release());
}

void FitsHeader::addValueCard(const std::string& keyword, bool value, std::string comment, bool fixed) {
  addValueCard(std::make_unique<FitsBoolCard>(keyword, value, fixed, std::move(comment)).release());
}

void FitsHeader::addValueCard(const std::string& keyword, const std::string& value, std::string comment,
                              bool fixed) {
  addValueCard(std::make_unique<FitsStringCard>(keyword, value, fixed, std::move(comment)).release());
}

void FitsHeader::addValueCard(const std::string& keyword, const char* value, std::string comment,
                              bool fixed) {
  addValueCard(keyword, std::string(value), std::move(comment), fixed);
}

void FitsHeader::setBscale(double value) {
  // The card goes through the array branch of addValueCard, which also sets bscale.
  addValueCard("BSCALE  ", value, "REAL = DATA * BSCALE + BZERO", true);
}

void FitsHeader::setBzero(double value) { addValueCard("BZERO   ", value, "DATA-OFFSET", true); }

void FitsHeader::addCommentCard(FitsCard* cardPointer) {
  std::unique_ptr<FitsCard> card(cardPointer);
  if (!card->isCommentary()) throw FitsException("no commentary card, try addValueCard()");
  switch (card->what_id()) {
    case FitsKnownList::ID_COMMENT:
      insertCard__(commentList, std::move(card));
      break;
    case FitsKnownList::ID_HISTORY:
      insertCard__(historyList, std::move(card));
      break;
    case FitsKnownList::ID_BLANK_KEYWORD:
      insertCard__(blankList, std::move(card));
      break;
    default:
      throw FitsException("strange! got commentary but not COMMENT, HISTORY or blank");
  }
}

void FitsHeader::addCommentCard(const std::string& keyword, const std::string& text) {
  // A keyword that is not commentary makes a junk card rather than an exception.
  if (isFitsCommentaryKeyword(keyword))
    addCommentCard(std::make_unique<FitsCommentCard>(keyword, text).release());
  else
    insertCard__(junkList, std::make_unique<FitsJunkCard>(keyword, text));
}

void FitsHeader::addComment(const std::string& text) { parseCommentToCardList(kFitsCommentKeyword, text); }

void FitsHeader::addHistory(const std::string& text) { parseCommentToCardList(kFitsHistoryKeyword, text); }

void FitsHeader::parseCommentToCardList(const std::string& keyword, const std::string& text) {
  // Pieces end at the end of a word; the blanks between two words begin the
  // next piece. A word longer than the window is cut at the window's end.
  const size_t width = FitsPhysical_::COMMENT_MAX_LENGTH;
  size_t start = 0;
  // Worked example with a width of 10 and text "aaaa bbbbbb cc". The first window cuts after
  // "aaaa" at 3. Next, start is 4 and end is 13, and the cut falls at 10, giving " bbbbbb". The
  // rest, " cc", becomes the last card.
  size_t end = width;
  while (end < text.size()) {
    size_t last = end;
    const size_t blank = text.rfind(' ', end);
    if (blank != std::string::npos) {
      // A blank at position 0 has no word before it, so the window is cut at its end.
      const size_t word = blank == 0 ? std::string::npos : text.find_last_not_of(' ', blank);
      // A word that ends before start would give an empty piece and no progress, so the window's
      // end is kept instead.
      if (word != std::string::npos && word >= start) last = word;
    }
    addCommentCard(keyword, text.substr(start, last - start + 1));
    start = last + 1;
    end = start + width - 1;
  }
  // Empty text still makes one card with empty text.
  addCommentCard(keyword, start < text.size() ? text.substr(start) : std::string());
}

void FitsHeader::addJunkCard(FitsCard* card) { insertCard__(junkList, std::unique_ptr<FitsCard>(card)); }

void FitsHeader::addJunkCard(const std::string& cardImage) {
  std::string image = cardImage;
  // The image is padded with blanks or cut to one card, then split at the keyword length.
  image.resize(FitsPhysical_::CARD_LENGTH, ' ');
  addJunkCard(image.substr(0, FitsPhysical_::KEYWORD_LENGTH), image.substr(FitsPhysical_::KEYWORD_LENGTH));
}

void FitsHeader::addJunkCard(const std::string& keyword, const std::string& text) {
  insertCard__(junkList, std::make_unique<FitsJunkCard>(keyword, text));
}

int FitsHeader::eraseCard(const std::string& keyword) {
  // Mandatory and NAXISn cards can only be set through the constructor, so erasing them throws.
  if (findCardInList(keyword, mandatoryList) != nullptr || findCardInList(keyword, naxisList) != nullptr)
    throw FitsException("cannot erase mandatory card '" + keyword + "'");
  // Commentary keywords clear their whole list and report success even when the list was already
  // empty.
  if (keyword == kFitsCommentKeyword) {
    clearCardList(commentList);
    return 0;
  }
  if (keyword == kFitsHistoryKeyword) {
    clearCardList(historyList);
    return 0;
  }
  if (keyword == kFitsBlankKeyword) {
    clearCardList(blankList);
    return 0;
  }
  // The first list that held the keyword ends the search, so junk cards under it then stay. -1
  // only when nothing was erased anywhere.
  for (auto* list : {&extensionList, &arrayList, &otherList, &userList})
    if (eraseCardFromList(keyword, *list) == 0) return 0;
  return eraseCardsFromJunkList(keyword) > 0 ? 0 : -1;
}

std::string FitsHeader::adjustKeyword(std::string keyword) const {
  // Keywords are compared padded with blanks, as in "BSCALE  ", so a short name is padded and a
  // long one cut.
  keyword.resize(FitsPhysical_::KEYWORD_LENGTH, ' ');
  return keyword;
}

// ---------------------------------------------------------------- list operations

void FitsHeader::clearCardList(std::list<FitsCard*>& list) {
  // The index is dropped before any card is deleted, so none of its iterators outlives the list's
  // nodes.
  dropReadIndexFor__(list);
  for (FitsCard* card : list) delete card;
  list.clear();
}

void FitsHeader::copyCardList(std::list<FitsCard*>& dest, const std::list<FitsCard*>& src) {
  clearCardList(dest);
  for (const FitsCard* card : src) {
    // A null entry is passed on as null, so the copy keeps the places of the source.
    std::unique_ptr<FitsCard> copy(card != nullptr ? card->clone() : nullptr);
    insertCard__(dest, std::move(copy));
  }
}

FitsCard* FitsHeader::findCardInList(const std::string& keyword, const std::list<FitsCard*>& list) const {
  if (readIndex__ != nullptr) {
    // The map leads from a keyword to the list iterator of its card, giving a constant-time
    // lookup.
    if (const auto* map = readIndex__->uniqueOf(list)) {
      const auto found = map->find(keyword);
      return found == map->end() ? nullptr : *found->second;
    }
  }
  // Null entries, such as empty NAXISn places, are skipped.
  for (FitsCard* card : list)
    if (card != nullptr && card->getKeyword() == keyword) return card;
  return nullptr;
}

int FitsHeader::eraseCardFromList(const std::string& keyword, std::list<FitsCard*>& list) {
  if (readIndex__ != nullptr) {
    if (auto* map = readIndex__->uniqueOf(list)) {
      const auto found = map->find(keyword);
      if (found == map->end()) return -1;
      // The card is deleted, then its node, and the map entry last, since its iterator is needed
      // for the node.
      delete *found->second;
      list.erase(found->second);
      map->erase(found);
      return 0;
    }
  }
  // Reaching here with an index that covers this list means the list has no keyword map. Erasing
  // by scan would leave the index stale, so it is dropped first, even when nothing matches.
  dropReadIndexFor__(list);
  for (auto it = list.begin(); it != list.end(); ++it) {
    // Only the first card with the keyword is erased.
    if (*it != nullptr && (*it)->getKeyword() == keyword) {
      delete *it;
      list.erase(it);
      return 0;
    }
  }
  return -1;
}

int FitsHeader::eraseCardsFromJunkList(const std::string& keyword) {
  int erased = 0;
  if (readIndex__ != nullptr) {
    // The junk map holds every iterator under a keyword, so all those cards go at once and their
    // count is returned.
    const auto found = readIndex__->junk.find(keyword);
    if (found == readIndex__->junk.end()) return 0;
    for (const auto where : found->second) {
      delete *where;
      junkList.erase(where);
      ++erased;
    }
    readIndex__->junk.erase(found);
    return erased;
  }
  // Without an index, every matching card is erased. The count is 0 when none matched.
  for (auto it = junkList.begin(); it != junkList.end();) {
    if (*it != nullptr && (*it)->getKeyword() == keyword) {
      delete *it;
      it = junkList.erase(it);
      ++erased;
    } else {
      ++it;
    }
  }
  return erased;
}

namespace {

// The range runs from blank (0x20) to tilde (0x7E). Tab, DEL and every byte from 0x80 up fall
// outside, whether char is signed or not.
bool isPrintableAscii(char c) { return c >= ' ' && c <= '~'; }

// The card image with every byte outside printable ASCII shown as \xHH.
std::string visibleImage(const std::string& image) {
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : image) {
    if (isPrintableAscii(c)) {
      text += c;
    } else {
      // The cast keeps a negative char from shifting into an index outside the table. For example,
      // 0xE9 gives digits 14 and 9, so "\xE9".
      const auto byte = static_cast<unsigned char>(c);
      text += "\\x";
      text += hex[byte >> 4];
      text += hex[byte & 15];
    }
  }
  return text;
}

}  // namespace

std::string FitsHeader::writeCardsOfList(const std::list<FitsCard*>& list) const {
  std::string text;
  // The reserve only sizes the text for full card images. Skipped cards just leave capacity
  // unused.
  text.reserve(list.size() * FitsPhysical_::CARD_LENGTH);
  for (const FitsCard* card : list) {
    if (card == nullptr) continue;
    // A FITS header holds printable ASCII only. A card that holds anything else
    // (read so from a file, or made so by a program) is left out of the text,
    // with a warning, rather than making the whole file invalid.
    const std::string image = card->writeCard();
    if (!std::all_of(image.begin(), image.end(), isPrintableAscii)) {
      warn__(visibleImage(image) + "\nholds characters outside printable ASCII: card not written\n");
      continue;
    }
    text += image;
  }
  return text;
}

std::string FitsHeader::writeCommentsOfList(const std::list<FitsCard*>& list) const {
  std::string text;
  for (const FitsCard* card : list)
    if (card != nullptr) text += card->getComment() + "\n";
  return text;
}

}  // namespace orv
