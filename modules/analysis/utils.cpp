/*
 * Numeric helpers on GSL matrices and vectors, in two groups: boundary statistics (a dense block
 * cut from a CSR matrix, averages, per-diagonal shuffles, cosine distances between neighbouring
 * columns, empirical p-values, Benjamini–Hochberg, summit picking) and compartment utilities
 * (observed/expected scaling, row correlations, naming two clusters A and B). The functions share
 * no state, and each writes into outputs the caller has allocated. The threaded correlation splits
 * the rows into fixed blocks of 128 and runs three passes through parallel::for_each_index. The
 * order of those passes matters: centring and scaling first, then the lower-triangle products,
 * then the mirror into the upper triangle.
 */
#include "utils.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_permutation.h>
#include <gsl/gsl_permute_vector.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gsl/gsl_sort_vector.h>
#include <gsl/gsl_statistics_double.h>

#include "gsl_handles.h"
#include "parallel.h"

namespace utils {

// ---- Boundary statistics ---------------------------------------------------

int get_csr_submatrix(gsl_spmatrix* X, gsl_matrix* block, int start, int end) {
  // Zeroed first because only the stored entries are written. block must be (end − start) square.
  // For example, start 2 and end 5 give a 3×3 block, and entry (3, 4) of X lands at (1, 2).
  gsl_matrix_set_zero(block);
  for (int r = start; r < end; ++r) {
    // X->p[r] … X->p[r + 1] − 1 are row r's positions in the CSR arrays. X->i holds their columns,
    // and columns outside the range are skipped.
    for (int pos = X->p[r]; pos < X->p[r + 1]; ++pos) {
      const int c = X->i[pos];
      if (c >= start && c < end) gsl_matrix_set(block, r - start, c - start, X->data[pos]);
    }
  }
  return 0;
}

int get_elementwise_mean(std::vector<gsl_matrix*>& matlist, gsl_matrix* M) {
  gsl_matrix_set_zero(M);
  // Every matrix of the list must have M's dimensions, as gsl_matrix_add requires.
  for (gsl_matrix* mat : matlist) gsl_matrix_add(M, mat);
  // Scaled by a reciprocal formed once, not divided: the two round differently.
  const double inverse = 1.0 / matlist.size();
  gsl_matrix_scale(M, inverse);
  return 0;
}

ShuffleGenerator shuffle_generator_from_environment() {
  // Reads GSL_RNG_TYPE and GSL_RNG_SEED into GSL's globals gsl_rng_default and
  // gsl_rng_default_seed, which are copied out here.
  gsl_rng_env_setup();
  return {gsl_rng_default, gsl_rng_default_seed};
}

int shuffle_by_distance(gsl_matrix* X, const ShuffleGenerator& generator) {
  const int n = static_cast<int>(X->size1);
  // A fresh generator with the same seed on every call, so repeated calls on equal matrices give
  // the same shuffle.
  gsl_rng* rng = gsl_rng_alloc(generator.type);
  gsl_rng_set(rng, generator.seed);
  // The last diagonal has a single element and is left alone.
  for (int k = 0; k < n - 1; ++k) {
    // Diagonal k holds n − k entries. For n = 4 and k = 1 that is 3 entries. A matrix with n ≤ 1
    // is left unchanged.
    const size_t length = n - k;
    gsl_permutation* perm = gsl_permutation_alloc(length);
    gsl_permutation_init(perm);
    // Shuffles the identity permutation's index array in place, which gives a uniform permutation
    // of 0 … length − 1.
    gsl_ran_shuffle(rng, perm->data, length, sizeof(size_t));
    if (k == 0) {
      gsl_vector_view diagonal = gsl_matrix_diagonal(X);
      gsl_permute_vector(perm, &diagonal.vector);
    } else {
      // One permutation for both triangles keeps a symmetric X symmetric.
      gsl_vector_view lower = gsl_matrix_subdiagonal(X, k);
      gsl_permute_vector(perm, &lower.vector);
      gsl_vector_view upper = gsl_matrix_superdiagonal(X, k);
      gsl_permute_vector(perm, &upper.vector);
    }
    gsl_permutation_free(perm);
  }
  gsl_rng_free(rng);
  return 0;
}

int get_cosine_distance_to_upstream_neighbor(gsl_matrix* U, gsl_vector* dist) {
  const int n = static_cast<int>(dist->size);
  // Bin 0 has no upstream neighbour.
  gsl_vector_set(dist, 0, 0.0);
  gsl_vector_view previous = gsl_matrix_column(U, 0);
  // Each column's norm is computed once and carried to the next step as previous_norm. For
  // example, columns (1, 0) and (0, 1) give a distance of 1, and parallel columns give 0. U needs
  // at least dist->size columns.
  double previous_norm = gsl_blas_dnrm2(&previous.vector);
  for (int b = 1; b < n; ++b) {
    gsl_vector_view current = gsl_matrix_column(U, b);
    const double current_norm = gsl_blas_dnrm2(&current.vector);
    double dot = 0.0;
    gsl_blas_ddot(&previous.vector, &current.vector, &dot);
    const double denom = previous_norm * current_norm;
    // An all-zero profile has no direction; score it as no change.
    gsl_vector_set(dist, b, denom == 0.0 ? 0.0 : 1.0 - dot / denom);
    previous = current;
    previous_norm = current_norm;
  }
  return 0;
}

int get_empirical_pval(gsl_vector* x, gsl_vector* sorted_background, gsl_vector* pval) {
  const int n = static_cast<int>(x->size);
  for (int i = 0; i < n; ++i) {
    const double value = gsl_vector_get(x, i);
    // Nothing is ≥ NaN; the bisection below would wrongly land on j = 0.
    if (std::isnan(value)) {
      gsl_vector_set(pval, i, 0.0);
      continue;
    }
    // First j with background[j] ≥ value, by bisection over the sorted prefix.
    int lo = 0;
    // hi = n, the length of x, so only the first n background values count, whatever
    // sorted_background's own length.
    int hi = n;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (gsl_vector_get(sorted_background, mid) < value) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    // n − lo background values are ≥ value. With background {1, 2, 3, 4} and value 2.5, lo = 2 and
    // the result is 0.5. A value above every background value gives lo = n and 0.
    gsl_vector_set(pval, i, lo < n ? static_cast<double>(n - lo) / n : 0.0);
  }
  return 0;
}

int correct_for_fdr(gsl_vector* pval, double fdr, gsl_vector* qval, gsl_vector* reject_null) {
  const size_t n = pval->size;
  gsl_permutation* order = gsl_permutation_alloc(n);
  gsl_permutation* rank = gsl_permutation_alloc(n);
  // order lists the indices by ascending p-value, and its inverse gives each index's 0-based rank.
  gsl_sort_vector_index(order, pval);
  gsl_permutation_inverse(rank, order);

  double cutoff = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // qval receives this critical value, not an adjusted p-value. Example with n = 4 and fdr 0.1:
    // p-values {0.01, 0.04, 0.02, 0.5} have ranks 0, 2, 1, 3 and critical values 0.025, 0.075,
    // 0.05, 0.1.
    const double critical = (gsl_permutation_get(rank, i) + 1) * fdr / n;
    gsl_vector_set(qval, i, critical);
    const double p = gsl_vector_get(pval, i);
    // The cutoff is the largest p-value below its own critical value, 0.04 in the example. It
    // stays 0 when none passes, and then only p-values ≤ 0 are rejected.
    if (p < critical && p > cutoff) cutoff = p;
  }
  for (size_t i = 0; i < n; ++i) {
    // Step-up rule: any p ≤ cutoff is rejected, even one above its own critical value. In the
    // example the first three regions are rejected.
    gsl_vector_set(reject_null, i, gsl_vector_get(pval, i) <= cutoff ? 1.0 : 0.0);
  }

