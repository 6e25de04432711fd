/*
 * Analyses groups of tasks (conditions or cell types) from the per-task compartment scores.
 * replicates::condition_means averages the scores into one column per group. condition_clusters
 * turns the sign of each average into the id of the cluster named A or B. The condition tables are
 * written, and test_condition_pairs then writes one pair table for every unordered pair of groups.
 * analyse_cell_types runs the same steps but writes under the per-task file names and returns the
 * clusters. `names` must hold key 0.
 */
#include "compartment_replicates.h"

#include <cmath>
#include <string>
#include <vector>

#include <gsl/gsl_vector.h>

#include "compartment_outputs.h"
#include "outputs.h"
#include "pairwise.h"

namespace compartment_replicates {

namespace {

using handles::MatrixPtr;
using handles::VectorPtr;

// names.at(0) throws std::out_of_range when key 0 is absent. With two clusters, a letter not held
// by cluster 0 belongs to cluster 1: {0:'B', 1:'A'} gives A → 1 and B → 0.
int cluster_named(const std::map<int, char>& names, char letter) {
  return names.at(0) == letter ? 0 : 1;
}

void test_condition_pairs(const compartment::Options& opt, const run::RunDescription& run,
                          const run::RegionMap& regions, const replicates::Conditions& conditions,
                          const gsl_matrix* scores, const gsl_matrix* conditionScores,
                          const gsl_matrix* conditionClusters) {
  const int N = regions.N;
  // The test result, differences and switch flags are allocated once and overwritten for each
  // pair, so each pair table is written before the next pair is tested.
  pairwise::Result test(N);
  VectorPtr difference(gsl_vector_alloc(N));
  std::vector<bool> switches(N);
  // Only a < b is visited: three conditions give the pairs (0,1), (0,2) and (1,2), so three files.
  for (int a = 0; a < conditions.count(); a++)
    for (int b = a + 1; b < conditions.count(); b++) {
      replicates::test_conditions(scores, conditions, a, b, test);
      for (int r = 0; r < N; r++) {
        // The pair table's difference is the absolute gap between the two condition means; a bin
        // switches when the two conditions' clusters differ.
        gsl_vector_set(difference.get(), r,
                       std::fabs(gsl_matrix_get(conditionScores, r, a) -
                                 gsl_matrix_get(conditionScores, r, b)));
        switches[r] =
            gsl_matrix_get(conditionClusters, r, a) != gsl_matrix_get(conditionClusters, r, b);
      }
      outputs::write_pair_table(opt.outputPrefix + compartment_outputs::pair_file(
                                                       conditions.names[a], conditions.names[b]),
                                run::bins(run), regions, {switches, difference.get(), test});
    }
}

}  // namespace

MatrixPtr condition_clusters(const gsl_matrix* conditionScores, const std::map<int, char>& names) {
  const int a = cluster_named(names, 'A'), b = cluster_named(names, 'B');
  MatrixPtr clusters(gsl_matrix_alloc(conditionScores->size1, conditionScores->size2));
  for (size_t r = 0; r < conditionScores->size1; r++)
    for (size_t c = 0; c < conditionScores->size2; c++) {
      const double score = gsl_matrix_get(conditionScores, r, c);
      // With a = 1 and b = 0, a score of 0.3 gives 1, −0.2 gives 0, and exactly 0 gives cluster 0
      // whatever its letter.
      gsl_matrix_set(clusters.get(), r, c, score > 0.0 ? a : score < 0.0 ? b : 0);
    }
  return clusters;
}

MatrixPtr analyse_cell_types(const compartment::Options& opt, const run::RunDescription& run,
                             const run::RegionMap& regions,
                             const replicates::Conditions& cellTypes, const gsl_matrix* scores,
                             const std::map<int, char>& names) {
  // Cell types take the place of tasks, so write_clusters and write_scores write them under the
  // same names as a run's per-task tables.
  const MatrixPtr cellTypeScores = replicates::condition_means(scores, cellTypes);
  MatrixPtr cellTypeClusters = condition_clusters(cellTypeScores.get(), names);
  compartment_outputs::write_clusters(opt.outputPrefix, run, regions, cellTypeClusters.get(),
                                      names);
  compartment_outputs::write_scores(opt.outputPrefix, run, regions, cellTypeScores.get());
  // The pair test uses the pseudo-replicates' scores; the differences and switches come from the
  // cell-type means and clusters.
  test_condition_pairs(opt, run, regions, cellTypes, scores, cellTypeScores.get(),
                       cellTypeClusters.get());
  return cellTypeClusters;
}

void analyse_conditions(const compartment::Options& opt, const run::RunDescription& run,
                        const run::RegionMap& regions, const replicates::Conditions& conditions,
                        const gsl_matrix* scores, const gsl_matrix* clusters,
                        const std::map<int, char>& names) {
  // These clusters are written as both the condition cluster table and, through names, the
  // compartment table.
  const MatrixPtr conditionScores = replicates::condition_means(scores, conditions);
  const MatrixPtr conditionClusters = condition_clusters(conditionScores.get(), names);
  const run::Bins bins = run::bins(run);
  const std::string header = replicates::condition_header(conditions);
  const auto file = [&](const char* key) {
    return opt.outputPrefix + compartment_outputs::file(key);
  };
  outputs::write_bin_table(file("condition_score"), bins, regions, header, conditionScores.get());
  outputs::write_bin_table(file("condition_clusters"), bins, regions, header,
                           conditionClusters.get());
  outputs::write_compartment_table(file("condition_compartments"), bins, regions, header,
                                   conditionClusters.get(), names);
  // With two clusters a replicate's cluster and its compartment are the same call.
  replicates::write_agreement(file("replicate_agreement"), run, regions.N, conditions,
                              replicates::agreement(clusters, conditionClusters.get(), conditions));
  test_condition_pairs(opt, run, regions, conditions, scores, conditionScores.get(),
                       conditionClusters.get());
}

}  // namespace compartment_replicates
