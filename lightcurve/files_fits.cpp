// Light-curve FITS tables: the curve, the folded curve, the SR spectrum and
// the curve boxed on a search peak, each as one binary table "TABLE_BINARY".

#include <fitsio.h>

#include <CCfits/CCfits>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "lightcurve/pellib.h"
#include "numerics/end_process.h"
#include "numerics/stopwatch.h"
#include "util/replacing_file.h"

namespace {

// A table file that cannot be created or written ends the process: the
// light-curve library's one fatal condition. The message ends in an empty line.
[[noreturn]] void tableWriteFailed(const std::string& file, const char* what, const std::string& reason) {
  endProcess("error: cannot open file " + file + what + ": " + reason + "\n", -1);
}

// The values 1..n of a member array as the column's element type.
template <typename T>
std::vector<T> columnOf(const orv::MArray<double, 1>& a, int n) {
  std::vector<T> v(n);
  for (int k = 1; k <= n; ++k) v[k - 1] = static_cast<T>(!a.isEmpty() && k <= a.last(1) ? a(k) : 0.0);
  return v;
}

// A table file being written, with an empty primary unit: cfitsio writes a scratch file, which
// gives the named file its content only when whole and on disk (util::ReplacingFileByName), so an
// existing file of the name (a device, a directory) is never removed. A file that cannot be made
// or written ends the process with its name and the reason; what was begun is removed first.
class TableFile {
 public:
  TableFile(const std::string& file, const char* what) : file_(file), what_(what), out_(file) {
    if (!out_.isOpen()) tableWriteFailed(file_, what_, out_.failure());
    fits_.reset(new CCfits::FITS("!" + out_.writePath(), CCfits::Write));
  }
  CCfits::FITS& fits() { return *fits_; }
  // Writes out what cfitsio holds and gives the file its name.
  void finish() {
    int status = 0;
    fits_flush_file(fits_->fitsPointer(), &status);
    // cfitsio writes through a buffered stream, which can lose a failed write without a word:
    // the file must have the size of its units, whole records up to the end of the last one.
    LONGLONG head = 0, data = 0, end = 0;
    if (status == 0) fits_get_hduaddrll(fits_->fitsPointer(), &head, &data, &end, &status);
    // The stream writes out what it holds when the file closes: a failure there leaves its errno.
    errno = 0;
    fits_.reset();
    const int error = errno;
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(out_.writePath(), sizeError);
    const LONGLONG expected = (end + 2879) / 2880 * 2880;
    if (status != 0 || sizeError || static_cast<LONGLONG>(size) != expected) {
      char text[FLEN_STATUS] = "";
      fits_get_errstatus(status, text);
      const std::string lost = "a write of its scratch file failed, " + std::to_string(size) + " of its " +
                               std::to_string(expected) + " bytes were written";
      out_.discard();
      tableWriteFailed(file_, what_,
                       error != 0    ? std::string(std::strerror(error))
                       : status != 0 ? std::string(text)
                                     : lost);
    }
    const std::string failure = out_.finish();
    if (!failure.empty()) endProcess("error: " + failure + "\n", -1);
  }

 private:
  std::string file_;
  const char* what_;
  util::ReplacingFileByName out_;
  std::unique_ptr<CCfits::FITS> fits_;
};

// The file's one binary table, of no rows yet.
CCfits::Table* newTable(CCfits::FITS& fits) {
  return fits.addTable("TABLE_BINARY", 0, std::vector<std::string>(), std::vector<std::string>(),
                       std::vector<std::string>(), CCfits::BinaryTbl, 1);
}

template <typename T>
void addColumn(CCfits::Table* table, const std::string& name, const std::vector<T>& values) {
  table->addColumn(std::is_same_v<T, double> ? CCfits::Tdouble : CCfits::Tfloat, name, 1, "none");
  table->column(name).write(values, 1);
}

// A table of the phased curve: phase, flux, error (mandatory columns added
// before any is written), then nchi and boxval when asked.
void writePhasedTable(const Lightcurve& lc, CCfits::FITS& fits, bool nchi, bool boxval) {
  const int n = lc.phased_length;
  const std::vector<float> phase = columnOf<float>(lc.phase, n);
  const std::vector<float> flux = columnOf<float>(lc.phased_flux, n);
  const std::vector<float> error = columnOf<float>(lc.phased_error, n);
  CCfits::Table* table = newTable(fits);
  table->addColumn(CCfits::Tfloat, "phase", 1, "none");
  table->addColumn(CCfits::Tfloat, "flux", 1, "none");
  table->addColumn(CCfits::Tfloat, "error", 1, "none");
  table->column("phase").write(phase, 1);
  table->column("flux").write(flux, 1);
  table->column("error").write(error, 1);
  if (nchi) addColumn(table, "nchi", columnOf<float>(lc.phased_nchi, n));
  if (boxval) addColumn(table, "boxval", columnOf<float>(lc.phased_boxval, n));
}

}  // namespace

