#include "initialization.h"

#include <cmath>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_rng.h>

#include "low_rank_svd_algorithms_gsl.h"

namespace init {

namespace {

const double kFillWithoutPositiveMean = 0.01;

double mean_of_elements(const gsl_matrix* A) {
  double sum = 0.0;
  for (size_t i = 0; i < A->size1; ++i)
    for (size_t j = 0; j < A->size2; ++j) sum += gsl_matrix_get(A, i, j);
  return sum / (A->size1 * A->size2);
}

// x ≥ 0 goes to pos as x, x < 0 goes to neg as −x; both start zero-filled.
void split_signs(const gsl_vector* x, gsl_vector* pos, gsl_vector* neg) {
  gsl_vector_set_zero(pos);
  gsl_vector_set_zero(neg);
  for (size_t i = 0; i < x->size; ++i) {
    double value = gsl_vector_get(x, i);
    if (value >= 0)
      gsl_vector_set(pos, i, value);
    else
      gsl_vector_set(neg, i, -value);
  }
}

// out = part · (√(sigma·product) / ||part||). A part of zero norm leaves out
// at zero, so the final fill turns it into the mean instead of NaN.
void write_scaled_part(const gsl_vector* part, double partNorm, double sigma, double product,
                       gsl_vector* out) {
  gsl_vector_set_zero(out);
  if (partNorm == 0.0) return;
  double scale = std::sqrt(sigma * product) / partNorm;
  for (size_t i = 0; i < part->size; ++i) gsl_vector_set(out, i, gsl_vector_get(part, i) * scale);
}

void replace_nonpositive(gsl_matrix* A, double value) {
  for (size_t i = 0; i < A->size1; ++i)
    for (size_t j = 0; j < A->size2; ++j)
      if (gsl_matrix_get(A, i, j) <= 0) gsl_matrix_set(A, i, j, value);
}

}  // namespace

int nndsvd(gsl_matrix* A, gsl_matrix* W, gsl_matrix* H, int seed) {
  size_t m = A->size1;
  size_t n = A->size2;
  int k = W->size1;
  double a = mean_of_elements(A);

  gsl_matrix *U, *S, *V;
  randomized_low_rank_svd3(A, k, 3, 1, &U, &S, &V, seed);

  // Leading pair: signs as delivered; a negative pair is fixed by the fill.
  double rootSigma0 = std::sqrt(gsl_matrix_get(S, 0, 0));
  for (size_t i = 0; i < m; ++i) gsl_matrix_set(W, 0, i, gsl_matrix_get(U, i, 0) * rootSigma0);
  for (size_t i = 0; i < n; ++i) gsl_matrix_set(H, 0, i, gsl_matrix_get(V, i, 0) * rootSigma0);

  gsl_vector* xp = gsl_vector_calloc(m);
  gsl_vector* xn = gsl_vector_calloc(m);
  gsl_vector* yp = gsl_vector_calloc(n);
  gsl_vector* yn = gsl_vector_calloc(n);
  for (int c = 1; c < k; ++c) {
    gsl_vector_view uCol = gsl_matrix_column(U, c);
    gsl_vector_view vCol = gsl_matrix_column(V, c);
    split_signs(&uCol.vector, xp, xn);
    split_signs(&vCol.vector, yp, yn);
    double xpNorm = gsl_blas_dnrm2(xp);
    double xnNorm = gsl_blas_dnrm2(xn);
    double ypNorm = gsl_blas_dnrm2(yp);
    double ynNorm = gsl_blas_dnrm2(yn);
    double mp = xpNorm * ypNorm;
    double mn = xnNorm * ynNorm;
    double sigma = gsl_matrix_get(S, c, c);
    gsl_vector_view wRow = gsl_matrix_row(W, c);
    gsl_vector_view hRow = gsl_matrix_row(H, c);
    if (mp > mn) {
      write_scaled_part(xp, xpNorm, sigma, mp, &wRow.vector);
      write_scaled_part(yp, ypNorm, sigma, mp, &hRow.vector);
    } else {
      write_scaled_part(xn, xnNorm, sigma, mn, &wRow.vector);
      write_scaled_part(yn, ynNorm, sigma, mn, &hRow.vector);
    }
  }
  gsl_vector_free(yn);
  gsl_vector_free(yp);
  gsl_vector_free(xn);
  gsl_vector_free(xp);
  gsl_matrix_free(V);
  gsl_matrix_free(S);
  gsl_matrix_free(U);

  // A matrix without a positive mean (all zero, say) cannot lend its mean:
  // zero factors would make the first update divide by a zero norm.
  const double fill = a > 0 ? a : kFillWithoutPositiveMean;
  replace_nonpositive(W, fill);
  replace_nonpositive(H, fill);
  return 0;
}

int random(gsl_matrix* W, gsl_matrix* H, int seed) {
  size_t k = W->size1;
  size_t rowCnt = W->size2;
  size_t colCnt = H->size2;
  gsl_rng_env_setup();
  gsl_rng* rng = gsl_rng_alloc(gsl_rng_default);
  gsl_rng_set(rng, seed);
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < rowCnt; ++j) gsl_matrix_set(W, i, j, gsl_rng_uniform(rng));
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < colCnt; ++j) gsl_matrix_set(H, i, j, gsl_rng_uniform(rng));
  gsl_rng_free(rng);
  return 0;
}

}  // namespace init
