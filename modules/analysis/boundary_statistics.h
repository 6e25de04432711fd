// The statistics of the boundary pipeline: the dense windows of the band
// matrices and their shuffled background, the boundary score of a factor,
// empirical p-values and the summits of significant runs. Every output is
// allocated by the caller.
#pragma once

#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_rng.h>
#include <gsl/gsl_spmatrix.h>
#include <gsl/gsl_vector.h>

namespace boundary {

/// block = rows and columns start … end − 1 of the square CSR matrix X,
/// visiting only the stored entries of those rows.
void get_csr_submatrix(gsl_spmatrix* X, gsl_matrix* block, int start, int end);

/// M = element-wise mean of the matrices of the list (sum scaled by 1/n).
void get_elementwise_mean(std::vector<gsl_matrix*>& matlist, gsl_matrix* M);

/// The generator of the shuffle below: a GSL generator type and its seed.
struct ShuffleGenerator {
  const gsl_rng_type* type;
  unsigned long seed;
};

/// GSL's default generator and seed as the environment sets them
/// (GSL_RNG_TYPE, GSL_RNG_SEED; mt19937 and 0 without them). Reads the
/// environment and sets GSL's globals: call it once, before threads start.
ShuffleGenerator shuffle_generator_from_environment();

/// Permutes the entries of every diagonal of the square X among themselves
/// (the same permutation for a sub- and its superdiagonal), with a new
/// generator of `generator`'s type and seed: every call draws the same.
void shuffle_by_distance(gsl_matrix* X, const ShuffleGenerator& generator);

/// dist[b] = 1 − cos(column b − 1, column b) of U (k × ≥n); dist[0] = 0 and 0
/// when either column is all zero.
void get_cosine_distance_to_upstream_neighbor(gsl_matrix* U, gsl_vector* dist);

/// pval[i] = fraction of the first n values of sorted_background (ascending)
/// that are ≥ x[i]; n is the length of x.
void get_empirical_pval(const gsl_vector* x, const gsl_vector* sorted_background,
                        gsl_vector* pval);

/// Marks with 1.0 in summit_only (zero on entry) the highest-scoring bin of
/// every run of bins whose rejectNull is 1.0, the most upstream on ties.
void pick_summit(const gsl_vector* rejectNull, const gsl_vector* score, gsl_vector* summit_only);

}  // namespace boundary
