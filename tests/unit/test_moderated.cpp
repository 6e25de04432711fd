#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "moderated.h"

namespace {

const double kInfinity = std::numeric_limits<double>::infinity();

// The reference numbers below were computed once with SciPy, independently of
// this code: the prior by the same moments on log-variances but with the
// trigamma equation solved by bracketing (scipy.optimize.brentq on
// scipy.special.polygamma(1, y) − x), p-values by scipy.stats.t.sf and
// scipy.stats.norm.sf.

TEST(InverseTrigamma, SolvesTrigammaOfYEqualsX) {
  const struct {
    double x, y;
  } cases[] = {{0.1, 10.491681821078423},
               {1.0, 1.426255120215079},
               {3.0, 0.6754781052813703},
               {50.0, 0.14337981235286149}};
  for (const auto& c : cases) EXPECT_NEAR(moderated::inverse_trigamma(c.x), c.y, 1e-7 * c.y) << c.x;
}

TEST(TwoSidedPvalue, StudentsTOrTheNormalLawWhenDegreesOfFreedomAreInfinite) {
  EXPECT_NEAR(moderated::two_sided_pvalue(2.5, 5), 0.054490099342376204, 1e-12);
  EXPECT_NEAR(moderated::two_sided_pvalue(-2.5, 5), 0.054490099342376204, 1e-12);
  EXPECT_NEAR(moderated::two_sided_pvalue(2.5, kInfinity), 0.012419330651552265, 1e-12);
  EXPECT_EQ(moderated::two_sided_pvalue(0.0, 3), 1.0);
  EXPECT_EQ(moderated::two_sided_pvalue(-kInfinity, 3), 0.0);
}

TEST(EstimatePrior, VariancesThatVaryLessThanSamplingGiveInfiniteDegreesOfFreedom) {
  // With df 2, log s² varies by ψ'(1) = 1.64 from sampling alone.
  const moderated::Prior prior = moderated::estimate_prior({1.0, 1.1, 0.9, 1.05}, 2);
  EXPECT_TRUE(std::isinf(prior.df));
  EXPECT_NEAR(prior.variance, 1.7984058290973308, 1e-12);
  EXPECT_EQ(moderated::moderated_variance(prior, 5.0, 2), prior.variance);

  const moderated::Prior zeros = moderated::estimate_prior({0.0, 0.0, 0.0}, 2);
  EXPECT_TRUE(std::isinf(zeros.df));
  EXPECT_EQ(zeros.variance, 0.0);
}

// Three replicates against two over six bins; the last bin is the same in
// every replicate (variance 0, raised to the floor for the prior).
TEST(TestGroups, ModeratedTAndPvaluesOfEveryBin) {
  const std::vector<std::vector<double>> a = {{1.0, 2.0, 0.5, 3.0, 1.2, 0.0},
                                              {1.3, 2.4, 0.1, 3.5, 1.1, 0.0},
                                              {0.9, 1.5, 0.7, 2.7, 1.3, 0.0}};
  const std::vector<std::vector<double>> b = {{2.0, 2.2, 0.4, 1.0, 1.2, 0.0},
                                              {2.6, 1.9, 0.9, 1.4, 1.15, 0.0}};
  const moderated::PairTest test = moderated::test_groups(a, b);
  EXPECT_NEAR(test.prior.variance, 0.0006035622848296826, 1e-9);
  EXPECT_NEAR(test.prior.df, 0.44904834867356486, 1e-7);
  const std::vector<double> difference = {-1.2333333333333332,  -0.08333333333333304,
                                          -0.21666666666666673, 1.8666666666666665,
                                          0.025000000000000133, 0.0};
  const std::vector<double> t = {-4.85641487057954, -0.25218528090582476, -0.7892206436067476,
                                 5.953098602290063, 0.3466959433581825,   0.0};
  const std::vector<double> pval = {0.011978715145371759, 0.8151959170369142, 0.48066822223797834,
                                    0.006313092220407266, 0.7489160645811812, 1.0};
  ASSERT_EQ(test.pval.size(), pval.size());
  for (size_t bin = 0; bin < pval.size(); bin++) {
    SCOPED_TRACE(bin);
    EXPECT_NEAR(test.difference[bin], difference[bin], 1e-12);
    EXPECT_NEAR(test.t[bin], t[bin], 1e-7 * std::fabs(t[bin]));
    EXPECT_NEAR(test.pval[bin], pval[bin], 1e-7 * pval[bin]);
  }
}

// Replicates equal in every bin leave no variance at all: a difference
// between the groups is then no evidence, never a p-value of 0.
TEST(TestGroups, IdenticalReplicatesGiveNoEvidenceWhereTheGroupsDiffer) {
  const moderated::PairTest test =
      moderated::test_groups({{1.0, 2.0}, {1.0, 2.0}}, {{1.0, 3.0}, {1.0, 3.0}});
  EXPECT_EQ(test.difference, (std::vector<double>{0.0, -1.0}));
  EXPECT_EQ(test.t, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(test.pval, (std::vector<double>{1.0, 1.0}));
}

}  // namespace
