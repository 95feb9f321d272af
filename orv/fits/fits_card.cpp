/*
 * Implements FITS header cards: a base FitsCard holding an exact-length keyword, a fixed-format
 * flag and a comment, with subclasses for logical, integer, float, complex, string, comment and
 * junk cards. Each subclass constructor except the junk card's runs check_syntax. It checks the
 * keyword's characters and, for a keyword starting with a FitsKnownList row's text, calls the
 * typed getter for that row's type; the base getters throw, so a value of the wrong type fails
 * construction. writeCard builds the card image, usually through valueCardImage__, which puts "= "
 * after the keyword and " / comment" after the value.
 */
#include "orv/fits/fits_card.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/stringfac.h"
#include "util/uexception.h"
#include "util/utdate.h"

namespace orv {

namespace {

using Phys = FitsPhysical_;

// Pads with blanks, or cuts to exactly CARD_LENGTH characters; overlong text is dropped without
// notice.
std::string fitToCard(std::string text) {
  text.resize(Phys::CARD_LENGTH, ' ');
  return text;
}

// All-blank or empty input gives an empty string.
std::string stripLeadingBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// FITS knows only the exponent letter 'E' (or 'D'); the formatter writes 'e'.
std::string upperExponent(std::string text) {
  // Only the first 'e' is replaced, which is enough for one formatted number.
  size_t e = text.find('e');
  if (e != std::string::npos) text[e] = 'E';
  return text;
}

// Integers and doubles in the value field: right-aligned in columns 11-30 in
// fixed format, starting in column 11 otherwise. The formatter's failures
// leave the card classes as FitsExceptions with the same message.
std::string integerText(long value, bool fixed) {
  // Keyword plus "= " takes ten columns, so a width of 20 ends the value in column 30; free format
  // formats at width 22 and strips the padding.
  try {
    return fixed ? util::StringFactory::toString(value, 20)
                 : stripLeadingBlanks(util::StringFactory::toString(value, 22));
  } catch (const util::StringException& e) {
    throw FitsException(e.what());
  }
}

// Uses the same widths as integerText, with 15 significant digits.
std::string floatText(double value, bool fixed) {
  const int width = fixed ? 20 : 22;
  try {
    std::string text = util::StringFactory::toString(value, width, 15);
    // Next to the largest doubles, 15 digits can round beyond the double
    // range, and the card would read back as infinity; one digit less
    // stays inside it.
    if (!std::isfinite(std::strtod(text.c_str(), nullptr)))
      text = util::StringFactory::toString(value, width, 14);
    return upperExponent(fixed ? text : stripLeadingBlanks(text));
  } catch (const util::StringException& e) {
    throw FitsException(e.what());
  }
}

void requireFinite(double value, const std::string& keyword) {
  if (!std::isfinite(value))
    throw FitsException("value of '" + keyword + "' is no finite floating point number");
}

bool isKeywordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// ---------------------------------------------------------------- FitsCard

FitsCard::FitsCard(const std::string& keyword, bool fixed, const std::string& comment)
    : keyword(keyword), fixed(fixed), comment(comment), classFlags(0), id(FitsKnownList::ID_NONE) {
  // Shorter keywords are not padded here; the caller must pass them blank-filled.
  if (keyword.size() != static_cast<size_t>(Phys::KEYWORD_LENGTH))
    throw FitsException("keyword must be 8 chars");
}

FitsCard::~FitsCard() = default;

bool FitsCard::isComment() const { return false; }

// The base getters all throw; each subclass overrides only the getters its value supports, and
// check_syntax relies on the throw to reject a value of the wrong type.
std::string FitsCard::getString() const {
  throw FitsException("value of '" + keyword + "' is no valid string");
}

bool FitsCard::getBool() const { throw FitsException("value of '" + keyword + "' is no valid boolian"); }

long FitsCard::getInt() const { throw FitsException("value of '" + keyword + "' is no valid integer"); }

double FitsCard::getFloat() const {
  throw FitsException("value of '" + keyword + "' is no valid floating point number");
}

std::complex<double> FitsCard::getComplex() const {
  throw FitsException("value of '" + keyword + "' is no valid complex number");
}

// Comment-style image: the text follows the keyword directly, with no "= ".
std::string FitsCard::writeCard() const { return fitToCard(keyword + comment); }

std::string FitsCard::valueCardImage__(const std::string& valueText) const {
  // Example: keyword "EXPTIME ", value "30." and comment "s" give "EXPTIME = 30. / s", then
  // blank-padded.
  std::string text = keyword + "= " + valueText;
  if (!comment.empty()) text += " / " + comment;
  return fitToCard(std::move(text));
}

void FitsCard::check_syntax() {
  // An all-blank keyword skips the character checks but still goes through the known-key lookup.
  const size_t lastNonBlank = keyword.find_last_not_of(' ');
  if (lastNonBlank != std::string::npos) {
    if (keyword[0] == ' ') throw FitsException("keyword '" + keyword + "' has leading blanks");
    // Example: "AB C    " has its last non-blank at 3 and a blank at 2, so the blank is embedded;
    // trailing blanks pass.
    if (keyword.find(' ') < lastNonBlank)
      throw FitsException("keyword '" + keyword + "' has embedded blanks");
    for (size_t i = 0; i <= lastNonBlank; ++i)
      if (!isKeywordChar(keyword[i])) throw FitsException("keyword '" + keyword + "' has illegal characters");
  }

  // The first row whose text is a prefix of the keyword wins.
  const FitsKnownKey* row = FitsKnownList::begin();
  // Prefix match, so the order of rows in FitsKnownList decides which row a keyword gets.
  for (; row != FitsKnownList::end(); ++row)
    if (keyword.compare(0, std::strlen(row->keyword), row->keyword) == 0) break;
  // An unknown keyword keeps id ID_NONE and classFlags 0.
  if (row == FitsKnownList::end()) return;

  id = row->id;
  // Each getter is called only for its throw; the value it returns is discarded.
  switch (row->type) {
    case FitsKnownList::TYPE_NONE:
      if (!isComment()) throw FitsException("no value allowed");
      break;
    case FitsKnownList::TYPE_STRING:
      getString();
      break;
    case FitsKnownList::TYPE_LOGICAL:
      getBool();
      break;
    case FitsKnownList::TYPE_INTEGER:
      getInt();
      break;
    case FitsKnownList::TYPE_FLOAT:
      getFloat();
      break;
    case FitsKnownList::TYPE_COMPLEX:
      getComplex();
      break;
  }
  if (row->fixed && !fixed) throw FitsException("value must use fixed format");

  // Date-class keywords must also parse as a util::FitsDate; its UException is rethrown as
  // FitsException.
  if (row->keyClass == FitsKnownList::CLASS_DATE) {
    try {
      util::FitsDate date(getString());
    } catch (const util::UException& e) {
      throw FitsException(e.what());
    }
  }
  // One bit per key class, so flags of several cards can be OR-ed and tested.
  classFlags = 1 << row->keyClass;
}

// ---------------------------------------------------------------- FitsBoolCard

FitsBoolCard::FitsBoolCard(const std::string& keyword, bool value, bool fixed, std::string comment)
    : FitsCard(keyword, fixed, comment), value(value) {
  // The copy constructor delegates here, so clone() re-runs check_syntax.
  check_syntax();
}

FitsBoolCard::FitsBoolCard(const FitsBoolCard& other)
    : FitsBoolCard(other.keyword, other.value, other.fixed, other.comment) {}

FitsCard* FitsBoolCard::clone() const { return new FitsBoolCard(*this); }

bool FitsBoolCard::getBool() const { return value; }

// Fixed format puts 19 blanks before the letter, placing it in column 30.
std::string FitsBoolCard::writeCard() const {
  // Fixed format puts the letter in column 30.
  return valueCardImage__((fixed ? std::string(19, ' ') : std::string()) + (value ? "T" : "F"));
}

// ---------------------------------------------------------------- FitsIntCard

FitsIntCard::FitsIntCard(const std::string& keyword, long value, bool fixed, std::string comment)
    : FitsCard(keyword, fixed, comment), value(value) {
  check_syntax();
}

// For integers beyond 64 bits: value stays 0, getInt throws, getFloat converts the digits with
// strtod, and writeCard writes them as given.
FitsIntCard::FitsIntCard(const std::string& keyword, const std::string& digits, bool fixed,
                         std::string comment)
    : FitsCard(keyword, fixed, comment), value(0), digits_(digits) {
  check_syntax();
}

FitsIntCard::FitsIntCard(const FitsIntCard& other)
    : FitsCard(other.keyword, other.fixed, other.comment), value(other.value), digits_(other.digits_) {
  check_syntax();
}

FitsCard* FitsIntCard::clone() const { return new FitsIntCard(*this); }

long FitsIntCard::getInt() const {
  if (!digits_.empty())
    throw FitsException("value of '" + keyword + "' is no valid integer: " + digits_ +
                        " lies beyond the 64-bit integers");
  return value;
}

double FitsIntCard::getFloat() const {
  return digits_.empty() ? static_cast<double>(value) : std::strtod(digits_.c_str(), nullptr);
}

std::string FitsIntCard::writeCard() const {
  if (digits_.empty()) return valueCardImage__(integerText(value, fixed));
  // Free format writes the digits as they are; fixed format right-aligns them in 20 columns unless
  // they are longer, in which case they are written whole.
  const std::size_t width = fixed ? 20 : 0;
  return valueCardImage__(digits_.size() < width ? std::string(width - digits_.size(), ' ') + digits_
                                                 : digits_);
}

// ---------------------------------------------------------------- FitsFloatCard

FitsFloatCard::FitsFloatCard(const std::string& keyword, double value, bool fixed, std::string comment)
    : FitsCard(keyword, fixed, comment), value(value) {
  // A non-finite value is refused before the keyword is checked, since it could not be written
  // back.
  requireFinite(value, keyword);
  check_syntax();
}

FitsFloatCard::FitsFloatCard(const FitsFloatCard& other)
    : FitsFloatCard(other.keyword, other.value, other.fixed, other.comment) {}

FitsCard* FitsFloatCard::clone() const { return new FitsFloatCard(*this); }

double FitsFloatCard::getFloat() const { return value; }

std::string FitsFloatCard::writeCard() const { return valueCardImage__(floatText(value, fixed)); }

// ---------------------------------------------------------------- FitsComplexCard

FitsComplexCard::FitsComplexCard(const std::string& keyword, std::complex<double> value, bool fixed,
                                 std::string comment)
    : FitsCard(keyword, fixed, comment), value(value) {
  requireFinite(value.real(), keyword);
  requireFinite(value.imag(), keyword);
  check_syntax();
}

FitsComplexCard::FitsComplexCard(const FitsComplexCard& other)
    : FitsComplexCard(other.keyword, other.value, other.fixed, other.comment) {}

FitsCard* FitsComplexCard::clone() const { return new FitsComplexCard(*this); }

std::complex<double> FitsComplexCard::getComplex() const { return value; }

// The FITS complex form "(re, im)", starting in column 11 in either format.
std::string FitsComplexCard::writeCard() const {
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) on "(" + a temporary string.
  std::string text = "(";
  // Both parts use free format even on a fixed card, so neither part is padded to 20 columns.
  text += floatText(value.real(), false);
  text += ", ";
  text += floatText(value.imag(), false);
  text += ')';
  return valueCardImage__(text);
}

// ---------------------------------------------------------------- FitsStringCard

FitsStringCard::FitsStringCard(const std::string& keyword, std::string value, bool fixed, std::string comment)
    : FitsCard(keyword, fixed, comment), value(std::move(value)) {
  check_syntax();
}

FitsStringCard::FitsStringCard(const FitsStringCard& other)
    : FitsStringCard(other.keyword, other.value, other.fixed, other.comment) {}

FitsCard* FitsStringCard::clone() const { return new FitsStringCard(*this); }

std::string FitsStringCard::getString() const { return value; }

std::string FitsStringCard::writeCard() const {
  // At most 68 value characters fit between the opening quote in column 11
  // and a closing quote in column 80. Quotes go out doubled: a pair that is
  // already doubled stays one pair, a single quote becomes a pair, and the
  // value is cut only between whole characters or pairs.
  const size_t maxValue = Phys::CARD_LENGTH - 1 - (Phys::VALUE_MIN_START + 1);
  // Each quote costs two of maxValue; example: value "it's" is written as it''s and counts 5.
  std::string text = keyword + "= '";
  size_t written = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const bool quote = value[i] == '\'';
    const size_t need = quote ? 2 : 1;
    // A quote pair that would not fit ends the value, so no lone quote is ever written.
    if (written + need > maxValue) break;
    if (quote) {
      text += "''";
      // Example: value a''b already holds a doubled pair; the second quote is skipped, giving a''b
      // and a count of 4.
      if (i + 1 < value.size() && value[i + 1] == '\'') ++i;
    } else {
      text += value[i];
    }
    written += need;
  }
  // In fixed format the closing quote never comes before FIXED_STRING_MIN_END.
  if (fixed && text.size() < static_cast<size_t>(Phys::FIXED_STRING_MIN_END))
    text.resize(Phys::FIXED_STRING_MIN_END, ' ');
  text += '\'';
  if (!comment.empty()) {
    // The comment is aligned at FIXED_VALUE_END only when it is short; a longer comment follows
    // the quote directly, and fitToCard cuts whatever runs past the card.
    if (text.size() < static_cast<size_t>(Phys::FIXED_VALUE_END) && comment.size() + 3 < 50)
      text.resize(Phys::FIXED_VALUE_END, ' ');
    text += " / " + comment;
  }
  return fitToCard(std::move(text));
}

// ---------------------------------------------------------------- FitsCommentCard

FitsCommentCard::FitsCommentCard(const std::string& keyword, const std::string& text)
    : FitsCard(keyword, false, text) {
  // The text is stored as the comment; since isComment() is true, known keywords of TYPE_NONE
  // accept it.
  check_syntax();
}

FitsCommentCard::FitsCommentCard(const FitsCommentCard& other)
    : FitsCommentCard(other.keyword, other.comment) {}

FitsCard* FitsCommentCard::clone() const { return new FitsCommentCard(*this); }

bool FitsCommentCard::isComment() const { return true; }

// ---------------------------------------------------------------- FitsJunkCard

FitsJunkCard::FitsJunkCard(const std::string& keyword, const std::string& text)
    : FitsCard(keyword, false, text) {}

// Junk cards skip check_syntax and keep any keyword and text as they are.
FitsJunkCard::FitsJunkCard(const FitsJunkCard& other) : FitsJunkCard(other.keyword, other.comment) {}

FitsCard* FitsJunkCard::clone() const { return new FitsJunkCard(*this); }

// Reporting junk as a comment keeps the base getters' throws as the only way to read it.
bool FitsJunkCard::isComment() const { return true; }

}  // namespace orv
