// The option table of the sky program and the four things done with it.
#include "tarvole/option_table.h"

#include <utility>

#include "numerics/convert.h"
#include "util/whole_number_option.h"

namespace {

// Visits a row's field with the matching overload.
template <class... F>
struct Overloads : F... {
  using F::operator()...;
};
// This deduction guide lets Overloads{lambda, …} take the lambdas' types as its bases. Each
// std::visit below then calls the lambda whose parameter matches the member-pointer alternative
// held in row.field.
template <class... F>
Overloads(F...) -> Overloads<F...>;

// The value an integer option takes from the text.
int typed_value(const std::string& text) {
  // A throwaway IntOption with no target parses the text into the integer it gives. This lets a
  // stored text be compared with a field's current value.
  util::IntOption reader("", "0", "", 0, nullptr);
  reader.setValue(text);
  return reader.getInt();
}

// An integer option, refusing a text that is not wholly an integer, that also keeps the text it
// was given in the record's int_texts.
class TypedIntOption : public util::WholeNumberOption<util::IntOption> {
 public:
  // The default text is recorded at construction, so an option never set still has its text in
  // int_texts. Both "radius" rows write the same key, and the later row (binradius) overwrites the
  // earlier one's text.
  TypedIntOption(const SkyOption& row, const char* text, Pliste& rec, int Pliste::*field)
      : util::WholeNumberOption<util::IntOption>(row.name, text, row.usage, row.letter, &(rec.*field)),
        texts_(rec.int_texts) {
    texts_[getName()] = text;
  }
  // The text is recorded only after the base class has taken the value. If the base refuses the
  // text by throwing, the record keeps its previous text.
  void setValue(const std::string& text) override {
    util::WholeNumberOption<util::IntOption>::setValue(text);
    texts_[getName()] = text;
  }

 private:
  // This refers to the map inside the record passed in, so that record must outlive the option.
  std::map<std::string, std::string>& texts_;
};

}  // namespace

// Row order is a contract. builtin_option_defaults and option_defaults_from produce one text per
// row in this order, and register_sky_options reads the defaults by that position k.
const std::vector<SkyOption>& sky_option_table() {
  static const std::vector<SkyOption> rows = {
      {"diffima", "false", "diffima", 'd', &Pliste::diffima},
      {"fielddiffima", "false", "fielddiffima", 0, &Pliste::fielddiffima},
      {"fielddiffimaY", "false", "fielddiffimaY", 0, &Pliste::fielddiffimaY},
      {"skynew", "false", "skynew", 's', &Pliste::skynew},
      {"binspline", "false", "binning, median smoothing, bicubic spline", 'm', &Pliste::binspline},
      {"binsplinedez", "false", "binspline_dez", 'h', &Pliste::binsplinedez},
      {"verynew", "false", "verynew", 'w', &Pliste::verynew},
      {"fitnew", "false", "fitnew", 'n', &Pliste::fitnew},
      {"const_abs", "false", "constant absorption", 'b', &Pliste::const_abs},
      {"const", "false", "constant sky", 'c', &Pliste::const_sky},
      {"ordabs", "-1", "order in diffima", 0, &Pliste::ordabs},
      {"ordsky", "-1", "order in diffima", 0, &Pliste::ordsky},
      {"error", "false", "with error pic", 'e', &Pliste::error},
      {"ref", "false", "reference", 0, &Pliste::ref},
      {"rOund", "false", "rOund area", 'o', &Pliste::rOund},
      {"intervall", "20", "intervall", 'i', &Pliste::intervall},
      {"radius", "100", "radius", 'a', &Pliste::radius},
      {"verbose", "0", "verbose level", 'v', &Pliste::verbose},
      {"inputtab", "", "input table", 't', &Pliste::inputtab},
      {"prefix", "b", "prefix prefix", 'p', &Pliste::prefix},
      {"region", "270:1870,280:1880", "region x1:x2,y1:y2", 'r', &Pliste::region},
      {"galcenter", "1070, 1077", "galaxy center", 'g', &Pliste::galcenter},
      {"fitvariable", "sky", "fit variable ...", 'f', &Pliste::fitvariable},
      {"varmask", "", "varmask", 0, &Pliste::varmask},
      // A second "radius": it takes the long name over, so --radius and configuration files set
      // binradius and only -a reaches radius.
      {"radius", "30", "binning radius for sky determination", 0, &Pliste::binradius},
      {"read_config_file", "", "input config filename", 0, &Pliste::read_config_file, false},
      {"write_config_file", "", "output config filename", 0, &Pliste::write_config_file, false},
  };
  return rows;
}

// These are the texts in the table's third column, one per row in table order.
std::vector<std::string> builtin_option_defaults() {
  std::vector<std::string> texts;
  for (const SkyOption& row : sky_option_table()) texts.emplace_back(row.builtin_default);
  return texts;
}

