// The products with X and both ways of reading the residual (explicit and
// workspace) against plain sums over the definitions, on shapes that exercise
// every remainder of the vector loops and the blocks shared among threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gsl/gsl_blas.h>

#include "gsl_handles.h"
#include "hals.h"

namespace {

using handles::MatrixPtr;

// Values are uniform in [−1, 2), so signs are mixed. The generator is passed by reference, so
// successive shapes draw fresh values that are still fixed by the seed.
MatrixPtr random_matrix(size_t rows, size_t cols, std::mt19937& rng) {
  std::uniform_real_distribution<double> value(-1.0, 2.0);
  MatrixPtr m(gsl_matrix_alloc(rows, cols));
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j) gsl_matrix_set(m.get(), i, j, value(rng));
  return m;
}

// Σ_c A(i, c)·B(l, c), in long double.
long double row_dot(const gsl_matrix* A, size_t i, const gsl_matrix* B, size_t l) {
  long double sum = 0;
  for (size_t c = 0; c < A->size2; ++c)
    sum += (long double)gsl_matrix_get(A, i, c) * gsl_matrix_get(B, l, c);
  return sum;
}

// The allowed error is 1e-12 times scale. Callers pass the length of the sum, or more, because
// rounding grows with the number of terms.
void expect_close(double got, long double expected, long double scale) {
  EXPECT_LE(std::fabs(got - expected), 1e-12L * scale) << got << " against " << (double)expected;
}

// Bitwise equality over size1·size2 doubles read as one block. This holds only for matrices whose
// rows are contiguous, as they are after gsl_matrix_alloc.
bool same_bits(const gsl_matrix* a, const gsl_matrix* b) {
  return std::memcmp(a->data, b->data, a->size1 * a->size2 * sizeof(double)) == 0;
}

// n and m are the rows and columns of X, and k is the number of components.
struct Shape {
  size_t n, m, k;
};

std::string describe(const Shape& shape) {
  return std::to_string(shape.n) + " x " + std::to_string(shape.m) + ", k " +
         std::to_string(shape.k);
}

// Rows and columns around the vector width (4), the row blocks (2 and 4),
// the component groups (4, 2, 1) and the blocks shared among threads (512).
const std::vector<Shape> kShapes = {{1, 1, 1},  {2, 3, 2},   {5, 7, 3},    {9, 8, 5},
                                    {13, 6, 9}, {40, 41, 7}, {600, 530, 3}, {515, 1030, 6}};

TEST(HalsProducts, MatchPlainSumsAndDoNotDependOnTheThreadCount) {
  std::mt19937 rng(7);
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(describe(shape));
    MatrixPtr X = random_matrix(shape.n, shape.m, rng);
    MatrixPtr V = random_matrix(shape.k, shape.m, rng);
    MatrixPtr PT(gsl_matrix_alloc(shape.k, shape.n));
    // The single-threaded result is the reference that the threaded runs below must match bit for
    // bit.
    hals::product_with_rows(V.get(), X.get(), PT.get(), 1);
    for (size_t j = 0; j < shape.k; ++j)
      for (size_t i = 0; i < shape.n; ++i)
        expect_close(gsl_matrix_get(PT.get(), j, i), row_dot(V.get(), j, X.get(), i), shape.m);

    MatrixPtr U = random_matrix(shape.k, shape.n, rng);
    MatrixPtr Y = random_matrix(shape.k, shape.m, rng);  // y = Xᵀ·u_j + 0.5·y
    MatrixPtr start(gsl_matrix_alloc(shape.k, shape.m));
    // transposed_product accumulates into y in place, so the starting values are kept both for the
    // expected sums and to restart each threaded run.
    gsl_matrix_memcpy(start.get(), Y.get());
    for (size_t j = 0; j < shape.k; ++j) {
      gsl_vector_view u = gsl_matrix_row(U.get(), j);
      gsl_vector_view y = gsl_matrix_row(Y.get(), j);
      hals::transposed_product(X.get(), &u.vector, 0.5, &y.vector, 1);
      for (size_t c = 0; c < shape.m; ++c) {
        long double sum = 0.5L * gsl_matrix_get(start.get(), j, c);
        for (size_t i = 0; i < shape.n; ++i)
          sum += (long double)gsl_matrix_get(U.get(), j, i) * gsl_matrix_get(X.get(), i, c);
        expect_close(gsl_matrix_get(Y.get(), j, c), sum, shape.n);
      }
    }

    // Equal bits for 2 and 3 threads mean that splitting the work must not change the order in
    // which any entry is summed.
    for (int threads : {2, 3}) {
      MatrixPtr PTt(gsl_matrix_alloc(shape.k, shape.n));
      hals::product_with_rows(V.get(), X.get(), PTt.get(), threads);
      EXPECT_TRUE(same_bits(PT.get(), PTt.get())) << threads << " threads";
      MatrixPtr Yt(gsl_matrix_alloc(shape.k, shape.m));
      gsl_matrix_memcpy(Yt.get(), start.get());
      for (size_t j = 0; j < shape.k; ++j) {
        gsl_vector_view u = gsl_matrix_row(U.get(), j);
        gsl_vector_view y = gsl_matrix_row(Yt.get(), j);
        hals::transposed_product(X.get(), &u.vector, 0.5, &y.vector, threads);
      }
      EXPECT_TRUE(same_bits(Y.get(), Yt.get())) << threads << " threads";
    }
  }
}

