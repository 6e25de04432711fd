// Products for alternating least squares updates without an explicit
// residual: R·v_j and Rᵀ·u_j of R = X − UᵀV are formed from X·v_j, Xᵀ·u_j
// and the small Gram products of the factors, so a fit needs no matrix of
// X's size beside X and only reads X (2k times per sweep) where the residual
// form reads and writes an n × m matrix about 6k + 3 times.
#pragma once

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

namespace hals {

/// Negative elements become 0; NaN compares false and is left as it is.
void clip_negatives(gsl_vector* x);

/// ||x||², as the square of the Euclidean norm.
double squared_norm(const gsl_vector* x);

/// Every row v_j of V is divided by its norm c and u_j of U multiplied by it:
/// UᵀV is unchanged and V leaves with unit-norm rows.
void normalize_and_scale(gsl_matrix* U, gsl_matrix* V);

/// PT = V·Xᵀ (k × n; row j is X·v_j). X is cut into fixed blocks of rows,
/// shared among nThreads threads: the result does not depend on their number.
void product_with_rows(const gsl_matrix* V, const gsl_matrix* X, gsl_matrix* PT, int nThreads);

/// y = Xᵀ·u + beta·y, in fixed blocks of columns of X shared among nThreads.
void transposed_product(const gsl_matrix* X, const gsl_vector* u, double beta, gsl_vector* y,
                        int nThreads);

/// x −= Σ_{l≠j} (a_l·a_j)·b_l over the rows a_l of A and b_l of B, l ascending:
/// removes the other components' share from X·v_j (A = V, B = U) or from
/// Xᵀ·u_j (A = U, B = V).
void subtract_other_components(const gsl_matrix* A, const gsl_matrix* B, int j, gsl_vector* x);

/// ||X − UᵀV||² = ||X||² − 2·Σ_j u_j·(X·v_j) + Σ_jl (u_j·u_l)(v_j·v_l), with
/// xNorm2 = ||X||² and PT = V·Xᵀ.
double residual_norm(double xNorm2, const gsl_matrix* U, const gsl_matrix* V,
                     const gsl_matrix* PT);

}  // namespace hals
