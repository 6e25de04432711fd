// Plain C routines only: this file is also shipped as a stand-alone object
// that must link against nothing but GSL and libc.
#include "linalg_helpers.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_rng.h>

void initialize_random_matrix_with_seed(gsl_matrix* A, int seed) {
  gsl_rng_env_setup();
  gsl_rng* rng = gsl_rng_alloc(gsl_rng_default);
  gsl_rng_set(rng, seed);
  for (size_t i = 0; i < A->size1; ++i)
    for (size_t j = 0; j < A->size2; ++j) gsl_matrix_set(A, i, j, gsl_rng_uniform(rng));
  gsl_rng_free(rng);
}

void matrix_matrix_mult(gsl_matrix* A, gsl_matrix* B, gsl_matrix* P) {
  gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, A, B, 0.0, P);
}

void matrix_transpose_matrix_mult(gsl_matrix* A, gsl_matrix* B, gsl_matrix* P) {
  gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, A, B, 0.0, P);
}

/* Columns 0 … r − 1 of the orthogonal factor held in packed QR form, applied
 * to unit vectors one at a time. */
static void extract_Q_columns(gsl_matrix* QR, gsl_vector* tau, size_t r, gsl_matrix* Q) {
  gsl_vector* e = gsl_vector_alloc(QR->size1);
  for (size_t i = 0; i < r; ++i) {
    gsl_vector_set_basis(e, i);
    gsl_linalg_QR_Qvec(QR, tau, e);
    gsl_matrix_set_col(Q, i, e);
  }
  gsl_vector_free(e);
}

static size_t min_dim(const gsl_matrix* A) {
  return A->size1 < A->size2 ? A->size1 : A->size2;
}

void QR_factorization_getQ(gsl_matrix* A, gsl_matrix* Q) {
  size_t r = min_dim(A);
  gsl_matrix* QR = gsl_matrix_alloc(A->size1, A->size2);
  gsl_matrix_memcpy(QR, A);
  gsl_vector* tau = gsl_vector_alloc(r);
  gsl_linalg_QR_decomp(QR, tau);
  extract_Q_columns(QR, tau, r, Q);
  gsl_vector_free(tau);
  gsl_matrix_free(QR);
}

void compute_QR_compact_factorization(gsl_matrix* A, gsl_matrix* Q, gsl_matrix* R) {
  size_t r = min_dim(A);
  gsl_matrix* QR = gsl_matrix_alloc(A->size1, A->size2);
  gsl_matrix_memcpy(QR, A);
  gsl_vector* tau = gsl_vector_alloc(r);
  gsl_linalg_QR_decomp(QR, tau);
  for (size_t i = 0; i < r; ++i)
    for (size_t j = i; j < r; ++j) gsl_matrix_set(R, i, j, gsl_matrix_get(QR, i, j));
  extract_Q_columns(QR, tau, r, Q);
  gsl_vector_free(tau);
  gsl_matrix_free(QR);
}

void build_diagonal_matrix(gsl_vector* sigma, int k, gsl_matrix* S) {
  for (int i = 0; i < k; ++i) gsl_matrix_set(S, i, i, gsl_vector_get(sigma, i));
}
