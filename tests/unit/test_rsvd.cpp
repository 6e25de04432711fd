/*
 * Tests the randomized low-rank SVD and the linear-algebra helpers around it. run_svd hands the
 * factors returned through out-pointers to MatrixPtr so they are freed. Most tests rebuild U·S·Vᵀ
 * with product_USVt and compare it with the input, and check orthonormality through the Gram
 * matrix. The inputs have rank at most two, so with k of at least 2 the product should match the
 * input to tight tolerance for every q and s tried. Other tests pin seed determinism, printed
 * output, shapes when k exceeds a dimension, and the helpers' own arithmetic.
 */
#include "linalg_helpers.h"
#include "low_rank_svd_algorithms_gsl.h"

#include <cmath>
#include <string>

#include <gsl/gsl_blas.h>
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

// Owns the three factors, so each is freed when the struct goes out of scope.
struct Svd {
  MatrixPtr U, S, V;
};

// The raw allocations go straight into MatrixPtr, so callers must not free them again.
Svd run_svd(gsl_matrix* M, int k, int q, int s, int seed) {
  gsl_matrix *U, *S, *V;
  randomized_low_rank_svd3(M, k, q, s, &U, &S, &V, seed);
  return {MatrixPtr(U), MatrixPtr(S), MatrixPtr(V)};
}

// Rank 2: the outer products of two fixed non-negative patterns.
MatrixPtr rank_two_matrix(size_t m, size_t n) {
  MatrixPtr M(gsl_matrix_alloc(m, n));
  // Each entry is (i+1)(j+2) plus 3·((7i) mod 5)·((3j) mod 4), a sum of two outer products, so the
  // rank is at most 2; entry (1,1) is 2·3 + 3·2·3 = 24.
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < n; ++j)
      gsl_matrix_set(M.get(), i, j, (i + 1.0) * (j + 2.0) + 3.0 * ((i * 7) % 5) * ((j * 3) % 4));
  return M;
}

// Two steps: U (m×k) times S (k×k) gives US, then US times V transposed (V is n×k) gives an m×n
// matrix comparable with the input.
MatrixPtr product_USVt(const Svd& r) {
  MatrixPtr US(gsl_matrix_alloc(r.U->size1, r.S->size2));
  gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, r.U.get(), r.S.get(), 0.0, US.get());
  MatrixPtr out(gsl_matrix_alloc(r.U->size1, r.V->size1));
  gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, US.get(), r.V.get(), 0.0, out.get());
  return out;
}

// The columns are orthonormal exactly when AᵀA is the identity, checked entry by entry to 1e-12.
void expect_orthonormal_columns(const gsl_matrix* A) {
  MatrixPtr G(gsl_matrix_alloc(A->size2, A->size2));
  gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, A, A, 0.0, G.get());
  for (size_t i = 0; i < G->size1; ++i)
    for (size_t j = 0; j < G->size2; ++j)
      EXPECT_NEAR(gsl_matrix_get(G.get(), i, j), i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
}

void expect_near_matrix(const gsl_matrix* A, const gsl_matrix* B, double tol) {
  // Shapes are asserted first so the element loop never reads outside either matrix.
  ASSERT_EQ(A->size1, B->size1);
  ASSERT_EQ(A->size2, B->size2);
  for (size_t i = 0; i < A->size1; ++i)
    for (size_t j = 0; j < A->size2; ++j)
      EXPECT_NEAR(gsl_matrix_get(A, i, j), gsl_matrix_get(B, i, j), tol) << i << "," << j;
}

}  // namespace

TEST(RandomizedSvd, ReproducesMatrixOfRankAtMostKWithOrthonormalFactors) {
  auto M = rank_two_matrix(9, 7);
  for (int q : {1, 3}) {
    SCOPED_TRACE("q = " + std::to_string(q));
    // k = 3 is above the rank of 2, so the product should match for both q values.
    Svd r = run_svd(M.get(), 3, q, 1, 42);
    ASSERT_EQ(r.U->size1, 9u);
    ASSERT_EQ(r.U->size2, 3u);
    ASSERT_EQ(r.S->size1, 3u);
    ASSERT_EQ(r.V->size1, 7u);
    ASSERT_EQ(r.V->size2, 3u);
    expect_near_matrix(product_USVt(r).get(), M.get(), 1e-9);
    expect_orthonormal_columns(r.U.get());
    expect_orthonormal_columns(r.V.get());
  }
}

