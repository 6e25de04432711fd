// The tolerance comparison the tests use across the two arithmetics.

#include "test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using testing_support::make_matrix;
using testing_support::make_vector;
using testing_support::matrices_near;
using testing_support::MatrixPtr;
using testing_support::vectors_near;

namespace {

// These feed the NaN and infinity cases, which must compare by rule and not by arithmetic
// difference.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One comparison: the two values and whether they should count as near.
struct NearCase {
  const char* what;
  double a, b;
  bool near;
};

TEST(MatricesNear, ComparesEveryElementWithinTheTolerances) {
  // relTol 1e-9 and absTol 1e-12 throughout.
  const std::vector<NearCase> cases = {
      {"equal", 2.5, 2.5, true},
      {"within the relative tolerance", 1e6, 1e6 + 1e-4, true},
      {"beyond the relative tolerance", 1e6, 1e6 + 1e-2, false},
      {"within the absolute tolerance near zero", 0.0, 5e-13, true},
      {"beyond the absolute tolerance near zero", 0.0, 5e-12, false},
      {"NaN and NaN", kNaN, kNaN, true},
      {"NaN and a number", kNaN, 1.0, false},
      {"a number and NaN", 1.0, kNaN, false},
      {"the same infinity", kInf, kInf, true},
      {"opposite infinities", kInf, -kInf, false},
      {"an infinity and the largest number", kInf, std::numeric_limits<double>::max(), false},
  };
  // Each value sits in the last element of a 2×2 matrix and in a one-element vector, so both
  // checks must agree in every case.
  for (const NearCase& c : cases) {
    SCOPED_TRACE(c.what);
    MatrixPtr a = make_matrix({{1, 2}, {3, c.a}});
    MatrixPtr b = make_matrix({{1, 2}, {3, c.b}});
    EXPECT_EQ(static_cast<bool>(matrices_near(a.get(), b.get(), 1e-9, 1e-12)), c.near);
    EXPECT_EQ(static_cast<bool>(vectors_near(make_vector({c.a}).get(), make_vector({c.b}).get(),
                                             1e-9, 1e-12)),
              c.near);
  }
}

TEST(MatricesNear, FailureNamesTheFirstDifferingElementAndBothValues) {
  MatrixPtr a = make_matrix({{1, 2, 3}, {4, 5, 6}});
  MatrixPtr b = make_matrix({{1, 2, 3}, {4, 5.5, kNaN}});
  // With absTol 0, 5 against 5.5 at (1, 1) fails first, before the NaN at (1, 2) is reached; the
  // message gives both values and a − b.
  const ::testing::AssertionResult result = matrices_near(a.get(), b.get(), 1e-9, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(std::string(result.message()), "element (1, 1): 5 against 5.5 (difference -0.5)");

  const ::testing::AssertionResult vectors =
      vectors_near(make_vector({0.1, kNaN}).get(), make_vector({0.1, 0.3}).get(), 0, 0);
  // Values print to 17 significant digits, so 0.3 shows as 0.29999999999999999.
  EXPECT_EQ(std::string(vectors.message()), "element 1: nan against 0.29999999999999999");
}

TEST(MatricesNear, DifferentShapesNeverMatch) {
  // Both hold the same six numbers, yet the shape check fails even with tolerances of 1.
  MatrixPtr a = make_matrix({{1, 2, 3}, {4, 5, 6}});
  MatrixPtr b = make_matrix({{1, 2}, {3, 4}, {5, 6}});
  const ::testing::AssertionResult result = matrices_near(a.get(), b.get(), 1, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(std::string(result.message()), "shapes differ: 2 x 3 against 3 x 2");
  EXPECT_FALSE(vectors_near(make_vector({1}).get(), make_vector({1, 1}).get(), 1, 1));
}

}  // namespace
