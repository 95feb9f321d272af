// Options of whole numbers: the integer options of a program where a person types, which refuse a
// text that is not wholly an integer instead of reading as much of it as the library's options do.
#ifndef UTIL_WHOLE_NUMBER_OPTION_H
#define UTIL_WHOLE_NUMBER_OPTION_H

#include <string>
#include <utility>

#include "util/option.h"
#include "util/uexception.h"

namespace util {

// An option value refused because its text is not wholly a number of the option's type; the
// message names the option and the text.
class OptionValueException : public UException {
 public:
  explicit OptionValueException(const std::string& message) : UException(message) {}
  ~OptionValueException() override = default;
};

// Why `text` is not wholly one int, or "" when it is: blanks, an optional sign, decimal digits and
// blanks, the number inside the int range.
std::string intTextProblem(const std::string& text);

// Throws OptionValueException when `text`, given to `option`, is not wholly what it takes: one int
// (IntOption), ints separated by commas (IntArrayOption), or ranges "a:b" of ints separated by
// commas (RegionArrayOption).
void requireWholeNumbers(const Option& option, const std::string& text);

// The option O (IntOption, IntArrayOption or RegionArrayOption) that checks every text it is given
// with requireWholeNumbers before reading it as O does.
template <class O>
class WholeNumberOption : public O {
 public:
  using O::O;
  void setValue(const std::string& text) override {
    requireWholeNumbers(*this, text);
    O::setValue(text);
  }
};

}  // namespace util

#endif
