// kaven-boundary --replicates: each condition's mean boundary score, its
// significant regions and summits, how well each replicate's boundaries match
// another replicate's, and the moderated t test of every pair of conditions.
#pragma once

#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "boundary.h"
#include "replicates.h"
#include "run.h"

namespace boundary_replicates {

/// The calls of every condition (one column each): significant where its
/// mean of its replicates' scores (conditionScores, N × conditions) is,
/// against the run's background scores (length N) as a task's score is, or
/// where its replicates' empirical p-values (taskPvalues, N × tasks: the
/// share of the N background scores at least the region's score) combined
/// by Stouffer's z pass the false discovery rate rule; the summit (highest
/// mean score) of every stretch of significant regions. pvalues and
/// adjustedPvalues are those of the mean score.
boundary::Calls condition_calls(const replicates::Conditions& conditions,
                                const gsl_matrix* conditionScores, const gsl_matrix* taskPvalues,
                                const gsl_vector* background, double falseDiscoveryRate);

/// Per task, how well its boundaries match those of another replicate of its
/// condition: the highest, over the condition's other replicates, of the
/// share of the two replicates' summits (taskSummits, N × tasks) that have a
/// summit of the other within one region (1 when neither has a summit). A
/// replicate unlike the others of its condition matches none of them well,
/// while each of the others still matches one.
std::vector<double> summit_agreement(const gsl_matrix* taskSummits,
                                     const replicates::Conditions& conditions);

/// Writes the condition_calls of the run's conditions, their tables and
/// replicate_agreement.txt (the summit_agreement of taskCalls' summits).
/// Then tests every pair of conditions: a region is listed when the
/// moderated t test of the replicates' scores' fourth roots rejects at the
/// false discovery rate 0.05 and it is a summit of one condition with no
/// summit of the other within pairwise::kEffectRadius regions; |diff| is the
/// difference of the condition mean scores, whose sign annotates the region
/// as the pairs of tasks are.
void analyse_conditions(const boundary::Options& opt, const run::RunDescription& run,
                        const run::RegionMap& regions, const replicates::Conditions& conditions,
                        const gsl_matrix* scores, const gsl_vector* background,
                        const boundary::Calls& taskCalls);

/// --pair-test calibrated, where each cell type of `run` is a condition of
/// its pseudo-replicates (calibration.h) and scores (N × pseudo-replicates)
/// are theirs: writes each cell type's score and calls (its mean score,
/// condition_calls) in the tables a run without it writes of its tasks, then
/// tests every pair of cell types as analyse_conditions tests conditions,
/// with the false discovery rate rule over the summits of the two alone,
/// where the regions a pair lists lie.
void analyse_cell_types(const boundary::Options& opt, const run::RunDescription& run,
                        const run::RegionMap& regions, const replicates::Conditions& cellTypes,
                        const gsl_matrix* scores, const gsl_vector* background);

}  // namespace boundary_replicates
