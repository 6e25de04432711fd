#include "initialization.h"

#include <cmath>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_rng.h>

#include "gsl_handles.h"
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

void nndsvd(gsl_matrix* A, gsl_matrix* W, gsl_matrix* H, int seed) {
  size_t m = A->size1;
  size_t n = A->size2;
  int k = W->size1;
  double a = mean_of_elements(A);

  gsl_matrix *svdU, *svdS, *svdV;
  randomized_low_rank_svd3(A, k, 3, 1, &svdU, &svdS, &svdV, seed);
  const handles::MatrixPtr U(svdU), S(svdS), V(svdV);

  // Leading pair: signs as delivered; a negative pair is fixed by the fill.
  double rootSigma0 = std::sqrt(gsl_matrix_get(S.get(), 0, 0));
  for (size_t i = 0; i < m; ++i) gsl_matrix_set(W, 0, i, gsl_matrix_get(U.get(), i, 0) * rootSigma0);
  for (size_t i = 0; i < n; ++i) gsl_matrix_set(H, 0, i, gsl_matrix_get(V.get(), i, 0) * rootSigma0);

  const handles::VectorPtr xp(gsl_vector_calloc(m)), xn(gsl_vector_calloc(m));
  const handles::VectorPtr yp(gsl_vector_calloc(n)), yn(gsl_vector_calloc(n));
  for (int c = 1; c < k; ++c) {
    gsl_vector_view uCol = gsl_matrix_column(U.get(), c);
    gsl_vector_view vCol = gsl_matrix_column(V.get(), c);
    split_signs(&uCol.vector, xp.get(), xn.get());
    split_signs(&vCol.vector, yp.get(), yn.get());
    double xpNorm = gsl_blas_dnrm2(xp.get());
    double xnNorm = gsl_blas_dnrm2(xn.get());
    double ypNorm = gsl_blas_dnrm2(yp.get());
    double ynNorm = gsl_blas_dnrm2(yn.get());
    double mp = xpNorm * ypNorm;
    double mn = xnNorm * ynNorm;
    double sigma = gsl_matrix_get(S.get(), c, c);
    gsl_vector_view wRow = gsl_matrix_row(W, c);
    gsl_vector_view hRow = gsl_matrix_row(H, c);
    if (mp > mn) {
      write_scaled_part(xp.get(), xpNorm, sigma, mp, &wRow.vector);
      write_scaled_part(yp.get(), ypNorm, sigma, mp, &hRow.vector);
    } else {
      write_scaled_part(xn.get(), xnNorm, sigma, mn, &wRow.vector);
      write_scaled_part(yn.get(), ynNorm, sigma, mn, &hRow.vector);
    }
  }

  // A matrix without a positive mean (all zero, say) cannot lend its mean:
  // zero factors would make the first update divide by a zero norm.
  const double fill = a > 0 ? a : kFillWithoutPositiveMean;
  replace_nonpositive(W, fill);
  replace_nonpositive(H, fill);
}

void random(gsl_matrix* W, gsl_matrix* H, int seed) {
  size_t k = W->size1;
  size_t rowCnt = W->size2;
  size_t colCnt = H->size2;
  gsl_rng_env_setup();
  const handles::RngPtr rng(gsl_rng_alloc(gsl_rng_default));
  gsl_rng_set(rng.get(), seed);
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < rowCnt; ++j) gsl_matrix_set(W, i, j, gsl_rng_uniform(rng.get()));
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < colCnt; ++j) gsl_matrix_set(H, i, j, gsl_rng_uniform(rng.get()));
}

}  // namespace init
