/*
 * Fits a Gaussian null to the distances of the regions marked as the null sample. It turns every
 * distance into a one-sided upper-tail p-value and applies Benjamini–Hochberg at kFdr, recording
 * any problem that blocks the test instead of calling regions. test drives this path through
 * fit_null, upper_tail and fdr::benjamini_hochberg into a reused Result. effect_filter and
 * lone_summits compare two tasks' 0/1 summit vectors through summit_near's window; effect_filter
 * also demands a score gap scaled by weakest_significant.
 */
#include "pairwise.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_statistics_double.h>

#include "fdr.h"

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

NullModel fit_null(const std::vector<double>& nullSample, const gsl_vector* distances,
                   WithoutSpread withoutSpread) {
  NullModel model;
  const size_t n = nullSample.size();
  if (n < 2) {
    model.problem = Problem::tooFewNullRegions;
    return model;
  }
  model.mean = gsl_stats_mean(nullSample.data(), 1, n);
  // gsl_stats_sd_m divides by n − 1. A NaN or infinite value in the sample makes sd non-finite,
  // which the first check catches.
  model.sd = gsl_stats_sd_m(nullSample.data(), 1, n, model.mean);
  if (!std::isfinite(model.sd)) {
    model.problem = Problem::nullNotFinite;
  } else if (model.sd == 0.0 && withoutSpread == WithoutSpread::cannotCompare) {
    model.problem = Problem::nullWithoutSpread;
  } else {
    // The distances are scanned only when the null fits, and the scan covers every region, not
    // only those outside the null sample.
    for (size_t r = 0; r < distances->size; r++)
      if (!std::isfinite(gsl_vector_get(distances, r))) model.problem = Problem::distanceNotFinite;
  }
  return model;
}

Result::Result(size_t N)
    : pval(gsl_vector_alloc(N)), qval(gsl_vector_alloc(N)), reject(gsl_vector_alloc(N)) {}

// P(Z > distance) for Z normal with the model's mean and sd, or, for a null
// without spread, the limit of that probability as sd goes to 0.
static double upper_tail(double distance, const NullModel& model) {
  const double fromMean = distance - model.mean;
  // gsl_cdf_gaussian_Q gives the upper tail of a zero-mean normal, so the distance is shifted by
  // the mean first. Mean 1.0, sd 0.5 and distance 2.0 give Q(1.0; 0.5) ≈ 0.023.
  if (model.sd > 0.0) return gsl_cdf_gaussian_Q(fromMean, model.sd);
  return fromMean > 0.0 ? 0.0 : fromMean < 0.0 ? 1.0 : 0.5;
}

void test(const gsl_vector* distances, const std::vector<bool>& inNull, Result& result,
          WithoutSpread withoutSpread) {
  std::vector<double> nullSample;
  for (size_t r = 0; r < distances->size; r++)
    if (inNull[r]) nullSample.push_back(gsl_vector_get(distances, r));
  const NullModel model = fit_null(nullSample, distances, withoutSpread);
  result.problem = model.problem;
  // This can only be true under WithoutSpread::pointMass, since otherwise fit_null reports sd 0 as
  // a problem.
  result.pointMassNull = model.problem == Problem::none && model.sd == 0.0;
  if (model.problem != Problem::none) {
    // Zeroing all three vectors also clears the previous pair's values in a reused Result; with
    // reject all 0, nothing is called.
    gsl_vector_set_zero(result.pval.get());
    gsl_vector_set_zero(result.qval.get());
    gsl_vector_set_zero(result.reject.get());
    return;
  }
  for (size_t r = 0; r < distances->size; r++)
    gsl_vector_set(result.pval.get(), r, upper_tail(gsl_vector_get(distances, r), model));
  fdr::benjamini_hochberg(result.pval.get(), kFdr, result.qval.get(), result.reject.get());
}

bool parse_rule(const std::string& text, Rule& rule) {
  if (text == "summit")
    rule = Rule::summit;
  else if (text == "effect")
    rule = Rule::effect;
  else if (text == "calibrated")
    rule = Rule::calibrated;
  else
    return false;
  return true;
}

double weakest_significant(const gsl_vector* score, const gsl_vector* significant) {
  double weakest = std::numeric_limits<double>::infinity();
  for (size_t r = 0; r < score->size; r++)
    if (gsl_vector_get(significant, r) == 1.0)
      weakest = std::min(weakest, gsl_vector_get(score, r));
  return weakest;
}

// Whether task has a summit among the regions within kEffectRadius of r.
static bool summit_near(const TaskCalls& task, size_t r) {
  // The window is r − 2 to r + 2, clipped to the vector's ends; r = 1 scans regions 0 to 3. The
  // test avoids an unsigned subtraction below zero.
  const size_t first = r < (size_t)kEffectRadius ? 0 : r - kEffectRadius;
  const size_t last = std::min(r + kEffectRadius, task.summit->size - 1);
  for (size_t k = first; k <= last; k++)
    if (gsl_vector_get(task.summit, k) == 1.0) return true;
  return false;
}

std::vector<bool> effect_filter(const TaskCalls& a, const TaskCalls& b) {
  const size_t N = a.score->size;
  std::vector<bool> keep(N, false);
  for (size_t r = 0; r < N; r++) {
    const bool inA = gsl_vector_get(a.summit, r) == 1.0;
    const bool inB = gsl_vector_get(b.summit, r) == 1.0;
    if (inA == inB) continue;
    const TaskCalls& with = inA ? a : b;
    const TaskCalls& without = inA ? b : a;
    const double difference = std::fabs(gsl_vector_get(a.score, r) - gsl_vector_get(b.score, r));
    // Suppose the task with the summit has weakest 4.0 and the other task has no summit nearby.
    // Scores 6.0 and 3.5 differ by 2.5 ≥ 2.0 and are kept, but 6.0 and 4.5 are not. With weakest
    // infinite (no significant region), nothing of that task passes.
    keep[r] = !summit_near(without, r) && difference >= kEffectShare * with.weakest;
  }
  return keep;
}

std::vector<bool> lone_summits(const gsl_vector* summitA, const gsl_vector* summitB) {
  // The scores are null because summit_near reads only the summit vector.
  const TaskCalls a = {nullptr, summitA, 0.0}, b = {nullptr, summitB, 0.0};
  std::vector<bool> lone(summitA->size, false);
  for (size_t r = 0; r < summitA->size; r++) {
    const bool inA = gsl_vector_get(summitA, r) == 1.0;
    const bool inB = gsl_vector_get(summitB, r) == 1.0;
    if (inA != inB) lone[r] = !summit_near(inA ? b : a, r);
  }
  return lone;
}

}  // namespace pairwise
