// Analysis utilities: the error measure of the engine, the boundary
// statistics and the compartment utilities. Every output is allocated by the
// caller; every int status is 0.
#pragma once

#include <map>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_rng.h>
#include <gsl/gsl_spmatrix.h>
#include <gsl/gsl_vector.h>

namespace utils {


// ---- Boundary statistics ---------------------------------------------------

/// block = rows and columns start … end − 1 of the square CSR matrix X,
/// visiting only the stored entries of those rows.
int get_csr_submatrix(gsl_spmatrix* X, gsl_matrix* block, int start, int end);

/// M = element-wise mean of the matrices of the list (sum scaled by 1/n).
int get_elementwise_mean(std::vector<gsl_matrix*>& matlist, gsl_matrix* M);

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
int shuffle_by_distance(gsl_matrix* X, const ShuffleGenerator& generator);

/// dist[b] = 1 − cos(column b − 1, column b) of U (k × ≥n); dist[0] = 0 and 0
/// when either column is all zero.
int get_cosine_distance_to_upstream_neighbor(gsl_matrix* U, gsl_vector* dist);

/// pval[i] = fraction of the first n values of sorted_background (ascending)
/// that are ≥ x[i]; n is the length of x.
int get_empirical_pval(gsl_vector* x, gsl_vector* sorted_background, gsl_vector* pval);

/// Benjamini–Hochberg: qval[i] = (rank(i) + 1)·fdr/n; reject_null[i] = 1.0
/// where pval[i] ≤ the largest p-value strictly below its critical value.
int correct_for_fdr(gsl_vector* pval, double fdr, gsl_vector* qval, gsl_vector* reject_null);

/// Marks with 1.0 in summit_only (zero on entry) the highest-scoring bin of
/// every run of bins whose rejectNull is 1.0, the most upstream on ties.
int pick_summit(gsl_vector* rejectNull, gsl_vector* score, gsl_vector* summit_only);

/// Prints one 70-character progress bar line for a fraction in [0, 1].
int print_progress_bar(double progress);

// ---- Compartment utilities --------------------------------------------------

/// Observed/expected in place: every diagonal of the symmetric X divided by
/// its mean (diagonals with mean ≤ 0 are left as they are).
int distancewise_normalization(gsl_matrix* X);

/// mean[r] = mean of row r of X.
int get_rowwise_mean(gsl_matrix* X, gsl_vector* mean);

/// C = Pearson correlation between every pair of rows of the square X. A row
/// without variance (all zero or constant) correlates 0 with every other row;
/// its diagonal is 0 when all zero, 1 when constant.
int get_rowwise_correlation(gsl_matrix* X, gsl_matrix* C);

/// The same matrix as get_rowwise_correlation, up to rounding, as one matrix
/// product of the centred rows scaled to unit length, on nThreads threads
/// (the result does not depend on their number). X is overwritten by those
/// rows (a constant row by zeros).
int get_rowwise_correlation_overwriting(gsl_matrix* X, gsl_matrix* C, int nThreads);

/// idx[c] = row of the largest entry of column c (lowest row on ties).
int get_columnwise_max_idx(gsl_matrix* X, gsl_vector* idx);

/// Cluster 0 → 'A', 1 → 'B' when cluster 0's cells have the strictly higher
/// average mean_oe, pooled over all tasks; otherwise 0 → 'B', 1 → 'A'.
std::map<int, char> map_cluster_to_compartment(gsl_matrix* cluster_id, gsl_matrix* mean_oe);

/// The same naming with one value per region, shared by all tasks: cluster 0
/// is 'A' when its cells have the strictly higher average value, pooled over
/// all tasks, leaving out the regions whose value is NaN (no value).
std::map<int, char> map_cluster_to_compartment_by_track(gsl_matrix* cluster_id,
                                                        const std::vector<double>& value);

/// norm[c] = Euclidean norm of column c of X.
int get_norm_by_row(gsl_matrix* X, gsl_vector* norm);

/// dist[c] = 1 − (X col c · Y col c) / (x_norm[c]·y_norm[c]); 0 when either norm is 0.
int get_cosine_distance_by_row(gsl_matrix* X, gsl_vector* x_norm, gsl_matrix* Y,
                               gsl_vector* y_norm, gsl_vector* dist);

}  // namespace utils
