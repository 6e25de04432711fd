/*
 * Checks the pairwise test and the summit filters. pairwise::test fits a normal null (mean and
 * sample sd) to the distances flagged as null, gives every region an upper-tail p-value, then puts
 * Benjamini–Hochberg thresholds in qval and 0/1 flags in reject. Any input problem leaves all
 * three outputs zero. WithoutSpread::pointMass lets a null with no spread act as a point instead
 * of being a problem. effect_filter keeps the summits of one task that lone_summits finds
 * unmatched within two regions and whose score difference reaches half of weakest_significant for
 * that task, while parse_rule maps rule names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pairwise.h"
#include "test_support.h"

using testing_support::make_vector;
using testing_support::to_values;
using Values = std::vector<double>;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Null sample 0.1, 0.3, 0.2: mean 0.2, sample sd 0.1. The candidate at 2.0
// lies 18 sd above the mean.
TEST(PairTest, HandCheckedCase) {
  auto distances = make_vector({0.1, 0.3, 0.2, 2.0});
  pairwise::Result result(4);
  // The fourth distance is left out of the fit but still gets a p-value and q-value, like the null
  // regions themselves.
  pairwise::test(distances.get(), {true, true, true, false}, result);
  ASSERT_EQ(result.problem, pairwise::Problem::none);

  const Values p = to_values(result.pval.get());
  // z = (0.1 - 0.2) / 0.1 = -1, and the upper normal tail at -1 is 0.8413.
  EXPECT_NEAR(p[0], 0.8413447460685429, 1e-12);  // one sd below the mean
  EXPECT_NEAR(p[1], 0.15865525393145707, 1e-12);  // one sd above
  EXPECT_NEAR(p[2], 0.5, 1e-12);
  EXPECT_GT(p[3], 0.0);
  // z = 18 gives a p-value that is positive but far below any threshold.
  EXPECT_LT(p[3], 1e-70);
  // Benjamini–Hochberg over four p-values at 0.05: rank × 0.05 / 4.
  const Values q = to_values(result.qval.get());
  // By rank, p[3] is smallest and gets 1 × 0.0125, then p[1] gets 2 ×, p[2] gets 3 × and p[0] gets
  // 4 ×. Only p[3] lies under its threshold, so it alone is rejected.
  EXPECT_NEAR(q[0], 0.05, 1e-15);
  EXPECT_NEAR(q[1], 0.025, 1e-15);
  EXPECT_NEAR(q[2], 0.0375, 1e-15);
  EXPECT_NEAR(q[3], 0.0125, 1e-15);
  EXPECT_EQ(to_values(result.reject.get()), (Values{0, 0, 0, 1}));
}

TEST(PairTest, NullModelIsMeanAndSampleDeviation) {
  auto distances = make_vector({0.1, 0.3, 0.2, 2.0});
  const pairwise::NullModel model = pairwise::fit_null({0.1, 0.3, 0.2}, distances.get());
  EXPECT_EQ(model.problem, pairwise::Problem::none);
  // Mean (0.1 + 0.3 + 0.2) / 3 = 0.2; the squared deviations sum to 0.02, and over n - 1 = 2 that
  // gives 0.01, so sd is 0.1.
  EXPECT_NEAR(model.mean, 0.2, 1e-15);
  EXPECT_NEAR(model.sd, 0.1, 1e-15);
}

// A null without spread read as a point: farther candidates are called with
// p = 0, a candidate at the point gets 0.5 and a nearer one 1. Problems other
// than the missing spread still call nothing.
TEST(PairTest, PointMassNull) {
  using pairwise::Problem;
  using pairwise::WithoutSpread;
  auto distances = make_vector({0.0, 0.0, 0.0, 1.0, 0.0, 0.4});
  pairwise::Result result(6);
  // The null is the three zeros. The values 1.0 and 0.4 lie above the point, get p = 0 and are
  // rejected, while the zero at index 4 gets 0.5.
  pairwise::test(distances.get(), {true, true, true, false, false, false}, result,
                 WithoutSpread::pointMass);
  ASSERT_EQ(result.problem, Problem::none);
  EXPECT_TRUE(result.pointMassNull);
  EXPECT_EQ(to_values(result.pval.get()), (Values{0.5, 0.5, 0.5, 0, 0.5, 0}));
  EXPECT_EQ(to_values(result.reject.get()), (Values{0, 0, 0, 1, 0, 1}));

  auto below = make_vector({0.2, 0.2, 0.1});
  // The same Result is reused; with the point at 0.2, the candidate at 0.1 below it gets p = 1.
  pairwise::test(below.get(), {true, true, false}, result, WithoutSpread::pointMass);
  EXPECT_EQ(to_values(result.pval.get())[2], 1.0);

  auto notFinite = make_vector({0.0, 0.0, kNaN});
  pairwise::test(notFinite.get(), {true, true, false}, result, WithoutSpread::pointMass);
  // A non-finite candidate is still a problem under pointMass, and pointMassNull is cleared for
  // this call.
  EXPECT_EQ(result.problem, Problem::distanceNotFinite);
  EXPECT_FALSE(result.pointMassNull);

  auto spread = make_vector({0.1, 0.3, 0.2, 2.0});
  // A null with spread takes the normal fit again and clears the flag, so the flag reflects only
  // the latest call.
  pairwise::test(spread.get(), {true, true, true, false}, result, WithoutSpread::pointMass);
  EXPECT_FALSE(result.pointMassNull);
  EXPECT_NEAR(to_values(result.pval.get())[0], 0.8413447460685429, 1e-12);
}

TEST(PairTest, EveryProblemCallsNothing) {
  using pairwise::Problem;
  struct Case {
    const char* what;
    Values distances;
    std::vector<bool> inNull;
    Problem problem;
  };
  // The third case shows that the count of null regions is checked before their values: a NaN in a
  // single null region still reports tooFewNullRegions.
  const std::vector<Case> cases = {
      {"no null region", {0.1, 0.2, 0.3}, {false, false, false}, Problem::tooFewNullRegions},
      {"one null region", {0.1, 0.2, 0.3}, {true, false, false}, Problem::tooFewNullRegions},
      {"too few, whatever the distances", {kNaN, 0.2}, {true, false}, Problem::tooFewNullRegions},
      {"null distance not a number", {kNaN, 0.5, 3}, {true, true, false}, Problem::nullNotFinite},
      {"null distance infinite", {kInf, 0.5, 3}, {true, true, false}, Problem::nullNotFinite},
      {"null distances all alike", {0.5, 0.5, 3}, {true, true, false}, Problem::nullWithoutSpread},
      {"candidate infinite", {0.1, 0.3, kInf}, {true, true, false}, Problem::distanceNotFinite},
      {"candidate not a number", {0.1, kNaN, 0.3}, {true, false, true},
       Problem::distanceNotFinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto distances = make_vector(c.distances);
    pairwise::Result result(c.distances.size());
    // Outputs start at 0.5, so the checks show that the test itself writes the zeros, not a fresh
    // Result.
    for (gsl_vector* v : {result.pval.get(), result.qval.get(), result.reject.get()})
      gsl_vector_set_all(v, 0.5);  // left over from an earlier pair
    pairwise::test(distances.get(), c.inNull, result);
    EXPECT_EQ(result.problem, c.problem);
    const Values zeros(c.distances.size(), 0.0);
    EXPECT_EQ(to_values(result.pval.get()), zeros);
    EXPECT_EQ(to_values(result.qval.get()), zeros);
    EXPECT_EQ(to_values(result.reject.get()), zeros);
  }
}

// Two tasks over eight regions: a summit in one of them is kept when the
// other has no summit within two regions and the scores differ by at least
// half the weakest significant score of the task with the summit.
TEST(EffectFilter, KeepsClearBoundariesOfOneTaskOnly) {
  struct Case {
    const char* what;
    Values scoreA, scoreB, summitA, summitB;
    double weakestA, weakestB;
    std::vector<bool> keep;
  };
  const Values flat(8, 0.1), none(8, 0.0);
  const Values peakAt3 = {0.1, 0.1, 0.1, 0.5, 0.1, 0.1, 0.1, 0.1};
  const Values summitAt3 = {0, 0, 0, 1, 0, 0, 0, 0};
  const std::vector<bool> only3 = {0, 0, 0, 1, 0, 0, 0, 0}, nothing(8, false);
  // The scores at region 3 differ by 0.5 - 0.1 = 0.4. A weakest score of 0.3 gives a bar of 0.15
  // and keeps it; 0.8 gives exactly 0.4 and still keeps it, so the comparison is inclusive; 0.82
  // gives 0.41 and drops it. In the three-away case, B's summit at region 0 is lone too, but both
  // scores there are 0.1, so it fails its bar of 0.15.
  const std::vector<Case> cases = {
      {"a boundary of A alone", peakAt3, flat, summitAt3, none, 0.3, 0.3, only3},
      {"difference exactly the bar", peakAt3, flat, summitAt3, none, 0.8, 9, only3},
      {"difference below the bar", peakAt3, flat, summitAt3, none, 0.82, 0.0, nothing},
      {"the bar is that of the task with the summit", flat, peakAt3, none, summitAt3, 0.0, 0.82,
       nothing},
      {"a boundary of B alone", flat, peakAt3, none, summitAt3, 9, 0.3, only3},
      {"summit in both", peakAt3, peakAt3, summitAt3, summitAt3, 0, 0, nothing},
      {"B's summit two regions away", peakAt3, flat, summitAt3, {0, 0, 0, 0, 0, 1, 0, 0}, 0.3,
       0.3, nothing},
      {"B's summit three regions away, with no score difference", peakAt3, flat, summitAt3,
       {1, 0, 0, 0, 0, 0, 0, 0}, 0.3, 0.3, only3},
      {"at the first region, B's summit two away", {0.5, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
       flat, {1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0}, 0.3, 0.3, nothing},
      {"at the last region, B's summit one away", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.5},
       flat, {0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1, 0}, 0.3, 0.3, nothing},
      {"no summit at all", peakAt3, flat, none, none, 0, 0, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto scoreA = make_vector(c.scoreA), scoreB = make_vector(c.scoreB);
    auto summitA = make_vector(c.summitA), summitB = make_vector(c.summitB);
    const pairwise::TaskCalls a = {scoreA.get(), summitA.get(), c.weakestA};
    const pairwise::TaskCalls b = {scoreB.get(), summitB.get(), c.weakestB};
    // The result holds one keep flag per region, set only at the kept summits of either task.
    EXPECT_EQ(pairwise::effect_filter(a, b), c.keep);
  }
}

TEST(LoneSummits, ASummitOfOneWithNoneOfTheOtherWithinTwoRegions) {
  struct Case {
    const char* what;
    Values summitA, summitB;
    std::vector<bool> lone;
  };
  // A summit within two regions of the other task's summit is matched and one three away is lone;
  // the lone summits of both tasks appear in the one result.
  const std::vector<Case> cases = {
      {"one of each, far apart", {0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 0},
       {0, 1, 0, 0, 0, 1, 0}},
      {"two regions apart: the same boundary moved", {0, 0, 1, 0, 0, 0, 0},
       {0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
      {"three regions apart", {1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 0}},
      {"both at one region", {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
      {"at the last region, the other's one away", {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1, 0},
       {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto summitA = make_vector(c.summitA), summitB = make_vector(c.summitB);
    EXPECT_EQ(pairwise::lone_summits(summitA.get(), summitB.get()), c.lone);
  }
}

TEST(EffectFilter, WeakestSignificantScoreAndRuleNames) {
  auto score = make_vector({0.5, 0.2, 0.7, 0.1});
  auto significant = make_vector({1, 1, 1, 0});
  // Minimum score over the significant regions: 0.5, 0.2 and 0.7 give 0.2, and 0.1 is ignored
  // because it is not significant.
  EXPECT_EQ(pairwise::weakest_significant(score.get(), significant.get()), 0.2);
  auto noneSignificant = make_vector({0, 0, 0, 0});
  // With no significant region the weakest score is +infinity.
  EXPECT_EQ(pairwise::weakest_significant(score.get(), noneSignificant.get()), kInf);

  pairwise::Rule rule = pairwise::Rule::effect;
  EXPECT_TRUE(pairwise::parse_rule("summit", rule));
  EXPECT_EQ(rule, pairwise::Rule::summit);
  EXPECT_TRUE(pairwise::parse_rule("effect", rule));
  EXPECT_EQ(rule, pairwise::Rule::effect);
  // Names match exactly: a different case, a plural and a trailing space are all rejected.
  for (const char* text : {"", "Effect", "effects", "summit "})
    EXPECT_FALSE(pairwise::parse_rule(text, rule));
}

}  // namespace
