#include "boundary_replicates.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gsl/gsl_sort_vector.h>
#include <gsl/gsl_vector.h>

#include "boundary_outputs.h"
#include "io.h"
#include "outputs.h"
#include "pairwise.h"
#include "utils.h"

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

void test_condition_pairs(const boundary::Options& opt, run::RunDescription& run,
                          run::RegionMap& regions, const replicates::Conditions& conditions,
                          const gsl_matrix* scores, const ConditionCalls& calls) {
  const int N = regions.N;
  const handles::MatrixPtr rooted = test_scale(scores);
  pairwise::Result test(N);
  handles::VectorPtr difference(gsl_vector_alloc(N));
  std::vector<int> loss(N);
  std::unique_ptr<bool[]> writeToFile(new bool[N]);
  for (int a = 0; a < conditions.count(); a++)
    for (int b = a + 1; b < conditions.count(); b++) {
      replicates::test_conditions(rooted.get(), conditions, a, b, test);
      gsl_vector_const_view summitA = gsl_matrix_const_column(calls.summits, a);
      gsl_vector_const_view summitB = gsl_matrix_const_column(calls.summits, b);
      const std::vector<bool> lone = pairwise::lone_summits(&summitA.vector, &summitB.vector);
      for (int r = 0; r < N; r++) {
        const double d = gsl_matrix_get(calls.scores, r, a) - gsl_matrix_get(calls.scores, r, b);
        gsl_vector_set(difference.get(), r, std::fabs(d));
        loss[r] = d < 0 ? 0 : 1;
        writeToFile[r] = lone[r];
      }
      io::write_sigDB(
          opt.outputPrefix + boundary_outputs::pair_file(conditions.names[a], conditions.names[b]),
          run.chro, run.coords, run.binSize, writeToFile.get(), difference.get(), test.pval.get(),
          test.qval.get(), test.reject.get(), regions.map.data(), run.original_N,
          conditions.names[b], loss.data());
    }
}

}  // namespace

void call_conditions(const gsl_matrix* conditionScores, const gsl_vector* background, double fdr,
                     gsl_matrix* significant, gsl_matrix* summits) {
  const size_t N = conditionScores->size1;
  handles::VectorPtr sorted(gsl_vector_alloc(background->size));
  gsl_vector_memcpy(sorted.get(), background);
  gsl_sort_vector(sorted.get());
  handles::VectorPtr score(gsl_vector_alloc(N)), pval(gsl_vector_alloc(N)),
      qval(gsl_vector_alloc(N));
  gsl_matrix_set_zero(summits);
  for (size_t c = 0; c < conditionScores->size2; c++) {
    gsl_matrix_get_col(score.get(), conditionScores, c);
    gsl_vector_view reject = gsl_matrix_column(significant, c);
    gsl_vector_view summit = gsl_matrix_column(summits, c);
    utils::get_empirical_pval(score.get(), sorted.get(), pval.get());
    utils::correct_for_fdr(pval.get(), fdr, qval.get(), &reject.vector);
    utils::pick_summit(&reject.vector, score.get(), &summit.vector);
  }
}

void analyse_conditions(const boundary::Options& opt, run::RunDescription& run,
                        run::RegionMap& regions, const replicates::Conditions& conditions,
                        const gsl_matrix* scores, const gsl_matrix* taskSignificant,
                        const ConditionCalls& calls) {
  const std::string header = replicates::condition_header(conditions);
  const auto write = [&](const char* key, const gsl_matrix* table) {
    outputs::write_bin_table(opt.outputPrefix, run, regions, header, boundary_outputs::file(key),
                             const_cast<gsl_matrix*>(table));
  };
  write("condition_boundary_score", calls.scores);
  write("condition_significant_boundaries", calls.significant);
  write("condition_summits", calls.summits);
  replicates::write_agreement(
      opt.outputPrefix + boundary_outputs::file("replicate_agreement"), run, regions.N, conditions,
      replicates::agreement(taskSignificant, calls.significant, conditions));
  test_condition_pairs(opt, run, regions, conditions, scores, calls);
}

}  // namespace boundary_replicates
