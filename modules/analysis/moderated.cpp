#include "moderated.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_sf_psi.h>

namespace moderated {

namespace {

const double kInfinity = std::numeric_limits<double>::infinity();

double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / values.size();
}

double median(std::vector<double> values) {
  const size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + half, values.end());
  if (values.size() % 2 == 1) return values[half];
  return 0.5 * (values[half] + *std::max_element(values.begin(), values.begin() + half));
}

// Mean of every bin over the replicates of a group, and the sum of squared
// deviations from it.
void group_moments(const std::vector<std::vector<double>>& group, size_t bin, double& mean,
                   double& squares) {
  mean = 0.0;
  for (const auto& replicate : group) mean += replicate[bin];
  mean /= group.size();
  squares = 0.0;
  for (const auto& replicate : group) squares += (replicate[bin] - mean) * (replicate[bin] - mean);
}

}  // namespace

double inverse_trigamma(double x) {
  // ψ'(y) ≈ 1/y + 1/(2y²) for large y and ≈ 1/y² for small y.
  if (x > 1e7) return 1.0 / std::sqrt(x);
  if (x < 1e-6) return 1.0 / x;
  double y = 0.5 + 1.0 / x;
  for (int iteration = 0; iteration < 50; iteration++) {
    const double trigamma = gsl_sf_psi_1(y);
    const double step = trigamma * (1.0 - trigamma / x) / gsl_sf_psi_n(2, y);
    y += step;
    if (-step / y < 1e-8) break;
  }
  return y;
}

Prior estimate_prior(const std::vector<double>& variances, double df) {
  if (variances.size() < 2) return {variances.empty() ? 0.0 : mean(variances), kInfinity};
  const double average = mean(variances);
  if (average == 0.0) return {0.0, kInfinity};
  // With a zero median the floor is a share of the mean instead.
  double least = 1e-5 * median(variances);
  if (!(least > 0.0)) least = 1e-5 * average;
  // log s² of a bin with df degrees of freedom has mean log σ² + ψ(df/2) − log(df/2)
  // and variance ψ'(df/2) around its bin's own σ².
  std::vector<double> centred;
  for (double v : variances)
    centred.push_back(std::log(std::max(v, least)) - gsl_sf_psi(df / 2) + std::log(df / 2));
  const double centre = mean(centred);
  double spread = 0.0;
  for (double e : centred) spread += (e - centre) * (e - centre);
  spread = spread / (centred.size() - 1) - gsl_sf_psi_1(df / 2);
  if (!(spread > 0.0)) return {std::exp(centre), kInfinity};
  const double d0 = 2.0 * inverse_trigamma(spread);
  return {std::exp(centre + gsl_sf_psi(d0 / 2) - std::log(d0 / 2)), d0};
}

double moderated_variance(const Prior& prior, double variance, double df) {
  if (std::isinf(prior.df)) return prior.variance;
  return (prior.df * prior.variance + df * variance) / (prior.df + df);
}

double two_sided_pvalue(double t, double df) {
  const double magnitude = std::fabs(t);
  if (std::isinf(magnitude)) return 0.0;
  return 2.0 * (std::isinf(df) ? gsl_cdf_ugaussian_Q(magnitude) : gsl_cdf_tdist_Q(magnitude, df));
}

PairTest test_groups(const std::vector<std::vector<double>>& a,
                     const std::vector<std::vector<double>>& b) {
  const size_t N = a[0].size();
  const double df = double(a.size() + b.size()) - 2.0;
  PairTest test;
  std::vector<double> variance(N);
  for (size_t bin = 0; bin < N; bin++) {
    double meanA, squaresA, meanB, squaresB;
    group_moments(a, bin, meanA, squaresA);
    group_moments(b, bin, meanB, squaresB);
    test.difference.push_back(meanA - meanB);
    variance[bin] = (squaresA + squaresB) / df;
  }
  test.prior = estimate_prior(variance, df);
  const double groupSizes = 1.0 / a.size() + 1.0 / b.size();
  const double totalDf = test.prior.df + df;
  for (size_t bin = 0; bin < N; bin++) {
    const double moderatedVariance = moderated_variance(test.prior, variance[bin], df);
    const double d = test.difference[bin];
    // Without any variance there is nothing to measure the difference
    // against: no evidence either way, not certainty.
    const double t =
        moderatedVariance > 0.0 ? d / std::sqrt(moderatedVariance * groupSizes) : 0.0;
    test.t.push_back(t);
    test.pval.push_back(two_sided_pvalue(t, totalDf));
  }
  return test;
}

}  // namespace moderated
