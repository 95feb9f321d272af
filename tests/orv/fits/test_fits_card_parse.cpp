// Card images to typed cards (FitsHeader::parseCard, getCardComment).
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "orv/fits/fits_header.h"
#include "tests/orv/fits/fits_fixtures.h"

using namespace orv;
using fits_test::messageOf;
using fits_test::pad80;

namespace {

// NONE expects parseCard to return null, ERROR expects an exception whose message is in value,
// JUNK and COMMENT are checked through the card's comment, and the rest through their value text.
enum Kind { NONE, BOOL, INT, FLOAT, STRING, COMMENT, JUNK, ERROR };

struct ParseCase {
  std::string image;  // padded to 80 columns
  Kind kind;
  std::string value;  // expected value as text (or the error message)
  // Expected isFixed(): true for a value placed in the fixed columns.
  bool fixed;
  std::string comment;
};

// Floats go through std::to_string with six decimals, so the table builds its float expectations
// the same way; for example -2D-1 is compared as "-0.200000".
std::string valueText(const FitsCard& card, Kind kind) {
  switch (kind) {
    case BOOL:
      return card.getBool() ? "T" : "F";
    case INT:
      return std::to_string(card.getInt());
    case FLOAT:
      return std::to_string(card.getFloat());
    case STRING:
      return card.getString();
    default:
      return "";
  }
}

}  // namespace

