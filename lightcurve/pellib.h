#ifndef LIGHTCURVE_PELLIB_H
#define LIGHTCURVE_PELLIB_H

// The light-curve record `Lightcurve`: the photometric points of one star over
// time and everything the analysis operations derive from them. Its
// operations live in the source files of this folder, one topic each.
//
// Typical use (dates in days, flux in any linear unit, errors in the flux's unit):
//
//   Lightcurve curve(dates, flux, errors);        // or: Lightcurve c; c.read("star.dat", ...)
//   curve.boxfitting(6000, 1.0, 10.0, 0.01, 0.1, 400);  // trial periods 1..10 d, boxes 1..10 %
//   double period = curve.getPeriod_box(1);        // days; peak 1 is the strongest
//   double depth = curve.getDrop_box(1);           // relative: (out - in) / out
//   double width = curve.getTau_box(1) * period;   // getTau_box is a fraction of the period
//   double mid = curve.getT0_box(1);               // a mid-transit date, days
//   curve.fold(period, mid);                       // phases 0..1 with the transit at 0.5
//
// The peak getters read the last boxfitting; before one, they print a message and give -1.
//
// Every operation takes what its comment allows; anything else is refused with a one-line message
// on standard output ("error: <call> needs <domain>, not <value>!" for an argument outside its
// domain) and the record, and the caller's seed, are left as they were.

#include <string>
#include <vector>

#include "orv/marray.h"

class Stopwatch;

// Magnitude of a flux with the zero point of all writers: -2.5 log10(x / 3060).
double flux2mag(double x);

// One light curve. Every array is one-dimensional with index base 1; point i
// is element i of each per-point array, i = 1 .. length. Arrays handed to a
// constructor or out by a getter share their storage with the record; a
// constructor's arrays may start at any index (the record counts their
// elements from 1, the caller's handles keep their indices).
// Operations check their precondition, print a one-line message on standard
// output and return without change when it fails.
class Lightcurve {
 public:
  // Arrays of one length each (else "vectors have different lengths!" and an empty record).
  Lightcurve();
  Lightcurve(orv::MArray<double, 1> JD, orv::MArray<double, 1> flux, orv::MArray<double, 1> error);
  Lightcurve(orv::MArray<double, 1> JD, orv::MArray<double, 1> flux, orv::MArray<double, 1> error,
             orv::MArray<double, 1> nchi, orv::MArray<std::string, 1> filename);
  Lightcurve(orv::MArray<double, 1> JD, orv::MArray<double, 1> flux, orv::MArray<double, 1> error,
             orv::MArray<std::string, 1> filename);
  Lightcurve(orv::MArray<double, 1> JD, orv::MArray<double, 1> flux, orv::MArray<double, 1> error,
             orv::MArray<double, 1> nchi);
  ~Lightcurve();

  // Array members assign element by element into storage of the same size,
  // so a record is not copied or assigned as a whole.
  Lightcurve(const Lightcurve&) = delete;
  Lightcurve& operator=(const Lightcurve&) = delete;

  // --- Getters (record) ---
  orv::MArray<double, 1> getJD() { return JD; }
  orv::MArray<double, 1> getFlux() { return flux; }
  orv::MArray<double, 1> getError() { return error; }
  orv::MArray<double, 1> getNchi() { return nchi; }
  orv::MArray<double, 1> getBoxval() { return boxval; }
  orv::MArray<std::string, 1> getFilename() { return filename; }
  orv::MArray<double, 1> getPhase() { return phase; }
  orv::MArray<double, 1> getPhased_Flux() { return phased_flux; }
  orv::MArray<double, 1> getPhased_Error() { return phased_error; }
  orv::MArray<double, 1> getPhased_Nchi() { return phased_nchi; }
  orv::MArray<double, 1> getPhased_Boxval() { return phased_boxval; }
  orv::MArray<std::string, 1> getPhased_Filename() { return phased_filename; }
  orv::MArray<double, 1> getSDE() { return SDE; }
  orv::MArray<double, 1> getPeriod_box() { return period_box; }
  orv::MArray<int, 1> getPoints_per_transit() { return points_per_transit; }

  int getLength() const { return length; }
  double getPeriod() const { return period; }
  double getTau() const { return tau; }
  double getT0() const { return t0; }
  double getSNR() const { return SNR; }
  double getDrop() const { return drop; }
  int getNumber_transit_points() const { return number_transit_points; }
  bool isFolded() const { return folded; }
  bool isWeighted() const { return weighted; }
  bool isBoxfitted() const { return boxfitted; }
  // Peak i of the transit search (1..10), -1.0 when there is none, as the checked getters below.
  double getSDE(int i) const;
  double getPeriod_box(int i) const;
  // Points in simulated transit i (1..number of transits), -1 when there is no such transit.
  int getPoints_per_transit(int i) const;

