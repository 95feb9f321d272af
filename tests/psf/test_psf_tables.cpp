// The psf object and its pixel-grid tables: sizes, shared storage, binning,
// calc_base, and the tables against numpy block sums of random fine grids.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "psf/korven_lib.h"
#include "tests/psf/psf_fixtures.h"

namespace {

TEST(PsfObject, ConstructionGivesZeroArraysOfTheDerivedRanges) {
  struct Case {
    int boxlen, analyt, subgrid, interpolation, slen;
  };
  // In these cases slen comes out as R·S + 2, which is 42 for R = 8, S = 5 and 34 for S = 4, and
  // as 0 when R is 0.
  const Case cases[] = {{3, 8, 5, 2, 42}, {3, 8, 4, 2, 34}, {1, 0, 1, 0, 0}};
  for (const Case& c : cases) {
    psf p(c.boxlen, c.analyt, c.subgrid, c.interpolation);
    EXPECT_EQ(p.get_slen(), c.slen);
    EXPECT_EQ(p.get_boxlen(), c.boxlen);
    EXPECT_EQ(p.get_interpolation(), c.interpolation);
    // The subpixel count stays 0 until calc_base sets it.
    EXPECT_EQ(p.get_subpixel(), 0);
    // Both fine grids span -slen..slen and start all zero.
    for (const orv::MArray<double, 2>& a : {p.get_psf(), p.get_epsf()}) {
      EXPECT_EQ(a.first(1), -c.slen);
      EXPECT_EQ(a.last(2), c.slen);
      double absSum = 0;
      for (int j = -c.slen; j <= c.slen; ++j)
        for (int i = -c.slen; i <= c.slen; ++i) absSum += std::fabs(a(i, j));
      EXPECT_EQ(absSum, 0.0);
    }
    for (const orv::MArray<double, 2>& a : {p.get_binned_psf(), p.get_ebinned_psf()}) {
      EXPECT_EQ(a.first(1), -c.analyt);
      EXPECT_EQ(a.last(2), c.analyt);
      EXPECT_EQ(a(c.analyt, -c.analyt), 0.0);
    }
    // The 4-D shift tables exist only after calc_base.
    EXPECT_TRUE(p.get_all_binned_psf().isEmpty());
  }
  psf empty;
  EXPECT_EQ(empty.get_slen(), 0);
  EXPECT_TRUE(empty.get_psf().isEmpty());
}

TEST(PsfObject, GettersAndTableWritersShareStorage) {
  psf p(3, 2, 5, 2);
  p.get_binned_psf()(1, -1) = 7.0;
  EXPECT_EQ(p.get_binned_psf()(1, -1), 7.0);
  p.get_psf()(0, 0) = 2.0;
  p.get_epsf()(0, 0) = 4.0;
  // Shifts -1..1 and pixels -2..2, matching R = 2.
  orv::MArray<double, 4> t(orv::Range(-1, 1), orv::Range(-1, 1), orv::Range(-2, 2), orv::Range(-2, 2));
  t = 0.5;
  p.write_all_binned_psf(t);
  p.write_all_ebinned_psf(t);
  p.write_all_e2binned_psf(t);
  // t is changed after it was handed over, and the stored table is expected to see the change.
  t(1, -1, 2, 0) = 3.0;
  EXPECT_EQ(p.get_all_binned_psf()(1, -1, 2, 0), 3.0);
  // The same data pointer means storage is shared, not copied.
  EXPECT_EQ(p.get_all_e2binned_psf().getData(), t.getData());
  // set_subgrid changes _slen at once; the fine grid keeps its ranges.
  p.set_subgrid(4);
  // R·S + 2 with R = 2 and S = 4.
  EXPECT_EQ(p.get_slen(), 2 * 4 + 2);
  // Still 12 = 2·5 + 2, as set at construction.
  EXPECT_EQ(p.get_psf().last(1), 12);
}

TEST(PsfObject, NormalizeFactorAndNorm) {
  psf p(1, 1, 3, 0);
  p.get_psf()(0, 0) = 1.5;
  p.get_psf()(2, -1) = 0.5;
  p.get_epsf()(0, 0) = 0.4;
  // The sum is 1.5 + 0.5 = 2. Values and errors are both divided by it: 0.75 and 0.4 / 2 = 0.2.
  p.normalize_psf();
  EXPECT_EQ(p.get_psf()(0, 0), 0.75);
  EXPECT_EQ(p.get_epsf()(0, 0), 0.2);
  p.factor(4.0);
  // 0.25 · 4.
  EXPECT_EQ(p.get_psf()(2, -1), 1.0);
  testing::internal::CaptureStdout();
  p.print_norm_psf();
  // The printed sum is (0.75 + 0.25) · 4 = 4.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " psf-norm = 4\n");

  // A sum of 0 or one that is not finite leaves the grid as it is.
  for (double poison : {-3.0, double(NAN)}) {
    psf q(1, 1, 3, 0);
    q.get_psf()(0, 0) = 3.0;
    // -3 brings the sum to 3 - 3 = 0; NaN makes it not finite. Either way a message is printed.
    q.get_psf()(1, 1) = poison;
    q.get_epsf()(0, 0) = 1.0;
    testing::internal::CaptureStdout();
    q.normalize_psf();
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
    EXPECT_EQ(q.get_psf()(0, 0), 3.0);
    EXPECT_EQ(q.get_epsf()(0, 0), 1.0);
  }
}

// A fine grid of ones with errors 1.
psf flatPsf(int analyt, int subgrid) {
  // A fine grid of ones makes each binned pixel a count of its cells, weighted 1, ½ or ¼.
  psf p(1, analyt, subgrid, 0);
  p.get_psf() = 1.0;
  p.get_epsf() = 1.0;
  return p;
}

TEST(PsfBinning, PixelsCollectTheirFineCellsAtTheRoundedOffset) {
  // Column -2 (and -1 for larger shifts) reaches outside the fine grid and is
  // 0 with error 0; every other pixel holds the flux of S² cells: S per axis
  // for odd S, and for even S the S - 1 inner cells and two shared border
  // cells counted half, whose errors count half too.
  struct Case {
    int subgrid;
    double dx, dy;
    int emptyColumnsLow, emptyColumnsHigh, emptyRowsLow, emptyRowsHigh;
  };
  // The offset is o = trunc(d·S + 0.5), with one subtracted first when that value is negative. A
  // pixel's cells run from S·i - o - h to S·i - o + h, with h = S/2. For S = 5 the grid ends at
  // ±12. With o = 1, pixel -2 starts at -13 and falls outside. With o = -2, pixel 2 ends at 14,
  // which is also outside.
  const Case cases[] = {
      {5, 0.0, 0.0, 0, 0, 0, 0},  {5, 0.2, 0.0, 1, 0, 0, 0},     // 0.2·5 + 0.5 = 1.5 -> 1 cell
      {5, -0.1, 0.0, 0, 0, 0, 0},                                // t = 0.0 -> 0
      {5, -0.3, 0.0, 0, 1, 0, 0},                                // t = -1.0 -> -2.0 -> -2
      {5, 0.0, 0.1, 0, 0, 1, 0},                                 // 0.5 + 0.5 = 1 -> 1 cell
      {4, 0.0, 0.0, 0, 0, 0, 0},  {4, 0.0, -0.125, 0, 0, 0, 0},  // t = 0: no offset
      {4, 0.3, 0.0, 1, 0, 0, 0},
  };
  const int R = 2;
  for (const Case& c : cases) {
    psf p = flatPsf(R, c.subgrid);
    p.binning(c.dx, c.dy);
    const int S = c.subgrid;
    // For even S each axis has S - 1 whole cells and two halves, which is S again, so a flat grid
    // gives S² in both cases.
    const double full = S * S;
    // The quadrature of unit errors is sqrt(Σ wx²wy²) = Σ w², the per-axis sum, so no square root
    // is taken; S = 4 gives 3.5.
    const double axisError = S % 2 == 1 ? S : (S - 1) + 2 * 0.25;  // the sum of squared weights
    for (int i = -R; i <= R; ++i) {
      for (int j = -R; j <= R; ++j) {
        const bool empty = (i == -R && c.emptyColumnsLow) || (i == R && c.emptyColumnsHigh) ||
                           (j == -R && c.emptyRowsLow) || (j == R && c.emptyRowsHigh);
        SCOPED_TRACE("S " + std::to_string(c.subgrid) + " dx " + std::to_string(c.dx) + " dy " +
                     std::to_string(c.dy) + " pixel " + std::to_string(i) + "," + std::to_string(j));
        // Sums of ones, halves and quarters are exact in double, so EXPECT_EQ is safe.
        EXPECT_EQ(p.get_binned_psf()(i, j), empty ? 0.0 : full);
        EXPECT_EQ(p.get_ebinned_psf()(i, j), empty ? 0.0 : axisError);
      }
    }
  }
}

TEST(PsfBinning, ZeroCellOrBadErrorExcludesTheWholePixel) {
  // A bad cell at the fine cell 5, 5 lies in pixel (1, 1) for S = 5; for
  // S = 4 the cell 6, 6 is shared by pixels (1, 1), (1, 2), (2, 1), (2, 2).
  struct Case {
    int subgrid, cell;
    bool zeroValue;
    std::vector<std::pair<int, int>> emptyPixels;
  };
  const Case cases[] = {
      {5, 5, true, {{1, 1}}}, {5, 5, false, {{1, 1}}}, {4, 6, true, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}}};
  const int R = 2;
  for (const Case& c : cases) {
    psf p = flatPsf(R, c.subgrid);
    if (c.zeroValue)
      p.get_psf()(c.cell, c.cell) = 0.0;
    else
      p.get_epsf()(c.cell, c.cell) = -1.0;
    p.binning(0, 0);
    for (int i = -R; i <= R; ++i) {
      for (int j = -R; j <= R; ++j) {
        bool empty = false;
        for (const auto& e : c.emptyPixels) empty = empty || (e.first == i && e.second == j);
        // Only the value table is checked; the excluded pixel must be exactly 0.
        EXPECT_EQ(p.get_binned_psf()(i, j) == 0.0, empty) << c.subgrid << " " << i << "," << j;
      }
    }
  }
}

