// Randomized rank-k SVD with power passes.
#pragma once

#include <gsl/gsl_matrix.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Rank-k truncated SVD M ≈ U·S·Vᵀ of the m × n matrix M by randomized range
/// finding with q − 1 power passes, orthonormalising every s-th product.
/// Allocates U (m × k), S (k × k, diagonal, non-increasing) and V (n × k);
/// the caller frees them. M is not modified. Reproducible from `seed`.
void randomized_low_rank_svd3(gsl_matrix* M, int k, int q, int s,
                              gsl_matrix** U, gsl_matrix** S, gsl_matrix** V,
                              int seed);

#ifdef __cplusplus
}
#endif
