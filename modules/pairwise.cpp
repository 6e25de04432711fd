/*
 * Runs the test applied to a pair of tasks. The distances of the regions marked in inNull form a
 * null sample, whose mean and sample standard deviation define a normal law. Each region's
 * distance then gets its upper-tail probability under that law, and Benjamini–Hochberg correction
 * at kFdr gives the q-values and the rejections. When the null model cannot serve, the problem is
 * recorded in the Result and every output is zeroed.
 */
#include "pairwise.h"

#include <cmath>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_statistics_double.h>

#include "utils.h"

namespace pairwise {

const char* describe(Problem problem, const Wording& wording) {
  switch (problem) {
    case Problem::tooFewNullRegions: return wording.tooFewNullRegions;
    case Problem::nullNotFinite: return wording.nullNotFinite;
    case Problem::nullWithoutSpread: return wording.nullWithoutSpread;
    case Problem::distanceNotFinite: return wording.distanceNotFinite;
    case Problem::none: break;
  }
  return "";
}

NullModel fit_null(const std::vector<double>& nullSample, const gsl_vector* distances) {
  NullModel model;
  const size_t n = nullSample.size();
  // At least two values are needed because the sample standard deviation divides by n − 1.
  if (n < 2) {
    model.problem = Problem::tooFewNullRegions;
    return model;
  }
  model.mean = gsl_stats_mean(nullSample.data(), 1, n);
  model.sd = gsl_stats_sd_m(nullSample.data(), 1, n, model.mean);
  // The checks run in the enumeration's order, so the first problem found is the one reported.
  if (!std::isfinite(model.sd)) {
    model.problem = Problem::nullNotFinite;
  } else if (model.sd == 0.0) {
    model.problem = Problem::nullWithoutSpread;
  } else {
    // Every distance is checked, whether it belongs to the null sample or not, and one that is not
    // finite makes the whole pair untestable.
    for (size_t r = 0; r < distances->size; r++)
      if (!std::isfinite(gsl_vector_get(distances, r))) model.problem = Problem::distanceNotFinite;
  }
  return model;
}

Result::Result(size_t N)
    : pval(gsl_vector_alloc(N)), qval(gsl_vector_alloc(N)), reject(gsl_vector_alloc(N)) {}

void test(const gsl_vector* distances, const std::vector<bool>& inNull, Result& result) {
  std::vector<double> nullSample;
  // inNull must have one entry for each distance.
  for (size_t r = 0; r < distances->size; r++)
    if (inNull[r]) nullSample.push_back(gsl_vector_get(distances, r));
  const NullModel model = fit_null(nullSample, distances);
  result.problem = model.problem;
  if (model.problem != Problem::none) {
    gsl_vector_set_zero(result.pval.get());
    gsl_vector_set_zero(result.qval.get());
    gsl_vector_set_zero(result.reject.get());
    return;
  }
  for (size_t r = 0; r < distances->size; r++)
    gsl_vector_set(result.pval.get(), r,
                   gsl_cdf_gaussian_Q(gsl_vector_get(distances, r) - model.mean, model.sd));
  utils::correct_for_fdr(result.pval.get(), kFdr, result.qval.get(), result.reject.get());
}

}  // namespace pairwise
