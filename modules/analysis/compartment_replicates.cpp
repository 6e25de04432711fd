#include "compartment_replicates.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gsl/gsl_vector.h>

#include "compartment_outputs.h"
#include "io.h"
#include "outputs.h"
#include "pairwise.h"

namespace compartment_replicates {

namespace {

using handles::MatrixPtr;
using handles::VectorPtr;

int cluster_named(const std::map<int, char>& names, char letter) {
  return names.at(0) == letter ? 0 : 1;
}

void test_condition_pairs(const compartment::Options& opt, run::RunDescription& run,
                          run::RegionMap& regions, const replicates::Conditions& conditions,
                          gsl_matrix* scores, const gsl_matrix* conditionClusters) {
  const int N = regions.N;
  pairwise::Result test(N);
  VectorPtr difference(gsl_vector_alloc(N));
  std::unique_ptr<bool[]> writeToFile(new bool[N]);
  for (int a = 0; a < conditions.count(); a++)
    for (int b = a + 1; b < conditions.count(); b++) {
      const std::vector<double> d = replicates::test_conditions(scores, conditions, a, b, test);
      for (int r = 0; r < N; r++) {
        gsl_vector_set(difference.get(), r, std::fabs(d[r]));
        writeToFile[r] =
            gsl_matrix_get(conditionClusters, r, a) != gsl_matrix_get(conditionClusters, r, b);
      }
      io::write_significant_regions(
          opt.outputPrefix +
              compartment_outputs::pair_file(conditions.names[a], conditions.names[b]),
          run.chro, run.coords, run.binSize, writeToFile.get(), difference.get(),
          test.pval.get(), test.qval.get(), test.reject.get(), regions.map.data(),
          run.original_N);
    }
}

}  // namespace

MatrixPtr condition_clusters(const gsl_matrix* conditionScores, const std::map<int, char>& names) {
  const int a = cluster_named(names, 'A'), b = cluster_named(names, 'B');
  MatrixPtr clusters(gsl_matrix_alloc(conditionScores->size1, conditionScores->size2));
  for (size_t r = 0; r < conditionScores->size1; r++)
    for (size_t c = 0; c < conditionScores->size2; c++) {
      const double score = gsl_matrix_get(conditionScores, r, c);
      gsl_matrix_set(clusters.get(), r, c, score > 0.0 ? a : score < 0.0 ? b : 0);
    }
  return clusters;
}

void analyse_conditions(const compartment::Options& opt, run::RunDescription& run,
                        run::RegionMap& regions, const replicates::Conditions& conditions,
                        gsl_matrix* scores, gsl_matrix* clusters,
                        const std::map<int, char>& names) {
  MatrixPtr conditionScores = replicates::condition_means(scores, conditions);
  MatrixPtr conditionClusters = condition_clusters(conditionScores.get(), names);
  const std::string header = replicates::condition_header(conditions);
  outputs::write_bin_table(opt.outputPrefix, run, regions, header,
                           compartment_outputs::file("condition_score"), conditionScores.get());
  outputs::write_bin_table(opt.outputPrefix, run, regions, header,
                           compartment_outputs::file("condition_clusters"),
                           conditionClusters.get());
  io::write_compartments_to_file(
      opt.outputPrefix + compartment_outputs::file("condition_compartments"), run.chro,
      run.coords, run.binSize, header, conditionClusters.get(), names, regions.map.data(),
      run.original_N);
  // With two clusters a replicate's cluster and its compartment are the same call.
  replicates::write_agreement(
      opt.outputPrefix + compartment_outputs::file("replicate_agreement"), run, regions.N,
      conditions, replicates::agreement(clusters, conditionClusters.get(), conditions));
  test_condition_pairs(opt, run, regions, conditions, scores, conditionClusters.get());
}

}  // namespace compartment_replicates
