// kaven-boundary --replicates: each condition's mean boundary score, its
// significant regions and summits, how well each replicate agrees with them,
// and the moderated t test of every pair of conditions.
#pragma once

#include <gsl/gsl_matrix.h>

#include "boundary.h"
#include "replicates.h"
#include "run.h"

namespace boundary_replicates {

/// The calls of every condition (N × conditions), made from the condition
/// mean scores as every task's calls are made from its scores.
struct ConditionCalls {
  const gsl_matrix* scores;       // mean boundary score of the replicates
  const gsl_matrix* significant;  // 1.0 where significant
  const gsl_matrix* summits;      // 1.0 at a summit
};

/// The significance and summit calls of the condition mean scores
/// (N × conditions) against the background scores of the run (length N),
/// the same procedure as every task's at the false discovery rate fdr.
void call_conditions(const gsl_matrix* conditionScores, const gsl_vector* background, double fdr,
                     gsl_matrix* significant, gsl_matrix* summits);

/// Writes the condition tables and replicate_agreement.txt (a replicate's
/// call: significant or not, from taskSignificant, N × tasks), then tests
/// every pair of conditions on the per-task scores (N × tasks): a region is
/// listed when the moderated t test of the scores' fourth roots rejects at
/// the false discovery rate 0.05 and it is a summit of one condition with no
/// summit of the other within pairwise::kEffectRadius regions; |diff| is the
/// difference of the condition mean scores, whose sign annotates the region
/// as the pairs of tasks are.
void analyse_conditions(const boundary::Options& opt, run::RunDescription& run,
                        run::RegionMap& regions, const replicates::Conditions& conditions,
                        const gsl_matrix* scores, const gsl_matrix* taskSignificant,
                        const ConditionCalls& calls);

}  // namespace boundary_replicates
