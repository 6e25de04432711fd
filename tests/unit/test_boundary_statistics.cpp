/*
 * Exercises the boundary statistics routines one at a time: copying a square window out of a CSR
 * sparse matrix, averaging a list of matrices, shuffling a symmetric matrix within its diagonals,
 * scoring bins by cosine distance to the bin before, empirical p-values against a background, and
 * marking one summit per run of significant bins. Local helpers build CSR matrices from dense rows
 * and symmetric matrices whose entries are all distinct, so that any permutation can be traced.
 * Outputs are mostly prefilled with values the routines must overwrite. Results are compared
 * exactly except where a division leaves rounding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gsl/gsl_spmatrix.h>

#include "test_support.h"
#include "boundary_statistics.h"

using testing_support::make_matrix;
using testing_support::make_vector;
using testing_support::MatrixPtr;
using testing_support::Rows;
using testing_support::to_rows;
using testing_support::to_values;
using testing_support::Values;
using testing_support::VectorPtr;

namespace {

// ---- get_csr_submatrix -------------------------------------------------------

struct SpDeleter {
  // Lets unique_ptr release a GSL sparse matrix with gsl_spmatrix_free.
  void operator()(gsl_spmatrix* m) const { gsl_spmatrix_free(m); }
};
using SpPtr = std::unique_ptr<gsl_spmatrix, SpDeleter>;

// Takes the size from the row count, so the rows must be square; only nonzero entries go into the
// triplet matrix.
SpPtr make_csr(const Rows& dense) {
  const size_t n = dense.size();
  gsl_spmatrix* triplets = gsl_spmatrix_alloc(n, n);
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < n; ++c)
      if (dense[r][c] != 0.0) gsl_spmatrix_set(triplets, r, c, dense[r][c]);
  // Compression returns a new CSR matrix, so the triplet matrix is freed separately on the next
  // line.
  SpPtr csr(gsl_spmatrix_compress(triplets, GSL_SPMATRIX_CSR));
  gsl_spmatrix_free(triplets);
  return csr;
}

// Symmetric, with zeros off the diagonal, so most windows hold entries that are not stored and
// must come out as 0.
const Rows kContacts = {
    {1, 2, 0, 4, 5},
    {2, 6, 7, 0, 9},
    {0, 7, 3, 8, 0},
    {4, 0, 8, 2, 6},
    {5, 9, 0, 6, 1},
};

// Covers all 15 windows start..end with end exclusive, from single cells up to the whole matrix.
TEST(CsrSubmatrix, EqualsTheDenseBlockForEveryWindow) {
  SpPtr X = make_csr(kContacts);
  for (int start = 0; start <= 5; ++start) {
    for (int end = start + 1; end <= 5; ++end) {
      const size_t size = end - start;
      MatrixPtr block(gsl_matrix_alloc(size, size));
      gsl_matrix_set_all(block.get(), -1.0);  // stale content must be cleared
      boundary::get_csr_submatrix(X.get(), block.get(), start, end);
      Rows expected;
      for (int r = start; r < end; ++r)
        expected.emplace_back(kContacts[r].begin() + start, kContacts[r].begin() + end);
      EXPECT_EQ(to_rows(block.get()), expected) << "window " << start << ".." << end;
    }
  }
}

// Window 10..13 covers rows 10 to 12: the stored entries (10,11), (11,10) and (12,12) land at
// [0][1], [1][0] and [2][2]. Entry (9,10) lies in a row before the window.
TEST(CsrSubmatrix, ReadsOnlyTheStoredEntriesOfTheWindowRows) {
  // Far too large for a dense copy; the entry at the last column lies in a
  // window row but outside the window.
  const size_t n = 1000000;
  gsl_spmatrix* triplets = gsl_spmatrix_alloc_nzmax(n, n, 6, GSL_SPMATRIX_COO);
  gsl_spmatrix_set(triplets, 10, 11, 3.0);
  gsl_spmatrix_set(triplets, 11, 10, 3.0);
  gsl_spmatrix_set(triplets, 11, n - 1, 9.0);
  gsl_spmatrix_set(triplets, 9, 10, 5.0);
  gsl_spmatrix_set(triplets, 12, 12, 4.0);
  SpPtr X(gsl_spmatrix_compress(triplets, GSL_SPMATRIX_CSR));
  gsl_spmatrix_free(triplets);

  // The block is not initialised here, so every cell without a stored entry must be written as 0.
  MatrixPtr block(gsl_matrix_alloc(3, 3));
  boundary::get_csr_submatrix(X.get(), block.get(), 10, 13);
  EXPECT_EQ(to_rows(block.get()), (Rows{{0, 3, 0}, {3, 0, 0}, {0, 0, 4}}));
}

// ---- get_elementwise_mean ----------------------------------------------------

TEST(ElementwiseMean, AddsInListOrderThenScalesByTheReciprocal) {
  MatrixPtr a = make_matrix({{2.1, 1.0}, {0.0, 6.0}});
  MatrixPtr b = make_matrix({{0.0, 2.0}, {3.0, 0.0}});
  MatrixPtr c = make_matrix({{0.0, 3.0}, {0.0, 3.0}});
  std::vector<gsl_matrix*> list = {a.get(), b.get(), c.get()};
  // Prefilled with 7 so the result must replace the old content, not add to it.
  MatrixPtr M = make_matrix({{7, 7}, {7, 7}});
  boundary::get_elementwise_mean(list, M.get());

  // 2.1 · (1/3) and 2.1 / 3 differ in the last bit: this pins the scaling.
  ASSERT_NE(2.1 * (1.0 / 3), 2.1 / 3);
  // Cell (0,0) sums to 2.1 + 0 + 0 and is then multiplied by 1/3. The other cells sum to 6, 3 and
  // 9.
  EXPECT_EQ(gsl_matrix_get(M.get(), 0, 0), 2.1 * (1.0 / 3));
  EXPECT_EQ(gsl_matrix_get(M.get(), 0, 1), 2.0);
  EXPECT_EQ(gsl_matrix_get(M.get(), 1, 0), 1.0);
  EXPECT_EQ(gsl_matrix_get(M.get(), 1, 1), 3.0);
}

// One matrix is scaled by 1/1, which is exact, so the result must equal the input bit for bit.
TEST(ElementwiseMean, OfASingleMatrixIsThatMatrix) {
  MatrixPtr a = make_matrix({{0.3, 1.7}, {2.9, 0.0}});
  std::vector<gsl_matrix*> list = {a.get()};
  MatrixPtr M(gsl_matrix_alloc(2, 2));
  boundary::get_elementwise_mean(list, M.get());
  EXPECT_EQ(to_rows(M.get()), to_rows(a.get()));
}

// ---- shuffle_by_distance -----------------------------------------------------

MatrixPtr distinct_symmetric(size_t n) {
  // For n = 9, cell (2,5) holds 302: the hundreds give the diagonal and the units give the row.
  // Distinctness needs n ≤ 100.
  MatrixPtr X(gsl_matrix_alloc(n, n));
  for (size_t r = 0; r < n; ++r)
    for (size_t c = r; c < n; ++c) {
      const double value = 100.0 * (c - r) + r;  // unique within and across diagonals
      gsl_matrix_set(X.get(), r, c, value);
      gsl_matrix_set(X.get(), c, r, value);
    }
  return X;
}

// Reads the k-th upper diagonal, cells (m, m+k), and sorts it so that two diagonals compare as
// multisets.
Values sorted_diagonal(const gsl_matrix* X, size_t k) {
  Values values;
  for (size_t m = 0; m + k < X->size1; ++m) values.push_back(gsl_matrix_get(X, m, m + k));
  std::sort(values.begin(), values.end());
  return values;
}

TEST(ShuffleByDistance, PermutesWithinDiagonalsAndKeepsSymmetry) {
  const size_t n = 9;
  MatrixPtr original = distinct_symmetric(n);
  MatrixPtr X = distinct_symmetric(n);
  // The next test expects every generator made this way to draw the same permutations.
  boundary::shuffle_by_distance(X.get(), boundary::shuffle_generator_from_environment());

  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < n; ++c)
      ASSERT_EQ(gsl_matrix_get(X.get(), r, c), gsl_matrix_get(X.get(), c, r)) << r << "," << c;
  for (size_t k = 0; k < n; ++k)
    EXPECT_EQ(sorted_diagonal(X.get(), k), sorted_diagonal(original.get(), k)) << "diagonal " << k;
  // Identical results from a 9 × 9 shuffle would mean no diagonal moved.
  EXPECT_NE(to_rows(X.get()), to_rows(original.get())) << "nothing was shuffled";
  // (0, n-1) is the only cell on its diagonal, so it cannot move.
  EXPECT_EQ(gsl_matrix_get(X.get(), 0, n - 1), gsl_matrix_get(original.get(), 0, n - 1));
}

TEST(ShuffleByDistance, EveryCallDrawsTheSamePermutations) {
  MatrixPtr first = distinct_symmetric(12);
  MatrixPtr second = distinct_symmetric(12);
  boundary::shuffle_by_distance(first.get(), boundary::shuffle_generator_from_environment());
  boundary::shuffle_by_distance(second.get(), boundary::shuffle_generator_from_environment());
  EXPECT_EQ(to_rows(first.get()), to_rows(second.get()));
}

TEST(ShuffleByDistance, LeavesA1x1MatrixAlone) {
  MatrixPtr X = make_matrix({{4.5}});
  boundary::shuffle_by_distance(X.get(), boundary::shuffle_generator_from_environment());
  EXPECT_EQ(to_rows(X.get()), (Rows{{4.5}}));
}

// ---- get_cosine_distance_to_upstream_neighbor --------------------------------

TEST(CosineDistanceToUpstream, ScoresEachBinAgainstThePreviousOne) {
  // Profiles are columns; column 5 is all zero. Column 8 lies past the
  // scored bins and must be ignored.
  MatrixPtr U = make_matrix({
      {3, 3, 4, 0, 5, 0, 1, 2, -1},
      {4, 4, 3, 5, 0, 0, 1, 2, -1},
  });
  // Eight outputs for nine columns: only the first eight bins are scored. Prefilling with -1 shows
  // that bin 0 is written too.
  VectorPtr dist = make_vector(Values(8, -1.0));
  boundary::get_cosine_distance_to_upstream_neighbor(U.get(), dist.get());
  const Values d = to_values(dist.get());
  // Bin 0 has no upstream neighbour.
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[1], 0.0);                 // identical profiles
  // Columns (3,4) and (4,3): dot product 24, norms 5 and 5.
  EXPECT_NEAR(d[2], 1.0 - 24.0 / 25, 1e-15);
  // Columns (4,3) and (0,5): dot product 15, norms 5 and 5.
  EXPECT_NEAR(d[3], 1.0 - 15.0 / 25, 1e-15);
  EXPECT_EQ(d[4], 1.0);                 // orthogonal
  EXPECT_EQ(d[5], 0.0);                 // own profile zero
  EXPECT_EQ(d[6], 0.0);                 // upstream profile zero
  EXPECT_NEAR(d[7], 0.0, 1e-15);        // proportional
}

// A single bin has nothing upstream, so the 7 is overwritten with 0.
TEST(CosineDistanceToUpstream, SingleBinScoresZero) {
  MatrixPtr U = make_matrix({{1}, {2}});
  VectorPtr dist = make_vector({7.0});
  boundary::get_cosine_distance_to_upstream_neighbor(U.get(), dist.get());
  EXPECT_EQ(to_values(dist.get()), Values{0.0});
}

// ---- get_empirical_pval ------------------------------------------------------

TEST(EmpiricalPval, FractionOfBackgroundAtLeastAsLarge) {
  // The score 0.2 has 0.2, 0.2 and 0.4 at or above it, which gives 3/4. The score 0.05 has all
  // four, which gives 1.
  VectorPtr x = make_vector({0.2, 0.05, 0.4, 0.5});
  VectorPtr background = make_vector({0.1, 0.2, 0.2, 0.4});
  VectorPtr pval = make_vector(Values(4, -1.0));
  boundary::get_empirical_pval(x.get(), background.get(), pval.get());
  EXPECT_EQ(to_values(pval.get()), (Values{0.75, 1.0, 0.25, 0.0}));
}

TEST(EmpiricalPval, UsesOnlyTheFirstNBackgroundValues) {
  VectorPtr x = make_vector({0.2, 0.05, 0.4, 0.5});
  // With the extra 0.9 and 1.0 counted, 0.5 would score above 0. The divisor stays 4, the length
  // of x.
  VectorPtr background = make_vector({0.1, 0.2, 0.2, 0.4, 0.9, 1.0});
  VectorPtr pval = make_vector(Values(4, -1.0));
  boundary::get_empirical_pval(x.get(), background.get(), pval.get());
  EXPECT_EQ(to_values(pval.get()), (Values{0.75, 1.0, 0.25, 0.0}));
}

TEST(EmpiricalPval, TiesAndRunsOfEqualBackgroundValues) {
  // Every background value equal to the score counts as at least as large.
  VectorPtr x = make_vector({0.3, 0.3, 0.1, 0.3, 0.31});
  // 0.3 has all four 0.3 values at or above it, which gives 4/5. 0.31 has none.
  VectorPtr background = make_vector({0.1, 0.3, 0.3, 0.3, 0.3});
  VectorPtr pval = make_vector(Values(5, -1.0));
  boundary::get_empirical_pval(x.get(), background.get(), pval.get());
  EXPECT_EQ(to_values(pval.get()), (Values{0.8, 0.8, 1.0, 0.8, 0.0}));
}

TEST(EmpiricalPval, NaNScoreGetsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  VectorPtr x = make_vector({nan, 0.2});
  VectorPtr background = make_vector({0.1, 0.3});
  VectorPtr pval = make_vector({-1.0, -1.0});
  boundary::get_empirical_pval(x.get(), background.get(), pval.get());
  // The NaN score is 0. The score 0.2 has only 0.3 above it out of two values, which gives 0.5.
  EXPECT_EQ(to_values(pval.get()), (Values{0.0, 0.5}));
}

// ---- pick_summit -------------------------------------------------------------

struct SummitCase {
  // Printed with a failing case. The other fields are per-bin 0/1 flags, scores and expected
  // summit flags.
  std::string name;
  Values significant;
  Values score;
  Values expected;
};

// A summit is the highest score inside each run of significant bins, and ties go to the upstream
// bin. A high score outside a run (0.9 in the first case) is never marked, and every run gets its
// own summit even when it scores below an earlier one.
TEST(PickSummit, MarksOneSummitPerRun) {
  const std::vector<SummitCase> cases = {
      {"two runs, tie to upstream", {1, 1, 0, 1, 1, 1}, {0.2, 0.5, 0.9, 0.3, 0.3, 0.1},
       {0, 1, 0, 1, 0, 0}},
      {"nothing significant", {0, 0, 0, 0}, {0.9, 0.1, 0.5, 0.2}, {0, 0, 0, 0}},
      {"run reaching the end", {0, 0, 1, 1}, {0.9, 0.1, 0.2, 0.4}, {0, 0, 0, 1}},
      {"lower score after a run start", {0, 1, 1, 0, 1}, {0.0, 0.7, 0.6, 0.0, 0.1},
       {0, 1, 0, 0, 1}},
      {"a run restarts the summit", {1, 0, 1}, {0.9, 0.0, 0.1}, {1, 0, 1}},
      {"single significant bin", {1}, {0.3}, {1}},
      {"single bin not significant", {0}, {0.3}, {0}},
  };
  for (const SummitCase& c : cases) {
    VectorPtr significant = make_vector(c.significant);
    VectorPtr score = make_vector(c.score);
    VectorPtr summit = make_vector(Values(c.significant.size(), 0.0));
    boundary::pick_summit(significant.get(), score.get(), summit.get());
    EXPECT_EQ(to_values(summit.get()), c.expected) << c.name;
  }
}

}  // namespace
