// Dense matrix routines of the randomized SVD, with plain C names so that
// any object can link them by name.
#pragma once

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Fills every element of A, row by row, with uniform draws in [0, 1) from a
/// fresh generator of GSL's default type seeded with `seed` (equal seeds give
/// equal matrices).
void initialize_random_matrix_with_seed(gsl_matrix* A, int seed);

/// P = A·B. P is allocated by the caller with the product's shape.
void matrix_matrix_mult(gsl_matrix* A, gsl_matrix* B, gsl_matrix* P);

/// P = Aᵀ·B. P is allocated by the caller with the product's shape.
void matrix_transpose_matrix_mult(gsl_matrix* A, gsl_matrix* B, gsl_matrix* P);

/// Writes the first min(rows, cols) columns of the orthogonal factor of A's
/// Householder QR decomposition into Q. A is not modified.
void QR_factorization_getQ(gsl_matrix* A, gsl_matrix* Q);

/// Thin QR of A: Q receives the first min(rows, cols) orthogonal columns, the
/// upper triangle of R's leading square block the triangular factor (below
/// the diagonal R keeps what the caller put there). No sign normalisation.
void compute_QR_compact_factorization(gsl_matrix* A, gsl_matrix* Q, gsl_matrix* R);

/// S[i][i] = sigma[i] for i < k; other elements of S are left untouched.
void build_diagonal_matrix(gsl_vector* sigma, int k, gsl_matrix* S);

#ifdef __cplusplus
}
#endif
