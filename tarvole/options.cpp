// The two option passes of the sky program: configuration file, then command line.
#include "tarvole/options.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "numerics/convert.h"
#include "orv/fits/fits_header.h"
#include "tarvole/method_choice.h"
#include "tarvole/option_table.h"
#include "tarvole/order_limit.h"
#include "util/command_line_reader.h"
#include "util/config_file_reader.h"
#include "util/uexception.h"

namespace {

// The largest pixel distance an option may give: far beyond any image, and small enough that
// sums of such distances and pixel numbers stay well inside int.
constexpr int farthest_pixel = 1000000;

// The side of the field the defaults were chosen for: a centre may lie that far outside any
// image, and a radius may be that large, so that the default centre (1070, 1077) and radius
// (30) stay valid for smaller images.
constexpr int default_field_side = 2048;

// Values the run cannot work with: a step or radius below 1 never ends the grid or breaks the
// cell formulas; positions and radii beyond farthest_pixel overflow the pixel arithmetic or
// make every box span the whole image. Only the options the chosen method reads are checked.
std::string invalid_value(const Pliste& r) {
  const MethodRow& method = choose_method(r);
  const auto out_of_range = [](const char* name, int value, int low) -> std::string {
    if (value < low)
      return std::string(name) + " must be at least " + int2str(low) + ", not " + int2str(value);
    if (value > farthest_pixel)
      return std::string(name) + " must be at most " + int2str(farthest_pixel) + ", not " + int2str(value);
    return "";
  };
  for (const std::string& problem :
       {method.readsSamplingGrid ? out_of_range("intervall", r.intervall, 1) : "",
        method.readsBinRadius ? out_of_range("radius", r.binradius, 1) : "",
        method.readsSamplingGrid ? out_of_range("-a (box radius)", r.radius, 1) : "",
        out_of_range("galcenter", r.galcenter[0], -farthest_pixel),
        out_of_range("galcenter", r.galcenter[1], -farthest_pixel)})
    if (!problem.empty()) return problem;
  return "";
}

}  // namespace

std::string value_beyond_image(const Pliste& P, const std::string& reference, int nx, int ny) {
  const std::string order = order_beyond_fit(P, reference, nx, ny);
  if (!order.empty()) return order;
  const std::string of = ", " + reference + " being " + int2str(nx) + " x " + int2str(ny) + " pixels, not ";
  const int reach = std::max({nx, ny, default_field_side});
  if (choose_method(P).readsBinRadius && P.binradius > reach)
    return "radius must be at most " + int2str(reach) + ", the larger of " + int2str(default_field_side) +
           " and the larger side of the reference" + of + int2str(P.binradius);
  const int extent[2] = {nx, ny};
  for (int axis = 0; axis < 2; ++axis) {
    const int low = 1 - reach, high = extent[axis] + reach, value = P.galcenter[axis];
    if (value < low || value > high)
      return "galcenter must be at " + std::string(value < low ? "least " : "most ") +
             int2str(value < low ? low : high) + ", " + int2str(reach) + " pixels " +
             (value < low ? "before the first" : "beyond the last") + " pixel of the reference" + of +
             int2str(value);
  }
  return "";
}

std::string value_beyond_reference(const Pliste& P, const std::string& reference) {
  const orv::FitsHeader header(reference, true, false);
  // The run refuses a reference of another number of axes when it reads it; until then its orders
  // are held to those of every fit, as the planned files are listed with them.
  if (header.getNaxis() != 2) return order_above_any_fit(P);
  return value_beyond_image(P, reference, header.getNaxis(1), header.getNaxis(2));
}

void report_caught_exception(const std::string& what) {
  std::cerr << "Caught exception : " << what << std::endl;
}

