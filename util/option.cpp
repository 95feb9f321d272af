/*
 * Implements the option kinds declared in util/option.h. Each constructor stores the name,
 * default, usage and short character in Option, then hands the default text to its own setValue,
 * so the option and any bound program variable hold the default from construction on. setValue
 * converts text with the helpers below, which never reject input, and writes both the option's own
 * copy and the bound variable; every kind but DoubleOption then reads the bound variable first in
 * its getter and toString. The three number arrays share one template whose per-type parts come
 * from ArrayKind, and regions parse "a:b" pairs with their own loop.
 */
#include "util/option.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "util/uexception.h"

namespace util {

namespace {

// Building a std::string from a null pointer is undefined, so a null name, default or usage
// becomes the empty text instead.
std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// Leading decimal integer as strtol reads it; values beyond 32 bits saturate.
int toInt(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // With a 64-bit long the clamp is what saturates: "-3000000000" is read as -3000000000 and
  // becomes INT_MIN.
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

double toDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Narrowing a finite double beyond the float range is undefined, so it is
// done here as the hardware rounds to nearest: values below the midpoint
// between FLT_MAX and the next power of two (2^128) become FLT_MAX, the
// others infinities.
float toFloat(const std::string& text) {
  const double value = toDouble(text);
  const double magnitude = std::fabs(value);
  if (std::isfinite(value) && magnitude > FLT_MAX) {
    // FLT_MAX is 2^128 - 2^104, so FLT_MAX + 2^103 is the midpoint. A magnitude of FLT_MAX + 2^102
    // gives FLT_MAX, and exactly FLT_MAX + 2^103 gives infinity, as a tie rounds to the even
    // 2^128. The sign is restored afterwards.
    const float narrowed = magnitude < double{FLT_MAX} + std::ldexp(1.0, 103) ? FLT_MAX : HUGE_VALF;
    return value > 0 ? narrowed : -narrowed;
  }
  // Infinities, NaN and values within the float range need no special case; the ordinary
  // conversion handles them.
  return static_cast<float>(value);
}

std::string formatInt(int value) { return std::to_string(value); }

// A stream's default notation with precision 6 is the "%g" form.
std::string formatG(double value) {
  std::ostringstream text;
  // The classic locale keeps the decimal point a "." whatever the global locale is, so listings
  // and written configuration files read back through strtod. With precision 6, 0.1f prints "0.1"
  // and 123456789 prints "1.23457e+08".
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

std::string tooManyElements(const char* kind, const std::string& name) {
  return std::string("Too many elements in ") + kind + " " + name + "!";
}

// Sets element i from the i-th comma-separated piece of the text. Elements
// before an excess piece are stored before the exception is thrown; a
// trailing comma makes one more, empty, piece.
template <typename T, typename Convert>
void setArrayPieces(const std::string& text, int n, T* values, T* target, Convert convert, const char* kind,
                    const std::string& name) {
  size_t pieceStart = 0;
  for (int i = 0;; ++i) {
    // The count is checked before a piece is converted, so with n = 2 the text "1,2," stores 1 and
    // 2 and then throws on the empty third piece. For n of zero or less even the empty text
    // throws.
    if (i >= n) throw UException(tooManyElements(kind, name));
    const size_t comma = text.find(',', pieceStart);
    // An empty piece converts to 0, so "1,,3" sets elements 0, 1 and 2 to 1, 0 and 3.
    const T value = convert(text.substr(pieceStart, comma == std::string::npos ? comma : comma - pieceStart));
    values[i] = value;
    if (target) target[i] = value;
    if (comma == std::string::npos) return;
    pieceStart = comma + 1;
  }
}

template <typename T, typename Format>
std::string joinElements(const T* values, int n, Format format) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += format(values[i]);
  }
  return text;
}

// A negative count would wrap to a huge size_t; it allocates nothing instead. Such an option then
// throws from its constructor, because setValue refuses the first piece.
size_t allocationCount(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

}  // namespace

// ---------------------------------------------------------------- Option

Option::Option(const char* name, const char* defaultText, const char* usage, char cmdLineChar)
    : Option(textOrEmpty(name), textOrEmpty(defaultText), textOrEmpty(usage), cmdLineChar) {}

Option::Option(const std::string& name, const std::string& defaultText, const std::string& usage,
               char cmdLineChar)
    : name_(name), default_(defaultText), usage_(usage), cmdLineChar_(cmdLineChar) {}

Option::~Option() = default;

// These base versions answer for kinds that do not override them: getInt on a FloatOption gives 0,
// and getString on an IntOption gives the empty text.
int Option::getInt() const { return 0; }
float Option::getFloat() const { return 0.0f; }
std::string Option::getString() const { return std::string(); }
bool Option::getBool() const { return false; }
std::string Option::getTypeName() const { return "UNKNOWN"; }
bool Option::needsValue() const { return true; }

std::ostream& operator<<(std::ostream& os, const Option& option) {
  std::string name = option.getName();
  if (name.size() < 16) name.append(16 - name.size(), ' ');
  std::string defaultText = option.getDefault();
  if (defaultText.size() < 26) defaultText.insert(0, 26 - defaultText.size(), ' ');
  const char shortChar = option.getCmdLineChar() ? option.getCmdLineChar() : ' ';
  // toString is virtual, so the last column shows the current value of the concrete kind, while
  // the third shows the unchanged default text.
  return os << name << " | " << shortChar << " | " << defaultText << " | " << option.toString();
}

// ---------------------------------------------------------------- IntOption

IntOption::IntOption(const char* name, const char* defaultText, const char* usage, char cmdLineChar,
                     int* target)
    : IntOption(textOrEmpty(name), textOrEmpty(defaultText), textOrEmpty(usage), cmdLineChar, target) {}

IntOption::IntOption(const std::string& name, const std::string& defaultText, const std::string& usage,
                     char cmdLineChar, int* target)
    : Option(name, defaultText, usage, cmdLineChar), target_(target) {
  // Called from this constructor's body, the virtual call resolves to IntOption::setValue. It
  // overwrites whatever the bound variable held before with the default.
  setValue(getDefault());
}

IntOption::~IntOption() = default;

void IntOption::setValue(const std::string& text) {
  value_ = toInt(text);
  if (target_) *target_ = value_;
}

// Reading the variable, not value_, makes later changes by the program visible in getInt and in
// listings.
int IntOption::getInt() const { return target_ ? *target_ : value_; }
std::string IntOption::getTypeName() const { return "INT"; }
std::string IntOption::toString() const { return formatInt(getInt()); }

// ---------------------------------------------------------------- FloatOption

FloatOption::FloatOption(const char* name, const char* defaultText, const char* usage, char cmdLineChar,
                         float* target)
    : FloatOption(textOrEmpty(name), textOrEmpty(defaultText), textOrEmpty(usage), cmdLineChar, target) {}

FloatOption::FloatOption(const std::string& name, const std::string& defaultText, const std::string& usage,
                         char cmdLineChar, float* target)
    : Option(name, defaultText, usage, cmdLineChar), target_(target) {
  setValue(getDefault());
}

FloatOption::~FloatOption() = default;

void FloatOption::setValue(const std::string& text) {
  value_ = toFloat(text);
  if (target_) *target_ = value_;
}

float FloatOption::getFloat() const { return target_ ? *target_ : value_; }
std::string FloatOption::getTypeName() const { return "FLOAT"; }
std::string FloatOption::toString() const { return formatG(getFloat()); }

// ---------------------------------------------------------------- DoubleOption

DoubleOption::DoubleOption(const char* name, const char* defaultText, const char* usage, char cmdLineChar,
                           double* target)
    : Option(name, defaultText, usage, cmdLineChar), target_(target) {
  // The only DoubleOption constructor takes C strings and passes them to Option's C-string
  // constructor, so null texts become empty there.
  setValue(getDefault());
}

DoubleOption::~DoubleOption() = default;

void DoubleOption::setValue(const std::string& text) {
  value_ = toDouble(text);
  if (target_) *target_ = value_;
}

double DoubleOption::getDouble() const { return value_; }
std::string DoubleOption::getTypeName() const { return "DOUBLE"; }
std::string DoubleOption::toString() const { return formatG(getDouble()); }

// ---------------------------------------------------------------- BoolOption

BoolOption::BoolOption(const char* name, const char* defaultText, const char* usage, char cmdLineChar,
                       bool* target)
    : BoolOption(textOrEmpty(name), textOrEmpty(defaultText), textOrEmpty(usage), cmdLineChar, target) {}

BoolOption::BoolOption(const std::string& name, const std::string& defaultText, const std::string& usage,
                       char cmdLineChar, bool* target)
    : Option(name, defaultText, usage, cmdLineChar), target_(target) {
  setValue(getDefault());
}

BoolOption::~BoolOption() = default;

void BoolOption::setValue(const std::string& text) {
  static const char* const falseWords[] = {"FALSE", "false", "NO", "no", "F", "f", "N", "n", "0"};
  if (text == "toggle") {
    // The inversion starts from value_, not from the bound variable. With default "false", a
    // "toggle" gives true even if the program has set its variable to true meanwhile. A default
    // text of "toggle" yields true, since value_ starts false.
    value_ = !value_;
  } else {
    // The comparison is exact, so "False", "off" and "" all give true.
    value_ = std::none_of(std::begin(falseWords), std::end(falseWords),
                          [&text](const char* word) { return text == word; });
  }
  if (target_) *target_ = value_;
}

bool BoolOption::getBool() const { return target_ ? *target_ : value_; }
std::string BoolOption::getTypeName() const { return "FLAG"; }
bool BoolOption::needsValue() const { return false; }
std::string BoolOption::toString() const { return getBool() ? "TRUE" : "FALSE"; }

// ---------------------------------------------------------------- StringOption

StringOption::StringOption(const char* name, const char* defaultText, const char* usage, char cmdLineChar,
                           std::string* target)
    : StringOption(textOrEmpty(name), textOrEmpty(defaultText), textOrEmpty(usage), cmdLineChar, target) {}

StringOption::StringOption(const std::string& name, const std::string& defaultText, const std::string& usage,
                           char cmdLineChar, std::string* target)
    : Option(name, defaultText, usage, cmdLineChar), target_(target) {
  setValue(getDefault());
}

StringOption::~StringOption() = default;

void StringOption::setValue(const std::string& text) {
  value_ = text;
  if (target_) *target_ = value_;
}

std::string StringOption::getString() const { return target_ ? *target_ : value_; }
std::string StringOption::getTypeName() const { return "STRING"; }
std::string StringOption::toString() const { return getString(); }

// ---------------------------------------------------------------- NumberArrayOption

namespace {

// What tells the number-array kinds apart: the kind's name in messages, its type name in listings,
// and how an element is read from its piece and written back.
template <typename T>
struct ArrayKind;

template <>
struct ArrayKind<int> {
  static constexpr const char* name = "IntArrayOption";
  static constexpr const char* typeName = "INTARRAY";
  static int read(const std::string& text) { return toInt(text); }
  static std::string write(int value) { return formatInt(value); }
};

template <>
struct ArrayKind<float> {
  static constexpr const char* name = "FloatArrayOption";
  static constexpr const char* typeName = "FLOATARRAY";
  static float read(const std::string& text) { return toFloat(text); }
  static std::string write(float value) { return formatG(value); }
};

template <>
struct ArrayKind<double> {
  static constexpr const char* name = "DoubleArrayOption";
  static constexpr const char* typeName = "DOUBLEARRAY";
  static double read(const std::string& text) { return toDouble(text); }
  static std::string write(double value) { return formatG(value); }
};

}  // namespace

template <typename T>
NumberArrayOption<T>::NumberArrayOption(const char* name, const char* defaultText, const char* usage,
                                        const char& cmdLineChar, const int& n, T* target)
    : NumberArrayOption(textOrEmpty(name), textOrEmpty(defaultText), textOrEmpty(usage), cmdLineChar, n,
                        target) {}

template <typename T>
NumberArrayOption<T>::NumberArrayOption(const std::string& name, const std::string& defaultText,
                                        const std::string& usage, const char& cmdLineChar, const int& n,
                                        T* target)
    : Option(name, defaultText, usage, cmdLineChar),
      n_(n),
      target_(target),
      values_(std::make_unique<T[]>(allocationCount(n))) {
  // make_unique value-initialises the own array, so elements the default text does not reach are
  // 0. A bound array's unreached elements keep the program's values.
  setValue(getDefault());
}

template <typename T>
NumberArrayOption<T>::NumberArrayOption(const NumberArrayOption& other)
    : Option(other),
      n_(other.n_),
      target_(other.target_),
      values_(std::make_unique<T[]>(allocationCount(n_))) {
  // Both copies write the same bound array when there is one, but each keeps its own values_, so a
  // later setValue on one does not change the other's own elements.
  std::copy_n(other.values_.get(), allocationCount(n_), values_.get());
}

template <typename T>
NumberArrayOption<T>::~NumberArrayOption() = default;

template <typename T>
void NumberArrayOption<T>::setValue(const std::string& text) {
  // The name is passed only for the message of the exception on too many pieces.
  setArrayPieces(text, n_, values_.get(), target_, ArrayKind<T>::read, ArrayKind<T>::name, getName());
}

template <typename T>
std::string NumberArrayOption<T>::getTypeName() const {
  return ArrayKind<T>::typeName;
}

template <typename T>
std::string NumberArrayOption<T>::toString() const {
  // elements() prefers the bound array, so the text shows the program's current numbers, n of
  // them.
  return joinElements(elements(), n_, ArrayKind<T>::write);
}

// The member definitions live only in this file; these explicit instantiations, matched by the
// extern declarations in the header, are the only element types that link.
template class NumberArrayOption<int>;
template class NumberArrayOption<float>;
template class NumberArrayOption<double>;

// ---------------------------------------------------------------- RegionArrayOption

RegionArrayOption::RegionArrayOption(const char* name, const char* defaultText, const char* usage,
                                     const char& cmdLineChar, const int& n, Region* target)
    : RegionArrayOption(textOrEmpty(name), textOrEmpty(defaultText), textOrEmpty(usage), cmdLineChar, n,
                        target) {}

RegionArrayOption::RegionArrayOption(const std::string& name, const std::string& defaultText,
                                     const std::string& usage, const char& cmdLineChar, const int& n,
                                     Region* target)
    : Option(name, defaultText, usage, cmdLineChar), n_(n), target_(target), region_(allocationCount(n)) {
  // Dimensions are numbered from 1 in the Region calls, as the loop in setValue shows.
  setValue(getDefault());
}

RegionArrayOption::~RegionArrayOption() = default;

// Per dimension: the integer before the next ":" is one end, the integer
// before the next "," the other; a piece without its separator takes the
// whole rest, and a missing "," ends the text.
void RegionArrayOption::setValue(const std::string& text) {
  size_t pos = 0;
  for (int d = 1;; ++d) {
    if (d > n_) throw UException(tooManyElements("RegionArrayOption", getName()));
    const size_t colon = text.find(':', pos);
    // The colon is searched without stopping at a comma. The text "7" gives first 7, moves pos to
    // the end, and reads second from the empty rest as 0, so dimension 1 becomes 0..7.
    const int first = toInt(text.substr(pos, colon == std::string::npos ? colon : colon - pos));
    pos = colon == std::string::npos ? text.size() : colon + 1;
    const size_t comma = text.find(',', pos);
    const int second = toInt(text.substr(pos, comma == std::string::npos ? comma : comma - pos));
    // Ordering the ends lets "9:2" and "2:9" store the same range 2..9.
    const int start = std::min(first, second);
    const int end = std::max(first, second);
    region_.setRange(static_cast<unsigned long>(d), start, end);
    if (target_) target_->setRange(static_cast<unsigned long>(d), start, end);
    if (comma == std::string::npos) return;
    pos = comma + 1;
  }
}

std::string RegionArrayOption::getTypeName() const { return "REGIONARRAY"; }

// Both toString and getRegionArray go through this choice, so they agree on which region they
// describe.
const Region& RegionArrayOption::current__() const { return target_ ? *target_ : region_; }

std::string RegionArrayOption::toString() const {
  const Region& region = current__();
  std::string text;
  for (int d = 1; d <= n_; ++d) {
    if (d > 1) text += ',';
    text += formatInt(region.getStart(static_cast<unsigned long>(d))) + ":" +
            formatInt(region.getEnd(static_cast<unsigned long>(d)));
  }
  return text;
}

// Returned by value, so changing the result changes neither the option nor the bound region.
Region RegionArrayOption::getRegionArray() const { return current__(); }

std::string RegionArrayOption::toRegionString() const {
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) on "[" + a temporary string.
  std::string text = "[";
  text += toString();
  text += ']';
  return text;
}

}  // namespace util
