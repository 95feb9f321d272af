// The stages of the sub-pixel redistribution of a star stamp (see psf/divvy_stages.h).
#include "psf/divvy_stages.h"

#include <cmath>

namespace psf_divvy {

namespace {

// (b/Q)^q - ((b - 1)/Q)^q for q = 1..m, by repeated multiplication.
void power_differences(int b, double invQ, int m, double* out) {
  const double hi = b * invQ, lo = (b - 1) * invQ;
  double ph = 1.0, pl = 1.0;
  for (int q = 1; q <= m; ++q) {
    ph *= hi;
    pl *= lo;
    out[q - 1] = ph - pl;
  }
}

// A fine cell and the sub-cells first..last of one axis that land in it.
struct Run {
  int cell, first, last;
};

// The spread of one pixel's surface over its sub-cells, with the working rows it reuses from
// pixel to pixel.
class PixelSpread {
 public:
  PixelSpread(const SubCells& cells, FineGrid& grid)
      : cells_(cells),
        grid_(grid),
        b_(square__(cells.n)),
        coef_(square__(cells.n)),
        G_(static_cast<std::size_t>(cells.n) * cells.Q),
        Gsum_(static_cast<std::size_t>(cells.n) * cells.Q),
        Ysum_(static_cast<std::size_t>(cells.n) * cells.Q),
        Yt_(static_cast<std::size_t>(cells.n)) {
    xRuns_.reserve(cells.Q);
    yRuns_.reserve(cells.Q);
  }

  // Spreads the surface of order k of stamp pixel (ix, iy), whose variance share per sub-cell
  // is w.
  void operator()(const orv::MArray<double, 2>& image, const orv::MArray<double, 2>& Minv, int ix, int iy,
                  int k, double w) {
    surface_coefficients(image, Minv, ix, iy, k, b_.data(), coef_.data());
    const int m = 2 * k + 1;
    column_sums__(m);
    if (cells_.separable())
      spread_separable__(ix, iy, m, w);
    else
      spread_general__(ix, iy, m, w);
  }

 private:
  static std::size_t square__(int n) { return static_cast<std::size_t>(n) * n; }
  double& G__(int p, int s) { return G_[static_cast<std::size_t>(p - 1) * cells_.Q + (s - 1)]; }

  // The x sums once per pixel: G(p, s) = sum over q of coef(p, q)·X_q(s)/q.
  void column_sums__(int m) {
    const int Q = cells_.Q;
    const double* coef = coef_.data();
    for (int p = 1; p <= m; ++p) {
      double* row = &G__(p, 1);
      for (int s = 1; s <= Q; ++s) {
        const double* xrow = cells_.integrals(s);
        double sum = 0.0;
        for (int q = 1; q <= m; ++q) sum += coef[(p - 1) * m + q - 1] * xrow[q - 1];
        row[s - 1] = sum;
      }
    }
  }

  // The runs of sub-cells 1..Q of one axis that land in the same fine cell within lo..hi;
  // landing[(b - 1)·step] + offset is the landing point of sub-cell b.
  void runs_of__(const double* landing, std::size_t step, double offset, int lo, int hi,
                 std::vector<Run>& runs) const {
    const int Q = cells_.Q;
    runs.clear();
    for (int b = 1; b <= Q; ++b) {
      const int cell = nearest_cell(landing[(b - 1) * step] + offset);
      if (cell < lo || cell > hi) continue;
      if (runs.empty() || runs.back().cell != cell || runs.back().last != b - 1)
        runs.push_back({cell, b, b - 1});
      runs.back().last = b;
    }
  }

  // sums[r·n + p - 1] = the sum, over the sub-cells b of run r in order, of
  // table[(b - 1)·bStep + (p - 1)·pStep], for p = 1..m.
  static void run_sums__(const std::vector<Run>& runs, int m, int n, const double* table, std::size_t bStep,
                         std::size_t pStep, double* sums) {
    for (std::size_t r = 0; r < runs.size(); ++r)
      for (int p = 1; p <= m; ++p) {
        double sum = 0.0;
        for (int b = runs[r].first; b <= runs[r].last; ++b) sum += table[(b - 1) * bStep + (p - 1) * pStep];
        sums[r * n + (p - 1)] = sum;
      }
  }

