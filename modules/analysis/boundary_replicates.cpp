#include "boundary_replicates.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gsl/gsl_cdf.h>

#include "boundary_outputs.h"
#include "boundary_statistics.h"
#include "fdr.h"
#include "outputs.h"
#include "pairwise.h"

namespace boundary_replicates {

namespace {

// Two replicates' summits this many regions apart count as the same boundary.
constexpr int kSummitTolerance = 1;

// The replicates' scores on the scale of the test. The variance of a bin's
// score between replicates grows with the score, about as its 1.7th power on
// simulated replicates (boundaries vary thousands of times more than the bins
// inside domains), too unevenly for one prior variance; on the fourth root
// it is nearly even, and the prior fits bins of every kind.
handles::MatrixPtr test_scale(const gsl_matrix* scores) {
  handles::MatrixPtr rooted(gsl_matrix_alloc(scores->size1, scores->size2));
  for (size_t r = 0; r < scores->size1; r++)
    for (size_t t = 0; t < scores->size2; t++)
      gsl_matrix_set(rooted.get(), r, t, std::sqrt(std::sqrt(gsl_matrix_get(scores, r, t))));
  return rooted;
}

// The regions a pair test's false discovery rate rule counts: every kept
// region, or the summits of either of the two (where a listed region lies):
// the calibrated pair test's pseudo-replicates hold half a map's depth each,
// and among every region its few real differences would drown. Summits
// rather than lone summits: those are chosen for the very difference tested.
enum class Family { everyRegion, summits };

void test_condition_pairs(const boundary::Options& opt, const run::RunDescription& run,
                          const run::RegionMap& regions, const replicates::Conditions& conditions,
                          const gsl_matrix* scores, const gsl_matrix* conditionScores,
                          const boundary::Calls& calls, Family family) {
  const int N = regions.N;
  const handles::MatrixPtr rooted = test_scale(scores);
  pairwise::Result test(N);
  handles::VectorPtr difference(gsl_vector_alloc(N));
  std::vector<int> loss(N);
  for (int a = 0; a < conditions.count(); a++)
    for (int b = a + 1; b < conditions.count(); b++) {
      replicates::test_conditions(rooted.get(), conditions, a, b, test);
      gsl_vector_const_view summitA = gsl_matrix_const_column(calls.summits.get(), a);
      gsl_vector_const_view summitB = gsl_matrix_const_column(calls.summits.get(), b);
      const std::vector<bool> lone = pairwise::lone_summits(&summitA.vector, &summitB.vector);
      if (family == Family::summits) {
        std::vector<bool> summit(N);
        for (int r = 0; r < N; r++)
          summit[r] = gsl_vector_get(&summitA.vector, r) == 1.0 ||
                      gsl_vector_get(&summitB.vector, r) == 1.0;
        fdr::benjamini_hochberg_among(test.pval.get(), summit, pairwise::kFdr, test.qval.get(),
                                      test.reject.get());
      }
      for (int r = 0; r < N; r++) {
        const double d =
            gsl_matrix_get(conditionScores, r, a) - gsl_matrix_get(conditionScores, r, b);
        gsl_vector_set(difference.get(), r, std::fabs(d));
        loss[r] = d < 0 ? 0 : 1;
      }
      boundary_outputs::write_pair(
          opt.outputPrefix + boundary_outputs::pair_file(conditions.names[a], conditions.names[b]),
          run::bins(run), regions, {lone, difference.get(), test}, loss, conditions.names[b]);
    }
}

// The regions of a column of a 0/1 table that hold 1, in order.
std::vector<int> marked_regions(const gsl_matrix* table, size_t column) {
  std::vector<int> regions;
  for (size_t r = 0; r < table->size1; r++)
    if (gsl_matrix_get(table, r, column) == 1.0) regions.push_back((int)r);
  return regions;
}

// How many of `regions` lie within kSummitTolerance of one of `others`
// (both sorted).
int matched(const std::vector<int>& regions, const std::vector<int>& others) {
  int count = 0;
  auto next = others.begin();
  for (int r : regions) {
    while (next != others.end() && *next < r - kSummitTolerance) ++next;
    count += next != others.end() && *next <= r + kSummitTolerance;
  }
  return count;
}

}  // namespace

std::vector<double> summit_agreement(const gsl_matrix* taskSummits,
                                     const replicates::Conditions& conditions) {
  std::vector<std::vector<int>> summits;
  for (size_t t = 0; t < taskSummits->size2; t++) summits.push_back(marked_regions(taskSummits, t));
  std::vector<double> agreement(summits.size(), 0.0);
  for (size_t t = 0; t < summits.size(); t++)
    for (int other : conditions.replicates[conditions.conditionOfTask[t]]) {
      if (other == (int)t) continue;
      const size_t both = summits[t].size() + summits[other].size();
      const double shared = both == 0 ? 1.0
                                      : double(matched(summits[t], summits[other]) +
                                               matched(summits[other], summits[t])) / both;
      agreement[t] = std::max(agreement[t], shared);
    }
  return agreement;
}

// Stouffer's combination of the replicates' empirical p-values of every
// region: z = sum of the normal quantiles over sqrt(replicates), one-sided.
// A p-value k / n (k of the n background scores at least the region's) is
// taken as (k + 1/2) / (n + 1), so that none is 0 or 1 and one replicate's
// outlier alone moves z by at most its share of sqrt(replicates).
void stouffer_pvalues(const gsl_matrix* taskPvalues, const std::vector<int>& tasks,
                      gsl_vector* combined) {
  const double n = (double)taskPvalues->size1;
  for (size_t r = 0; r < combined->size; r++) {
    double z = 0.0;
    for (int t : tasks)
      z += gsl_cdf_ugaussian_Qinv((gsl_matrix_get(taskPvalues, r, t) * n + 0.5) / (n + 1.0));
    gsl_vector_set(combined, r, gsl_cdf_ugaussian_Q(z / std::sqrt((double)tasks.size())));
  }
}

// A condition has a boundary where its mean score passes the background test
// of a cell type (a boundary that some replicates score strongly), or where
// its replicates together do (one that every replicate scores a little above
// the bulk of the background, whose mean can stay below the background's
// tail). Both views matter to the pair test: a condition's boundary missed
// by one of them would become a false "deleted" call, or a true one lost.
boundary::Calls condition_calls(const replicates::Conditions& conditions,
                                const gsl_matrix* conditionScores, const gsl_matrix* taskPvalues,
                                const gsl_vector* background, double falseDiscoveryRate) {
  boundary::Calls calls =
      boundary::call_significant_boundaries(conditionScores, background, falseDiscoveryRate);
  const size_t N = conditionScores->size1;
  handles::VectorPtr combined(gsl_vector_alloc(N)), critical(gsl_vector_alloc(N)),
      together(gsl_vector_alloc(N));
  for (int c = 0; c < conditions.count(); c++) {
    stouffer_pvalues(taskPvalues, conditions.replicates[c], combined.get());
    fdr::benjamini_hochberg(combined.get(), falseDiscoveryRate, critical.get(), together.get());
    gsl_vector_view significant = gsl_matrix_column(calls.significant.get(), c);
    gsl_vector_view summit = gsl_matrix_column(calls.summits.get(), c);
    gsl_vector_const_view score = gsl_matrix_const_column(conditionScores, c);
    for (size_t r = 0; r < N; r++)
      if (gsl_vector_get(together.get(), r) == 1.0) gsl_vector_set(&significant.vector, r, 1.0);
    gsl_vector_set_zero(&summit.vector);
    boundary::pick_summit(&significant.vector, &score.vector, &summit.vector);
  }
  return calls;
}

void analyse_cell_types(const boundary::Options& opt, const run::RunDescription& run,
                        const run::RegionMap& regions, const replicates::Conditions& cellTypes,
                        const gsl_matrix* scores, const gsl_vector* background) {
  const boundary::Calls replicateCalls =
      boundary::call_significant_boundaries(scores, background, opt.FDR);
  const handles::MatrixPtr cellTypeScores = replicates::condition_means(scores, cellTypes);
  const boundary::Calls calls = condition_calls(cellTypes, cellTypeScores.get(),
                                                replicateCalls.pvalues.get(), background, opt.FDR);
  if (opt.outputBoundaryScore)
    boundary_outputs::write_scores(opt.outputPrefix, run, regions, cellTypeScores.get(),
                                   background);
  boundary_outputs::write_calls(opt.outputPrefix, run, regions, calls, opt.outputPval);
  test_condition_pairs(opt, run, regions, cellTypes, scores, cellTypeScores.get(), calls,
                       Family::summits);
}

void analyse_conditions(const boundary::Options& opt, const run::RunDescription& run,
                        const run::RegionMap& regions, const replicates::Conditions& conditions,
                        const gsl_matrix* scores, const gsl_vector* background,
                        const boundary::Calls& taskCalls) {
  const handles::MatrixPtr conditionScores = replicates::condition_means(scores, conditions);
  const boundary::Calls calls = condition_calls(conditions, conditionScores.get(),
                                                taskCalls.pvalues.get(), background, opt.FDR);
  const run::Bins bins = run::bins(run);
  const std::string header = replicates::condition_header(conditions);
  const auto write = [&](const char* key, const gsl_matrix* table) {
    outputs::write_bin_table(opt.outputPrefix + boundary_outputs::file(key), bins, regions, header,
                             table);
  };
  write("condition_boundary_score", conditionScores.get());
  write("condition_significant_boundaries", calls.significant.get());
  write("condition_summits", calls.summits.get());
  replicates::write_agreement(
      opt.outputPrefix + boundary_outputs::file("replicate_agreement"), run, regions.N, conditions,
      summit_agreement(taskCalls.summits.get(), conditions));
  test_condition_pairs(opt, run, regions, conditions, scores, conditionScores.get(), calls,
                       Family::everyRegion);
}

}  // namespace boundary_replicates
