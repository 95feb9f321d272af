// The knot grid files of the binned spline surfaces.
#include "tarvole/skygrid.h"

#include <iomanip>
#include <sstream>
#include <string>

#include "orv/fits/fits_image.h"
#include "util/replacing_file.h"

namespace {

// One knot value of the table, as a fresh stream prints it.
void print_knot(std::ostringstream& table, double value) { table << std::setw(15) << value << " "; }

template <int N>
void write_files(const orv::MArray<double, N>& z, const std::string& table) {
  orv::writeFitsImage("skygrid.fits", z);
  util::writeReplacingTextFile("skygrid.tab", table);
}

}  // namespace

void write_skygrid(const orv::MArray<double, 2>& z) {
  std::ostringstream table;
  for (int q = z.first(2); q <= z.last(2); ++q) {
    for (int p = z.first(1); p <= z.last(1); ++p) print_knot(table, z(p, q));
    table << "\n";
  }
  write_files(z, table.str());
}

void write_skygrid(const orv::MArray<double, 1>& z) {
  std::ostringstream table;
  for (int q = z.first(1); q <= z.last(1); ++q) {
    print_knot(table, z(q));
    table << "\n";
  }
  write_files(z, table.str());
}
