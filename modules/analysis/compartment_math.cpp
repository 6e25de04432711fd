/*
 * Numerical helpers for the compartment fit, all on GSL matrices. distancewise_normalization turns
 * a contact matrix into observed/expected, and the two row-correlation routines turn that into
 * Pearson correlations between rows. get_columnwise_max_idx gives each column of a factor its
 * cluster id, which the two map_cluster_to_compartment functions then name A or B, by mean O/E or
 * by a track. get_norm_by_row supplies the precomputed norms that get_cosine_distance_by_row
 * takes.
 */
#include "compartment_math.h"

#include <algorithm>
#include <cmath>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_statistics_double.h>

#include "parallel.h"

namespace compartment {

// Scales each diagonal band by its own mean, so every distance has expected value 1. For example,
// band d = 1 holding 2, 4, 6 has mean 4 and becomes 0.5, 1, 1.5. Only the upper band is summed and
// scaled, and it is then copied onto the lower band, so the result is symmetric and the input is
// assumed square and symmetric.
void distancewise_normalization(gsl_matrix* X) {
  const size_t n = X->size1;
  for (size_t d = 0; d < n; ++d) {
    gsl_vector_view upper = gsl_matrix_superdiagonal(X, d);
    const size_t length = upper.vector.size;
    double sum = 0.0;
    for (size_t r = 0; r < length; ++r) sum += gsl_vector_get(&upper.vector, r);
    const double mean = sum / length;
    // An all-zero diagonal has no expected value to divide by.
    if (!(mean > 0.0)) continue;
    gsl_vector_scale(&upper.vector, 1.0 / mean);
    if (d > 0) {
      gsl_vector_view lower = gsl_matrix_subdiagonal(X, d);
      gsl_vector_memcpy(&lower.vector, &upper.vector);
    }
  }
}

// Averages across the columns of each row; a matrix with no columns gives NaN.
void get_rowwise_mean(gsl_matrix* X, gsl_vector* mean) {
  const size_t m = X->size2;
  for (size_t r = 0; r < X->size1; ++r) {
    double sum = 0.0;
    for (size_t c = 0; c < m; ++c) sum += gsl_matrix_get(X, r, c);
    gsl_vector_set(mean, r, sum / m);
  }
}

namespace {

bool row_is_zero(const gsl_matrix* X, size_t r) {
  for (size_t c = 0; c < X->size2; ++c) {
    if (gsl_matrix_get(X, r, c) != 0.0) return false;
  }
  return true;
}

bool row_is_constant(const gsl_matrix* X, size_t r) {
  const double first = gsl_matrix_get(X, r, 0);
  for (size_t c = 1; c < X->size2; ++c) {
    if (gsl_matrix_get(X, r, c) != first) return false;
  }
  return true;
}

}  // namespace

// A row that is all zero has its whole row and column cleared, its diagonal included, so it
// correlates with nothing. A constant row that is not zero keeps 1 on the diagonal and gets 0
// elsewhere. Clearing column i also overwrites the entries that earlier rows had set against i,
// keeping C symmetric.
void get_rowwise_correlation(gsl_matrix* X, gsl_matrix* C) {
  const size_t n = X->size1;
  // A row without variance has no defined Pearson coefficient (0/0); it is
  // given 0 against every other row instead.
  std::vector<bool> constant(n);
  for (size_t r = 0; r < n; ++r) constant[r] = row_is_constant(X, r);

  for (size_t i = 0; i < n; ++i) {
    if (row_is_zero(X, i)) {
      gsl_vector_view row = gsl_matrix_row(C, i);
      gsl_vector_view column = gsl_matrix_column(C, i);
      gsl_vector_set_zero(&row.vector);
      gsl_vector_set_zero(&column.vector);
      continue;
    }
    gsl_matrix_set(C, i, i, 1.0);
    const double* row_i = gsl_matrix_const_ptr(X, i, 0);
    for (size_t j = i + 1; j < n; ++j) {
      double c = 0.0;
      if (!constant[i] && !constant[j]) {
        c = gsl_stats_correlation(row_i, 1, gsl_matrix_const_ptr(X, j, 0), 1, n);
      }
      gsl_matrix_set(C, i, j, c);
      gsl_matrix_set(C, j, i, c);
    }
  }
}

namespace {

// Rows per piece of work: fixed, so every product is the same call whatever
// the number of threads.
const size_t kRowBlock = 128;

// Ceiling division: n = 300 gives 3 blocks of 128, 128 and 44 rows.
size_t row_blocks(size_t n) { return (n + kRowBlock - 1) / kRowBlock; }

// Row r minus its mean, scaled to unit length; a constant row becomes zeros.
// Returns whether the row is constant.
bool centre_and_scale_row(gsl_matrix* X, size_t r) {
  const size_t m = X->size2;
  double* row = gsl_matrix_ptr(X, r, 0);
  bool constant = true;
  double sum = 0.0;
  for (size_t c = 0; c < m; ++c) {
    sum += row[c];
    constant = constant && row[c] == row[0];
  }
  if (constant) {
    std::fill(row, row + m, 0.0);
    return true;
  }
  const double mean = sum / m;
  double squares = 0.0;
  for (size_t c = 0; c < m; ++c) {
    row[c] -= mean;
    squares += row[c] * row[c];
  }
  const double scale = 1.0 / std::sqrt(squares);
  for (size_t c = 0; c < m; ++c) row[c] *= scale;
  return false;
}

}  // namespace

// X is overwritten with its centred, unit-length rows, so C is X·Xᵀ, computed by block products.
// Constant rows become zeros and so correlate 0 with every other row. The diagonal is then forced
// to 1, or to 0 for all-zero rows, matching get_rowwise_correlation.
void get_rowwise_correlation_overwriting(gsl_matrix* X, gsl_matrix* C, int nThreads) {
  const size_t n = X->size1, blocks = row_blocks(n);
  std::vector<char> constant(n), zero(n);
  for (size_t r = 0; r < n; ++r) zero[r] = row_is_zero(X, r);
  parallel::for_each_index(blocks, nThreads, [&](int b) {
    for (size_t r = b * kRowBlock; r < std::min(n, (b + 1) * kRowBlock); ++r)
      constant[r] = centre_and_scale_row(X, r);
  });
  // Lower triangle, block row by block row, the longest first.
  parallel::for_each_index(blocks, nThreads, [&](int i) {
    // Reversed order puts the last block row first; it multiplies against the most rows, so it
    // starts earliest.
    const size_t b = blocks - 1 - i;
    const size_t r0 = b * kRowBlock, r1 = std::min(n, r0 + kRowBlock);
    gsl_matrix_view rows = gsl_matrix_submatrix(X, r0, 0, r1 - r0, X->size2);
    gsl_matrix_view upTo = gsl_matrix_submatrix(X, 0, 0, r1, X->size2);
    // The product also fills the part of the block above the diagonal; the mirroring pass below
    // overwrites it.
    gsl_matrix_view out = gsl_matrix_submatrix(C, r0, 0, r1 - r0, r1);
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, &rows.matrix, &upTo.matrix, 0.0, &out.matrix);
  });
  // Upper triangle from the lower one, so C is exactly symmetric.
  parallel::for_each_index(blocks, nThreads, [&](int b) {
    const size_t r0 = b * kRowBlock, r1 = std::min(n, r0 + kRowBlock);
    // Each block writes only its own rows, and it reads only lower-triangle entries, which the
    // previous pass has already finished.
    for (size_t j = r0 + 1; j < n; ++j) {
      const double* lower = gsl_matrix_const_ptr(C, j, 0);
      for (size_t r = r0; r < std::min(r1, j); ++r) gsl_matrix_set(C, r, j, lower[r]);
    }
  });
  for (size_t r = 0; r < n; ++r) gsl_matrix_set(C, r, r, zero[r] ? 0.0 : 1.0);
}

