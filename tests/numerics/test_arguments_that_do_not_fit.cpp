// The toolkit's solvers and fits given arrays that do not fit each other or the sizes they are
// asked for: shorter than the indices the routine reads, of another index base, or holding values
// that are not finite. Each case runs in a child process, so that a read past an array shows
// (under the sanitizers) as the child's end; each states the status and what the outputs hold.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "numerics/linsolve.h"
#include "numerics/marquardt.h"
#include "numerics/polyfit.h"
#include "tests/numerics/plane_model.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"

namespace {

// Quiet NaN and infinity feed the cases that hand a routine values that are not finite.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Fills the elements from index 1 and only then moves the base, so vecFrom({1, 2}, -3) holds 1 and
// 2 at -3 and -2. T lets the same values become float or int arrays. An empty list is left as
// made.
template <typename T = double>
orv::MArray<T, 1> vecFrom(const std::vector<double>& values, int base = 1) {
  orv::MArray<T, 1> a(static_cast<int>(values.size()));
  for (int i = 1; i <= a.length(1); ++i) a(i) = static_cast<T>(values[i - 1]);
  if (base != 1 && !values.empty()) a.setBase(base);
  return a;
}

// The n × n matrix with 4 on the diagonal and 1 elsewhere, from index base.
orv::MArray<double, 2> matrixOf(int n, int base = 1) {
  // Filled at base 1 and then rebased, so the values are the same for every base. At base 1, A·(1,
  // 2, 3) = (4+2+3, 1+8+3, 1+2+12) = (9, 12, 15), which rhs3 relies on.
  orv::MArray<double, 2> a(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) a(i, j) = i == j ? 4.0 : 1.0;
  if (base != 1) a.setBase(base, base);
  return a;
}

// n consecutive values from `from`: ramp(10, 1) is 1 .. 10.
std::vector<double> ramp(int n, double from = 0.0) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(from + i);
  return v;
}

// Every outcome is built as text and compared whole, so statuses, counts and flags all go through
// num. A bool such as isEmpty() prints as 1 or 0.
std::string num(double v) { return test_support::shortNumber(v); }

// `what` labels the case, `call` runs the routine and returns its outcome as text, and `gives` is
// the expected text, which ends with " | " after the call's part.
struct ArgumentCase {
  const char* what;
  std::function<std::string()> call;
  std::string gives;
};

// Lets googletest print a case by its label alone, since the std::function has no useful printed
// form.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.what; }

class ToolkitArguments : public ::testing::TestWithParam<ArgumentCase> {};

// One equality on the whole text checks the status and every listed output together.
TEST_P(ToolkitArguments, RefusedOrAnsweredRight) {
  const ArgumentCase& c = GetParam();
  EXPECT_EQ(test_support::outcomeInChild(c.call), c.gives);
}

// The right-hand side b = A·(1, 2, 3) of the 3 × 3 matrix.
orv::MArray<double, 1> rhs3() { return vecFrom({9, 12, 15}); }

// On success it prints b(1) and b(n). On failure it prints b's first element, found through
// first(1) so that any base works, before and after the call, showing whether the refused call
// touched b.
std::string gaussjOf(orv::MArray<double, 2> a, int n, orv::MArray<double, 1> b) {
  const std::string before = num(b(b.first(1)));
  const int status = gaussj(a, n, b);
  return num(status) + (status == 0 ? " " + num(b(1)) + " " + num(b(n))
                                    : " b(first) " + before + "->" + num(b(b.first(1))));
}

