/*
 * Tests the two ways of starting a factorisation: init::nndsvd and init::random. Each fills W with
 * one row per component over A's rows, and H with one row per component over A's columns. The
 * nndsvd expectations are rebuilt from randomized_low_rank_svd3 with the same seed. The leading
 * pair is scaled by √σ. Each later pair keeps either its positive or its negative parts, whichever
 * has the larger product of part norms. Every entry that is not positive becomes the mean of A.
 * The random start must match a GSL mt19937 stream drawn W first, then H.
 */
#include "initialization.h"

#include <cmath>
#include <string>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "low_rank_svd_algorithms_gsl.h"
#include "test_support.h"

using namespace testing_support;
using Rows = std::vector<std::vector<double>>;

namespace {

MatrixPtr window_matrix() {
  return make_matrix({{5, 3, 1, 0, 2},
                      {3, 6, 2, 1, 0},
                      {1, 2, 7, 3, 1},
                      {0, 1, 3, 8, 2},
                      {2, 0, 1, 2, 9},
                      {1, 1, 0, 4, 3}});
}

// The mean of all entries of A, which is the fill value for entries that are not positive.
double mean_of(const gsl_matrix* A) {
  double sum = 0;
  for (const auto& row : to_rows(A))
    for (double x : row) sum += x;
  return sum / (A->size1 * A->size2);
}

void expect_finite_and_positive(const gsl_matrix* A) {
  for (const auto& row : to_rows(A))
    for (double x : row) {
      EXPECT_TRUE(std::isfinite(x));
      EXPECT_GT(x, 0.0);
    }
}

// The Euclidean norm of column col's entries that are ≥ 0 (positive) or < 0 (negative). Zeros go
// to the positive side but add nothing.
double part_norm(const gsl_matrix* A, size_t col, bool positive) {
  double sum = 0;
  for (size_t i = 0; i < A->size1; ++i) {
    double x = gsl_matrix_get(A, i, col);
    if (positive ? x >= 0 : x < 0) sum += x * x;
  }
  return std::sqrt(sum);
}

struct Start {
  MatrixPtr W, H;
};

Start nndsvd_start(gsl_matrix* A, size_t k, int seed) {
  // Factors are stored with components as rows: W is k × rows of A and H is k × columns of A.
  Start s{MatrixPtr(gsl_matrix_alloc(k, A->size1)), MatrixPtr(gsl_matrix_alloc(k, A->size2))};
  // Garbage on entry: every element must be overwritten.
  gsl_matrix_set_all(s.W.get(), -7.0);
  gsl_matrix_set_all(s.H.get(), 123.0);
  init::nndsvd(A, s.W.get(), s.H.get(), seed);
  return s;
}

}  // namespace

TEST(Nndsvd, FollowsTheSignSplitOfTheSingularPairsAndFillsWithTheMean) {
  auto A = window_matrix();
  // Seed 0 with k = 4 takes the positive parts for some components and the
  // negative parts for others, and delivers the leading pair negated.
  const size_t k = 4;
  const int seed = 0;
  Start got = nndsvd_start(A.get(), k, seed);

  // Expected rows, built from the same decomposition.
  gsl_matrix *U, *S, *V;
  randomized_low_rank_svd3(A.get(), k, 3, 1, &U, &S, &V, seed);
  // The decomposition allocates U, S and V; wrapping them in MatrixPtr frees them at the end of
  // the test.
  MatrixPtr Uo(U), So(S), Vo(V);
  const double a = mean_of(A.get());
  auto fill = [a](double x) { return x <= 0 ? a : x; };
  Rows W(k, std::vector<double>(A->size1)), H(k, std::vector<double>(A->size2));
  // The leading pair takes no sign split. Its vectors are scaled by √σ₀, and any negative entries
  // then fall to the fill.
  double root0 = std::sqrt(gsl_matrix_get(S, 0, 0));
  for (size_t i = 0; i < A->size1; ++i) W[0][i] = fill(gsl_matrix_get(U, i, 0) * root0);
  for (size_t i = 0; i < A->size2; ++i) H[0][i] = fill(gsl_matrix_get(V, i, 0) * root0);
  bool sawPositive = false, sawNegative = false;
  for (size_t c = 1; c < k; ++c) {
    double mp = part_norm(U, c, true) * part_norm(V, c, true);
    double mn = part_norm(U, c, false) * part_norm(V, c, false);
    // The strict comparison sends a tie to the negative parts.
    bool positive = mp > mn;
    (positive ? sawPositive : sawNegative) = true;
    double product = positive ? mp : mn;
    double sigma = gsl_matrix_get(S, c, c);
    // Each side is scaled so that its part's norm becomes √(σ·product). The negative part is taken
    // as −x, so both factors come out non-negative before the fill.
    double xScale = std::sqrt(sigma * product) / part_norm(U, c, positive);
    double yScale = std::sqrt(sigma * product) / part_norm(V, c, positive);
    auto part = [positive](double x) { return positive ? (x >= 0 ? x : 0) : (x < 0 ? -x : 0); };
    for (size_t i = 0; i < A->size1; ++i) W[c][i] = fill(part(gsl_matrix_get(U, i, c)) * xScale);
    for (size_t i = 0; i < A->size2; ++i) H[c][i] = fill(part(gsl_matrix_get(V, i, c)) * yScale);
  }
  ASSERT_TRUE(sawPositive && sawNegative);
  // The leading pair is delivered negated, so every entry of W[0] is at most 0 and all of them
  // become the mean.
  EXPECT_EQ(W[0], std::vector<double>(A->size1, a));
  // Norms may differ in the last bit from GSL's scaled dnrm2.
  Rows gotW = to_rows(got.W.get()), gotH = to_rows(got.H.get());
  for (size_t c = 0; c < k; ++c) {
    for (size_t i = 0; i < A->size1; ++i) EXPECT_NEAR(gotW[c][i], W[c][i], 1e-12) << c << "," << i;
    for (size_t i = 0; i < A->size2; ++i) EXPECT_NEAR(gotH[c][i], H[c][i], 1e-12) << c << "," << i;
  }
  expect_finite_and_positive(got.W.get());
  expect_finite_and_positive(got.H.get());
}

