/*
 * Numerical steps of the boundary pipeline, each writing into outputs its caller allocates. They
 * cut a dense window from a CSR band matrix, average equal-sized matrices, shuffle each diagonal
 * with a seeded generator to build a background that keeps distances, measure each factor column's
 * cosine distance to the column before it, take empirical p-values against an ascending
 * background, and mark the summit of each run of significant bins.
 * shuffle_generator_from_environment sets GSL's globals, so it runs once and its result is then
 * handed to every shuffle_by_distance call.
 */
#include "boundary_statistics.h"

#include <cmath>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_permutation.h>
#include <gsl/gsl_permute_vector.h>
#include <gsl/gsl_randist.h>

namespace boundary {

// X->p[r] and X->p[r + 1] bound row r's stored entries and X->i holds their columns. With start 10
// and end 20, an entry at (12, 15) lands at block (2, 5), and columns outside the window are
// skipped. block must be (end − start) square.
void get_csr_submatrix(gsl_spmatrix* X, gsl_matrix* block, int start, int end) {
  gsl_matrix_set_zero(block);
  for (int r = start; r < end; ++r) {
    for (int pos = X->p[r]; pos < X->p[r + 1]; ++pos) {
      const int c = X->i[pos];
      if (c >= start && c < end) gsl_matrix_set(block, r - start, c - start, X->data[pos]);
    }
  }
}

// Every matrix of the list must have M's dimensions, as gsl_matrix_add requires.
void get_elementwise_mean(std::vector<gsl_matrix*>& matlist, gsl_matrix* M) {
  gsl_matrix_set_zero(M);
  for (gsl_matrix* mat : matlist) gsl_matrix_add(M, mat);
  // Scaled by a reciprocal formed once, not divided: the two round differently.
  const double inverse = 1.0 / matlist.size();
  gsl_matrix_scale(M, inverse);
}

ShuffleGenerator shuffle_generator_from_environment() {
  gsl_rng_env_setup();
  return {gsl_rng_default, gsl_rng_default_seed};
}

void shuffle_by_distance(gsl_matrix* X, const ShuffleGenerator& generator) {
  const int n = static_cast<int>(X->size1);
  gsl_rng* rng = gsl_rng_alloc(generator.type);
  // Each call reseeds, so two matrices of one size receive the same permutations.
  gsl_rng_set(rng, generator.seed);
  // The last diagonal has a single element and is left alone.
  for (int k = 0; k < n - 1; ++k) {
    const size_t length = n - k;
    gsl_permutation* perm = gsl_permutation_alloc(length);
    gsl_permutation_init(perm);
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
}

void get_cosine_distance_to_upstream_neighbor(gsl_matrix* U, gsl_vector* dist) {
  const int n = static_cast<int>(dist->size);
  gsl_vector_set(dist, 0, 0.0);
  gsl_vector_view previous = gsl_matrix_column(U, 0);
  double previous_norm = gsl_blas_dnrm2(&previous.vector);
  for (int b = 1; b < n; ++b) {
    gsl_vector_view current = gsl_matrix_column(U, b);
    const double current_norm = gsl_blas_dnrm2(&current.vector);
    double dot = 0.0;
    gsl_blas_ddot(&previous.vector, &current.vector, &dot);
    const double denom = previous_norm * current_norm;
    // An all-zero profile has no direction; score it as no change.
    gsl_vector_set(dist, b, denom == 0.0 ? 0.0 : 1.0 - dot / denom);
    // Each column's norm is carried over, so every column is normed once.
    previous = current;
    previous_norm = current_norm;
  }
}

// Example: background 1, 2, 3, 4 and x = 2.5 end the bisection at lo = 2, so pval = 2/4 = 0.5. A
// value above every background entry gives lo = n and pval 0.
void get_empirical_pval(const gsl_vector* x, const gsl_vector* sorted_background,
                        gsl_vector* pval) {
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
    int hi = n;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (gsl_vector_get(sorted_background, mid) < value) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    gsl_vector_set(pval, i, lo < n ? static_cast<double>(n - lo) / n : 0.0);
  }
}

// Entering a run (a significant bin after a non-significant one) resets the candidate. Leaving the
// run writes the candidate, and a run that reaches the last bin is written after the loop.
void pick_summit(const gsl_vector* rejectNull, const gsl_vector* score, gsl_vector* summit_only) {
  const int n = static_cast<int>(rejectNull->size);
  int summit = 0;
  // Bin 0 seeds the candidate, but it is written only when bin 0 is significant, since writing
  // needs previous_significant.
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
      gsl_vector_set(summit_only, summit, 1.0);
    }
    previous_significant = significant;
  }
  if (previous_significant) gsl_vector_set(summit_only, summit, 1.0);
}

}  // namespace boundary