TEST(RandomizedSvd, SingularValuesFormANonNegativeNonIncreasingDiagonal) {
  auto M = make_matrix({{4, 1, 0, 2}, {1, 3, 1, 0}, {0, 1, 5, 1}, {2, 0, 1, 6}, {1, 1, 1, 1}});
  Svd r = run_svd(M.get(), 3, 3, 1, 7);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) {
      // Off-diagonal entries of S must be exactly zero, not merely small.
      if (i != j) {
        EXPECT_EQ(gsl_matrix_get(r.S.get(), i, j), 0.0);
      }
    }
  for (size_t i = 0; i < 3; ++i) EXPECT_GE(gsl_matrix_get(r.S.get(), i, i), 0.0);
  // Each singular value is no larger than the one before it.
  for (size_t i = 1; i < 3; ++i)
    EXPECT_LE(gsl_matrix_get(r.S.get(), i, i), gsl_matrix_get(r.S.get(), i - 1, i - 1));
}

TEST(RandomizedSvd, SameSeedGivesBitwiseEqualFactors) {
  auto M = rank_two_matrix(8, 6);
  Svd a = run_svd(M.get(), 2, 3, 1, 5);
  Svd b = run_svd(M.get(), 2, 3, 1, 5);
  // Bitwise equality, so rows are compared exactly rather than within a tolerance.
  EXPECT_EQ(to_rows(a.U.get()), to_rows(b.U.get()));
  EXPECT_EQ(to_rows(a.S.get()), to_rows(b.S.get()));
  EXPECT_EQ(to_rows(a.V.get()), to_rows(b.V.get()));
}

TEST(RandomizedSvd, PrintsUnorthonormalisedProductLineOnlyWhenIntervalSkipsY) {
  auto M = rank_two_matrix(6, 5);
  struct Case {
    int q, s;
    std::string expected;
  } cases[] = {
      {3, 1, ""},
      {3, 2, ""},
      {3, 3, "Z = M'*Y..\n"},
      {1, 3, ""},
  };
  for (const Case& c : cases) {
    // Collects everything the run prints; of these cases only q = 3, s = 3 prints the line.
    StdoutCapture capture;
    Svd r = run_svd(M.get(), 2, c.q, c.s, 1);
    EXPECT_EQ(capture.finish(), c.expected) << "q = " << c.q << ", s = " << c.s;
    // Any interval still spans M's range when rank(M) ≤ k.
    expect_near_matrix(product_USVt(r).get(), M.get(), 1e-8);
  }
}

TEST(RandomizedSvd, RankAboveSmallerDimensionStaysInBoundsAndLeavesExtraColumnsZero) {
  auto M = make_matrix({{1, 2, 3}, {4, 5, 6}});
  // k = 4 exceeds both dimensions of the 2×3 input; U and V still get 4 columns and the diagonal
  // beyond rank 2 stays zero.
  Svd r = run_svd(M.get(), 4, 3, 1, 3);
  ASSERT_EQ(r.U->size2, 4u);
  ASSERT_EQ(r.V->size2, 4u);
  for (size_t i = 2; i < 4; ++i) EXPECT_EQ(gsl_matrix_get(r.S.get(), i, i), 0.0);
  for (const auto& row : to_rows(r.U.get()))
    for (double x : row) EXPECT_TRUE(std::isfinite(x));
  expect_near_matrix(product_USVt(r).get(), M.get(), 1e-9);
}