// X − Σ_{l≠j} u_l·v_lᵀ, the residual with component j added back.
MatrixPtr residual_without(const gsl_matrix* X, const gsl_matrix* U, const gsl_matrix* V,
                           size_t skip) {
  MatrixPtr R(gsl_matrix_alloc(X->size1, X->size2));
  for (size_t i = 0; i < X->size1; ++i)
    for (size_t c = 0; c < X->size2; ++c) {
      long double value = gsl_matrix_get(X, i, c);
      for (size_t l = 0; l < U->size1; ++l)
        if (l != skip) value -= (long double)gsl_matrix_get(U, l, i) * gsl_matrix_get(V, l, c);
      gsl_matrix_set(R.get(), i, c, (double)value);
    }
  return R;
}

long double squared_residual(const gsl_matrix* X, const gsl_matrix* U, const gsl_matrix* V) {
  // Passing k as the index to skip matches no component, so this is the full residual X − UᵀV.
  MatrixPtr R = residual_without(X, U, V, U->size1);
  long double sum = 0;
  for (size_t i = 0; i < R->size1 * R->size2; ++i) sum += (long double)R->data[i] * R->data[i];
  return sum;
}

// A sweep by hand, through the interface the fits use, for both arithmetics:
// each step against R_j·v_j and R_jᵀ·u_j + beta·v_j of the residual R_j of
// the factors at that time.
TEST(HalsProducts, StepsReadTheResidualWithoutTheirComponent) {
  // The generator is reseeded per arithmetic, so both arithmetics see the same matrices.
  for (arithmetic::Kind kind : {arithmetic::Kind::reference, arithmetic::Kind::fast}) {
    std::mt19937 rng(11);
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(describe(shape) + ", " + arithmetic::name(kind));
      MatrixPtr X = random_matrix(shape.n, shape.m, rng);
      MatrixPtr U = random_matrix(shape.k, shape.n, rng);
      MatrixPtr V = random_matrix(shape.k, shape.m, rng);
      const long double scale = shape.n * shape.m * 10.0L;
      std::unique_ptr<hals::Products> products = hals::make_products(kind, X.get(), shape.k, 2);
      expect_close(products->residual_norm(U.get(), V.get()),
                   squared_residual(X.get(), U.get(), V.get()), scale);
      // Only the reference arithmetic exposes an explicit residual matrix. The fast one returns
      // null and works from its workspace.
      EXPECT_EQ(products->residual() != nullptr, kind == arithmetic::Kind::reference);

      const double beta = 0.25;
      // The calls follow the order the interface expects: begin_sweep, then for each component
      // begin_component, u_numerator, u_changed, v_numerator, v_changed and end_component, and
      // finally finish_sweep.
      products->begin_sweep(U.get(), V.get());
      for (size_t j = 0; j < shape.k; ++j) {
        products->begin_component(j, U.get(), V.get());
        // R_j leaves out component j, so it is unchanged by the update of u_j below. The same R
        // serves both the u step and the v step.
        MatrixPtr R = residual_without(X.get(), U.get(), V.get(), j);
        std::vector<long double> expected(shape.n);
        for (size_t i = 0; i < shape.n; ++i) expected[i] = 0.5L * row_dot(R.get(), i, V.get(), j);
        // u_numerator overwrites row j of U, which is why the expected values are computed
        // beforehand.
        products->u_numerator(j, 0.5, U.get(), V.get());
        for (size_t i = 0; i < shape.n; ++i)
          expect_close(gsl_matrix_get(U.get(), j, i), expected[i], scale);
        // Scaled as an update scales it, so that sizes stay moderate.
        gsl_vector_view u = gsl_matrix_row(U.get(), j);
        gsl_vector_scale(&u.vector, 1.0 / gsl_blas_dnrm2(&u.vector));
        // Row j of U was changed outside the object, so it is reported before any norm or later
        // product relies on it.
        products->u_changed(j, U.get());
        expect_close(products->u_squared_norm(j, U.get()), row_dot(U.get(), j, U.get(), j), scale);

        std::vector<long double> expectedV(shape.m);
        for (size_t c = 0; c < shape.m; ++c) {
          expectedV[c] = beta * gsl_matrix_get(V.get(), j, c);
          for (size_t i = 0; i < shape.n; ++i)
            expectedV[c] +=
                (long double)gsl_matrix_get(R.get(), i, c) * gsl_matrix_get(U.get(), j, i);
        }
        products->v_numerator(j, 1.0, U.get(), V.get(), beta);
        for (size_t c = 0; c < shape.m; ++c)
          expect_close(gsl_matrix_get(V.get(), j, c), expectedV[c], scale);
        gsl_vector_view v = gsl_matrix_row(V.get(), j);
        // Rows of V are given norms 1 + j, so finish_sweep has different scales to undo.
        gsl_vector_scale(&v.vector, (1.0 + j) / gsl_blas_dnrm2(&v.vector));
        products->v_changed(j, V.get());
        expect_close(products->v_squared_norm(j, V.get()), row_dot(V.get(), j, V.get(), j), scale);
        products->end_component(j, U.get(), V.get());
      }

      // Normalising keeps UᵀV and leaves unit rows in V; the objective after
      // it is that of the new factors.
      const long double before = squared_residual(X.get(), U.get(), V.get());
      // finish_sweep must bring each row of V to unit norm, moving the scale into U so that the
      // product and the residual stay the same.
      products->finish_sweep(U.get(), V.get());
      for (size_t j = 0; j < shape.k; ++j) {
        expect_close(products->v_squared_norm(j, V.get()), 1.0L, 10.0L);
        expect_close(row_dot(V.get(), j, V.get(), j), 1.0L, 10.0L);
      }
      expect_close(products->residual_norm(U.get(), V.get()), before, scale);
    }
  }
}

// Sums (A − B)² over all 63 entries, first in long double for the expected value and then through
// each arithmetic.
TEST(HalsSquaredDifference, BothArithmeticsSumTheSquaredDifferences) {
  std::mt19937 rng(5);
  MatrixPtr A = random_matrix(7, 9, rng), B = random_matrix(7, 9, rng);
  long double expected = 0;
  for (size_t i = 0; i < 7 * 9; ++i) {
    const long double d = (long double)A->data[i] - B->data[i];
    expected += d * d;
  }
  for (arithmetic::Kind kind : {arithmetic::Kind::reference, arithmetic::Kind::fast})
    expect_close(hals::squared_difference(A.get(), B.get(), kind), expected, 100.0L);
}

}  // namespace
