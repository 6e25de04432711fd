/*
 * Checks NMF::fit, which factors an n×m matrix X into U (k×n) and V (k×m) so that UᵀV approximates
 * X. It appends one reconstruction error for the initialisation and one per iteration to
 * reconstruction_err_. run_fit builds an NMF with the given settings, allocates correctly shaped
 * factors, captures stdout during fit and copies the errors out. Each case can therefore check
 * factors, printed text and errors together. Cases cover the shape check, zero iterations,
 * non-negativity, monotone errors, the stopping rule, determinism under a seed and agreement of
 * the two arithmetics.
 */
#include "nmf.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

// This is the exact text fit prints when U or V has a row count other than the component count.
const char* kShapeMessage =
    "The first dimension of U and V (i.e. their number of rows) should equal the number of "
    "components specified when instantiating NMF.\n";

// status is fit's return value, and out is everything fit printed.
struct FitResult {
  int status;
  std::string out;
  MatrixPtr U, V;
  std::vector<double> errors;
};

FitResult run_fit(gsl_matrix* X, int k, init_method method, int maxIter, double tol, bool verbose,
                  int seed = 3, arithmetic::Kind kind = arithmetic::build_default()) {
  NMF nmf(k, method, maxIter, seed, verbose, tol);
  nmf.set_arithmetic(kind);
  // U gets one row per component and one column per row of X, and V one column per column of X.
  FitResult r{0, "", MatrixPtr(gsl_matrix_alloc(k, X->size1)),
              MatrixPtr(gsl_matrix_alloc(k, X->size2)), {}};
  StdoutCapture capture;
  r.status = nmf.fit(X, r.U.get(), r.V.get());
  r.out = capture.finish();
  // The errors are copied out before nmf goes out of scope.
  r.errors.assign(nmf.reconstruction_err_.begin(), nmf.reconstruction_err_.end());
  return r;
}

}  // namespace

TEST(NmfFit, NoIterationsInitialisesAndRecordsOneError) {
  auto X = two_block_matrix(8, 6);
  FitResult r = run_fit(X.get(), 2, nndsvd_init, 0, 1.0, true);
  EXPECT_EQ(r.status, 0);
  // With zero iterations only the initialisation runs: one line is printed and one error recorded.
  EXPECT_EQ(r.out, "Initializing...\n");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_GT(r.errors[0], 0.0);
}

TEST(NmfFit, WrongRowCountIsRefusedWithMessageAndNothingRecorded) {
  auto X = two_block_matrix(6, 5);
  struct Case {
    size_t uRows, vRows;
  } cases[] = {{3, 2}, {2, 3}, {1, 1}};
  for (const Case& c : cases) {
    NMF nmf(2, nndsvd_init, 10, 1, true, 1.0);
    MatrixPtr U(gsl_matrix_alloc(c.uRows, 6)), V(gsl_matrix_alloc(c.vRows, 5));
    // These sentinel fills must survive a refused fit, which shows that neither factor is written.
    gsl_matrix_set_all(U.get(), 4.0);
    gsl_matrix_set_all(V.get(), 5.0);
    StdoutCapture capture;
    int status = nmf.fit(X.get(), U.get(), V.get());
    EXPECT_EQ(capture.finish(), kShapeMessage);
    // A refusal returns 1 and records no error.
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(nmf.reconstruction_err_.empty());
    for (const auto& row : to_rows(U.get()))
      for (double x : row) EXPECT_EQ(x, 4.0);
    for (const auto& row : to_rows(V.get()))
      for (double x : row) EXPECT_EQ(x, 5.0);
  }
}

TEST(NmfFit, FactorsAreNonNegativeWithUnitNormRowsOfV) {
  auto X = two_block_matrix(10, 8);
  for (init_method method : {nndsvd_init, random_init}) {
    FitResult r = run_fit(X.get(), 3, method, 25, 1e-6, false);
    ASSERT_EQ(r.status, 0);
    for (const auto& row : to_rows(r.U.get()))
      for (double x : row) EXPECT_GE(x, 0.0);
    for (const auto& row : to_rows(r.V.get())) {
      double sq = 0;
      for (double x : row) {
        EXPECT_GE(x, 0.0);
        sq += x * x;
      }
      // Each row of V is scaled to unit Euclidean norm.
      EXPECT_NEAR(std::sqrt(sq), 1.0, 1e-12);
    }
  }
}

TEST(NmfFit, ErrorsNeverRiseAndAPlantedMatrixIsFittedClosely) {
  auto X = two_block_matrix(12, 9);
  for (init_method method : {nndsvd_init, random_init}) {
    // The tight tolerance lets the fit run long enough to reach the planted structure.
    FitResult r = run_fit(X.get(), 2, method, 200, 1e-9, false);
    ASSERT_GE(r.errors.size(), 2u);
    for (size_t i = 1; i < r.errors.size(); ++i)
      EXPECT_LE(r.errors[i], r.errors[i - 1] * (1 + 1e-12)) << "iteration " << i;
    double total = 0;
    for (const auto& row : to_rows(X.get()))
      for (double x : row) total += x * x;
    // The final error must be under a thousandth of the sum of X's squared entries.
    EXPECT_LT(r.errors.back(), 1e-3 * total);
  }
}

