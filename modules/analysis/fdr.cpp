/*
 * Applies the Benjamini–Hochberg step-up rule: each p-value gets its critical value in qval and a
 * 0/1 rejection flag. The masked variant packs the selected entries, runs the same rule with n as
 * their count, and scatters the results back over zeroed outputs.
 */
#include "fdr.h"

#include <gsl/gsl_permutation.h>
#include <gsl/gsl_sort_vector.h>

namespace fdr {

void benjamini_hochberg(const gsl_vector* pval, double rate, gsl_vector* qval,
                        gsl_vector* reject_null) {
  const size_t n = pval->size;
  gsl_permutation* order = gsl_permutation_alloc(n);
  gsl_permutation* rank = gsl_permutation_alloc(n);
  gsl_sort_vector_index(order, pval);
  // rank[i] is the 0-based position of pval[i] in ascending order, because the inverse of the
  // sorting index maps each index back to its place.
  gsl_permutation_inverse(rank, order);

  double cutoff = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double critical = (gsl_permutation_get(rank, i) + 1) * rate / n;
    gsl_vector_set(qval, i, critical);
    const double p = gsl_vector_get(pval, i);
    // With rate 0.05 and p = {0.01, 0.04, 0.02, 0.5}, the critical values are 0.0125, 0.0375,
    // 0.025 and 0.05. Only 0.01 and 0.02 fall below theirs, so the cutoff ends at 0.02 and entries
    // 0 and 2 are rejected.
    if (p < critical && p > cutoff) cutoff = p;
  }
  for (size_t i = 0; i < n; ++i) {
    gsl_vector_set(reject_null, i, gsl_vector_get(pval, i) <= cutoff ? 1.0 : 0.0);
  }

  gsl_permutation_free(rank);
  gsl_permutation_free(order);
}

void benjamini_hochberg_among(const gsl_vector* pval, const std::vector<bool>& among, double rate,
                              gsl_vector* qval, gsl_vector* reject_null) {
  std::vector<size_t> chosen;
  for (size_t i = 0; i < pval->size; ++i)
    if (among[i]) chosen.push_back(i);
  gsl_vector_set_zero(qval);
  gsl_vector_set_zero(reject_null);
  if (chosen.empty()) return;
  gsl_vector* p = gsl_vector_alloc(chosen.size());
  gsl_vector* q = gsl_vector_alloc(chosen.size());
  gsl_vector* reject = gsl_vector_alloc(chosen.size());
  for (size_t k = 0; k < chosen.size(); ++k) gsl_vector_set(p, k, gsl_vector_get(pval, chosen[k]));
  benjamini_hochberg(p, rate, q, reject);
  for (size_t k = 0; k < chosen.size(); ++k) {
    gsl_vector_set(qval, chosen[k], gsl_vector_get(q, k));
    gsl_vector_set(reject_null, chosen[k], gsl_vector_get(reject, k));
  }
  gsl_vector_free(reject);
  gsl_vector_free(q);
  gsl_vector_free(p);
}

}  // namespace fdr