  // Sub-cells of one column land in one fine column (and rows alike): the x factors are summed
  // over each run of columns and the y factors over each run of rows, then one product is
  // added per fine cell. Tables and arrays are reached through locals, so that the stores to
  // the fine grid do not make every member be read again.
  void spread_separable__(int ix, int iy, int m, double w) {
    const double* a = cells_.a;
    const int n = cells_.n, Q = cells_.Q;
    runs_of__(cells_.Ug.data(), 1, a[1] * ix + a[2] * iy, grid_.x1, grid_.x2, xRuns_);
    runs_of__(cells_.Vg.data(), Q, a[3] * ix + a[4] * iy, grid_.y1, grid_.y2, yRuns_);
    const std::vector<Run>& xRuns = xRuns_;
    const std::vector<Run>& yRuns = yRuns_;
    double* Gsum = Gsum_.data();
    double* Ysum = Ysum_.data();
    run_sums__(xRuns, m, n, G_.data(), 1, Q, Gsum);
    run_sums__(yRuns, m, n, cells_.basis.data(), n, 1, Ysum);
    orv::MArray<double, 2>& out = grid_.out;
    orv::MArray<double, 2>& eout = grid_.eout;
    orv::MArray<std::int64_t, 2>& count = grid_.count;
    for (std::size_t ry = 0; ry < yRuns.size(); ++ry) {
      const int fy = yRuns[ry].cell;
      const int ny = yRuns[ry].last - yRuns[ry].first + 1;
      for (std::size_t rx = 0; rx < xRuns.size(); ++rx) {
        double f = 0.0;
        for (int p = 0; p < m; ++p) f += Gsum[rx * n + p] * Ysum[ry * n + p];
        const int landed = ny * (xRuns[rx].last - xRuns[rx].first + 1);
        const int fx = xRuns[rx].cell;
        out(fx, fy) += f;
        eout(fx, fy) += w * landed;
        count(fx, fy) += landed;
      }
    }
  }

  // Sub-cell by sub-cell: f = the sum over p of G(p, s)·X_p(t)/p.
  void spread_general__(int ix, int iy, int m, double w) {
    int lastT = 0;
    cells_.for_each_landing(ix, iy, grid_, [&](int fx, int fy, int s, int t) {
      if (t != lastT) {
        const double* yrow = cells_.integrals(t);
        for (int p = 1; p <= m; ++p) Yt_[p - 1] = yrow[p - 1];
        lastT = t;
      }
      double f = 0.0;
      for (int p = 1; p <= m; ++p) f += G__(p, s) * Yt_[p - 1];
      grid_.out(fx, fy) += f;
      grid_.eout(fx, fy) += w;
      grid_.count(fx, fy) += 1;
    });
  }