  gsl_permutation_free(rank);
  gsl_permutation_free(order);
  return 0;
}

int pick_summit(gsl_vector* rejectNull, gsl_vector* score, gsl_vector* summit_only) {
  const int n = static_cast<int>(rejectNull->size);
  // Bin 0 starts as the candidate, so a run that begins at bin 0 needs no separate start.
  int summit = 0;
  double summit_score = gsl_vector_get(score, 0);
  bool previous_significant = gsl_vector_get(rejectNull, 0) == 1.0;
  for (int b = 1; b < n; ++b) {
    const bool significant = gsl_vector_get(rejectNull, b) == 1.0;
    if (significant) {
      const double s = gsl_vector_get(score, b);
      // Strictly greater: the most upstream bin wins a tie.
      if (!previous_significant || s > summit_score) {
        summit = b;
        summit_score = s;
      }
    } else if (previous_significant) {
      // The run has just ended, so its summit is marked. Only 1.0 is ever written, which is why
      // summit_only must be zero on entry.
      gsl_vector_set(summit_only, summit, 1.0);
    }
    previous_significant = significant;
  }
  // A run that reaches the last bin never meets a closing bin. Example: reject {1, 1, 0, 1} with
  // scores {2, 5, 9, 3} marks bins 1 and 3.
  if (previous_significant) gsl_vector_set(summit_only, summit, 1.0);
  return 0;
}