  // Checked getters: peak i of the transit search (1..10), -1.0 when there is none.
  // getDrop_box: the relative depth (out - in) / out; getT0_box: a mid-transit date (the dates'
  // unit); getTau_box: the transit's duration as a fraction of the period, in phase units (times
  // getPeriod_box(i) for the duration in dates).
  double getDrop_box(int i) const;
  double getT0_box(int i) const;
  double getTau_box(int i) const;
  // Points inside simulated transits; -1 after a message when unknown.
  int getNumber_transit_box() const;
  // Number of simulated transits; 0 after a message when unknown.
  int getNumber_box() const;
  int getNumber_transits() const;

  // --- Folding, sorting, phase binning and weights ---
  // Phase in [0, 1) with the epoch t0 at 0.5; t0 = 0.0 stands for the first
  // date plus period/2. Points whose date or flux is not finite are left out,
  // and the first date is that of the first point kept. A period that is not
  // a finite number > 0, or a t0 that is not finite, is refused with "error:
  // folding needs a finite period > 0 and a finite t0!"; a period so small
  // (a denormal) that some date's offset from t0 in periods overflows, with
  // "error: folding on period P and t0 T gives phases that are not finite!".
  // A curve without points: "lightcurve contains no data points!".
  void fold(double period, double t0);
  void fold(double period);
  void fold();
  // The same, carrying only flux, error, weights and box values.
  void fold_quick(double period, double t0);
  void fold_quick(double period);
  void fold_quick();
  // Orders the points by date (equal dates keep their order).
  void sort();
  // Replaces the folded curve by the filled ones of n phase bins; entries
  // whose phase, flux or weight 1 / error^2 is not finite are left out.
  // Needs a fold ("lightcurve is not folded!") and n >= 1.
  void binning_phased(int n);
  // Normalised weights (1 / error^2) / sum, summing to 1; sets isWeighted(). Every error must give
  // a weight 1 / error^2 that is finite and > 0 (not 0, NaN, negative, below about 1e-154 or above
  // about 1e154), and the weights a finite sum; else refused, naming the first such error, with
  // the weights and isWeighted() as they were.
  void calc_weights();
  // The same over the phased errors; needs a fold ("lightcurve not folded yet!").
  void calc_phased_weights();

  // --- Normalisation, conversion and editing ---
  // All need points ("lightcurve contains no data points!"). Divide flux and errors by the
  // median flux; a median of 0 is refused ("error: median flux is 0!"). normalize_flux also
  // refuses magnitudes.
  void normalize();
  void normalize_flux();
  // Fluxes to magnitudes with the median magnitude at offset, and back (median flux 1); each
  // refuses a curve already in that unit. Fluxes <= 0 or errors >= flux give NaN magnitudes.
  void convert2mag(double offset);
  void convert2flux();
  // Sigma clipping of the flux (both sides) and of the errors (large ones);
  // both return the number of points removed, then weigh and renorm the curve.
  // clipping needs a finite factor > 0 (0 or less would remove every point),
  // error_clipping a finite factor >= 0; otherwise refused, returning 0.
  int clipping(double factor);
  int error_clipping(double factor);
  // Point i in 1 .. length; else "error: number(i) out of range (1,length)!".
  void remove_point(int i);
  void manipulate(int i, double delta);
  // Dilutes fluxes below 1 by the fraction b; needs an analytic curve in fluxes.
  void blend(double b);
  void scale(double factor);
  void nchi_scale();
  // Subtracts the weighted mean flux (needs calc_weights: "weights not calculated yet!"); a mean
  // that is not finite leaves the flux. upscale adds it back (and to the box levels).
  void renorm();
  void upscale();