// An unreadable value yields a junk card when a comment follows it (inf, complex), and the
// "neither value nor comment" error when nothing follows (NAN, complex alone). String values keep
// leading blanks and doubled quotes but lose trailing blanks. After COMMENT the leading blanks are
// dropped, while a blank keyword keeps them (72 columns from column 9). 67 'a' plus "''" reach
// column 80 without a closing quote.
TEST(FitsCardParse, TableOfImages) {
  const ParseCase cases[] = {
      {"SIMPLE  =" + std::string(20, ' ') + "T", BOOL, "T", true, ""},
      {"SIMPLE  = T", ERROR, "value must use fixed format", false, ""},
      {"NAXIS   =" + std::string(20, ' ') + "2", INT, "2", true, ""},
      {"BSCALE  = 1.0", FLOAT, std::to_string(1.0), false, ""},
      {"BSCALE  = 1", INT, "1", false, ""},
      {"EXPTIME = 1.5E+02 / s", FLOAT, std::to_string(150.0), false, "s"},
      {"EXPTIME = 1.5D+02", FLOAT, std::to_string(150.0), false, ""},
      {"EXPTIME = -2D-1 / tenths", FLOAT, std::to_string(-0.2), false, "tenths"},
      {"EXPTIME =" + std::string(14, ' ') + "1.5D+02", FLOAT, std::to_string(150.0), true, ""},
      {"EXPTIME = 1.5D", ERROR, "neither comment nore blanks after value", false, ""},
      {"CRVAL1  = 12abc", ERROR, "neither comment nore blanks after value", false, ""},
      // Numbers by the FITS grammar: no hexadecimal, infinity or NaN, an exponent of E or D in
      // either case, a decimal point without digits on one of its sides.
      {"KEY     = NAN", ERROR, "neither value nor comment", false, ""},
      {"KEY     = inf / x", JUNK, "", false, ""},
      {"KEY     = 0x10", ERROR, "neither comment nore blanks after value", false, ""},
      {"KEY     = 0x1p3", ERROR, "neither comment nore blanks after value", false, ""},
      {"KEY     = 1_000", ERROR, "neither comment nore blanks after value", false, ""},
      {"KEY     = 1.5 e2", ERROR, "neither comment nore blanks after value", false, ""},
      {"KEY     = + 5", ERROR, "neither value nor comment", false, ""},
      {"KEY     = .", ERROR, "neither value nor comment", false, ""},
      {"KEY     = +5", INT, "5", false, ""},
      {"KEY     = -0010", INT, "-10", false, ""},
      {"KEY     = 5.", FLOAT, std::to_string(5.0), false, ""},
      {"KEY     = -.5e1", FLOAT, std::to_string(-5.0), false, ""},
      {"KEY     = 1.5d2", FLOAT, std::to_string(150.0), false, ""},
      {"KEY     = 2e3 / e", FLOAT, std::to_string(2000.0), false, "e"},
      {"KEY     = 1E999", ERROR, "value of 'KEY     ' is no finite floating point number", false, ""},
      {"OBJECT  = 'M31'", STRING, "M31", false, ""},
      {"OBJECT  = 'M31     '", STRING, "M31", true, ""},
      {"OBJECT  = 'It''s'", STRING, "It''s", false, ""},
      {"OBJECT  = ''", STRING, "", false, ""},
      {"OBJECT  = '   '", STRING, " ", false, ""},
      {"OBJECT  = '  a '   /  note  ", STRING, "  a", false, "note"},
      {"OBJECT  = 'abc", ERROR, "closing quote of string is missing", false, ""},
      {"OBJECT  = 'abc' x", ERROR, "neither comment nore blanks after value", false, ""},
      {"OBJECT  = '" + std::string(67, 'a') + "''", ERROR, "quote missmatch in string", false, ""},
      {"OBJECT  = '" + std::string(68, 'a') + "'", STRING, std::string(68, 'a'), true, ""},
      {"KEY     = (1.0, 2.0) / complex", JUNK, "", false, ""},
      {"KEY     = (1.0, 2.0)", ERROR, "neither value nor comment", false, ""},
      {"KEY     = ", ERROR, "value is undefined", false, ""},
      {"COMMENT    hello  ", COMMENT, "", false, "hello" + std::string(64, ' ')},
      {"COMMENT ", NONE, "", false, ""},
      {"", NONE, "", false, ""},
      {"          note", COMMENT, "", false, "  note" + std::string(66, ' ')},
      {"COMMENT = 'x'", ERROR, "no value allowed", false, ""},
      {"END", JUNK, "", false, ""},
      {"HIERARCH A = 1", JUNK, "", false, ""},
      {"KEY=1", JUNK, "", false, ""},
      {"BITPIX  = 16", ERROR, "value must use fixed format", false, ""},
      {"naxis   = 1", ERROR, "keyword 'naxis   ' has illegal characters", false, ""},
      {"TFLAG   = T / yes", BOOL, "T", false, "yes"},
      {"TFLAG   = TRUE", ERROR, "neither comment nore blanks after value", false, ""},
  };
  // One header parses every image, so no state may carry over from one case to the next.
  FitsHeader header;
  for (const ParseCase& c : cases) {
    const std::string image = pad80(c.image);
    SCOPED_TRACE(image);
    std::unique_ptr<FitsCard> card;
    try {
      // parseCard hands over an owned card, or null for an empty commentary image.
      card.reset(header.parseCard(image));
    } catch (const FitsException& e) {
      EXPECT_EQ(ERROR, c.kind);
      // message() carries no "FitsException: " prefix, unlike what().
      EXPECT_EQ(c.value, e.message());
      continue;
    }
    ASSERT_NE(ERROR, c.kind);
    if (c.kind == NONE) {
      EXPECT_EQ(nullptr, card);
      continue;
    }
    ASSERT_NE(nullptr, card);
    if (c.kind == JUNK) {
      EXPECT_TRUE(card->isJunk());
      // A junk card keeps all 72 columns after the keyword as its comment and writes the image
      // back unchanged.
      EXPECT_EQ(image.substr(8), card->getComment());
      EXPECT_EQ(image, card->writeCard());
      continue;
    }
    if (c.kind == COMMENT) {
      EXPECT_TRUE(card->isCommentary());
      EXPECT_EQ(c.comment, card->getComment());
      continue;
    }
    EXPECT_EQ(c.value, valueText(*card, c.kind));
    EXPECT_EQ(c.fixed, card->isFixed());
    EXPECT_EQ(c.comment, card->getComment());
    // Tells "BSCALE  = 1", an integer card, apart from the float cases, which never yield integer
    // cards.
    EXPECT_EQ(c.kind == INT, dynamic_cast<FitsIntCard*>(card.get()) != nullptr);
  }
}

// getString keeps the quotes doubled, and writeCard does not double them a second time, so the
// image comes back identical.
TEST(FitsCardParse, ReadThenWriteKeepsDoubledQuotes) {
  FitsHeader header;
  const std::string image = pad80("OBJECT  = 'It''s a ''test'''");
  std::unique_ptr<FitsCard> card(header.parseCard(image));
  EXPECT_EQ("It''s a ''test''", card->getString());
  EXPECT_EQ(image, card->writeCard());
}

// A blank or empty remainder, or a bare slash, gives "". The text after the first slash is trimmed
// at both ends ("/x/y" gives "x/y"), and anything else before a slash throws.
TEST(FitsCardParse, CardComment) {
  FitsHeader header;
  EXPECT_EQ("", header.getCardComment("    "));
  EXPECT_EQ("", header.getCardComment(""));
  EXPECT_EQ("", header.getCardComment("  /   "));
  EXPECT_EQ("a b", header.getCardComment(" /  a b  "));
  EXPECT_EQ("x/y", header.getCardComment("/x/y"));
  try {
    header.getCardComment(" x");
    FAIL();
  } catch (const FitsException& e) {
    // what() includes the "FitsException: " prefix, unlike message().
    EXPECT_STREQ("FitsException: neither comment nore blanks after value", e.what());
  }
}
