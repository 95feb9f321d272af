// The condition of polynomial terms over a rectangle of pixels and over points, each term scaled
// to unit length, against numpy's singular values of the full matrix of the terms' values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tarvole/term_condition.h"
#include "tests/support/python_reference.h"

namespace {

// One case: the polynomial order and the pixel bounds; the script's np.arange(x0, x1 + 1) makes
// both ends of each axis part of the rectangle.
struct RectangleCase {
  int order, x0, x1, y0, y1;
};

TEST(TermCondition, RectangleAgreesWithNumpy) {
  // The same rectangle at orders 4 and 6 shows how the condition grows with order, and the other
  // rectangles vary size and offset.
  const RectangleCase cases[] = {{1, 1, 20, 1, 30},
                                 {2, 35, 62, 35, 62},
                                 {4, 287, 478, 297, 478},
                                 {6, 287, 478, 297, 478},
                                 {7, 35, 200, 50, 120}};
  for (const RectangleCase& c : cases) {
    // One column per term x**i * y**j with i + j <= n, so order 2 gives 6 columns and order 7
    // gives 36. Each column is divided by its norm, and np.linalg.cond gives the ratio of the
    // largest to the smallest singular value. The coordinates are the raw pixel numbers, with no
    // shift.
    const std::string script =
        "import numpy as np\n"
        "x, y = np.meshgrid(np.arange(" +
        std::to_string(c.x0) + ", " + std::to_string(c.x1 + 1) + ", dtype=float), np.arange(" +
        std::to_string(c.y0) + ", " + std::to_string(c.y1 + 1) +
        ", dtype=float))\n"
        "n = " +
        std::to_string(c.order) +
        "\n"
        "a = np.stack([(x**i * y**j).ravel() for i in range(n + 1) for j in range(n + 1 - i)], 1)\n"
        "print(repr(np.linalg.cond(a / np.linalg.norm(a, axis=0))))\n";
    const std::vector<double> expected = test_support::numbersIn(test_support::pythonOutputIn(".", script));
    ASSERT_EQ(expected.size(), 1u) << c.order;
    // The tolerance is relative, 1e-6 of the expected value, so it stays meaningful however large
    // the condition grows with order.
    EXPECT_NEAR(rectangle_term_condition(c.order, c.x0, c.x1, c.y0, c.y1), expected[0], 1e-6 * expected[0])
        << "order " << c.order;
  }
  // Order 0 has only the constant term, one unit column, so its condition is exactly 1.
  EXPECT_EQ(rectangle_term_condition(0, 5, 9, 5, 9), 1.0);
}

TEST(TermCondition, PointsAgreeWithNumpyOrAreInfinite) {
  const std::vector<double> x = {10.5, 40.0, 70.25, 22.0, 55.0, 90.0, 15.0, 60.0},
                            y = {12.0, 80.0, 33.0, 61.5, 14.0, 70.0, 45.0, 52.0};
  for (const int order : {1, 2}) {
    // The script subtracts 48 and 50, the last two arguments of point_term_condition. Columns are
    // ordered with j outermost, but column order does not change singular values.
    const std::string script =
        "import numpy as np\n"
        "x = np.array([10.5, 40.0, 70.25, 22.0, 55.0, 90.0, 15.0, 60.0]) - 48\n"
        "y = np.array([12.0, 80.0, 33.0, 61.5, 14.0, 70.0, 45.0, 52.0]) - 50\n"
        "n = " +
        std::to_string(order) +
        "\n"
        "a = np.stack([x**i * y**j for j in range(n + 1) for i in range(n + 1 - j)], 1)\n"
        "print(repr(np.linalg.cond(a / np.linalg.norm(a, axis=0))))\n";
    const std::vector<double> expected = test_support::numbersIn(test_support::pythonOutputIn(".", script));
    ASSERT_EQ(expected.size(), 1u);
    // Eight points and at most 6 terms, so the matrix has more rows than columns.
    EXPECT_NEAR(point_term_condition(order, x, y, 48, 50), expected[0], 1e-9 * expected[0]) << order;
  }
  // Fewer points than terms, and points that leave a term zero everywhere.
  EXPECT_TRUE(std::isinf(point_term_condition(2, {1, 2, 3}, {4, 5, 6}, 0, 0)));
  // Every y equals the shift 7, so the y column is zero everywhere and the smallest singular value
  // is 0.
  EXPECT_TRUE(std::isinf(point_term_condition(1, {1, 2, 3, 4}, {7, 7, 7, 7}, 0, 7)));
  // Two points with the single constant term give a unit column, so the condition is exactly 1.
  EXPECT_EQ(point_term_condition(0, {1, 2}, {3, 4}, 0, 0), 1.0);
}

}  // namespace