// A k × N factor gives one cluster id per region. On a tie the first, lowest index wins.
void get_columnwise_max_idx(gsl_matrix* X, gsl_vector* idx) {
  for (size_t c = 0; c < X->size2; ++c) {
    gsl_vector_view column = gsl_matrix_column(X, c);
    gsl_vector_set(idx, c, static_cast<double>(gsl_vector_max_index(&column.vector)));
  }
}

// Pools every region in every task by cluster id, and the cluster with the higher mean O/E becomes
// A. For example, means of 1.2 for cluster 0 and 0.8 for cluster 1 give {0: A, 1: B}. Ids other
// than 0 and 1 are summed but never compared. On a tie, cluster 0 is B.
std::map<int, char> map_cluster_to_compartment(const gsl_matrix* cluster_id,
                                               const gsl_matrix* mean_oe) {
  std::map<int, double> cluster_mean;
  std::map<int, int> cluster_num_regions;
  for (size_t i = 0; i < cluster_id->size1; ++i) {
    for (size_t t = 0; t < cluster_id->size2; ++t) {
      const int cid = static_cast<int>(gsl_matrix_get(cluster_id, i, t));
      cluster_mean[cid] += gsl_matrix_get(mean_oe, i, t);
      cluster_num_regions[cid] += 1;
    }
  }
  // A cluster seen in no cell averages to NaN, which loses the comparison.
  for (int c = 0; c < 2; ++c) cluster_mean[c] = cluster_mean[c] / cluster_num_regions[c];

  std::map<int, char> cid_to_ab;
  if (cluster_mean[0] > cluster_mean[1]) {
    cid_to_ab[0] = 'A';
    cid_to_ab[1] = 'B';
  } else {
    cid_to_ab[0] = 'B';
    cid_to_ab[1] = 'A';
  }
  return cid_to_ab;
}