namespace {

// Echoes the command line; the file that "--read_config_file" names, if it does.
std::optional<std::string> echo_command_line(int argc, char** argv) {
  std::cout << std::endl;
  std::optional<std::string> config_name;
  for (int k = 0; k < argc; ++k) {
    std::cout << argv[k] << " ";
    if (std::string(argv[k]) == "--read_config_file" && k + 1 < argc) config_name = argv[k + 1];
  }
  std::cout << std::endl << std::endl;
  return config_name;
}

// The configuration-file pass: the values of the file become the defaults of the command line.
// False, after the message, when the file cannot be parsed.
bool read_config_defaults(const std::string& config_name, std::vector<std::string>& defaults) {
  std::cout << "reading config file: " << config_name << std::endl << std::endl;
  try {
    Pliste first;
    std::vector<std::unique_ptr<util::Option>> first_options;
    util::ConfigFileReader reader(config_name);
    const bool opened = reader.isOpen();
    if (!opened)
      std::cerr << "warning: cannot read config file " << config_name << " (" << reader.failure()
                << "), the built-in defaults stand" << std::endl;
    util::OptionParser parser(&reader);
    register_sky_options(parser, first, defaults, first_options);
    parser.parseOptions();
    // A file that fails while it is read would leave the options of its rest unread.
    if (opened && !reader.failure().empty())
      throw util::UException("cannot read config file " + config_name + ": " + reader.failure());
    defaults = option_defaults_from(first);
  } catch (const std::exception& ex) {
    report_caught_exception(ex.what());
    return false;
  }
  return true;
}

// The command-line pass over the defaults: its values, and the parser that prints the usage and
// writes the configuration file.
struct CommandLinePass {
  CommandLinePass(int argc, char** argv, const std::vector<std::string>& defaults)
      : reader(argc, argv), parser(&reader) {
    register_sky_options(parser, values, defaults, options);
  }
  CommandLinePass(const CommandLinePass&) = delete;
  CommandLinePass& operator=(const CommandLinePass&) = delete;

  // A refusal with its message, then the usage on standard output; status 1.
  int refuse(const std::string& message) const {
    report_caught_exception(message);
    parser.printUsage(std::cout);
    std::cout << std::endl;
    return 1;
  }

  Pliste values;
  std::vector<std::unique_ptr<util::Option>> options;
  util::CommandLineReader reader;
  util::OptionParser parser;
};

// Parses the command line, with the file arguments after the options into `arguments`, and prints
// the option values; the exit status when an option is refused.
std::optional<int> parse_command_line(CommandLinePass& pass, const PlannedFilesCheck& check,
                                      std::list<std::string>& arguments) {
  try {
    pass.parser.parseOptions();
  } catch (const util::UException& ex) {
    return pass.refuse(ex.what());
  }
  arguments = pass.reader.fileArguments();
  std::cout << pass.parser << std::endl;
  // An order no fit can hold is named as every other order the run refuses: the message alone.
  // With a reference to examine them against, its own limits name the highest order of its fit
  // (check_arguments); without one, orders above those of every fit are refused here.
  const bool examined = check && !arguments.empty();
  if (const std::string order = examined ? "" : order_above_any_fit(pass.values); !order.empty()) {
    std::cerr << order << std::endl;
    return 1;
  }
  if (const std::string invalid = invalid_value(pass.values); !invalid.empty()) return pass.refuse(invalid);
  return std::nullopt;
}

// The values against the reference, then the planned files; the exit status when either is refused.
std::optional<int> check_arguments(const Pliste& P, const std::list<std::string>& arguments,
                                   const PlannedFilesCheck& check) {
  if (!check || arguments.empty()) return std::nullopt;
  std::string problem = value_beyond_reference(P, arguments.front());
  if (problem.empty()) problem = check(P, arguments);
  if (problem.empty()) return std::nullopt;
  std::cerr << problem << std::endl;
  return 1;
}

}  // namespace

int read_run_options(int argc, char** argv, Pliste& P, std::list<std::string>& files,
                     const PlannedFilesCheck& check) {
  const std::optional<std::string> config_name = echo_command_line(argc, argv);
  std::vector<std::string> defaults = builtin_option_defaults();
  if (config_name && !read_config_defaults(*config_name, defaults)) return 1;

  CommandLinePass pass(argc, argv, defaults);
  std::list<std::string> arguments;
  if (const auto status = parse_command_line(pass, check, arguments)) return *status;
  copy_options(pass.values, P);
  if (const auto status = check_arguments(P, arguments, check)) return *status;
  if (!pass.values.write_config_file.empty()) {
    std::cout << "writing config file: " << pass.values.write_config_file << std::endl << std::endl;
    pass.parser.writeConfig(pass.values.write_config_file, true, true);
  }
  if (argc <= 1) {
    pass.parser.printUsage(std::cerr);
    return 255;
  }
  files = arguments;
  return -1;
}