TEST(NmfFit, VerboseLinesNumberIterationsFromOneAndNameTheConvergedOne) {
  auto X = two_block_matrix(10, 8);
  FitResult r = run_fit(X.get(), 2, nndsvd_init, 100, 1.0, true);
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Initializing...");
  // The output is "Initializing...", then one line per iteration, then the convergence notice.
  const size_t iterations = lines.size() - 2;
  ASSERT_GE(iterations, 2u);
  for (size_t i = 0; i < iterations; ++i) {
    ItrLine m;
    ASSERT_TRUE(parse_itr_line(lines[i + 1], m)) << lines[i + 1];
    EXPECT_EQ(m.number, std::to_string(i + 1));
    std::ostringstream error;
    // errors[0] is the initialisation error, so iteration line i shows errors[i + 1].
    error << r.errors[i + 1];
    EXPECT_EQ(m.error, error.str());
  }
  // The notice names the 1-based count of iterations run, and the list holds one more error than
  // that count.
  EXPECT_EQ(lines.back(), "Converged at iteration " + std::to_string(iterations));
  EXPECT_EQ(r.errors.size(), iterations + 1);
}

TEST(NmfFit, StopsAtTheFirstDecreaseBelowTolerance) {
  auto X = two_block_matrix(10, 8);
  FitResult r = run_fit(X.get(), 2, nndsvd_init, 100, 1.0, false);
  const size_t last = r.errors.size() - 1;
  ASSERT_GE(last, 2u);
  // Every decrease before the last reaches the tolerance 1.0. The last falls below it, and the fit
  // stops there.
  for (size_t i = 1; i < last; ++i) EXPECT_GE(r.errors[i - 1] - r.errors[i], 1.0);
  EXPECT_LT(r.errors[last - 1] - r.errors[last], 1.0);
}

TEST(NmfFit, EqualSettingsGiveIdenticalFactorsAndOutput) {
  auto X = two_block_matrix(9, 7);
  for (init_method method : {nndsvd_init, random_init}) {
    // Both runs use seed 12, random initialisation included, and must match in factors and text.
    FitResult a = run_fit(X.get(), 3, method, 30, 1e-3, true, 12);
    FitResult b = run_fit(X.get(), 3, method, 30, 1e-3, true, 12);
    EXPECT_EQ(to_rows(a.U.get()), to_rows(b.U.get()));
    EXPECT_EQ(to_rows(a.V.get()), to_rows(b.V.get()));
    EXPECT_EQ(a.out, b.out);
  }
}

TEST(NmfFit, SuccessiveFitsAppendToTheErrorList) {
  auto X = two_block_matrix(6, 6);
  NMF nmf(2, nndsvd_init, 0, 1, false, 1.0);
  MatrixPtr U(gsl_matrix_alloc(2, 6)), V(gsl_matrix_alloc(2, 6));
  nmf.fit(X.get(), U.get(), V.get());
  nmf.fit(X.get(), U.get(), V.get());
  ASSERT_EQ(nmf.reconstruction_err_.size(), 2u);
  // Zero iterations leave only the initialisation error, and equal inputs give equal values.
  EXPECT_EQ(nmf.reconstruction_err_.front(), nmf.reconstruction_err_.back());
}

TEST(NmfFit, AllZeroMatrixGivesFiniteFactorsInBothArithmetics) {
  auto X = make_matrix(std::vector<std::vector<double>>(4, std::vector<double>(5, 0.0)));
  for (arithmetic::Kind kind : {arithmetic::Kind::reference, arithmetic::Kind::fast}) {
    // An all-zero X must still yield finite factors in both arithmetics.
    FitResult r = run_fit(X.get(), 2, nndsvd_init, 50, 1.0, false, 3, kind);
    ASSERT_EQ(r.status, 0);
    for (const gsl_matrix* m : {r.U.get(), r.V.get()})
      for (const auto& row : to_rows(m))
        for (double v : row) EXPECT_TRUE(std::isfinite(v)) << arithmetic::name(kind);
  }
}

// The two arithmetics differ only in rounding: over a few sweeps of a
// well-conditioned fit their errors and factors stay close.
TEST(NmfFit, BothArithmeticsTakeTheSameSteps) {
  auto X = two_block_matrix(40, 33);
  for (init_method method : {nndsvd_init, random_init}) {
    // A negative tolerance is never reached by a non-negative decrease, so both runs make all 20
    // iterations.
    FitResult reference = run_fit(X.get(), 3, method, 20, -1.0, false, 5, arithmetic::Kind::reference);
    FitResult fast = run_fit(X.get(), 3, method, 20, -1.0, false, 5, arithmetic::Kind::fast);
    ASSERT_EQ(reference.errors.size(), fast.errors.size());
    for (size_t i = 0; i < reference.errors.size(); ++i)
      EXPECT_NEAR(reference.errors[i], fast.errors[i], 1e-9 * reference.errors[i]) << i;
    EXPECT_TRUE(matrices_near(reference.U.get(), fast.U.get(), 1e-9, 1e-12));
    EXPECT_TRUE(matrices_near(reference.V.get(), fast.V.get(), 1e-9, 1e-12));
  }
}
