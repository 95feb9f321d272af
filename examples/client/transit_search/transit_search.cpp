// A transit search with the orv libraries, as a client program uses them: a light curve with a
// box-shaped transit is simulated, searched with the box-fitting search, and the strongest
// peak is printed beside the transit that was put in:
//
//   period <found> bin <low> <high> true <period>
//   depth <found> <error> true <depth>
//   sde <signal detection efficiency>
//
// The period's bin is the range of periods nearer to the found trial frequency than to its
// neighbours; the depth's error is that of the mean flux of the points in transit.
#include <cmath>
#include <cstdio>

#include "lightcurve/pellib.h"

int main() {
  // 2000 points over 40 periods of 3.217 days at random dates, 0.4 % noise, a transit of 1 %
  // depth lasting 4 % of the period.
  const double period = 3.217, t0 = 1.3, tau = 0.04, depth = 0.01, noisePercent = 0.4;
  long seed = -20261212;
  Lightcurve curve;
  curve.simulate(period, t0, tau, depth, noisePercent, 40, 2000, seed);

  // Trial periods from 1 to 10 days, uniform in frequency; boxes 1 % to 10 % of the period
  // wide, on the curve folded into 400 phase bins.
  const int trials = 6000;
  const double pmin = 1.0, pmax = 10.0;
  curve.boxfitting(trials, pmin, pmax, 0.01, 0.1, 400);

  const double found = curve.getPeriod_box(1);
  const double step = (1.0 / pmin - 1.0 / pmax) / (trials - 1);
  const double foundDepth = curve.getDrop_box(1);
  // getSNR_box is the depth over its error.
  const double depthError = foundDepth / curve.getSNR_box(1);
  std::printf("period %.5f bin %.5f %.5f true %.5f\n", found, 1.0 / (1.0 / found + step / 2),
              1.0 / (1.0 / found - step / 2), period);
  std::printf("depth %.5f %.5f true %.5f\n", foundDepth, depthError, depth);
  std::printf("sde %.2f\n", curve.getSDE(1));
  return 0;
}
