// The moderated t test of two groups of replicates, bin by bin: each bin's
// pooled replicate variance is shrunk toward a prior variance estimated from
// all bins (empirical Bayes), because two or three replicates give a poor
// variance on their own. Pure functions of numbers.
#pragma once

#include <vector>

namespace moderated {

/// A scaled inverse-χ² prior of the bins' variances: `variance` (s0²) with
/// `df` (d0) degrees of freedom; df is infinite when the variances vary no
/// more than sampling alone explains (every bin then takes the prior).
struct Prior {
  double variance;
  double df;
};

/// The inverse of the trigamma function ψ'(y) = x, for x > 0 (Newton's method
/// from a start that is close for small and large x).
double inverse_trigamma(double x);

/// The prior of `variances` (each with `df` degrees of freedom, df > 0) by the
/// method of moments on their logarithms: the mean and the variance of
/// log s² beyond what sampling with df degrees of freedom explains
/// (ψ'(df / 2)) give d0 by trigamma inversion and s0² from the mean. Variances
/// below 10⁻⁵ times the median (zero ones among them) count as that value, so
/// that a bin without variation does not pull the logarithms to −∞. Needs at
/// least two variances; with fewer, or with all of them zero, the prior is
/// their mean with infinite df.
Prior estimate_prior(const std::vector<double>& variances, double df);

/// The moderated variance of one bin: (d0·s0² + df·s²) / (d0 + df), s0²
/// itself when d0 is infinite.
double moderated_variance(const Prior& prior, double variance, double df);

/// The two-sided p-value of t under Student's t with `df` degrees of freedom
/// (the standard normal law when df is infinite).
double two_sided_pvalue(double t, double df);

/// The test of one pair of groups over N bins.
struct PairTest {
  std::vector<double> difference;  // mean of group a − mean of group b, per bin
  std::vector<double> t;           // moderated t statistic
  std::vector<double> pval;        // two-sided p-value of t
  Prior prior{0.0, 0.0};
};

/// The moderated t test of groups a and b (each a list of replicates, each
/// replicate a vector of N values, at least two replicates per group): per
/// bin the difference of the group means, the pooled within-group variance
/// with n_a + n_b − 2 degrees of freedom, the prior of all bins' variances,
/// t = difference / sqrt(s̃² · (1/n_a + 1/n_b)) and its two-sided p-value with
/// d0 + n_a + n_b − 2 degrees of freedom. A bin whose moderated variance is 0
/// (every replicate equal everywhere) has t 0 and p-value 1, whatever the
/// difference: a variance of 0 is no evidence.
PairTest test_groups(const std::vector<std::vector<double>>& a,
                     const std::vector<std::vector<double>>& b);

}  // namespace moderated
