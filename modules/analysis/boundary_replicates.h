// kaven-boundary --replicates: each condition's mean boundary score, its
// significant regions and summits, how well each replicate agrees with them,
// and the moderated t test of every pair of conditions.
#pragma once

#include <gsl/gsl_matrix.h>

#include "boundary.h"
#include "replicates.h"
#include "run.h"

namespace boundary_replicates {

/// One condition's calls per column: significant where its replicates'
/// empirical p-values (taskPvalues, N × tasks: the share of the run's n = N
/// background scores at least the region's score) combined by Stouffer's z
/// pass the false discovery rate rule, and the summit (highest mean score,
/// conditionScores N × conditions) of every stretch of significant regions.
boundary::Calls condition_calls(const replicates::Conditions& conditions,
                                const gsl_matrix* conditionScores,
                                const gsl_matrix* taskPvalues, double falseDiscoveryRate);

/// The calls of every condition: its mean of its replicates' scores (N ×
/// tasks), significant where the replicates' empirical p-values (taskCalls,
/// against the run's background) combined by Stouffer's z pass the false
/// discovery rate rule at opt.FDR, and the summit of every stretch of
/// significant regions; writes their tables and replicate_agreement.txt (a
/// replicate's call: significant or not, from taskCalls). Then tests every
/// pair of conditions: a region is listed when the moderated t test of the
/// replicates' scores' fourth roots rejects at the false discovery rate 0.05
/// and it is a summit of one condition with no summit of the other within
/// pairwise::kEffectRadius regions; |diff| is the difference of the condition
/// mean scores, whose sign annotates the region as the pairs of tasks are.
void analyse_conditions(const boundary::Options& opt, const run::RunDescription& run,
                        const run::RegionMap& regions, const replicates::Conditions& conditions,
                        const gsl_matrix* scores, const boundary::Calls& taskCalls);

}  // namespace boundary_replicates
