/*
 * Computes and checks where reference products come from. It hashes pixel bit patterns and the
 * kernel settings text with 64-bit FNV-1a, draws a random run identifier, and writes and reads the
 * header cards that carry these values. addOriginCards writes the cards in a fixed order, and
 * originOrMissing reads them back in that same order so that it can report the first keyword that
 * is absent or of the wrong type. readProductOfSet takes the cards and the pixels from one open
 * file, and firstOriginDifference reports which recorded field disagrees with the wanted one,
 * checking the fields in a fixed priority.
 */
#include "dia/products/origin.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>

#include "dia/products.h"
#include "orv/fits/fits_open_file.h"

namespace dia_detail {

namespace {

// These are the 64-bit FNV-1a offset basis and prime. Every hash here starts from fnvOffset, XORs
// in one byte, then multiplies by fnvPrime, byte after byte.
constexpr std::uint64_t fnvOffset = 14695981039346656037ull;
constexpr std::uint64_t fnvPrime = 1099511628211ull;

// At most 68 characters fit between the quotes of a string card.
constexpr std::size_t maxStringValue = 68;

template <class Bits>
void hashBytes(std::uint64_t& h, Bits bits) {
  // Bytes are fed least significant first: for a 16-bit value 0x1234 the byte 0x34 goes in, then
  // 0x12.
  for (std::size_t k = 0; k < sizeof bits; ++k) {
    h ^= (bits >> (8 * k)) & 0xffu;
    h *= fnvPrime;
  }
}

std::string hex(std::uint64_t value) {
  char text[17];
  // Digits are filled from the right, one nibble per step, so the lowest nibble lands in text[15]
  // and leading zeros are kept: 0x1f gives fifteen zeros followed by "1f".
  for (int k = 15; k >= 0; --k, value >>= 4) text[k] = "0123456789abcdef"[value & 0xfu];
  text[16] = '\0';
  return text;
}

// The shortest text that reads back as the same double.
std::string shortest(double value) {
  char text[32];
  // std::to_chars without a format gives the shortest round-trip form, so 0.1 becomes "0.1" and
  // 3.0 becomes "3".
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// FITS string values keep their leading blanks; trailing ones do not count.
std::string withoutTrailingBlanks(std::string text) {
  // For an empty or all-blank text, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
  // whole text is erased and an empty string is returned.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// FNV-1a over the bit patterns of the pixels, y outer, x inner; Bits is an unsigned integer of
// the pixel's size.
template <class Bits, class T>
std::string checksumOf(const orv::MArray<T, 2>& image) {
  static_assert(sizeof(Bits) == sizeof(T));
  std::uint64_t h = fnvOffset;
  // An empty image hashes no bytes and returns the hex form of the offset basis itself.
  if (image.isEmpty()) return hex(h);
  // Neighbours along x are stride(1) elements apart, so a view whose rows are not contiguous is
  // still walked in x order.
  const std::ptrdiff_t step = image.stride(1);
  for (int y = image.first(2); y <= image.last(2); ++y) {
    const T* row = &image(image.first(1), y);
    for (int k = 0; k < image.length(1); ++k) {
      Bits bits;
      // The pattern is copied rather than read through a cast pointer, which keeps the aliasing
      // rules. Because bits are hashed rather than values, 0.0 and -0.0 give different sums, as do
      // NaNs with different payloads.
      std::memcpy(&bits, row + k * step, sizeof bits);
      hashBytes(h, bits);
    }
  }
  return hex(h);
}

}  // namespace

std::string pixelChecksum(const orv::MArray<float, 2>& image) { return checksumOf<std::uint32_t>(image); }

std::pair<std::string, std::string> pixelChecksums(const orv::MArray<float, 2>& a,
                                                   const orv::MArray<float, 2>& b) {
  // Empty images, or images of different extent, are hashed by separate pixelChecksum calls. The
  // joint pass below visits pixels in the same y-outer, x-inner order, so its sums equal those of
  // two separate calls.
  if (a.isEmpty() || b.isEmpty() || a.length(1) != b.length(1) || a.length(2) != b.length(2))
    return {pixelChecksum(a), pixelChecksum(b)};
  std::uint64_t ha = fnvOffset, hb = fnvOffset;
  const std::ptrdiff_t stepA = a.stride(1), stepB = b.stride(1);
  // Rows are counted by the offset k from each image's first y, so two images of one extent but
  // different index bases are hashed row for row.
  for (int k = 0; k < a.length(2); ++k) {
    const float* rowA = &a(a.first(1), a.first(2) + k);
    const float* rowB = &b(b.first(1), b.first(2) + k);
    for (int i = 0; i < a.length(1); ++i) {
      std::uint32_t bitsA, bitsB;
      std::memcpy(&bitsA, rowA + i * stepA, sizeof bitsA);
      std::memcpy(&bitsB, rowB + i * stepB, sizeof bitsB);
      hashBytes(ha, bitsA);
      hashBytes(hb, bitsB);
    }
  }
  return {hex(ha), hex(hb)};
}

std::string pixelChecksum(const orv::MArray<short, 2>& image) { return checksumOf<std::uint16_t>(image); }

std::string kernelSettings(const orv::MArray<int, 1>& degrees, const orv::MArray<double, 1>& sigmas, int hx,
                           int hy, int kernOrder, int fluxBasis) {
  // The separators are appended on their own: g++ 12 at -O3 warns (-Wrestrict) on
  // "," + a temporary string.
  std::string text = "d=";
  for (int n = degrees.first(1); n <= degrees.last(1); ++n) {
    if (n != degrees.first(1)) text += ',';
    text += std::to_string(degrees(n));
  }
  text += " sig=";
  for (int n = sigmas.first(1); n <= sigmas.last(1); ++n) {
    if (n != sigmas.first(1)) text += ',';
    text += shortest(sigmas(n));
  }
  text += " half=" + std::to_string(hx) + "," + std::to_string(hy) + " order=" + std::to_string(kernOrder) +
          " flux=" + std::to_string(fluxBasis);
  // A text of up to maxStringValue characters is returned as it is. A longer one is hashed byte by
  // byte, and the result, "fnv=" plus 16 hex digits, is 20 characters and always fits a card.
  if (text.size() <= maxStringValue) return text;
  std::uint64_t h = fnvOffset;
  for (const unsigned char c : text) {
    h ^= c;
    h *= fnvPrime;
  }
  return "fnv=" + hex(h);
}

std::string newProductSet() {
  std::random_device source;
  // Two draws from the random source are combined, the first shifted up by 32 bits and XORed with
  // the second, into one 64-bit value written as 16 hex digits.
  const std::uint64_t high = source(), low = source();
  return hex((high << 32) ^ low);
}

void addOriginCards(orv::FitsHeader& header, const ProductOrigin& origin) {
  // The cards are written in the same order in which originOrMissing reads them, which is the
  // order its "first missing card" refers to.
  header.addValueCard(setKey, origin.set, "run of the reference step", true);
  header.addValueCard(stepKey, origin.step, "reference step", true);
  header.addValueCard(backgroundOrderKey, origin.backgroundOrder, "background order", true);
  header.addValueCard(kernelKey, origin.kernel, "kernel", true);
  header.addValueCard(fitAreaKey, origin.fitArea, "fit area of the step", true);
  header.addValueCard(maskKey, origin.maskChecksum, "FNV-1a 64 of the mask file pixel bits", true);
  header.addValueCard(widthKey, origin.referenceWidth, "reference pixels in x", true);
  header.addValueCard(heightKey, origin.referenceHeight, "reference pixels in y", true);
  header.addValueCard(checksumKey, origin.referenceChecksum, "FNV-1a 64 of the reference pixel bits", true);
  header.addValueCard(errorChecksumKey, origin.errorChecksum, "FNV-1a 64 of the reference error bits", true);
}

namespace {

// The origin that the cards record, or none with the keyword of the first card that is missing
// or of another type in `missing`.
std::optional<ProductOrigin> originOrMissing(const orv::FitsHeader& header, std::string& missing) {
  ProductOrigin origin;
  const auto text = [&](const char* key, std::string& value) {
    // Once a key has been recorded as missing, every later lookup is skipped, so missing keeps the
    // first failing keyword rather than the last.
    if (!missing.empty()) return;
    try {
      value = withoutTrailingBlanks(header.getString(key));
    } catch (const orv::FitsException&) {
      missing = key;
    }
  };
  const auto number = [&](const char* key, int& value) {
    if (!missing.empty()) return;
    try {
      value = static_cast<int>(header.getInt(key));
    } catch (const orv::FitsException&) {
      missing = key;
    }
  };
  text(setKey, origin.set);
  text(stepKey, origin.step);
  number(backgroundOrderKey, origin.backgroundOrder);
  text(kernelKey, origin.kernel);
  text(fitAreaKey, origin.fitArea);
  text(maskKey, origin.maskChecksum);
  number(widthKey, origin.referenceWidth);
  number(heightKey, origin.referenceHeight);
  text(checksumKey, origin.referenceChecksum);
  text(errorChecksumKey, origin.errorChecksum);
  // Fields read before the failure are discarded, so a partly filled origin is never returned.
  if (!missing.empty()) return std::nullopt;
  return origin;
}

}  // namespace

std::optional<ProductOrigin> readOriginCards(const orv::FitsHeader& header) {
  std::string missing;
  return originOrMissing(header, missing);
}

std::string missingOriginCard(const orv::FitsHeader& header) {
  std::string missing;
  originOrMissing(header, missing);
  // Keywords are stored padded to eight characters, so "DIASET  " comes back as "DIASET". A header
  // holding every card gives an empty string.
  return withoutTrailingBlanks(missing);
}

template <class T>
bool readProductOfSet(const std::string& file, const std::string& set, orv::MArray<T, 2>& a) {
  // The header and the pixels come from this one open file, so the cards checked are those of the
  // pixels read.
  const orv::FitsOpenFile in(file);
  const auto origin = readOriginCards(in.header());
  // When the header has no complete set of origin cards, or the cards name another run, the
  // function returns false before reading any pixel and leaves a untouched.
  if (!origin || origin->set != set) return false;
  // a is made to refer to the newly read array, replacing whatever it held.
  a.makeReference(in.readWhole<T>());
  return true;
}

template <class T>
bool readProductOfSet(const std::string& file, const std::string& set, int x0, int x1, int y0, int y1,
                      orv::MArray<T, 2>& a) {
  const orv::FitsOpenFile in(file);
  const auto origin = readOriginCards(in.header());
  if (!origin || origin->set != set) return false;
  a.makeReference(in.read<T>(x0, x1, y0, y1));
  return true;
}

// Only float and short pixel types are instantiated here.
template bool readProductOfSet(const std::string&, const std::string&, orv::MArray<float, 2>&);
template bool readProductOfSet(const std::string&, const std::string&, orv::MArray<short, 2>&);
template bool readProductOfSet(const std::string&, const std::string&, int, int, int, int,
                               orv::MArray<float, 2>&);
template bool readProductOfSet(const std::string&, const std::string&, int, int, int, int,
                               orv::MArray<short, 2>&);

}  // namespace dia_detail

namespace dia {

std::optional<OriginField> firstOriginDifference(const ProductOrigin& recorded, const ProductOrigin& wanted) {
  // The reference's width, height and checksum are compared first and reported together as the
  // single field "reference". The error checksum is compared late, after the mask.
  if (recorded.referenceWidth != wanted.referenceWidth ||
      recorded.referenceHeight != wanted.referenceHeight ||
      recorded.referenceChecksum != wanted.referenceChecksum)
    return OriginField::reference;
  if (recorded.step != wanted.step) return OriginField::step;
  if (recorded.backgroundOrder != wanted.backgroundOrder) return OriginField::backgroundOrder;
  if (recorded.kernel != wanted.kernel) return OriginField::kernel;
  if (recorded.fitArea != wanted.fitArea) return OriginField::fitArea;
  if (recorded.maskChecksum != wanted.maskChecksum) return OriginField::mask;
  if (recorded.errorChecksum != wanted.errorChecksum) return OriginField::errorImage;
  // An empty wanted set matches any run, so identifiers are compared only when the caller names a
  // run. Because the set is compared last, a product of another run whose settings also differ
  // reports the setting, not the set.
  if (!wanted.set.empty() && recorded.set != wanted.set) return OriginField::set;
  // nullopt means that every compared field agrees.
  return std::nullopt;
}

}  // namespace dia
