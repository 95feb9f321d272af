// Card images to cards: the text side of FitsHeader (parseCard and the
// comment field rule of value cards).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "orv/fits/fits_header.h"

namespace orv {

namespace {

using Phys = FitsPhysical_;
const size_t kCardLength = Phys::CARD_LENGTH;
const size_t kValueStart = Phys::VALUE_MIN_START;
const size_t kFixedEnd = Phys::FIXED_VALUE_END;

bool isBlankText(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// The length of the number that text begins with, by the FITS grammar of integer and real
// values: a sign, digits with at most one decimal point (at least one digit), and an exponent
// of E or D (in either case), a sign and digits. No hexadecimal, infinity or NaN: those are no
// FITS numbers. 0 when text begins with no number. `isReal` tells a decimal point or exponent.
size_t numberLength(const char* text, bool* isReal) {
  const auto digitsAt = [text](size_t at) {
    size_t n = 0;
    while (text[at + n] >= '0' && text[at + n] <= '9') ++n;
    return n;
  };
  size_t at = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  size_t digits = digitsAt(at);
  at += digits;
  *isReal = false;
  if (text[at] == '.') {
    const size_t fraction = digitsAt(at + 1);
    digits += fraction;
    at += 1 + fraction;
    *isReal = true;
  }
  if (digits == 0) return 0;
  const char letter = text[at];
  if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
    size_t exponent = at + 1;
    if (text[exponent] == '+' || text[exponent] == '-') ++exponent;
    const size_t exponentDigits = digitsAt(exponent);
    if (exponentDigits > 0) {
      at = exponent + exponentDigits;
      *isReal = true;
    }
  }
  return at;
}

}  // namespace

FitsCard* FitsHeader::parseCard(const std::string& cardImage) const {
  // Callers pass whole 80-character cards; anything else is padded or cut so
  // that no column beyond the card is ever touched.
  std::string card = cardImage;
  card.resize(kCardLength, ' ');
  const std::string keyword = card.substr(0, Phys::KEYWORD_LENGTH);

  if (!isBlankText(keyword)) {
    if (card.compare(Phys::KEYWORD_LENGTH, 2, "= ") == 0) return parseValueCard__(card, keyword);
    if (keyword == kFitsCommentKeyword || keyword == kFitsHistoryKeyword) {
      const size_t first = card.find_first_not_of(' ', Phys::KEYWORD_LENGTH);
      if (first == std::string::npos) return nullptr;
      return new FitsCommentCard(keyword, card.substr(first));
    }
    return new FitsJunkCard(keyword, card.substr(Phys::KEYWORD_LENGTH));
  }

  const std::string text = card.substr(Phys::KEYWORD_LENGTH);
  if (isBlankText(text)) return nullptr;
  return new FitsCommentCard(keyword, text);
}

FitsCard* FitsHeader::parseValueCard__(const std::string& card, const std::string& keyword) const {
  const size_t first = card.find_first_not_of(' ', kValueStart);
  if (first == std::string::npos) throw FitsException("value is undefined");

  if (card[first] == '\'') return parseStringValue__(card, keyword, first);

  if (card[first] == 'T' || card[first] == 'F') {
    const std::string comment = getCardComment(card.substr(first + 1));
    return new FitsBoolCard(keyword, card[first] == 'T', first == kFixedEnd - 1, comment);
  }

  // The number after the blanks from column 11 on; what follows it is the comment field.
  const std::string valueText = card.substr(kValueStart);
  size_t numberStart = 0;
  while (numberStart < valueText.size() && std::isspace(static_cast<unsigned char>(valueText[numberStart])))
    ++numberStart;
  bool isReal = false;
  const size_t length = numberLength(valueText.c_str() + numberStart, &isReal);
  if (length == 0) {
    if (card.find('/', kValueStart) == std::string::npos) throw FitsException("neither value nor comment");
    return new FitsJunkCard(keyword, card.substr(Phys::KEYWORD_LENGTH));
  }
  const size_t consumed = numberStart + length;
  const bool fixed = consumed == kFixedEnd - kValueStart;
  const std::string comment = getCardComment(valueText.substr(consumed));

  // Integers as strtol reads them, those beyond 64 bits kept as their digits; reals as strtod
  // reads them with a D exponent read as E.
  std::string number = valueText.substr(numberStart, length);
  if (!isReal) {
    errno = 0;
    const long value = std::strtol(number.c_str(), nullptr, 10);
    if (errno == ERANGE) return new FitsIntCard(keyword, number, fixed, comment);
    return new FitsIntCard(keyword, value, fixed, comment);
  }
  std::replace(number.begin(), number.end(), 'D', 'E');
  std::replace(number.begin(), number.end(), 'd', 'e');
  return new FitsFloatCard(keyword, std::strtod(number.c_str(), nullptr), fixed, comment);
}

FitsCard* FitsHeader::parseStringValue__(const std::string& card, const std::string& keyword,
                                         size_t openQuote) const {
  // The closing quote is a quote in column 80 or a quote not followed by a
  // second one; a doubled quote belongs to the value.
  size_t search = openQuote + 1;
  size_t closeQuote;
  for (;;) {
    closeQuote = card.find('\'', search);
    if (closeQuote == std::string::npos) throw FitsException("closing quote of string is missing");
    if (closeQuote == kCardLength - 1 || card[closeQuote + 1] != '\'') break;
    search = closeQuote + 2;
    if (search >= kCardLength) throw FitsException("quote missmatch in string");
  }

  std::string value;
  bool fixed = false;
  if (closeQuote > openQuote + 1) {
    fixed = openQuote == kValueStart && closeQuote >= static_cast<size_t>(Phys::FIXED_STRING_MIN_END);
    value = card.substr(openQuote + 1, closeQuote - openQuote - 1);
    const size_t last = value.find_last_not_of(' ');
    value = last == std::string::npos ? std::string(" ") : value.substr(0, last + 1);
  }
  const std::string comment = getCardComment(card.substr(closeQuote + 1));
  return new FitsStringCard(keyword, value, fixed, comment);
}

std::string FitsHeader::getCardComment(const std::string& rest) const {
  const size_t first = rest.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  if (rest[first] != '/') throw FitsException("neither comment nore blanks after value");
  const size_t begin = rest.find_first_not_of(' ', first + 1);
  if (begin == std::string::npos) return std::string();
  return rest.substr(begin, rest.find_last_not_of(' ') - begin + 1);
}

}  // namespace orv