TEST(Nndsvd, SingleComponentUsesOnlyTheLeadingPair) {
  // Rank 1: the leading pair alone rebuilds A (up to the sign the SVD picks,
  // which the fill would turn into the mean).
  auto A = make_matrix({{1, 2, 3}, {2, 4, 6}, {3, 6, 9}, {4, 8, 12}});
  // A is the outer product of (1, 2, 3, 4) and (1, 2, 3), so its mean is 10·6/12 = 5. If W is all
  // 5, the negated pair was taken; otherwise W·H must reproduce A.
  Start s = nndsvd_start(A.get(), 1, 9);
  expect_finite_and_positive(s.W.get());
  expect_finite_and_positive(s.H.get());
  const double a = mean_of(A.get());
  bool allMean = true;
  const Rows W = to_rows(s.W.get());
  for (double x : W[0]) allMean = allMean && x == a;
  if (!allMean) {
    for (size_t i = 0; i < 4; ++i)
      for (size_t j = 0; j < 3; ++j)
        EXPECT_NEAR(gsl_matrix_get(s.W.get(), 0, i) * gsl_matrix_get(s.H.get(), 0, j),
                    gsl_matrix_get(A.get(), i, j), 1e-9);
  }
}

TEST(Nndsvd, SameInputAndSeedGiveIdenticalFactors) {
  auto A = window_matrix();
  Start a = nndsvd_start(A.get(), 2, 11);
  Start b = nndsvd_start(A.get(), 2, 11);
  EXPECT_EQ(to_rows(a.W.get()), to_rows(b.W.get()));
  EXPECT_EQ(to_rows(a.H.get()), to_rows(b.H.get()));
}

TEST(Nndsvd, PairWithoutMatchingSignsBecomesTheMeanInsteadOfNaN) {
  // diag(3, −2): the second singular pair has one vector of each sign, so
  // both products of part norms are zero. Seed 0 gives exactly that with
  // GSL's CBLAS; another BLAS may leave rounding noise where the zeros are,
  // and then this input cannot show the case.
  auto A = make_matrix({{3, 0}, {0, -2}});
  const int seed = 0;
  gsl_matrix *U, *S, *V;
  randomized_low_rank_svd3(A.get(), 2, 3, 1, &U, &S, &V, seed);
  MatrixPtr Uo(U), So(S), Vo(V);
  // The case relies on exact zeros, so the test checks for them first and is skipped if they are
  // absent.
  if (part_norm(U, 1, true) * part_norm(V, 1, true) != 0.0 ||
      part_norm(U, 1, false) * part_norm(V, 1, false) != 0.0)
    GTEST_SKIP() << "this BLAS does not give the second singular pair exact zeros";

  // With both products 0, the negative side is chosen and its scale would be 0/0. The row is
  // expected to hold the fill in every entry instead.
  Start s = nndsvd_start(A.get(), 2, seed);
  expect_finite_and_positive(s.W.get());
  expect_finite_and_positive(s.H.get());
  // The mean of (3, 0, 0, −2) is 1/4.
  const double a = 0.25;
  EXPECT_EQ(to_rows(s.W.get())[1], (std::vector<double>{a, a}));
  EXPECT_EQ(to_rows(s.H.get())[1], (std::vector<double>{a, a}));
}

TEST(Nndsvd, MatrixWithoutPositiveMeanStillGivesPositiveFactors) {
  // The means here are 0 and −1/3, so the mean cannot serve as a positive fill, yet every entry
  // must still be finite and positive.
  for (const auto& rows : {std::vector<std::vector<double>>{{0, 0, 0}, {0, 0, 0}},
                           std::vector<std::vector<double>>{{0, -1, 0}, {-1, 0, 0}}}) {
    auto A = make_matrix(rows);
    Start s = nndsvd_start(A.get(), 2, 7);
    expect_finite_and_positive(s.W.get());
    expect_finite_and_positive(s.H.get());
  }
}

TEST(RandomStart, DrawsWRowByRowThenHFromOneSeededStream) {
  MatrixPtr W(gsl_matrix_alloc(2, 3)), H(gsl_matrix_alloc(2, 4));
  init::random(W.get(), H.get(), 17);

  // Reproduces the expected stream: mt19937 seeded with 17, uniform draws over W's rows in order,
  // then H's.
  gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, 17);
  Rows expectedW(2, std::vector<double>(3)), expectedH(2, std::vector<double>(4));
  for (auto& row : expectedW)
    for (double& x : row) x = gsl_rng_uniform(rng);
  for (auto& row : expectedH)
    for (double& x : row) x = gsl_rng_uniform(rng);
  gsl_rng_free(rng);
  EXPECT_EQ(to_rows(W.get()), expectedW);
  EXPECT_EQ(to_rows(H.get()), expectedH);

  MatrixPtr W2(gsl_matrix_alloc(2, 3)), H2(gsl_matrix_alloc(2, 4));
  init::random(W2.get(), H2.get(), 18);
  // Another seed must give another W.
  EXPECT_NE(to_rows(W2.get()), expectedW);
}