  const SubCells& cells_;
  FineGrid& grid_;
  std::vector<double> b_, coef_;
  std::vector<double> G_;            // G(p, s) of the current pixel
  std::vector<double> Gsum_, Ysum_;  // [run][p]: G and X_p/p summed over a run
  std::vector<double> Yt_;           // X_p(t)/p of the current row of sub-cells
  std::vector<Run> xRuns_, yRuns_;
};

}  // namespace

FineGrid::FineGrid(orv::MArray<double, 2>& out, orv::MArray<double, 2>& eout)
    : out(out),
      eout(eout),
      count(orv::Range(out.first(1), out.last(1)), orv::Range(out.first(2), out.last(2))),
      x1(out.first(1)),
      x2(out.last(1)),
      y1(out.first(2)),
      y2(out.last(2)) {
  count = 0;
}

SubCells::SubCells(int Q, int K, const double* a)
    : Q(Q),
      n(2 * K + 1),
      a(a),
      basis(static_cast<std::size_t>(n) * Q),
      Ug(static_cast<std::size_t>(Q) * Q),
      Vg(static_cast<std::size_t>(Q) * Q) {
  const double invQ = 1.0 / Q;
  for (int s = 1; s <= Q; ++s) {
    double* row = &basis[static_cast<std::size_t>(s - 1) * n];
    power_differences(s, invQ, n, row);
    for (int q = 1; q <= n; ++q) row[q - 1] /= q;
  }
  for (int t = 1; t <= Q; ++t) {
    for (int s = 1; s <= Q; ++s) {
      const double X = (s - 1) * invQ - 0.5 + 0.5 * invQ;
      const double Y = (t - 1) * invQ - 0.5 + 0.5 * invQ;
      Ug[at(s, t)] = ((a[1] * X + a[2] * Y) + a[5]) + 0.5;
      Vg[at(s, t)] = ((a[3] * X + a[4] * Y) + a[6]) + 0.5;
    }
  }
}

int surface_order(const orv::MArray<double, 2>& image, int ix, int iy, int K) {
  for (int d = 1; d <= K; ++d)
    for (int c = -d; c <= d; ++c)
      if (image(ix + c, iy - d) == 0.0 || image(ix + c, iy + d) == 0.0 || image(ix - d, iy + c) == 0.0 ||
          image(ix + d, iy + c) == 0.0)
        return d - 1;
  return K;
}

void surface_coefficients(const orv::MArray<double, 2>& image, const orv::MArray<double, 2>& Minv, int ix,
                          int iy, int k, double* b, double* coef) {
  const int mm = (2 * k + 1) * (2 * k + 1);
  b[0] = image(ix, iy);
  int r = 0;
  for (int dy = -k; dy <= k; ++dy)
    for (int dx = -k; dx <= k; ++dx)
      if (dx != 0 || dy != 0) b[++r] = image(ix + dx, iy + dy);
  for (int i = 1; i <= mm; ++i) {
    double sum = 0.0;
    for (int rr = 1; rr <= mm; ++rr) sum += Minv(i, rr) * b[rr - 1];
    coef[i - 1] = sum;
  }
}

void spread_pixels(const PaddedStamp& stamp, const std::vector<orv::MArray<double, 2>>& Minv,
                   const SubCells& cells, FineGrid& grid) {
  const int K = static_cast<int>(Minv.size()) - 1;
  const double Q2 = static_cast<double>(cells.Q) * cells.Q;
  PixelSpread spread(cells, grid);
  for (int iy = stamp.y1; iy <= stamp.y2; ++iy) {
    for (int ix = stamp.x1; ix <= stamp.x2; ++ix) {
      if (stamp.image(ix, iy) == 0.0) continue;
      const int k = surface_order(stamp.image, ix, iy, K);
      const double w = stamp.error(ix, iy) * stamp.error(ix, iy) / Q2;
      spread(stamp.image, Minv[k], ix, iy, k, w);
    }
  }
}

orv::MArray<double, 2> coverage(const FineGrid& grid, int Q) {
  const double Q2 = static_cast<double>(Q) * Q;
  orv::MArray<double, 2> cov(orv::Range(grid.x1, grid.x2), orv::Range(grid.y1, grid.y2));
  for (int fy = grid.y1; fy <= grid.y2; ++fy)
    for (int fx = grid.x1; fx <= grid.x2; ++fx) cov(fx, fy) = grid.count(fx, fy) / Q2;
  return cov;
}

void normalise(FineGrid& grid, const orv::MArray<double, 2>& cov, int S) {
  const double S2 = static_cast<double>(S) * S;
  orv::MArray<double, 2>& out = grid.out;
  orv::MArray<double, 2>& eout = grid.eout;
  for (int fy = grid.y1; fy <= grid.y2; ++fy) {
    for (int fx = grid.x1; fx <= grid.x2; ++fx) {
      const double c = cov(fx, fy);
      if (c != 0) {
        out(fx, fy) = out(fx, fy) / c / S2;
        eout(fx, fy) = std::sqrt(eout(fx, fy)) / c / S2;
      } else {
        out(fx, fy) = 0;
        eout(fx, fy) = 0;
      }
    }
  }
}

void mark_masked_pixels(const PaddedStamp& stamp, const SubCells& cells, FineGrid& grid) {
  for (int iy = stamp.y1; iy <= stamp.y2; ++iy) {
    for (int ix = stamp.x1; ix <= stamp.x2; ++ix) {
      if (stamp.image(ix, iy) != 0.0 || stamp.error(ix, iy) != -1.0) continue;
      cells.for_each_landing(ix, iy, grid, [&](int fx, int fy, int, int) {
        grid.out(fx, fy) = 0;
        grid.eout(fx, fy) = -1.0;
      });
    }
  }
}

}  // namespace psf_divvy