TEST(PsfCalcBase, WarningsStillBuildTablesAndTheLastShiftStays) {
  struct Case {
    int subpixel, subgrid;
    std::string out, err;
    int firstShift;
  };
  // P = 4 warns on standard output and still builds shifts -2..2. P = S warns on standard error. P
  // = 3 is quiet and gives -1..1.
  const Case cases[] = {{4, 5, "error: please use an odd subpixel value!\n", "", -2},
                        {5, 5, "", " _subpixel >= _subgrid !!!!!\n", -2},
                        {3, 5, "", "", -1}};
  for (const Case& c : cases) {
    psf p = flatPsf(2, c.subgrid);
    for (int j = -10; j <= 10; ++j)
      for (int i = -12; i <= 12; ++i) p.get_psf()(i, j) = 1.0 + 0.01 * i + 0.001 * j;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.calc_base(c.subpixel, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(p.get_subpixel(), c.subpixel);
    const orv::MArray<double, 4> t = p.get_all_binned_psf();
    EXPECT_EQ(t.first(1), c.firstShift);
    EXPECT_EQ(t.last(2), -c.firstShift);
    EXPECT_EQ(t.first(3), -2);
    const int last = -c.firstShift;
    for (int i = -2; i <= 2; ++i)
      for (int j = -2; j <= 2; ++j) EXPECT_EQ(p.get_binned_psf()(i, j), t(last, last, i, j));
  }
  // P < 1 changes nothing.
  psf p = flatPsf(2, 5);
  p.calc_base(3, 0);
  const orv::MArray<double, 4> before = p.get_all_binned_psf();
  testing::internal::CaptureStdout();
  // P = 0 prints a message and returns with subpixel and tables untouched.
  p.calc_base(0, 0);
  EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
  EXPECT_EQ(p.get_subpixel(), 3);
  // The same data pointer: the tables were not rebuilt.
  EXPECT_EQ(p.get_all_binned_psf().getData(), before.getData());
}

// Random fine grids written by numpy (float32, a few zero cells and zero
// errors), read back and tabulated: every slice of the three tables equals the
// numpy block sums at o(sx/P), errors in quadrature (shared border cells of an
// even subgrid counted half).
TEST(PsfCalcBase, TablesEqualNumpyBlockSums) {
  const std::string dir = test_support::programScratchDir("psf_tables");
  struct Case {
    int subgrid, subpixel, analyt;
  };
  const Case cases[] = {{4, 3, 3}, {5, 3, 3}, {5, 5, 2}, {6, 5, 2}, {7, 3, 2}, {7, 5, 3}};
  for (const Case& c : cases) {
    // The fine grid has half-width N = R·S + S//2, and its [y, x] arrays are written as FITS. o()
    // copies the offset rule. A pixel is 0 if its block leaves the grid, holds a zero value, or
    // holds an error that is not positive.
    const std::string script = R"(
import numpy as np
from astropy.io import fits
S, P, R = )" + std::to_string(c.subgrid) +
                               "," + std::to_string(c.subpixel) + "," + std::to_string(c.analyt) + R"(
N = R * S + S // 2
rng = np.random.default_rng(S * 100 + P * 10 + R)
psf = rng.uniform(0.1, 1.0, (2 * N + 1, 2 * N + 1)).astype(np.float32)   # [y, x]
err = rng.uniform(0.01, 0.1, (2 * N + 1, 2 * N + 1)).astype(np.float32)
psf[rng.integers(0, 2 * N + 1, 3), rng.integers(0, 2 * N + 1, 3)] = 0
err[rng.integers(0, 2 * N + 1, 2), rng.integers(0, 2 * N + 1, 2)] = 0
fits.writeto('p.fits', psf, overwrite=True)
fits.writeto('e.p.fits', err, overwrite=True)
def o(d):
    t = d * S + 0.5
    if t < 0: t = t - 1
    return int(t)
q = 1.0 / P
h = S // 2
p64 = psf.astype(np.float64); e64 = err.astype(np.float64)
for sx in range(-(P // 2), P // 2 + 1):
  for sy in range(-(P // 2), P // 2 + 1):
    ox, oy = o(sx * q), o(sy * q)
    for i in range(-R, R + 1):
      for j in range(-R, R + 1):
        x0, x1 = S * i - ox - h, S * i - ox + h
        y0, y1 = S * j - oy - h, S * j - oy + h
        v = e = 0.0
        if x0 >= -N and x1 <= N and y0 >= -N and y1 <= N:
          bp = p64[y0 + N:y1 + N + 1, x0 + N:x1 + N + 1]
          be = e64[y0 + N:y1 + N + 1, x0 + N:x1 + N + 1]
          if np.all(bp != 0) and np.all(be > 0):
            # an even S shares the border cells with the neighbours: half each, a quarter at a corner
            w = np.ones(2 * h + 1)
            if S % 2 == 0: w[0] = w[-1] = 0.5
            w = np.outer(w, w)
            v = (w * bp).sum(); e = np.sqrt(((w * be) ** 2).sum())
        print(sx, sy, i, j, repr(v), repr(e))
)";
    const std::vector<double> ref = test_support::numbersIn(test_support::pythonOutputIn(dir, script));
    const int H = c.subpixel / 2, R = c.analyt;
    // Six numbers per line, for (2H+1)² shifts times (2R+1)² pixels.
    ASSERT_EQ(ref.size(), 6u * (2 * H + 1) * (2 * H + 1) * (2 * R + 1) * (2 * R + 1));
    psf p(2, R, c.subgrid, 0);
    p.read_psf(dir + "/p.fits");
    p.calc_base(c.subpixel, 0);
    const orv::MArray<double, 4> t = p.get_all_binned_psf(), e = p.get_all_ebinned_psf(),
                                 e2 = p.get_all_e2binned_psf();
    int zeros = 0;
    for (std::size_t k = 0; k < ref.size(); k += 6) {
      // The indices were printed as integers, so converting them back is exact.
      const int sx = ref[k], sy = ref[k + 1], i = ref[k + 2], j = ref[k + 3];
      SCOPED_TRACE(std::to_string(sx) + " " + std::to_string(sy) + " " + std::to_string(i) + " " +
                   std::to_string(j));
      // The tolerance is relative, so where numpy gives 0 the table must be exactly 0.
      EXPECT_NEAR(t(sx, sy, i, j), ref[k + 4], 1e-12 * ref[k + 4]);
      EXPECT_NEAR(e(sx, sy, i, j), ref[k + 5], 1e-12 * ref[k + 5]);
      // The third table holds the squared error.
      EXPECT_NEAR(e2(sx, sy, i, j), ref[k + 5] * ref[k + 5], 1e-12 * ref[k + 5] * ref[k + 5]);
      zeros += ref[k + 4] == 0;
    }
    // Each case must have at least one excluded pixel, so the zero rule actually runs.
    EXPECT_GT(zeros, 0);
  }
}

}  // namespace