int print_progress_bar(double progress) {
  const int width = 70;
  // Truncated, so 0.5 gives 35 '=' and then '>' at column 35. At 1.0, pos = 70 and no '>' is
  // drawn.
  const int pos = static_cast<int>(width * progress);
  std::cout << "[";
  for (int m = 0; m < width; ++m) {
    if (m < pos) {
      std::cout << "=";
    } else if (m == pos) {
      std::cout << ">";
    } else {
      std::cout << " ";
    }
  }
  // The percentage is truncated too, so 0.999 prints 99%.
  std::cout << "] " << static_cast<int>(progress * 100.0) << "%" << std::endl;
  return 0;
}

// ---- Compartment utilities --------------------------------------------------

int distancewise_normalization(gsl_matrix* X) {
  const size_t n = X->size1;
  for (size_t d = 0; d < n; ++d) {
    // Diagonal d, for d in 0 … n − 1, holds n − d entries.
    gsl_vector_view upper = gsl_matrix_superdiagonal(X, d);
    const size_t length = upper.vector.size;
    double sum = 0.0;
    for (size_t r = 0; r < length; ++r) sum += gsl_vector_get(&upper.vector, r);
    // Example: a diagonal {2, 4} has mean 3 and becomes {0.667, 1.333}.
    const double mean = sum / length;
    // An all-zero diagonal has no expected value to divide by.
    if (!(mean > 0.0)) continue;
    gsl_vector_scale(&upper.vector, 1.0 / mean);
    if (d > 0) {
      gsl_vector_view lower = gsl_matrix_subdiagonal(X, d);
      // The lower diagonal is overwritten with the scaled upper one, so the result is symmetric
      // and X's own lower values are discarded. The main diagonal (d = 0) has no mirror.
      gsl_vector_memcpy(&lower.vector, &upper.vector);
    }
  }
  return 0;
}

int get_rowwise_mean(gsl_matrix* X, gsl_vector* mean) {
  const size_t m = X->size2;
  for (size_t r = 0; r < X->size1; ++r) {
    double sum = 0.0;
    for (size_t c = 0; c < m; ++c) sum += gsl_matrix_get(X, r, c);
    gsl_vector_set(mean, r, sum / m);
  }
  return 0;
}

namespace {

bool row_is_zero(const gsl_matrix* X, size_t r) {
  for (size_t c = 0; c < X->size2; ++c) {
    if (gsl_matrix_get(X, r, c) != 0.0) return false;
  }
  return true;
}

// An all-zero row also counts as constant here.
bool row_is_constant(const gsl_matrix* X, size_t r) {
  const double first = gsl_matrix_get(X, r, 0);
  for (size_t c = 1; c < X->size2; ++c) {
    if (gsl_matrix_get(X, r, c) != first) return false;
  }
  return true;
}

}  // namespace

int get_rowwise_correlation(gsl_matrix* X, gsl_matrix* C) {
  const size_t n = X->size1;
  // A row without variance has no defined Pearson coefficient (0/0); it is
  // given 0 against every other row instead.
  std::vector<bool> constant(n);
  // Computed once per row instead of once per pair.
  for (size_t r = 0; r < n; ++r) constant[r] = row_is_constant(X, r);

  for (size_t i = 0; i < n; ++i) {
    // Both row i and column i are cleared, including the diagonal. This overwrites entries written
    // for earlier rows, which were already 0 because a zero row is also constant.
    if (row_is_zero(X, i)) {
      gsl_vector_view row = gsl_matrix_row(C, i);
      gsl_vector_view column = gsl_matrix_column(C, i);
      gsl_vector_set_zero(&row.vector);
      gsl_vector_set_zero(&column.vector);
      continue;
    }
    // A constant but non-zero row keeps 1 on the diagonal.
    gsl_matrix_set(C, i, i, 1.0);
    const double* row_i = gsl_matrix_const_ptr(X, i, 0);
    for (size_t j = i + 1; j < n; ++j) {
      double c = 0.0;
      if (!constant[i] && !constant[j]) {
        // Uses n, the row count, as the row length, which assumes X is square.
        c = gsl_stats_correlation(row_i, 1, gsl_matrix_const_ptr(X, j, 0), 1, n);
      }
      gsl_matrix_set(C, i, j, c);
      gsl_matrix_set(C, j, i, c);
    }
  }
  return 0;
}

