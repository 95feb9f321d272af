// Tests dia::firstOriginDifference: for an origin changed in one field, in several, or in none, it
// names the first field that differs in the order of dia::OriginField; a reader that wants no
// particular run takes a product of any.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dia/products.h"

namespace {

using dia::OriginField;

dia::ProductOrigin wantedOrigin() {
  dia::ProductOrigin o;
  o.referenceWidth = 2048;
  o.referenceHeight = 1024;
  o.referenceChecksum = "0123456789abcdef";
  o.errorChecksum = "fedcba9876543210";
  o.step = "field";
  o.backgroundOrder = 1;
  o.kernel = "d=6,4,2,0 sig=1,3,9,0.1 half=17,17 order=0 flux=1";
  o.fitArea = "288:1870,298:1880";
  o.maskChecksum = dia::noneRecorded;
  o.set = "00000000000000aa";
  return o;
}

using Change = std::function<void(dia::ProductOrigin&)>;

TEST(DiaOriginDifference, TheFirstFieldThatDiffersIsNamed) {
  const Change width = [](dia::ProductOrigin& o) { o.referenceWidth = 2047; };
  const Change height = [](dia::ProductOrigin& o) { o.referenceHeight = 0; };
  const Change checksum = [](dia::ProductOrigin& o) { o.referenceChecksum[15] = 'e'; };
  const Change step = [](dia::ProductOrigin& o) { o.step = "stars"; };
  const Change order = [](dia::ProductOrigin& o) { o.backgroundOrder = -1; };
  const Change kernel = [](dia::ProductOrigin& o) { o.kernel += " "; };
  const Change area = [](dia::ProductOrigin& o) { o.fitArea = "288:1870,298:1881"; };
  const Change mask = [](dia::ProductOrigin& o) { o.maskChecksum = "0000000000000001"; };
  const Change error = [](dia::ProductOrigin& o) { o.errorChecksum = dia::noneRecorded; };
  const Change set = [](dia::ProductOrigin& o) { o.set = "00000000000000ab"; };
  struct Case {
    const char* what;
    std::vector<Change> changes;  // made to the recorded origin
    std::optional<OriginField> first;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"width", {width}, OriginField::reference},
      {"height", {height}, OriginField::reference},
      {"checksum", {checksum}, OriginField::reference},
      {"step", {step}, OriginField::step},
      {"order", {order}, OriginField::backgroundOrder},
      {"kernel", {kernel}, OriginField::kernel},
      {"area", {area}, OriginField::fitArea},
      {"mask", {mask}, OriginField::mask},
      {"error", {error}, OriginField::errorImage},
      {"set", {set}, OriginField::set},
      // Several fields: the first in the order of the fields, whatever the order of the changes.
      {"set, error, mask", {set, error, mask}, OriginField::mask},
      {"area, order", {area, order}, OriginField::backgroundOrder},
      {"everything", {set, error, mask, area, kernel, order, step, checksum}, OriginField::reference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dia::ProductOrigin recorded = wantedOrigin();
    for (const Change& change : c.changes) change(recorded);
    EXPECT_EQ(dia::firstOriginDifference(recorded, wantedOrigin()), c.first);
    // The comparison is the same both ways round.
    EXPECT_EQ(dia::firstOriginDifference(wantedOrigin(), recorded), c.first);
  }
}

TEST(DiaOriginDifference, AReaderWithoutARunTakesAnyRun) {
  dia::ProductOrigin recorded = wantedOrigin(), wanted = wantedOrigin();
  recorded.set = "00000000000000ff";
  wanted.set.clear();
  EXPECT_EQ(dia::firstOriginDifference(recorded, wanted), std::nullopt);
  // Every other field is still compared.
  recorded.errorChecksum = "ffffffffffffffff";
  EXPECT_EQ(dia::firstOriginDifference(recorded, wanted), OriginField::errorImage);
  // A product that records no run differs from a reader that wants one.
  EXPECT_EQ(dia::firstOriginDifference(wanted, wantedOrigin()), OriginField::set);
}

}  // namespace
