#include "orv/fits/fits_convert.h"

#include <climits>
#include <utility>

namespace orv {

FitsScaling chooseFitsScaling(double bscale, double bzero) {
  FitsScaling s{FitsScalePath::real, bscale, bzero, 0, 0};
  // Comparisons with NaN are false, so NaN never counts as a whole number.
  auto isInt32 = [](double v) { return v >= INT_MIN && v <= INT_MAX && v == std::trunc(v); };
  if (bscale == 1.0 && bzero == 0.0) {
    s.path = FitsScalePath::plain;
  } else if (isInt32(bscale) && isInt32(bzero)) {
    s.path = FitsScalePath::wholeNumber;
    s.intScale = static_cast<std::int64_t>(bscale);
    s.intZero = static_cast<std::int64_t>(bzero);
  }
  return s;
}

FitsReadConversion fitsReadConversion(int bitpix, double bscale, double bzero, FitsBlank blank) {
  FitsReadConversion c{bitpix, chooseFitsScaling(bscale, bzero), {}};
  // Floating-point images mark undefined pixels by NaN; a BLANK value outside the raw type's
  // range matches no element.
  if (blank.present && fitsHoldsBlank(bitpix, blank.raw)) c.blank = blank;
  return c;
}

bool fitsHoldsBlank(int bitpix, std::int64_t raw) {
  return (bitpix == 8 && raw >= 0 && raw <= 255) || (bitpix == 16 && std::in_range<std::int16_t>(raw)) ||
         (bitpix == 32 && std::in_range<std::int32_t>(raw));
}

namespace {

// The lowest and highest value that an integer BITPIX holds, as text ("0 to 255").
std::string bitpixRangeText(int bitpix) {
  switch (bitpix) {
    case 8:
      return "0 to 255";
    case 16:
      return "-32768 to 32767";
    case 32:
      return "-2147483648 to 2147483647";
    case -32:
      return "finite values up to 3.4028235e+38 in magnitude";
    default:
      return "every value";
  }
}

}  // namespace

std::string fitsBlankRefusal(int bitpix, std::int64_t raw, const std::string& file) {
  return "cannot write file '" + file + "': its BLANK value " + std::to_string(raw) +
         " lies outside BITPIX " + std::to_string(bitpix) + ", which holds " + bitpixRangeText(bitpix);
}

std::string FitsRefusedValue::message(const std::string& file) const {
  std::string text = "cannot write value " + value + " of pixel " + pixel;
  if (!file.empty()) text += " to file '" + file + "'";
  text += ": BITPIX " + std::to_string(bitpix);
  return text +
         (isNan ? " without a BLANK card holds no undefined value" : " holds " + bitpixRangeText(bitpix));
}

}  // namespace orv