  // --- Transit and noise simulation ---
  // A new curve of relative flux 1 with Gaussian noise of the errors (one rangau draw per point)
  // and a box transit of depth drop at the dates within tau / 2 periods of t0's phase. period: a
  // finite number > 0 (not a denormal), t0/period finite; tau and drop in [0, 1]; errors (or
  // noise_percent / 100) finite and >= 0; ncycles >= 1 with ncycles * period finite; npoints >= 0 whose
  // arrays fit in memory. Each flux lies within noise of 1 or of 1 - drop. Dates and errors of two lengths:
  // "vectors have different lengths!".
  void simulate(double period, double t0, double tau, double drop, orv::MArray<double, 1> dates,
                orv::MArray<double, 1> errors, long& seed);
  void simulate(double period, double t0, double tau, double drop, orv::MArray<double, 1> dates,
                double noise_percent, long& seed);
  void simulate(double period, double t0, double tau, double drop, double noise_percent, int ncycles,
                int npoints, long& seed);
  // White noise only, and white noise added to the curve (errors grow to sqrt(error^2 + sigma^2)):
  // errors and sigma finite and >= 0.
  void simulate_noise(orv::MArray<double, 1> dates, orv::MArray<double, 1> errors, long& seed);
  void simulate_noise(orv::MArray<double, 1> dates, double sigma, long& seed);
  void add_whitenoise(double sigma, long& seed);
  // Sinusoids of the given amplitudes, angular frequencies and phases (0: drawn at random, anew
  // each night); frequencies and phases must hold as many elements as the amplitudes.
  void add_rednoise(orv::MArray<double, 1> amplitudes, orv::MArray<double, 1> frequencies,
                    orv::MArray<double, 1> phases, long& seed);

  // --- Analytic transit light curves ---
  // Subtracts the limb-darkened transit of a planet on a circular orbit
  // (period and t0 in date units, inclination in degrees, M_star in solar
  // masses, R_star and R_planet in solar and Jupiter radii) from the flux,
  // keeping the former flux in `removed`; then folds on the transit and
  // records its duration, depth, counts and signal-to-noise ratio. The seed
  // is not used. small_planet selects the small-planet approximation.
  // Refused: a period that is not a finite number > 0 (or a denormal), t0
  // not finite, an inclination outside [0, 180], M_star, R_star or R_planet
  // not finite and > 0, limb darkening whose intensity 1 - gamma1 (1 - mu) -
  // gamma2 (1 - mu)^2 falls below 0 somewhere on the disc, an orbit no larger
  // than the star, and an inclination at which the planet's centre misses
  // the star's disc (impact parameter above 1: no transit, duration undefined).
  // A planet larger than its star may cover it whole: getDrop() is then 1.
  void add_analytical(double period, double t0, double inclination, double M_star, double R_star,
                      double R_planet, double gamma1, double gamma2, bool small_planet, long& seed);
  // A new curve of relative flux 1 with Gaussian noise of the given errors at
  // the dates, with the transit subtracted (the same record as above). The
  // parameters as above; errors (or sigma) finite and >= 0, as many as dates.
  void simulate_analytical(double period, double t0, double inclination, double M_star, double R_star,
                           double R_planet, double gamma1, double gamma2, orv::MArray<double, 1> dates,
                           orv::MArray<double, 1> errors, bool small_planet, long& seed);
  void simulate_analytical(double period, double t0, double inclination, double M_star, double R_star,
                           double R_planet, double gamma1, double gamma2, orv::MArray<double, 1> dates,
                           double sigma, bool small_planet, long& seed);

  // --- Box-fitting transit search ---
  // Signal residue of box-shaped dips over nper trial periods from pmax down
  // to pmin (uniform in frequency), box widths qmin..qmax in phase, with
  // nbins phase bins (0: the points themselves); keeps the ten best peaks.
  // nper: number of trial periods; pmin, pmax: in the dates' unit (days); qmin, qmax: box width
  // as a fraction of the period. The ten peaks are the highest trials at least five trial steps
  // apart in frequency, not ten signals: several may be neighbouring trial periods of one
  // signal (its wings), or its aliases at multiples and fractions of the period. Peak 1 is the
  // strongest; compare a peak's period with those before it before counting it as a new signal.
  // Points whose date, flux or weight 1 / error^2 is not finite take no part:
  // the result is that of the curve without them. Refused with a message:
  // nper < 2, pmin or pmax not finite and > 0 or pmin > pmax, qmin or qmax
  // outside [0, 1] or qmin > qmax, nbins < 0 or 1, a pmin so small that the
  // dates fold to phases that are not finite, and a search whose tables do
  // not fit in the machine's memory. qmin = qmax searches boxes of exactly
  // that width. A search in which no box of a width in [qmin, qmax] has a
  // lower level inside than outside, in any trial, has no peak: "error:
  // boxfitting found no box of width qmin to qmax in any trial period!", and
  // the record is left as it was (not weighted, folded or boxfitted anew).
  // Otherwise peak 1 lies at one of the trial periods, with a depth > 0 for
  // positive fluxes and a finite SDE. New points (a reader, a simulation)
  // drop the results of the last search.
  void boxfitting(int nper, double pmin, double pmax, double qmin, double qmax, int nbins);
  // Read-backs of peak i (1..10, found by the last search; else "no
  // boxed-lightcurve available!" and -1): signal-to-noise ratio (-1.0 when
  // no point is in transit), transits holding at least minpts points,
  // box-model chi-square per point, points in transit. The last two refold
  // the curve on the peak.
  double getSNR_box(int i);
  int getNumber_box(int i, int minpts);
  double getNchi_box(int i);
  int getNumber_transit_box(int i);
  // Removes the points inside the transit window of the ephemeris (refused
  // with fold's messages for a period or t0 fold refuses), tau the window's
  // width as a fraction of the period, in [0, 1]; points whose date is not
  // finite stay.
  void maskTransit(double period, double t0, double tau);