// As map_cluster_to_compartment, but it averages the track value of each region instead. Regions
// with a NaN value and ids outside 0–1 are skipped, and value needs one entry per row of
// cluster_id.
std::map<int, char> map_cluster_to_compartment_by_track(const gsl_matrix* cluster_id,
                                                        const std::vector<double>& value) {
  double sum[2] = {0.0, 0.0};
  long count[2] = {0, 0};
  for (size_t i = 0; i < cluster_id->size1; ++i) {
    if (std::isnan(value[i])) continue;
    for (size_t t = 0; t < cluster_id->size2; ++t) {
      const int cid = static_cast<int>(gsl_matrix_get(cluster_id, i, t));
      if (cid < 0 || cid > 1) continue;
      sum[cid] += value[i];
      count[cid] += 1;
    }
  }
  // A cluster without a value averages to NaN, which loses the comparison.
  const bool zeroIsA = sum[0] / count[0] > sum[1] / count[1];
  return {{0, zeroIsA ? 'A' : 'B'}, {1, zeroIsA ? 'B' : 'A'}};
}

// Takes the Euclidean norm of each column, that is, of one region's loading vector.
void get_norm_by_row(gsl_matrix* X, gsl_vector* norm) {
  for (size_t c = 0; c < X->size2; ++c) {
    gsl_vector_view column = gsl_matrix_column(X, c);
    gsl_vector_set(norm, c, gsl_blas_dnrm2(&column.vector));
  }
}

// Gives 1 − cosine similarity per column, in the range 0 to 2: 0 for the same direction, 2 for
// opposite ones. The norms are expected to come from get_norm_by_row.
void get_cosine_distance_by_row(gsl_matrix* X, gsl_vector* x_norm, gsl_matrix* Y,
                               gsl_vector* y_norm, gsl_vector* dist) {
  for (size_t c = 0; c < X->size2; ++c) {
    gsl_vector_view x = gsl_matrix_column(X, c);
    gsl_vector_view y = gsl_matrix_column(Y, c);
    double num = 0.0;
    gsl_blas_ddot(&x.vector, &y.vector, &num);
    const double denom = gsl_vector_get(x_norm, c) * gsl_vector_get(y_norm, c);
    // A zero loading vector has no direction; score it as no change, like the
    // upstream-neighbour distance does.
    gsl_vector_set(dist, c, denom == 0.0 ? 0.0 : 1.0 - num / denom);
  }
}

}  // namespace compartment
