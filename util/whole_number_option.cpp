/*
 * Checks, before an option reads its text, that the text is wholly integers. requireWholeNumbers
 * splits the text into pieces according to the option's kind, and intTextProblem judges each
 * piece. The first piece that fails throws an OptionValueException naming the option and the text.
 */
#include "util/whole_number_option.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace util {

namespace {

// The text without its leading and trailing blanks and tabs.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The option as a person names it: "-v / --verbose", or "--ordsky" when it has no letter.
std::string optionName(const Option& option) {
  const std::string name = "--" + option.getName();
  return option.getCmdLineChar() != '\0' ? std::string("-") + option.getCmdLineChar() + " / " + name : name;
}

// The pieces of text between the separators; an empty text is one empty piece.
std::vector<std::string> piecesOf(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

}  // namespace

std::string intTextProblem(const std::string& text) {
  const std::string number = trimmed(text);
  // An all-blank text trims to "", whose [0] is the terminating '\0': digits stays 0 and the size
  // test refuses it, as it refuses a lone "+".
  const std::size_t digits = (number[0] == '+' || number[0] == '-') ? 1 : 0;
  if (number.size() == digits || number.find_first_not_of("0123456789", digits) != std::string::npos)
    return "is not an integer";
  errno = 0;
  const long value = std::strtol(number.c_str(), nullptr, 10);
  // A value can fit a long and still not an int: where long has 64 bits, "3000000000" passes
  // strtol but exceeds INT_MAX. ERANGE catches values beyond long.
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
    return "lies beyond the integers it takes, " + std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX);
  return "";
}

void requireWholeNumbers(const Option& option, const std::string& text) {
  std::vector<std::string> numbers;
  if (dynamic_cast<const RegionArrayOption*>(&option) != nullptr) {
    for (const std::string& range : piecesOf(text, ',')) {
      const std::vector<std::string> ends = piecesOf(range, ':');
      // "1:2:3" gives three ends and "5" gives one, so both are refused; an empty piece, as in
      // "1:2,,3:4", gives one end.
      if (ends.size() != 2)
        throw OptionValueException("option " + optionName(option) + ": '" + range + "' in '" + text +
                                   "' is not a range first:last of integers");
      numbers.insert(numbers.end(), ends.begin(), ends.end());
    }
  } else if (dynamic_cast<const IntArrayOption*>(&option) != nullptr) {
    numbers = piecesOf(text, ',');
  } else {
    numbers.push_back(text);
  }
  for (const std::string& number : numbers) {
    const std::string problem = intTextProblem(number);
    if (problem.empty()) continue;
    // For "1,x" this gives "'x' in '1,x' is not an integer"; a single-piece text is quoted only
    // once.
    const std::string what = number == text ? "'" + text + "'" : "'" + number + "' in '" + text + "'";
    throw OptionValueException("option " + optionName(option) + ": " + what + " " + problem);
  }
}

}  // namespace util
