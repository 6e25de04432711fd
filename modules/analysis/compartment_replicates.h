// kaven-compartment --replicates: each condition's mean compartment score,
// its clusters and compartments, how well each replicate agrees with them,
// and the moderated t test of every pair of conditions.
#pragma once

#include <map>

#include <gsl/gsl_matrix.h>

#include "compartment.h"
#include "replicates.h"
#include "run.h"

namespace compartment_replicates {

/// N × conditions: the cluster of each condition, by the sign of its mean
/// score (conditionScores): the cluster `names` calls A where positive, B
/// where negative, cluster 0 on an exact tie (as the per-task rule breaks ties).
handles::MatrixPtr condition_clusters(const gsl_matrix* conditionScores,
                                      const std::map<int, char>& names);

/// Writes the condition tables and replicate_agreement.txt from the per-task
/// scores and clusters (N × tasks) and the names of the two clusters, then
/// tests every pair of conditions: a bin is listed when the moderated t test
/// of the replicates' scores rejects at the false discovery rate 0.05 and the
/// two conditions' compartments differ. Needs k = 2.
void analyse_conditions(const compartment::Options& opt, const run::RunDescription& run,
                        const run::RegionMap& regions, const replicates::Conditions& conditions,
                        const gsl_matrix* scores, const gsl_matrix* clusters,
                        const std::map<int, char>& names);

/// --pair-test calibrated, where each cell type of `run` is a condition of
/// its pseudo-replicates (calibration.h) and scores (N × pseudo-replicates)
/// are theirs: writes each cell type's clusters, compartments and score (the
/// mean score of its pseudo-replicates, and condition_clusters of it) in the
/// tables a run without it writes of its tasks, tests every pair of cell
/// types as analyse_conditions tests conditions, and returns the cell types'
/// clusters (N × cell types). Needs k = 2.
handles::MatrixPtr analyse_cell_types(const compartment::Options& opt,
                                      const run::RunDescription& run,
                                      const run::RegionMap& regions,
                                      const replicates::Conditions& cellTypes,
                                      const gsl_matrix* scores, const std::map<int, char>& names);

}  // namespace compartment_replicates