  // --- Text, raw and FITS-table files ---
  // Reads an ASCII table (date, flux, error, and the columns given by number;
  // 0 for none); the file reader's exceptions pass, the record unchanged. A
  // file whose first data line holds two columns has no errors: each is 1.0.
  void read(std::string file, bool magnitudes, int nchicol, int boxvalcol, int filenamecol);
  // Raw records of three doubles, or three floats, per point. A file that cannot be opened,
  // is no regular file or holds more records than a curve can index gives an empty curve after
  // a message naming it.
  void read_binary(std::string file, bool magnitudes);
  void read_binary_float(std::string file, bool magnitudes);
  void write(std::string file, bool nchi, bool boxval, bool filename, bool header);
  void write_nonoise(std::string file, bool magnitudes, bool unused);
  void write_removed(std::string file, bool magnitudes, bool unused);
  void write_SR(std::string file, bool unused);
  void write_folded(std::string file, bool nchi, bool boxval, bool filename, bool unused);
  // The curve folded on peak i (binned when nbins is not 0) with its box model.
  void write_boxed(std::string file, int i, bool magnitudes, bool nchi, bool filename, bool boxval, int nbins,
                   bool header);
  // FITS binary tables; a table that cannot be written ends the process.
  void write_binary(std::string file, bool nchi, bool boxval, bool unused1, bool unused2);
  void write_folded_binary(std::string file, bool nchi, bool boxval, bool unused1, bool unused2);
  void write_SR_binary(std::string file, bool unused);
  void write_boxed_binary(std::string file, int i, bool magnitudes, bool nchi, bool unused1, bool boxval,
                          int nbins, bool unused2);
  void write_nonoise_binary(std::string file, bool unused1, bool unused2);
  void write_removed_binary(std::string file, bool unused1, bool unused2);

  // --- Red-noise analysis (dates in ascending order) ---
  // The three analyses leave out points whose date or value (the removed
  // value, or the flux) is not finite, as folding does: the result is that of
  // the curve without them.
  // Scatter of the transit-removed curve about 1.
  double getRms_removed();
  // Groups of consecutive points spanning at most dt over the removed curve;
  // prints the table and writes "corrspec.tbl". A group's mean is the exact
  // sum of its values rounded once, over the count (lightcurve/window_mean.h):
  // groups of the same values have the same mean whatever their order, so
  // where the means sit on a rounding boundary the table and the file can
  // differ in their last digits from a sum taken value by value (a scatter of
  // equal means prints 0, not 1.11e-16).
  void analyse_rednoise(double dt);
  // A window of length w slid over the flux: rows (n, red noise, white noise, count).
  orv::MArray<double, 2> analyze_rednoise2(double w);
  // Pairs grouped by time lag into nbins bins up to T: rows (mean red noise, group sizes).
  orv::MArray<double, 2> analyze_rednoise(double T, int nbins, int minpairs);

  // --- Data (public, in this order) ---
  orv::MArray<std::string, 1> filename;
  orv::MArray<std::string, 1> phased_filename;
  orv::MArray<double, 1> JD;
  orv::MArray<double, 1> flux;
  orv::MArray<double, 1> error;
  orv::MArray<double, 1> weights;
  orv::MArray<double, 1> nchi;
  orv::MArray<double, 1> boxval;

  orv::MArray<double, 1> phase;
  orv::MArray<double, 1> phased_flux;
  orv::MArray<double, 1> phased_error;
  orv::MArray<double, 1> phased_weights;
  orv::MArray<double, 1> phased_nchi;
  orv::MArray<double, 1> phased_boxval;

  orv::MArray<double, 1> removed;
  orv::MArray<double, 1> nonoise;

