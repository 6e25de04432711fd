#include "boundary_replicates.h"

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

void test_condition_pairs(const boundary::Options& opt, const run::RunDescription& run,
                          const run::RegionMap& regions, const replicates::Conditions& conditions,
                          const gsl_matrix* scores, const gsl_matrix* conditionScores,
                          const boundary::Calls& calls) {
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

}  // namespace

// Boundaries that every replicate scores a little above the bulk of the
// background are found this way, while their mean score, about as variable
// as one replicate's, can stay below the background's tail; one replicate's
// outlier alone moves z by at most its share of sqrt(replicates). The
// p-values are taken as (k + 1/2) / (n + 1) so that none is 0 or 1.
boundary::Calls condition_calls(const replicates::Conditions& conditions,
                                const gsl_matrix* conditionScores,
                                const gsl_matrix* taskPvalues, double falseDiscoveryRate) {
  const size_t N = conditionScores->size1, count = conditionScores->size2;
  boundary::Calls calls{handles::MatrixPtr(gsl_matrix_alloc(N, count)),
                        handles::MatrixPtr(gsl_matrix_alloc(N, count)),
                        handles::MatrixPtr(gsl_matrix_alloc(N, count)),
                        handles::MatrixPtr(gsl_matrix_calloc(N, count))};
  const double n = (double)taskPvalues->size1;
  for (size_t c = 0; c < count; c++) {
    const std::vector<int>& tasks = conditions.replicates[c];
    for (size_t r = 0; r < N; r++) {
      double z = 0.0;
      for (int t : tasks) {
        const double atLeast = gsl_matrix_get(taskPvalues, r, t) * n;
        z += gsl_cdf_ugaussian_Qinv((atLeast + 0.5) / (n + 1.0));
      }
      gsl_matrix_set(calls.pvalues.get(), r, c,
                     gsl_cdf_ugaussian_Q(z / std::sqrt((double)tasks.size())));
    }
    gsl_vector_view pval = gsl_matrix_column(calls.pvalues.get(), c);
    gsl_vector_view qval = gsl_matrix_column(calls.adjustedPvalues.get(), c);
    gsl_vector_view reject = gsl_matrix_column(calls.significant.get(), c);
    gsl_vector_view summit = gsl_matrix_column(calls.summits.get(), c);
    gsl_vector_const_view score = gsl_matrix_const_column(conditionScores, c);
    fdr::benjamini_hochberg(&pval.vector, falseDiscoveryRate, &qval.vector, &reject.vector);
    boundary::pick_summit(&reject.vector, &score.vector, &summit.vector);
  }
  return calls;
}

void analyse_conditions(const boundary::Options& opt, const run::RunDescription& run,
                        const run::RegionMap& regions, const replicates::Conditions& conditions,
                        const gsl_matrix* scores, const boundary::Calls& taskCalls) {
  const handles::MatrixPtr conditionScores = replicates::condition_means(scores, conditions);
  const boundary::Calls calls =
      condition_calls(conditions, conditionScores.get(), taskCalls.pvalues.get(), opt.FDR);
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
      replicates::agreement(taskCalls.significant.get(), calls.significant.get(), conditions));
  test_condition_pairs(opt, run, regions, conditions, scores, conditionScores.get(), calls);
}

}  // namespace boundary_replicates