// Rows marked not carried (the two config-file names) get an empty text. This keeps a
// configuration file's own read/write names from becoming defaults of the command line, while the
// vector stays aligned with the table.
std::vector<std::string> option_defaults_from(const Pliste& r) {
  std::vector<std::string> texts;
  for (const SkyOption& row : sky_option_table()) {
    if (!row.carried) {
      texts.emplace_back();
      continue;
    }
    texts.push_back(std::visit(
        Overloads{[&](bool Pliste::*f) { return bool2str(r.*f); },
                  [&](int Pliste::*f) {
                    // The text as typed, when it is this row's (two rows share the name "radius").
                    const auto typed = r.int_texts.find(row.name);
                    // The typed text is returned as given only when it still yields the field's
                    // value. Otherwise the number is printed. Since both "radius" rows share one
                    // key, the row whose value the text does not give falls back to int2str.
                    return typed != r.int_texts.end() && typed_value(typed->second) == r.*f ? typed->second
                                                                                            : int2str(r.*f);
                  },
                  [&](std::string Pliste::*f) { return r.*f; },
                  [&](util::Region Pliste::*f) {
                    // The region is written in the same "x1:x2,y1:y2" form as its default, for
                    // example "270:1870,280:1880", so it can be read back as a default.
                    const util::Region& g = r.*f;
                    return int2str(g.getStart(1)) + ":" + int2str(g.getEnd(1)) + "," +
                           int2str(g.getStart(2)) + ":" + int2str(g.getEnd(2));
                  },
                  [&](int(Pliste::*f)[2]) { return int2str((r.*f)[0]) + ", " + int2str((r.*f)[1]); }},
        row.field));
  }
  return texts;
}

// d must hold one text per table row, in table order, because d[k] is taken by row position. The
// parser only receives a raw pointer to each option, so `owned` keeps them alive and must outlive
// the parser's use of them.
void register_sky_options(util::OptionParser& parser, Pliste& rec, const std::vector<std::string>& d,
                          std::vector<std::unique_ptr<util::Option>>& owned) {
  const std::vector<SkyOption>& rows = sky_option_table();
  // This is the element count for the two array kinds: a region's two axes and galcenter's two
  // coordinates.
  const int two = 2;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const SkyOption& row = rows[k];
    const char* text = d[k].c_str();
    std::unique_ptr<util::Option> option = std::visit(
        Overloads{
            [&](bool Pliste::*f) -> std::unique_ptr<util::Option> {
              return std::make_unique<util::BoolOption>(row.name, text, row.usage, row.letter, &(rec.*f));
            },
            [&](int Pliste::*f) -> std::unique_ptr<util::Option> {
              return std::make_unique<TypedIntOption>(row, text, rec, f);
            },
            [&](std::string Pliste::*f) -> std::unique_ptr<util::Option> {
              return std::make_unique<util::StringOption>(row.name, text, row.usage, row.letter, &(rec.*f));
            },
            [&](util::Region Pliste::*f) -> std::unique_ptr<util::Option> {
              return std::make_unique<util::WholeNumberOption<util::RegionArrayOption>>(
                  row.name, text, row.usage, row.letter, two, &(rec.*f));
            },
            [&](int(Pliste::*f)[2]) -> std::unique_ptr<util::Option> {
              return std::make_unique<util::WholeNumberOption<util::IntArrayOption>>(
                  row.name, text, row.usage, row.letter, two, rec.*f);
            }},
        row.field);
    // The parser gets the raw pointer first, then ownership moves into `owned`.
    parser.addOption(option.get());
    owned.push_back(std::move(option));
  }
}

// Only int_texts and the fields named by table rows are copied, and the non-carried config-file
// names are among them. Other members of the record are left as they are in `to`.
void copy_options(const Pliste& from, Pliste& to) {
  to.int_texts = from.int_texts;
  for (const SkyOption& row : sky_option_table())
    std::visit(Overloads{[&](bool Pliste::*f) { to.*f = from.*f; }, [&](int Pliste::*f) { to.*f = from.*f; },
                         [&](std::string Pliste::*f) { to.*f = from.*f; },
                         // util::Region has no assignment: its bounds are copied one by one.
                         [&](util::Region Pliste::*f) {
                           (to.*f).setRange(1, (from.*f).getStart(1), (from.*f).getEnd(1));
                           (to.*f).setRange(2, (from.*f).getStart(2), (from.*f).getEnd(2));
                         },
                         [&](int(Pliste::*f)[2]) {
                           (to.*f)[0] = (from.*f)[0];
                           (to.*f)[1] = (from.*f)[1];
                         }},
               row.field);
}