// Each call returns status, then the outputs that show a refused call left them alone or set them
// as stated.
const ArgumentCase argumentCases[] = {
    // Gauss-Jordan: n larger than the matrix or the right-hand side, another base, values.
    {"gaussj n 10 for a 3x3 matrix", [] { return gaussjOf(matrixOf(3), 10, vecFrom(ramp(10))); },
     "-1 b(first) 0->0 | "},
    {"gaussj right-hand side shorter than n",
     [] {
       // Order 3 with a right-hand side of two: refused, and b(1) still reads 9.
       return gaussjOf(matrixOf(3), 3, vecFrom({9, 11}));
     },
     "-1 b(first) 9->9 | "},
    {"gaussj matrix from index 0", [] { return gaussjOf(matrixOf(3, 0), 3, rhs3()); }, "-1 b(first) 9->9 | "},
    {"gaussj negative order", [] { return gaussjOf(matrixOf(3), -1, rhs3()); }, "-1 b(first) 9->9 | "},
    {"gaussj fitting arguments", [] { return gaussjOf(matrixOf(3), 3, rhs3()); }, "0 1 3 | "},
    {"gaussj NaN in the matrix",
     [] {
       orv::MArray<double, 2> a = matrixOf(3);
       a(2, 3) = kNan;
       // substr(0, 2) keeps only the "-1" of the status, so the case fixes the refusal but not
       // what b holds afterwards.
       return gaussjOf(a, 3, rhs3()).substr(0, 2);
     },
     "-1 | "},
    {"gaussj infinite right-hand side",
     [] {
       return gaussjOf(matrixOf(3), 3, vecFrom({9, kInf, 15})).substr(0, 2);
     },
     "-1 | "},
    // LU decomposition, substitution, residual, improvement, driver, product, printing.
    {"ludecomp matrix narrower than high",
     [] {
       // A 3 × 2 matrix is refused before anything is set: d keeps its 7 and p stays empty (1).
       orv::MArray<double, 2> a(3, 2);
       a = 1.0;
       orv::MArray<int, 1> p;
       double d = 7;
       const int status = ludecomp(a, p, d);
       return num(status) + " " + num(d) + " " + num(p.isEmpty());
     },
     "-1 7 1 | "},
    {"ludecomp and lu_iter of a matrix whose rows end below index 1",
     [] {
       // Rows -3 .. -2: ludecomp leaves d at 7 and p at length 0, and lu_iter refuses the same
       // arrays.
       orv::MArray<double, 2> a = matrixOf(2, -3);
       orv::MArray<int, 1> p;
       orv::MArray<double, 1> b = vecFrom({1, 2}, -3);
       double d = 7;
       const int status = ludecomp(a, p, d);
       return num(status) + " " + num(d) + " " + num(p.length(1)) + " " + num(lu_iter(a, b, 1, 0));
     },
     "-1 7 0 -1 | "},
    {"ludecomp matrix from index 0 (its rows 0..2 are not a matrix of order 2)",
     [] {
       orv::MArray<double, 2> a = matrixOf(3, 0);
       orv::MArray<int, 1> p;
       double d = 7;
       const int status = ludecomp(a, p, d);
       // After rebasing to 0, a(1, 0) is the former (2, 1) = 1 and a(2, 2) the former (3, 3) = 4,
       // so "1 4" shows the matrix untouched.
       return num(status) + " " + num(d) + " " + num(a(1, 0)) + " " + num(a(2, 2));
     },
     "-1 7 1 4 | "},
    {"lubacksub pivot record naming row 9",
     [] {
       orv::MArray<double, 2> a = matrixOf(3);
       orv::MArray<int, 1> p;
       double d = 0;
       ludecomp(a, p, d);
       // Overwrites a pivot entry of a valid decomposition with 9, beyond order 3. b(1) must still
       // be 9 afterwards.
       p(1) = 9;
       orv::MArray<double, 1> b = rhs3();
       const int status = lubacksub(a, p, b);
       return num(status) + " " + num(b(1));
     },
     "-1 9 | "},
    {"lubacksub right-hand side of 2 for order 3",
     [] {
       orv::MArray<double, 2> a = matrixOf(3);
       orv::MArray<int, 1> p;
       double d = 0;
       ludecomp(a, p, d);
       orv::MArray<double, 1> b = vecFrom({9, 11});
       const int status = lubacksub(a, p, b);
       return num(status) + " " + num(b(1));
     },
     "-1 9 | "},
    {"residuum solution shorter than the matrix",
     [] {
       orv::MArray<double, 2> a = matrixOf(3);
       orv::MArray<double, 1> x = vecFrom({1, 2}), b = rhs3(), r;
       // x of length 2 against a 3 × 3 matrix: refused, and r is left empty.
       const int status = residuum(a, x, b, r);
       return num(status) + " " + num(r.isEmpty());
     },
     "-1 1 | "},
    {"mprove factors of another order",
     [] {
       orv::MArray<double, 2> lu = matrixOf(2), a = matrixOf(3);
       orv::MArray<int, 1> p;
       double d = 0;
       ludecomp(lu, p, d);
       orv::MArray<double, 1> x = vecFrom({1, 2, 3}), b = rhs3();
       // Factors of order 2 with a matrix of order 3: x(3) keeps its 3.
       const int status = mprove(lu, x, p, a, b);
       return num(status) + " " + num(x(3));
     },
     "-1 3 | "},
    {"mprove fitting arguments",
     [] {
       orv::MArray<double, 2> a = matrixOf(3), lu = matrixOf(3);
       orv::MArray<int, 1> p;
       double d = 0;
       ludecomp(lu, p, d);
       // The exact solution of A·x = rhs3 is (1, 2, 3). Starting from x(3) = 3.5, one improvement
       // brings the printed x(3) to 3.
       orv::MArray<double, 1> x = vecFrom({1, 2, 3.5}), b = rhs3();
       const int status = mprove(lu, x, p, a, b);
       return num(status) + " " + num(x(3));
     },
     "0 3 | "},
    {"lu_iter right-hand side shorter than the matrix",
     [] {
       orv::MArray<double, 2> a = matrixOf(3);
       orv::MArray<double, 1> b = vecFrom({9, 11});
       // Refused with a(1, 1) still 4 and b(2) still 11, so lu_iter checks b's length before it
       // inverts a.
       const int status = lu_iter(a, b, 1, 0);
       return num(status) + " " + num(a(1, 1)) + " " + num(b(2));
     },
     "-1 4 11 | "},
    {"lu_iter NaN in the matrix",
     [] {
       orv::MArray<double, 2> a = matrixOf(3);
       // A NaN below the diagonal: refused, with b(1) at 9.
       a(3, 1) = kNan;
       orv::MArray<double, 1> b = rhs3();
       const int status = lu_iter(a, b, 1, 0);
       return num(status) + " " + num(b(1));
     },
     "-1 9 | "},
    {"matmult factor smaller than the product",
     [] {
       orv::MArray<double, 2> c(3, 3), a = matrixOf(3), b = matrixOf(2);
       c = 0.0;
       // A product larger than its factors is refused, and c keeps its zeros.
       const int status = matmult(c, a, b);
       return num(status) + " " + num(c(1, 1));
     },
     "-1 0 | "},
    {"matmult 2x3 by 3x2 sums over the inner 3",
     [] {
       orv::MArray<double, 2> a(2, 3), b(3, 2), c(2, 2);
       a = 1.0;
       b = 1.0;
       c = 0.0;
       // Each element of the 2 × 2 product sums three products of ones, giving 3.
       const int status = matmult(c, a, b);
       return num(status) + " " + num(c(1, 1)) + " " + num(c(2, 2));
     },
     "0 3 3 | "},
    {"matmult 2x3 with 2x2 has no product",
     [] {
       orv::MArray<double, 2> a(2, 3), b(2, 2), c(2, 2);
       a = 1.0;
       b = 1.0;
       c = 5.0;
       // Inner sizes 3 and 2 differ. The -1 and the 5 left in c(1, 1) show nothing was written.
       const int status = matmult(c, a, b);
       return num(status) + " " + num(c(1, 1));
     },
     "-1 5 | "},
    {"matmult factors from index 0",
     [] {
       orv::MArray<double, 2> a = matrixOf(2, 0), b = matrixOf(2), c(2, 2);
       c = 5.0;
       // A first factor from index 0 is refused before c is written.
       const int status = matmult(c, a, b);
       return num(status) + " " + num(c(1, 1));
     },
     "-1 5 | "},
    {"matmult product written over a factor",
     [] {
       orv::MArray<double, 2> a = matrixOf(2), b = matrixOf(2);
       // The product may not share storage with a factor. a(1, 1) still reads 4.
       const int status = matmult(a, a, b);
       return num(status) + " " + num(a(1, 1));
     },
     "-1 4 | "},
    {"matprint of a matrix from index 2",
     [] {
       orv::MArray<double, 2> a = matrixOf(2, 2);
       // Only that printing from base 2 completes is asked. The returned text is fixed, whatever
       // was printed.
       matprint(a);
       orv::MArray<double, 1> v = vecFrom({1, 2}, 2);
       vecprint(v);
       return std::string("printed");
     },
     "printed | "},
    // Polynomial and constant fits.
    {"poly2d x of 10 points, y of 3",
     [] {
       orv::MArray<double, 1> coef = vecFrom({7});
       // y has 3 points for x and z of 10. coef keeps its length 1 and its 7.
       const int status = poly2d(vecFrom(ramp(10)), vecFrom({0, 1, 2}), vecFrom(ramp(10)), 1, coef);
       return num(status) + " " + num(coef.length(1)) + " " + num(coef(1));
     },
     "-1 1 7 | "},
    {"poly2d float sigma of 3 for 10 points",
     [] {
       orv::MArray<double, 1> coef;
       return num(poly2d(vecFrom<float>(ramp(10)), vecFrom<float>(ramp(10)), vecFrom<float>(ramp(10)),
                         vecFrom<float>({1, 1, 1}), 1, coef));
     },
     "-1 | "},
    {"poly2d_nomix z from index 0",
     [] {
       orv::MArray<double, 1> coef;
       // z from index 0 while x, y and sigma start at 1.
       return num(poly2d_nomix(vecFrom(ramp(10)), vecFrom(ramp(10, 1)), vecFrom(ramp(10), 0),
                               vecFrom(std::vector<double>(10, 1)), 1, coef));
     },
     "-1 | "},
    {"poly2d more terms than points",
     [] {
       orv::MArray<double, 1> coef;
       return num(poly2d(vecFrom({0, 1, 2}), vecFrom({0, 2, 1}), vecFrom({1, 2, 3}), 1, coef));
     },
     "-1 | "},
    {"poly2d order that overflows the term count",
     [] {
       orv::MArray<double, 1> coef;
       // Order 50000 must be refused. 50001² ≈ 2.5·10⁹ already lies past 2³¹ − 1.
       return num(poly2d(vecFrom(ramp(10)), vecFrom(ramp(10)), vecFrom(ramp(10)), 50000, coef));
     },
     "-1 | "},
    {"poly2d_nomix NaN value",
     [] {
       orv::MArray<double, 1> coef;
       // Unlike fitconst and the fitter below, a NaN value here refuses the whole fit.
       return num(poly2d_nomix(vecFrom({0, 1, 2, 0}), vecFrom({0, 0, 1, 1}), vecFrom({1, kNan, 3, 4}),
                               vecFrom({1, 1, 1, 1}), 1, coef));
     },
     "-1 | "},
    {"poly2d_nomix fitting arguments",
     [] {
       orv::MArray<double, 1> coef;
       // The four corners lie on z = 1 + 2x + 3y: (0,0) → 1, (1,0) → 3, (0,1) → 4, (1,1) → 6, so
       // the three coefficients come back as 1, 2, 3.
       const int status = poly2d_nomix(vecFrom({0, 1, 0, 1}), vecFrom({0, 0, 1, 1}), vecFrom({1, 3, 4, 6}),
                                       vecFrom({1, 1, 1, 1}), 1, coef);
       return num(status) + " " + num(coef(1)) + " " + num(coef(2)) + " " + num(coef(3));
     },
     "0 1 2 3 | "},
    {"poly asked for 50 points of arrays of 10",
     [] {
       // poly reports failure as a chi-square of -1. Fifty points from arrays of ten are refused,
       // and coef(0) keeps its 7.
       orv::MArray<double, 1> coef(orv::Range(0, 1));
       coef = 7.0;
       const double chi =
           poly(vecFrom(ramp(10)), vecFrom(ramp(10)), vecFrom(std::vector<double>(10, 1)), coef, 1, 50);
       return num(chi) + " " + num(coef(0));
     },
     "-1 7 | "},
    {"poly coefficients from index 1",
     [] {
       orv::MArray<double, 1> coef = vecFrom({7, 7});
       return num(
           poly(vecFrom(ramp(10)), vecFrom(ramp(10)), vecFrom(std::vector<double>(10, 1)), coef, 1, 10));
     },
     "-1 | "},
    {"poly more coefficients than points",
     [] {
       orv::MArray<double, 1> coef(orv::Range(0, 3));
       // Order 3 needs four coefficients, 0 .. 3, from three points.
       return num(poly(vecFrom({0, 1, 2}), vecFrom({1, 3, 5}), vecFrom({1, 1, 1}), coef, 3, 3));
     },
     "-1 | "},
    {"poly order -1 has no coefficients",
     [] {
       orv::MArray<double, 1> coef(orv::Range(0, 1));
       coef = 7.0;
       const double chi = poly(vecFrom({0, 1, 2}), vecFrom({1, 3, 5}), vecFrom({1, 1, 1}), coef, -1, 3);
       // Order -1 is refused with coef(0) still 7.
       return num(chi) + " " + num(coef(0));
     },
     "-1 7 | "},
    {"poly more coefficients than points leaves zeros",
     [] {
       orv::MArray<double, 1> coef(orv::Range(0, 3));
       coef = 7.0;
       // Same call as above, but coef starts at 7: the expected "0 0" shows this refusal comes
       // after the coefficients were zeroed, unlike order -1.
       const double chi = poly(vecFrom({0, 1, 2}), vecFrom({1, 3, 5}), vecFrom({1, 1, 1}), coef, 3, 3);
       return num(chi) + " " + num(coef(0)) + " " + num(coef(3));
     },
     "-1 0 0 | "},
    {"poly infinite sigma",
     [] {
       orv::MArray<double, 1> coef(orv::Range(0, 1));
       // One infinite sigma and one of zero in the errors.
       return num(poly(vecFrom({0, 1, 2}), vecFrom({1, 3, 5}), vecFrom({1, kInf, 0}), coef, 1, 3));
     },
     "-1 | "},
    {"poly fitting arguments",
     [] {
       orv::MArray<double, 1> coef(orv::Range(0, 1));
       const double chi = poly(vecFrom({0, 1, 2}), vecFrom({1, 3, 5}), vecFrom({1, 1, 1}), coef, 1, 3);
       // The points lie on y = 1 + 2x. The expected text puts the slope 2 in coef(0) and the
       // constant 1 in coef(1). The chi-square is only checked to be below 1e-20.
       return num(chi < 1e-20) + " " + num(coef(0)) + " " + num(coef(1));
     },
     "1 2 1 | "},
    {"fitconst 3 errors for 10 values",
     [] {
       double c = 7, e = 7, s = 7;
       orv::MArray<double, 1> y = vecFrom(ramp(10)), sigma = vecFrom({1, 1, 1});
       // Lengths 10 and 3: refused, and all three outputs are set to 0 from 7.
       const int status = fitconst(y, sigma, c, e, s);
       return num(status) + " " + num(c) + " " + num(e) + " " + num(s);
     },
     "-1 0 0 0 | "},
    {"fitconst values and errors that are not finite left out",
     [] {
       double c = 7, e = 7, s = 7;
       // The NaN value and the infinite error are left out, leaving 1 and 3 with unit errors. The
       // mean is 2, e² = 1/(1 + 1) = 0.5 and s² = 2. Squaring prints these exactly instead of
       // square roots.
       orv::MArray<double, 1> y = vecFrom({1, kNan, 3, 100}), sigma = vecFrom({1, 1, 1, kInf});
       const int status = fitconst(y, sigma, c, e, s);
       return num(status) + " " + num(c) + " " + num(e * e) + " " + num(s * s);
     },
     "0 2 0.5 2 | "},
    // The fitter's public steps given arrays that lack parameters.
    {"marquardt data arrays of two lengths, NaN values left out",
     [] {
       orv::MArray<double, 1> a = vecFrom({0, 0, 0});
       // Lengths 5, 4, 6 and 6 give ndata 4, the shortest. The first four points lie on the plane
       // with a2 = 2. Rounding to six places hides the last digits of the iteration.
       PlaneModel fit(vecFrom({0, 1, 0, 1, 5}), vecFrom({0, 0, 1, 1}), vecFrom({1, 3, 4, 6, kNan, 9}),
                      vecFrom({1, 1, 1, 1, 1, 1}), a, vecFrom<int>({1, 1, 1}));
       const int status = fit.calc();
       return num(fit.ndata) + " " + num(status) + " " + num(std::round(fit.a(2) * 1e6) / 1e6);
     },
     "4 0 2 | "},
    {"marquardt parameters or flags from index 0: no fit, the model never called",
     [] {
       std::string out;
       for (const int base : {0, 1}) {
         // Each pass gives exactly one of the two arrays base 0. Both must fail with the same
         // status, the message on stderr, and a zero from mcs.
         orv::MArray<double, 1> a = vecFrom({0, 0, 0}, base);
         orv::MArray<int, 1> flags = vecFrom<int>({1, 1, 1}, 1 - base);
         PlaneModel fit(vecFrom({0, 1, 0, 1}), vecFrom({0, 0, 1, 1}), vecFrom({1, 3, 4, 6}),
                        vecFrom({1, 1, 1, 1}), a, flags);
         ::testing::internal::CaptureStderr();
         const int status = fit.calc();
         out += num(status) + " " + num(fit.mcs(0, 0, 0, fit.a)) + " " +
                ::testing::internal::GetCapturedStderr();
       }
       return out;
     },
     "-1 0 marquardt: parameters and flags must be indexed from 1\n-1 0 marquardt: parameters and flags must "
     "be "
     "indexed from 1\n | "},
    {"marquardt mrqcof, cov_srt and mcs with short arrays",
     [] {
       orv::MArray<double, 1> a = vecFrom({1, 2, 3});
       PlaneModel fit(vecFrom({0, 1, 0, 1}), vecFrom({0, 0, 1, 1}), vecFrom({1, 3, 4, 6}),
                      vecFrom({1, 1, 1, 1}), a, vecFrom<int>({1, 1, 1}));
       orv::MArray<double, 1> p = vecFrom({1, 2}), b(3);
       orv::MArray<double, 2> A(2, 2), M(2, 2);
       M = 5.0;
       // A 2 × 2 M given to cov_srt keeps its 5 at (2, 2).
       fit.cov_srt(M);
       // Parameters of two for a model of three, then a curvature matrix of 2 × 2: each mrqcof
       // call returns -1.
       const int shortParameters = fit.mrqcof(p, fit.alpha, fit.beta);
       const int shortMatrix = fit.mrqcof(a, A, b);
       return num(shortParameters) + " " + num(shortMatrix) + " " + num(fit.mcs(1, 1, 0, p)) + " " +
              num(M(2, 2));
     },
     "-1 -1 0 5 | "},
};

// Each array entry becomes one test instance, named by test_support::caseName.
INSTANTIATE_TEST_SUITE_P(Cases, ToolkitArguments, ::testing::ValuesIn(argumentCases),
                         test_support::caseName<ArgumentCase>);

}  // namespace
