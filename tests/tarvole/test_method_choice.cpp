// Tests the choice of the fitting method from the option flags: the first row whose test holds.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tarvole/dia_reference_step.h"
#include "tarvole/fit_abs_binspline.h"
#include "tarvole/fit_dia.h"
#include "tarvole/fit_fielddia.h"
#include "tarvole/method_choice.h"
#include "tarvole/row_sky.h"
#include "tarvole/sky_new.h"
#include "tarvole/very_new.h"

namespace {

TEST(MethodChoice, FirstRowWhoseTestHolds) {
  struct Case {
    const char* flags;  // letters: d diffima, f fielddiffima, y fielddiffimaY, s skynew, m binspline,
                        // h binsplinedez, w verynew, n fitnew, b const_abs, c const, e error, o rOund
    int row;
    const char* announcement;  // null: nothing printed
  };
  const Case cases[] = {
      {"", 7, "\nbintarvole with free absorption:"},
      {"eo", 7, "\nbintarvole with free absorption:"},
      {"df", 1, " tarvole with difference imaging of stars"},
      {"dfysmhwnbc", 1, " tarvole with difference imaging of stars"},
      {"fy", 2, " tarvole with difference imaging in field"},
      {"y", 3, " tarvole with difference imaging in field and spline in Y"},
      {"ysm", 3, " tarvole with difference imaging in field and spline in Y"},
      {"sm", 4, nullptr},
      {"cm", 5, nullptr},
      {"h", 5, nullptr},
      {"hw", 5, nullptr},
      {"w", 6, nullptr},
      {"n", 6, nullptr},
      {"b", 6, nullptr},
      {"c", 6, nullptr},
  };
  for (const Case& c : cases) {
    Pliste P;
    const std::string f = c.flags;
    const auto has = [&](char letter) { return f.find(letter) != std::string::npos; };
    P.diffima = has('d');
    P.fielddiffima = has('f');
    P.fielddiffimaY = has('y');
    P.skynew = has('s');
    P.binspline = has('m');
    P.binsplinedez = has('h');
    P.verynew = has('w');
    P.fitnew = has('n');
    P.const_abs = has('b');
    P.const_sky = has('c');
    P.error = has('e');
    P.rOund = has('o');
    const MethodRow& row = choose_method(P);
    EXPECT_EQ(row.number, c.row) << c.flags;
    EXPECT_EQ(row.announcement == nullptr ? "<none>" : std::string(row.announcement),
              c.announcement == nullptr ? "<none>" : std::string(c.announcement))
        << c.flags;
    EXPECT_EQ(&method_table()[static_cast<std::size_t>(row.number - 1)], &row);
  }
  EXPECT_STREQ(method_table()[6].name, "fit_abs_sky");
  EXPECT_NE(method_table()[6].call, nullptr);
}

// Every field of every row, written out by hand: a value put under the wrong name shows here.
// What a run reads from the row follows it: the star table, the step a product's cards name.
TEST(MethodChoice, RowsHoldTheirFields) {
  using Step = ReferenceStep (*)(const Pliste&);
  using Outputs = void (*)(const Pliste&, std::vector<std::string>&);
  struct Case {
    const char* name;
    Outputs outputs;
    bool readsSamplingGrid, readsBinRadius;
    OrderUse orders;
    bool differenceImaging;
    Step step;
    bool reads_products, reads_star_table;
  };
  const Case cases[] = {
      {"fit_dia", fit_dia_outputs, false, false, OrderUse::starSurfaces, true, stars_reference_step, true,
       true},
      {"fit_fielddia", fit_fielddia_outputs, false, true, OrderUse::fieldBackground, true,
       field_reference_step, true, false},
      {"fit_fielddiaY", fit_fielddiaY_outputs, false, true, OrderUse::none, true, field_reference_step, false,
       false},
      {"sky_new", sky_new_outputs, true, false, OrderUse::none, false, nullptr, false, false},
      {"fit_abs_binspline", fit_abs_binspline_outputs, true, false, OrderUse::none, false, nullptr, false,
       false},
      {"very_new", very_new_outputs, true, true, OrderUse::none, false, nullptr, false, false},
      {"fit_abs_sky", nullptr, true, false, OrderUse::none, false, nullptr, false, false},
  };
  const std::vector<MethodRow>& rows = method_table();
  ASSERT_EQ(rows.size(), std::size(cases));
  const Pliste P;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const MethodRow& row = rows[k];
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(row.number, static_cast<int>(k) + 1);
    EXPECT_STREQ(row.name, c.name);
    EXPECT_EQ(row.outputs, c.outputs);
    EXPECT_EQ(row.readsSamplingGrid, c.readsSamplingGrid);
    EXPECT_EQ(row.readsBinRadius, c.readsBinRadius);
    EXPECT_EQ(row.orders, c.orders);
    EXPECT_EQ(row.differenceImaging, c.differenceImaging);
    EXPECT_EQ(row.reference_step, c.step);
    EXPECT_EQ(row.reads_products, c.reads_products);
    EXPECT_EQ(reads_star_table(row, P), c.reads_star_table);
  }
  // The steps a product's cards name, found through the rows; a name of no step, quoted.
  EXPECT_EQ(reference_step_purpose("stars", P), "difference imaging of stars (-d)");
  EXPECT_EQ(reference_step_purpose("field", P), "difference imaging in the field (--fielddiffima)");
  EXPECT_EQ(reference_step_purpose("sky", P), "'sky'");
}

}  // namespace