  orv::MArray<double, 1> SR;
  orv::MArray<double, 1> frequency;
  orv::MArray<double, 1> SDE;
  orv::MArray<double, 1> period_box;
  orv::MArray<double, 1> H_box;
  orv::MArray<double, 1> L_box;
  orv::MArray<double, 1> tau_box;
  orv::MArray<double, 1> t0_box;

  orv::MArray<int, 1> points_per_transit;

  bool has_data;
  bool weighted;
  bool folded;
  bool boxfitted;
  bool removed_ok;
  bool nonoise_ok;
  bool magnitudes;
  bool analytical;

  int length;
  int phased_length;
  int number_transit_points;
  int number_transits;

  double rednoise;
  double noise;
  double renorm_offset;
  double period;
  double tau;
  double t0;
  double drop;
  double SNR;
  double inclination;
  double M_star;
  double R_star;
  double R_planet;
  double gamma1;
  double gamma2;

  std::string source_file;

 private:
  // Resets every member to the state of an empty record.
  void clear__();
  // Drops the results of the box search: new points make them those of another curve.
  void forgetSearch__();
  // True for a finite period > 0 and a finite t0; prints the message otherwise.
  bool requireEphemeris__(double period, double t0) const;
  // Shares the five arrays; the others of a fresh record from them.
  void init__(orv::MArray<double, 1> JD, orv::MArray<double, 1> flux, orv::MArray<double, 1> error,
              orv::MArray<double, 1> nchi, orv::MArray<std::string, 1> filename);
  // True when the record holds at least one point; prints the no-data message otherwise.
  bool requirePoints__() const;
  // Whether the transit-removed or the noise-free curve is there for every point: its flag is set
  // and it holds elements 1 .. length (a reader may have put in more points since it was made).
  bool removedHeld__() const;
  bool nonoiseHeld__() const;
  // The numbers (from 1, ascending) of the points that take part in folding
  // and the red-noise analyses (lightcurve_detail::foldable), or with
  // withWeight in the box search (lightcurve_detail::usablePoint).
  std::vector<int> usablePoints__(bool withWeight) const;
  // The same into points; true when there is one, else prints the no-data
  // message, as for a curve without them.
  bool requireUsablePoints__(std::vector<int>& points, bool withWeight) const;
  // calc_weights without its check of the errors: the weights of every point, NaN or 0 where an
  // error gives no usable weight (renorm then keeps the flux). For the operations that weigh a
  // curve on their way (clipping, the analytic transits), whose results keep those rules.
  void weighAllPoints__();
  // calc_weights over the given points alone (the others get weight 0), and
  // renorm with the weighted mean of their flux, which every point loses.
  void weighPoints__(const std::vector<int>& points);
  void renormPoints__(const std::vector<int>& points);
  // True when the box search has run and i names a peak; prints the message otherwise.
  bool requirePeak__(int i) const;
  // As requirePeak__, and the peak was found (an empty peak holds period 0).
  bool requireFoundPeak__(int i) const;
  // Folds on peak i, bins (nbins not 0) and sets the box model when asked
  // (in magnitudes with the phased curve), with laps on the stopwatch.
  void boxedCurve__(int i, bool magnitudes, bool boxval, int nbins, Stopwatch& watch);
  // Folds the given points (at least one) as fold does, or with quick as
  // fold_quick does; t0 = 0.0 stands for the first of them plus half a period.
  // False after a message, nothing changed, when some point's phase is not finite.
  bool foldPoints__(const std::vector<int>& points, double period, double t0, bool quick);
  // Box transit at the given dates with the given errors (lengths checked by the callers).
  void simulateBox__(double period, double t0, double tau, double drop, const orv::MArray<double, 1>& dates,
                     const orv::MArray<double, 1>& errors, long& seed);
  // Separation of the planet's and the star's centres at a date, in stellar
  // radii, for an orbit of speed v_orbit and offset c_orbit across it
  // (astronomical units and date units).
  double separation__(double date, double v_orbit, double c_orbit) const;
  // Stores the eight transit parameters.
  void setTransit__(double period, double t0, double inclination, double M_star, double R_star,
                    double R_planet, double gamma1, double gamma2);
  // Applies the transit to flux (and nonoise when with_nonoise) in stored order.
  void applyTransit__(bool small_planet, bool with_nonoise);
  // Duration and depth of the stored transit, then its counts and signal-to-noise ratio.
  void transitDurationAndDepth__();
  void transitBookkeeping__();
  // Fresh per-point arrays of n points: zero weights, nchi and box values, unknown file names.
  void newPoints__(int n);
};

#endif
