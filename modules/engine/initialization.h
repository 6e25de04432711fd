// Starting factors for the NMF solver.
#pragma once

#include <gsl/gsl_matrix.h>

namespace init {

/// NNDSVD start for A (m × n) ≈ Wᵀ·H with W k × m and H k × n (k = rows of W),
/// built on the randomized SVD with q = 3, s = 1 and `seed`. Every element
/// that ends up ≤ 0 is replaced by the mean of A. Overwrites W and H.
void nndsvd(gsl_matrix* A, gsl_matrix* W, gsl_matrix* H, int seed);

/// Uniform [0, 1) start: W row by row, then the first k rows of H, from one
/// generator of GSL's default type seeded with `seed`.
void random(gsl_matrix* W, gsl_matrix* H, int seed);

}  // namespace init
