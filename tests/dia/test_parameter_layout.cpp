// Tests the parameter layout of difference imaging against what the engine does with it: the
// files the reference step writes, the product names from the layout, the basis functions of the
// engine and the parameters a kernel fit solves, over background orders, both flux-basis
// settings and two kernel sets, each against counts and names written out here.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dia/parameter_layout.h"
#include "dia/products/names.h"
#include "tests/dia/dia_fixtures.h"

namespace {

using Image = orv::MArray<float, 2>;

constexpr int kLayoutSide = 40;

// The background files of each order, in the order of their parameters.
std::vector<std::string> backgroundFiles(int order) {
  switch (order) {
    case 0:
      return {"bb0000"};
    case 1:
      return {"bb0000", "bb0001", "bb0100"};
    case 3:
      return {"bb0000", "bb0001", "bb0002", "bb0003", "bb0100",
              "bb0101", "bb0102", "bb0200", "bb0201", "bb0300"};
    default:
      return {};
  }
}

struct KernelSet {
  std::vector<int> d;
  std::vector<double> sig;
  int kernOrder;
};

// Kernel parameters: each basis function (i + j ≤ d per Gaussian) times the spatial terms of
// the kernel order, the flux basis once.
int kernelCount(const KernelSet& k, bool flux) {
  const int spatial = (k.kernOrder + 1) * (k.kernOrder + 2) / 2;
  int functions = 0;
  for (int d : k.d) functions += (d + 1) * (d + 2) / 2;
  return functions * spatial - (flux ? spatial - 1 : 0);
}

// The engine's model of a kernel set: footprint half-size 2, the background order, the flux
// basis as the first kernel function or none.
dia_test::Model model(const KernelSet& kernel, int bg, bool flux) {
  dia_test::Model m;
  m.d = kernel.d;
  m.sig = kernel.sig;
  m.half[0] = m.half[1] = 2;
  m.kern_order = kernel.kernOrder;
  m.bg_order = bg;
  m.flux_basis = flux ? 1 : 0;
  return m;
}

// The background polynomial of an image: term x^i·y^j of the bbIIJJ file gets a coefficient of
// its own, scaled to weigh about 1 + i + 2j over the image.
double backgroundCoefficient(int i, int j) { return (1.0 + i + 2 * j) / std::pow(kLayoutSide, i + j); }

int exponent(const std::string& file, int at) { return std::stoi(file.substr(at, 2)); }

TEST(DiaParameterLayout, LayoutIsWhatTheStepWritesAndTheFitSolves) {
  const std::vector<KernelSet> kernels{{{2, 0}, {1.5, 0.1}, 0}, {{1, 0}, {1.0, 0.1}, 1}};
  dia_test::StarField field(kLayoutSide, kLayoutSide, 5, 6);
  field.error = 0.001f;
  for (const KernelSet& kernel : kernels)
    for (int bg : {-1, 0, 1, 3})
      for (bool flux : {false, true}) {
        SCOPED_TRACE("kernel order " + std::to_string(kernel.kernOrder) + ", background " +
                     std::to_string(bg) + ", flux basis " + std::to_string(flux));
        const dia_test::Model m = model(kernel, bg, flux);
        const std::vector<std::string> bgFiles = backgroundFiles(bg);
        const int nbg = static_cast<int>(bgFiles.size());
        const int mat = nbg + kernelCount(kernel, flux);

        const std::string dir = test_support::programScratchDir("layout");
        std::unique_ptr<diffima> e(dia_test::makeEngine(m, dir));
        const dia_detail::ParameterLayout& layout = e->layout();
        EXPECT_EQ(layout.backgroundCount(), nbg);
        EXPECT_EQ(layout.parameterCount(), mat);
        EXPECT_EQ(layout.kernelCount(), mat - nbg);
        EXPECT_EQ(e->nbg, nbg);
        EXPECT_EQ(e->mat, mat);
        ASSERT_EQ(layout.background().size(), bgFiles.size());
        for (int k = 0; k < nbg; ++k) {
          EXPECT_EQ(layout.background()[k].i, exponent(bgFiles[k], 2));
          EXPECT_EQ(layout.background()[k].j, exponent(bgFiles[k], 4));
        }

        // The basis functions follow one another without gaps; only the flux basis has one
        // spatial term; without the zero-sum rule each is its Gaussian times x^i·y^j, summed
        // magnitudes 1.
        int next = nbg + 1, fluxFunctions = 0;
        for (const dia_detail::BasisFunction& f : layout.functions()) {
          EXPECT_EQ(f.p, next);
          next += static_cast<int>(f.spatial.size());
          fluxFunctions += f.flux;
          EXPECT_EQ(f.flux, flux && f.p == nbg + 1);
          EXPECT_EQ(f.spatial.size(), f.flux ? 1u : (kernel.kernOrder + 1u) * (kernel.kernOrder + 2u) / 2);
          if (flux) continue;
          double sum = 0.0;
          for (int y = -2; y <= 2; ++y)
            for (int x = -2; x <= 2; ++x)
              if (x * x + y * y < 2.5 * 2.5)
                sum += std::fabs(std::pow(x, f.i) * std::pow(y, f.j) *
                                 std::exp(-(x * x + y * y) / (2 * std::pow(kernel.sig[f.gauss - 1], 2))));
          for (int q = f.p; q < next; ++q)
            for (int y = -2; y <= 2; ++y)
              for (int x = -2; x <= 2; ++x) {
                const double b =
                    x * x + y * y < 2.5 * 2.5
                        ? std::pow(x, f.i) * std::pow(y, f.j) *
                              std::exp(-(x * x + y * y) / (2 * std::pow(kernel.sig[f.gauss - 1], 2)))
                        : 0.0;
                EXPECT_NEAR(e->basis(x, y, q), b / sum, 1e-12) << q << " " << x << " " << y;
              }
        }
        EXPECT_EQ(next, mat + 1);
        EXPECT_EQ(fluxFunctions, flux ? 1 : 0);

        // The reference step writes the background files and a basis image and its variance
        // per kernel parameter.
        util::Region whole = dia_test::region(0, 0, 0, 0);
        ASSERT_EQ(e->calc_reference(field.image, field.error, whole, 0, ""), 0);
        std::set<std::string> expected{"image_r.fits", "e2.image_r.fits", "rmask_calc.fits",
                                       "rmask_conv.fits", "e.rmask_conv.fits"};
        for (const std::string& b : bgFiles) expected.insert(b + ".fits");
        for (int q = 1; q <= mat - nbg; ++q) {
          char name[32];
          std::snprintf(name, sizeof name, "cc%4.4i.fits", q);
          expected.insert(name);
          expected.insert(std::string("e2.") + name);
        }
        EXPECT_EQ(test_support::namesIn(dir), expected);
        // The names the layout's settings give without an engine are these files.
        std::set<std::string> named;
        for (const std::string& name : dia_detail::referenceProducts(dir, layout))
          named.insert(name.substr(dir.size()));
        EXPECT_EQ(named, expected);
        EXPECT_EQ(dia_detail::referenceProducts(dir, layout),
                  dia_detail::referenceProducts(dir, bg, mat - nbg));
        EXPECT_EQ(dia_detail::fitProducts(dir, layout, true),
                  dia_detail::fitProducts(dir, bg, mat - nbg, true));
        EXPECT_EQ(dia_detail::fitProducts(dir, layout, false).size(), 1u + mat);
        // Each background file holds its term, each basis image its function's plain image
        // times its spatial term, at the usable pixels.
        const orv::MArray<short, 2> usable = orv::readFitsImage<short>(dir + "rmask_calc.fits", true);
        auto cc = [&](int q) {
          char name[32];
          std::snprintf(name, sizeof name, "cc%4.4i.fits", q - nbg);
          return orv::readFitsImage<float>(dir + name, true);
        };
        for (int k = 0; k < nbg; ++k) {
          const Image b = orv::readFitsImage<float>(dir + bgFiles[k] + ".fits", true);
          const int i = exponent(bgFiles[k], 2), j = exponent(bgFiles[k], 4);
          EXPECT_EQ(b(7, 9), static_cast<float>(std::pow(7, i) * std::pow(9, j)));
        }
        for (const dia_detail::BasisFunction& f : layout.functions()) {
          const Image plain = cc(f.p);
          for (int s = 1; s < static_cast<int>(f.spatial.size()); ++s) {
            const Image term = cc(f.p + s);
            // Spatial terms k outer: (0, 0), (0, 1), (1, 0) for order 1.
            const int k = s == 2, l = s == 1;
            for (int y = 5; y <= kLayoutSide - 5; y += 7)
              for (int x = 5; x <= kLayoutSide - 5; x += 5) {
                if (usable(x, y) != 1) continue;
                const double expected = plain(x, y) * std::pow(x, k) * std::pow(y, l);
                EXPECT_NEAR(term(x, y), expected, 1e-6 * std::fabs(expected)) << x << " " << y;
              }
          }
        }

        // The fit solves every parameter: a background of its own coefficient per term comes
        // back at the parameter of its file; the flux is the image's.
        Image I(kLayoutSide, kLayoutSide);
        for (int y = 1; y <= kLayoutSide; ++y)
          for (int x = 1; x <= kLayoutSide; ++x) {
            double v = 1.25 * field.image(x, y);
            for (const std::string& b : bgFiles) {
              const int i = exponent(b, 2), j = exponent(b, 4);
              v += backgroundCoefficient(i, j) * std::pow(x, i) * std::pow(y, j);
            }
            I(x, y) = static_cast<float>(v);
          }
        Image eI(kLayoutSide, kLayoutSide);
        eI = 1.0f;
        dia_test::setStamp(*e, 1, kLayoutSide, 1, kLayoutSide);
        ASSERT_EQ(e->calc_kern(I, eI, whole, 0, false, 0, 0), 0);
        EXPECT_EQ(e->coef.length(1), mat);
        EXPECT_EQ(e->coef.length(2), 1);
        for (int k = 1; k <= nbg; ++k) {
          const int i = exponent(bgFiles[k - 1], 2), j = exponent(bgFiles[k - 1], 4);
          EXPECT_NEAR(e->coef(k, 1) * std::pow(kLayoutSide, i + j),
                      backgroundCoefficient(i, j) * std::pow(kLayoutSide, i + j), 2e-2)
              << bgFiles[k - 1];
        }
        EXPECT_NEAR(e->factor, 1.25, 1e-3);
        std::filesystem::remove_all(dir);
      }
}

// The file of each parameter, image and variance, is the one the reference step writes for it:
// background term p for p ≤ nbg, then the basis image of each kernel parameter and, with
// variances, its variance; in parameter order, the names written out here.
TEST(DiaParameterLayout, ParameterFilesAreTheFilesTheStepWrites) {
  const KernelSet kernel{{1}, {1.5}, 1};
  dia_test::StarField field(kLayoutSide, kLayoutSide, 5, 6);
  for (int bg : {-1, 0, 1, 3})
    for (bool variances : {true, false}) {
      SCOPED_TRACE("background " + std::to_string(bg) + (variances ? ", variances" : ", no variances"));
      const dia_test::Model m = model(kernel, bg, false);
      const std::vector<std::string> bgFiles = backgroundFiles(bg);
      const int nbg = static_cast<int>(bgFiles.size());
      const int mat = nbg + kernelCount(kernel, false);

      const std::string dir = test_support::programScratchDir("files");
      std::unique_ptr<diffima> e(dia_test::makeEngine(m, dir));
      e->no_ref_error = !variances;
      util::Region whole = dia_test::region(0, 0, 0, 0);
      ASSERT_EQ(e->calc_reference(field.image, field.error, whole, 0, ""), 0);
      const dia_detail::ParameterLayout& layout = e->layout();
      ASSERT_EQ(layout.parameterCount(), mat);

      std::vector<std::string> images, varianceFiles, named, namedVariances;
      for (const std::string& b : bgFiles) images.push_back(b + ".fits");
      for (int q = 1; q <= mat - nbg; ++q) {
        char name[32];
        std::snprintf(name, sizeof name, "cc%4.4i.fits", q);
        images.push_back(name);
        varianceFiles.push_back(std::string("e2.") + name);
      }
      for (int p = 1; p <= mat; ++p) {
        const std::string image = dia_detail::parameterFile(dir, layout.background(), p);
        named.push_back(image.substr(dir.size()));
        EXPECT_TRUE(std::filesystem::exists(image)) << image;
        if (p <= nbg) continue;
        const std::string variance =
            dia_detail::parameterFile(dir, layout.background(), p, dia_detail::ParameterFile::variance);
        namedVariances.push_back(variance.substr(dir.size()));
        EXPECT_EQ(std::filesystem::exists(variance), variances) << variance;
      }
      EXPECT_EQ(named, images);
      EXPECT_EQ(namedVariances, varianceFiles);
      // The step writes these files and no other basis products.
      std::set<std::string> written;
      for (const std::string& name : test_support::namesIn(dir))
        if (name.rfind("bb", 0) == 0 || name.rfind("cc", 0) == 0 || name.rfind("e2.cc", 0) == 0)
          written.insert(name);
      std::set<std::string> expected(images.begin(), images.end());
      if (variances) expected.insert(varianceFiles.begin(), varianceFiles.end());
      EXPECT_EQ(written, expected);
      // Background parameter p's file holds its term x^i·y^j.
      for (int p = 1; p <= nbg; ++p) {
        const Image b =
            orv::readFitsImage<float>(dia_detail::parameterFile(dir, layout.background(), p), true);
        const int i = exponent(bgFiles[p - 1], 2), j = exponent(bgFiles[p - 1], 4);
        EXPECT_EQ(b(7, 9), static_cast<float>(std::pow(7, i) * std::pow(9, j)));
      }
      std::filesystem::remove_all(dir);
    }
}

// The kernel terms walk the kernel parameters in their order: each basis function's Gaussian and
// exponents, times its spatial terms (k outer), the flux basis with the constant term only;
// written out here for three settings, one group of digits per parameter: the Gaussian, dnx,
// dny, delx and dely.
TEST(DiaParameterLayout, KernelTermsFollowTheParameters) {
  struct Case {
    std::vector<int> d;
    int kernOrder, bgOrder, fluxBasis;
    std::string terms;
  };
  const Case cases[] = {
      {{1, 0}, 1, 0, 1, "10000 10100 10101 10110 11000 11001 11010 20000 20001 20010"},
      {{2}, 0, -1, 0, "10000 10100 10200 11000 11100 12000"},
      {{0}, 2, 1, 0, "10000 10001 10002 10010 10011 10020"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kernel order " + std::to_string(c.kernOrder) + ", flux basis " +
                 std::to_string(c.fluxBasis));
    const dia_detail::ParameterLayout layout(dia_test::intArray(c.d), c.kernOrder, c.bgOrder, c.fluxBasis);
    std::string terms;
    for (const dia_detail::KernelTerm& t : dia_detail::kernelTerms(layout))
      terms += (terms.empty() ? "" : " ") + std::to_string(t.gauss) + std::to_string(t.dnx) +
               std::to_string(t.dny) + std::to_string(t.delx) + std::to_string(t.dely);
    EXPECT_EQ(terms, c.terms);
    EXPECT_EQ(static_cast<int>((terms.size() + 1) / 6), layout.kernelCount());
  }
}

// Every background term of an engine's layout, at pixels and rectangle centres from the origin to
// far corners (where partial products of the high orders pass 2^53), against its two roundings
// written out as loops: the product image's running product, and the centre's separate powers.
TEST(DiaParameterLayout, BackgroundTermValuesRoundAsTheProductsAndTheFitDo) {
  constexpr int order = 9;
  std::unique_ptr<diffima> e(dia_test::makeEngine(model({{1, 0}, {1.0, 0.1}, 0}, order, true), "."));
  ASSERT_EQ(e->layout().background().size(), static_cast<std::size_t>((order + 1) * (order + 2) / 2));
  const int points[][2] = {{0, 0},       {1, 0},    {0, 7},       {-17, 3},    {5, -2},
                           {1024, 1023}, {2049, 3}, {4095, 4093}, {8191, 6143}};
  for (const dia_detail::BackgroundTerm& t : e->layout().background())
    for (const auto [x, y] : points) {
      SCOPED_TRACE("x^" + std::to_string(t.i) + " y^" + std::to_string(t.j) + " at " + std::to_string(x) +
                   ", " + std::to_string(y));
      double running = 1.0, xi = 1.0, yj = 1.0;
      for (int k = 0; k < t.i; ++k) running *= x;
      for (int k = 0; k < t.j; ++k) running *= y;
      for (int k = 0; k < t.i; ++k) xi *= x;
      for (int k = 0; k < t.j; ++k) yj *= y;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(t.pixelValue(x, y)),
                std::bit_cast<std::uint32_t>(static_cast<float>(running)));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(t.centreValue(x, y)),
                std::bit_cast<std::uint32_t>(static_cast<float>(xi * yj)));
    }
}

}  // namespace
