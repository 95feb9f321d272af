// The choice table of the sky program's fitting methods, from which main chooses one per image.
#ifndef TARVOLE_METHOD_CHOICE_H
#define TARVOLE_METHOD_CHOICE_H

#include <optional>
#include <string>
#include <vector>

#include "tarvole/method_contract.h"

struct ReferenceStep;

// What a method fits with the polynomial orders: nothing; the absorption (--ordabs) and sky
// (--ordsky) surfaces through the stars of the star table; or the background of the kernel fit
// over the field (--ordsky).
enum class OrderUse { none, starSurfaces, fieldBackground };

// One row of the choice table: the first row whose test holds wins.
struct MethodRow {
  int number;                        // 1..7, the row's place in the table
  const char* name;                  // the function it calls, for messages
  bool (*chosen)(const Pliste& P);   // the row's test on the option flags
  const char* announcement;          // printed with a line end before the call; null for none
  void (*call)(FitArguments& args);  // the method
  // Adds the names of the diagnostic files the method writes for the current P.outname.
  void (*outputs)(const Pliste& P, std::vector<std::string>& names);
  // The options the method reads beyond those every method reads: the sampling grid's step and
  // box radius ("intervall", "-a"), and the binning radius of the spline surfaces ("--radius").
  // Only the options a method reads are checked for their range.
  bool readsSamplingGrid;
  bool readsBinRadius;
  // The orders the method reads, checked against what its fit can hold (tarvole/order_limit.h).
  OrderUse orders;
  // Whether the method is one of difference imaging: --ref asks for its reference step (which
  // it may lack), and makes a run without images work of its own.
  bool differenceImaging;
  // The difference-imaging reference step that --ref runs for the method; null for none.
  ReferenceStep (*reference_step)(const Pliste& P);
  // Whether the method's fits read the products of that step (the row-wise sky of
  // --fielddiffimaY makes them for a later run but reads none).
  bool reads_products;
};

// The seven rows, in order.
const std::vector<MethodRow>& method_table();

// The row that the flags of P choose.
const MethodRow& choose_method(const Pliste& P);

// The reference step that --ref runs for the method's row under P; none for a method without one.
// When a later row's test also holds and its step is another, the step announces that it runs in
// place of that one (-d with --fielddiffima: the field's step is left out).
std::optional<ReferenceStep> reference_step(const MethodRow& method, const Pliste& P);

// Whether the method reads the star table of -t (its reference step says so): a run under P
// reads the table before the first image and ends without one.
bool reads_star_table(const MethodRow& method, const Pliste& P);

// The purpose of the step named step_name in a product's cards ("difference imaging of stars
// (-d)"), or that name quoted when no row of the table has a step of that name.
std::string reference_step_purpose(const std::string& step_name, const Pliste& P);

// The reference step whose products the method's fits read under P; none for a method that
// reads no products.
std::optional<ReferenceStep> products_read(const MethodRow& method, const Pliste& P);

// The orders a run under P reads with the method: the method's own, and, when --ref runs the field
// reference step for a method that reads no orders, the background order of that step (--ordsky).
OrderUse orders_read(const MethodRow& method, const Pliste& P);

// The reference step whose products a run under P makes or reads: the step --ref runs, and
// without --ref the step whose products the fits read.
std::optional<ReferenceStep> run_products(const MethodRow& method, const Pliste& P);

#endif
