#include "low_rank_svd_algorithms_gsl.h"

#include <cstdio>

#include <gsl/gsl_linalg.h>

#include "linalg_helpers.h"

void randomized_low_rank_svd3(gsl_matrix* M, int k, int q, int s,
                              gsl_matrix** U, gsl_matrix** S, gsl_matrix** V,
                              int seed) {
  int m = M->size1;
  int n = M->size2;
  *U = gsl_matrix_calloc(m, k);
  *S = gsl_matrix_calloc(k, k);
  *V = gsl_matrix_calloc(n, k);

  gsl_matrix* Omega = gsl_matrix_calloc(n, k);
  initialize_random_matrix_with_seed(Omega, seed);

  // Every working matrix starts zero-filled: when k exceeds min(m, n) the
  // thin QR fills only the leading columns and the rest must stay defined.
  gsl_matrix* Y = gsl_matrix_calloc(m, k);
  gsl_matrix* Z = gsl_matrix_calloc(n, k);
  gsl_matrix* Yo = gsl_matrix_calloc(m, k);
  gsl_matrix* Zo = gsl_matrix_calloc(n, k);
  matrix_matrix_mult(M, Omega, Y);

  for (int i = 1; i <= q - 1; ++i) {
    if ((2 * i - 2) % s == 0) {
      QR_factorization_getQ(Y, Yo);
      matrix_transpose_matrix_mult(M, Yo, Z);
    } else {
      printf("Z = M'*Y..\n");
      fflush(stdout);
      matrix_transpose_matrix_mult(M, Y, Z);
    }
    if ((2 * i - 1) % s == 0) {
      QR_factorization_getQ(Z, Zo);
      matrix_matrix_mult(M, Zo, Y);
    } else {
      matrix_matrix_mult(M, Z, Y);
    }
  }

  gsl_matrix* Q = gsl_matrix_calloc(m, k);
  QR_factorization_getQ(Y, Q);

  // Bt = Mᵀ·Q is the transpose of the small matrix B = Qᵀ·M.
  gsl_matrix* Bt = gsl_matrix_calloc(n, k);
  matrix_transpose_matrix_mult(M, Q, Bt);

  gsl_matrix* Qhat = gsl_matrix_calloc(n, k);
  gsl_matrix* Rhat = gsl_matrix_calloc(k, k);
  compute_QR_compact_factorization(Bt, Qhat, Rhat);

  gsl_matrix* Ur = gsl_matrix_alloc(k, k);
  gsl_matrix_memcpy(Ur, Rhat);
  gsl_matrix* Vr = gsl_matrix_alloc(k, k);
  gsl_vector* sigma = gsl_vector_alloc(k);
  gsl_vector* work = gsl_vector_alloc(k);
  gsl_linalg_SV_decomp(Ur, Vr, sigma, work);

  build_diagonal_matrix(sigma, k, *S);

  // B = R̂ᵀ·Q̂ᵀ = Vr·diag(σ)·Urᵀ·Q̂ᵀ, so M's left vectors come from Vr and its
  // right vectors from Ur.
  matrix_matrix_mult(Q, Vr, *U);
  matrix_matrix_mult(Qhat, Ur, *V);

  gsl_vector_free(work);
  gsl_vector_free(sigma);
  gsl_matrix_free(Vr);
  gsl_matrix_free(Ur);
  gsl_matrix_free(Rhat);
  gsl_matrix_free(Qhat);
  gsl_matrix_free(Bt);
  gsl_matrix_free(Q);
  gsl_matrix_free(Zo);
  gsl_matrix_free(Yo);
  gsl_matrix_free(Z);
  gsl_matrix_free(Y);
  gsl_matrix_free(Omega);
}
