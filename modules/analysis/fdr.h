// The false discovery rate rule that the boundary calls and both programs'
// pair tests apply.
#pragma once

#include <vector>

#include <gsl/gsl_vector.h>

namespace fdr {

/// Benjamini–Hochberg at `rate`: qval[i] = (rank(i) + 1)·rate/n (the critical
/// value of p-value i); reject_null[i] = 1.0 where pval[i] ≤ the largest
/// p-value strictly below its critical value, else 0.0. qval and reject_null
/// are allocated by the caller, with pval's length.
void benjamini_hochberg(const gsl_vector* pval, double rate, gsl_vector* qval,
                        gsl_vector* reject_null);

/// The same rule over the entries with among[i] alone (its n their count);
/// qval and reject_null of the other entries are 0.
void benjamini_hochberg_among(const gsl_vector* pval, const std::vector<bool>& among, double rate,
                              gsl_vector* qval, gsl_vector* reject_null);

}  // namespace fdr
