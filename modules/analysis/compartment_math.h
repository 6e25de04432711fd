// The matrix arithmetic of the compartment pipeline: observed/expected,
// row correlations, clusters from factors and their names A/B, and the cosine
// distances of the pair test. Every output is allocated by the caller.
#pragma once

#include <map>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

namespace compartment {

/// Observed/expected in place: every diagonal of the symmetric X divided by
/// its mean (diagonals with mean ≤ 0 are left as they are).
void distancewise_normalization(gsl_matrix* X);

/// mean[r] = mean of row r of X.
void get_rowwise_mean(gsl_matrix* X, gsl_vector* mean);

/// C = Pearson correlation between every pair of rows of the square X. A row
/// without variance (all zero or constant) correlates 0 with every other row;
/// its diagonal is 0 when all zero, 1 when constant.
void get_rowwise_correlation(gsl_matrix* X, gsl_matrix* C);

/// The same matrix as get_rowwise_correlation, up to rounding, as one matrix
/// product of the centred rows scaled to unit length, on nThreads threads
/// (the result does not depend on their number). X is overwritten by those
/// rows (a constant row by zeros).
void get_rowwise_correlation_overwriting(gsl_matrix* X, gsl_matrix* C, int nThreads);

/// idx[c] = row of the largest entry of column c (lowest row on ties).
void get_columnwise_max_idx(gsl_matrix* X, gsl_vector* idx);

/// Cluster 0 → 'A', 1 → 'B' when cluster 0's cells have the strictly higher
/// average mean_oe, pooled over all tasks; otherwise 0 → 'B', 1 → 'A'.
std::map<int, char> map_cluster_to_compartment(const gsl_matrix* cluster_id,
                                               const gsl_matrix* mean_oe);

/// The same naming with one value per region, shared by all tasks: cluster 0
/// is 'A' when its cells have the strictly higher average value, pooled over
/// all tasks, leaving out the regions whose value is NaN (no value).
std::map<int, char> map_cluster_to_compartment_by_track(const gsl_matrix* cluster_id,
                                                        const std::vector<double>& value);

/// norm[c] = Euclidean norm of column c of X.
void get_norm_by_row(gsl_matrix* X, gsl_vector* norm);

/// dist[c] = 1 − (X col c · Y col c) / (x_norm[c]·y_norm[c]); 0 when either norm is 0.
void get_cosine_distance_by_row(gsl_matrix* X, gsl_vector* x_norm, gsl_matrix* Y,
                                gsl_vector* y_norm, gsl_vector* dist);

}  // namespace compartment