TEST(LinalgHelpers, ProductsFollowTheirTransposeConvention) {
  auto A = make_matrix({{1, 2}, {3, 4}, {5, 6}});
  auto B = make_matrix({{1, 0, 2}, {0, 1, 3}});
  MatrixPtr P(gsl_matrix_alloc(3, 3));
  // A (3×2) times B (2×3): row 0 is 1·(1,0,2) + 2·(0,1,3) = (1,2,8).
  matrix_matrix_mult(A.get(), B.get(), P.get());
  EXPECT_EQ(to_rows(P.get()), (std::vector<std::vector<double>>{{1, 2, 8}, {3, 4, 18}, {5, 6, 28}}));

  auto C = make_matrix({{1, 1}, {0, 2}, {1, 0}});
  MatrixPtr Pt(gsl_matrix_alloc(2, 2));
  // Computes AᵀC: entry (0,0) is 1·1 + 3·0 + 5·1 = 6, entry (1,1) is 2·1 + 4·2 + 6·0 = 10.
  matrix_transpose_matrix_mult(A.get(), C.get(), Pt.get());
  EXPECT_EQ(to_rows(Pt.get()), (std::vector<std::vector<double>>{{6, 7}, {8, 10}}));
}

TEST(LinalgHelpers, CompactQrRebuildsItsInputAndKeepsCallerZerosBelowDiagonal) {
  auto A = make_matrix({{2, -1}, {1, 3}, {0, 1}, {4, 2}});
  // Both start zeroed by calloc, and R(1,0) must still be zero after the factorization.
  MatrixPtr Q(gsl_matrix_calloc(4, 2));
  MatrixPtr R(gsl_matrix_calloc(2, 2));
  compute_QR_compact_factorization(A.get(), Q.get(), R.get());
  EXPECT_EQ(gsl_matrix_get(R.get(), 1, 0), 0.0);
  expect_orthonormal_columns(Q.get());
  MatrixPtr QR(gsl_matrix_alloc(4, 2));
  matrix_matrix_mult(Q.get(), R.get(), QR.get());
  expect_near_matrix(QR.get(), A.get(), 1e-12);

  MatrixPtr Q2(gsl_matrix_calloc(4, 2));
  // Asking for Q alone gives the same Q bit for bit and leaves A unchanged.
  QR_factorization_getQ(A.get(), Q2.get());
  EXPECT_EQ(to_rows(Q2.get()), to_rows(Q.get()));
  EXPECT_EQ(to_rows(A.get()),
            (std::vector<std::vector<double>>{{2, -1}, {1, 3}, {0, 1}, {4, 2}}));
}

TEST(LinalgHelpers, RandomMatrixIsSeededUniformAndDiagonalTouchesOnlyTheDiagonal) {
  MatrixPtr A(gsl_matrix_alloc(3, 4)), B(gsl_matrix_alloc(3, 4)), C(gsl_matrix_alloc(3, 4));
  // The same seed twice must give identical matrices, a different seed a different one, and every
  // entry lies in [0, 1).
  initialize_random_matrix_with_seed(A.get(), 11);
  initialize_random_matrix_with_seed(B.get(), 11);
  initialize_random_matrix_with_seed(C.get(), 12);
  EXPECT_EQ(to_rows(A.get()), to_rows(B.get()));
  EXPECT_NE(to_rows(A.get()), to_rows(C.get()));
  for (const auto& row : to_rows(A.get()))
    for (double x : row) {
      EXPECT_GE(x, 0.0);
      EXPECT_LT(x, 1.0);
    }

  auto sigma = make_vector({3, 2, 1});
  MatrixPtr S(gsl_matrix_alloc(3, 3));
  // Filling with -1 makes untouched entries visible: with 2, only the first two diagonal entries
  // are written and (2,2) stays -1.
  gsl_matrix_set_all(S.get(), -1.0);
  build_diagonal_matrix(sigma.get(), 2, S.get());
  EXPECT_EQ(to_rows(S.get()),
            (std::vector<std::vector<double>>{{3, -1, -1}, {-1, 2, -1}, {-1, -1, -1}}));
}