namespace {

// Rows per piece of work: fixed, so every product is the same call whatever
// the number of threads.
const size_t kRowBlock = 128;

// Rounds up. For n = 300 there are 3 blocks, of 128, 128 and 44 rows.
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

int get_rowwise_correlation_overwriting(gsl_matrix* X, gsl_matrix* C, int nThreads) {
  const size_t n = X->size1, blocks = row_blocks(n);
  // char rather than bool: std::vector<bool> packs bits, and the threads below write neighbouring
  // elements at the same time.
  std::vector<char> constant(n), zero(n);
  // Must come before centring, which turns zero rows and constant rows alike into zeros. Only this
  // record tells them apart for the diagonal.
  for (size_t r = 0; r < n; ++r) zero[r] = row_is_zero(X, r);
  parallel::for_each_index(blocks, nThreads, [&](int b) {
    for (size_t r = b * kRowBlock; r < std::min(n, (b + 1) * kRowBlock); ++r)
      constant[r] = centre_and_scale_row(X, r);
  });
  // Lower triangle, block row by block row, the longest first.
  parallel::for_each_index(blocks, nThreads, [&](int i) {
    // Block row b multiplies its rows by every row up to r1, an (r1 − r0) × r1 output. With n =
    // 300, the first task takes block 2: rows 256–299 against rows 0–299. The product also fills
    // the upper part of the diagonal block, which the mirror pass then overwrites.
    const size_t b = blocks - 1 - i;
    const size_t r0 = b * kRowBlock, r1 = std::min(n, r0 + kRowBlock);
    gsl_matrix_view rows = gsl_matrix_submatrix(X, r0, 0, r1 - r0, X->size2);
    gsl_matrix_view upTo = gsl_matrix_submatrix(X, 0, 0, r1, X->size2);
    gsl_matrix_view out = gsl_matrix_submatrix(C, r0, 0, r1 - r0, r1);
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, &rows.matrix, &upTo.matrix, 0.0, &out.matrix);
  });
  // Upper triangle from the lower one, so C is exactly symmetric.
  parallel::for_each_index(blocks, nThreads, [&](int b) {
    // Each task writes only its own rows of C, reading the lower triangle, which is complete only
    // after the previous pass.
    const size_t r0 = b * kRowBlock, r1 = std::min(n, r0 + kRowBlock);
    for (size_t j = r0 + 1; j < n; ++j) {
      const double* lower = gsl_matrix_const_ptr(C, j, 0);
      for (size_t r = r0; r < std::min(r1, j); ++r) gsl_matrix_set(C, r, j, lower[r]);
    }
  });
  // Constant rows are zeros after centring and would get 0 here; this sets 1 for them and 0 for
  // zero rows, matching get_rowwise_correlation.
  for (size_t r = 0; r < n; ++r) gsl_matrix_set(C, r, r, zero[r] ? 0.0 : 1.0);
  return 0;
}

int get_columnwise_max_idx(gsl_matrix* X, gsl_vector* idx) {
  for (size_t c = 0; c < X->size2; ++c) {
    gsl_vector_view column = gsl_matrix_column(X, c);
    // gsl_vector_max_index returns the first index on ties. It is stored as a double in idx.
    gsl_vector_set(idx, c, static_cast<double>(gsl_vector_max_index(&column.vector)));
  }
  return 0;
}

std::map<int, char> map_cluster_to_compartment(gsl_matrix* cluster_id, gsl_matrix* mean_oe) {
  std::map<int, double> cluster_mean;
  std::map<int, int> cluster_num_regions;
  for (size_t i = 0; i < cluster_id->size1; ++i) {
    for (size_t t = 0; t < cluster_id->size2; ++t) {
      const int cid = static_cast<int>(gsl_matrix_get(cluster_id, i, t));
      // std::map's operator[] starts a new cluster at 0.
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

std::map<int, char> map_cluster_to_compartment_by_track(gsl_matrix* cluster_id,
                                                        const std::vector<double>& value) {
  double sum[2] = {0.0, 0.0};
  long count[2] = {0, 0};
  for (size_t i = 0; i < cluster_id->size1; ++i) {
    // value is indexed by region, so it needs at least cluster_id->size1 entries.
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

int get_norm_by_row(gsl_matrix* X, gsl_vector* norm) {
  for (size_t c = 0; c < X->size2; ++c) {
    gsl_vector_view column = gsl_matrix_column(X, c);
    // One norm per column c of X.
    gsl_vector_set(norm, c, gsl_blas_dnrm2(&column.vector));
  }
  return 0;
}

int get_cosine_distance_by_row(gsl_matrix* X, gsl_vector* x_norm, gsl_matrix* Y,
                               gsl_vector* y_norm, gsl_vector* dist) {
  for (size_t c = 0; c < X->size2; ++c) {
    gsl_vector_view x = gsl_matrix_column(X, c);
    gsl_vector_view y = gsl_matrix_column(Y, c);
    double num = 0.0;
    gsl_blas_ddot(&x.vector, &y.vector, &num);
    // The norms come in precomputed, one per column. Parallel columns give 0 and opposite columns
    // give 2.
    const double denom = gsl_vector_get(x_norm, c) * gsl_vector_get(y_norm, c);
    // A zero loading vector has no direction; score it as no change, like the
    // upstream-neighbour distance does.
    gsl_vector_set(dist, c, denom == 0.0 ? 0.0 : 1.0 - num / denom);
  }
  return 0;
}

}  // namespace utils