void Lightcurve::write_binary(std::string file, bool nchi_, bool boxval_, bool, bool) {
  if (!has_data || length < 1) {
    std::cout << "lightcurve contains no data points" << std::endl;
    return;
  }
  try {
    TableFile out(file, " for writing");
    CCfits::Table* table = newTable(out.fits());
    table->addColumn(CCfits::Tdouble, "JD", 1, "none");
    table->addColumn(CCfits::Tfloat, "flux", 1, "none");
    table->addColumn(CCfits::Tfloat, "error", 1, "none");
    table->column("JD").write(columnOf<double>(JD, length), 1);
    table->column("flux").write(columnOf<float>(flux, length), 1);
    table->column("error").write(columnOf<float>(error, length), 1);
    if (nchi_) addColumn(table, "nchi", columnOf<float>(nchi, length));
    if (boxval_) addColumn(table, "boxval", columnOf<float>(boxval, length));
    out.finish();
  } catch (CCfits::FitsException& e) {
    tableWriteFailed(file, " for writing", e.message());
  }
}

void Lightcurve::write_folded_binary(std::string file, bool nchi_, bool boxval_, bool, bool) {
  if (!folded) {
    std::cout << "lightcurve has not been folded, yet!" << std::endl;
    return;
  }
  try {
    TableFile out(file, " fits for writing");
    writePhasedTable(*this, out.fits(), nchi_, boxval_);
    out.finish();
  } catch (CCfits::FitsException& e) {
    tableWriteFailed(file, " fits for writing", e.message());
  }
}

void Lightcurve::write_SR_binary(std::string file, bool) {
  if (!boxfitted) {
    std::cout << "no SR-spectrum available!" << std::endl;
    return;
  }
  try {
    TableFile out(file, " for writing");
    CCfits::Table* table = newTable(out.fits());
    const int n = SR.length(1);
    table->addColumn(CCfits::Tfloat, "1/p", 1, "none");
    table->addColumn(CCfits::Tfloat, "SR", 1, "none");
    table->column("1/p").write(columnOf<float>(frequency, n), 1);
    table->column("SR").write(columnOf<float>(SR, n), 1);
    out.finish();
  } catch (CCfits::FitsException& e) {
    tableWriteFailed(file, " for writing", e.message());
  }
}

void Lightcurve::write_boxed_binary(std::string file, int i, bool magnitudes_, bool nchi_, bool, bool boxval_,
                                    int nbins, bool) {
  if (!requireFoundPeak__(i)) return;
  Stopwatch watch("write_boxed_binary");
  watch.start();
  try {
    TableFile out(file, " fits for writing");
    boxedCurve__(i, magnitudes_, boxval_, nbins, watch);
    writePhasedTable(*this, out.fits(), nchi_, boxval_);
    out.finish();
  } catch (CCfits::FitsException& e) {
    tableWriteFailed(file, " fits for writing", e.message());
  }
  watch.stop("writing table");
  watch.printStatus();
}

// The noise-free and transit-removed curves have no table writer: a call
// that finds its curve says so, whatever its flags, since it writes no file.
void Lightcurve::write_nonoise_binary(std::string, bool, bool) {
  if (!nonoiseHeld__()) {
    std::cout << "error: nonoise lightcurve not available!" << std::endl;
    return;
  }
  std::cout << "error: FITS table of the nonoise lightcurve not implemented!" << std::endl;
}

void Lightcurve::write_removed_binary(std::string, bool, bool) {
  if (!removedHeld__()) {
    std::cout << "error: transits have not yet been removed!" << std::endl;
    return;
  }
  std::cout << "error: FITS table of the removed lightcurve not implemented!" << std::endl;
}
