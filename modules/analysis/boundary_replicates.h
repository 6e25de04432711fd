// kaven-boundary --replicates: each condition's mean boundary score, its
// significant regions and summits, how well each replicate agrees with them,
// and the moderated t test of every pair of conditions.
#pragma once

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "boundary.h"
#include "replicates.h"
#include "run.h"

namespace boundary_replicates {

/// The calls of every condition, made from the mean of its replicates'
/// scores (N × tasks) as every task's are made from its own scores, against
/// the run's background scores (length N); writes their tables and
/// replicate_agreement.txt (a replicate's call: significant or not, from
/// taskSignificant, N × tasks). Then tests every pair of conditions: a region
/// is listed when the moderated t test of the replicates' scores' fourth
/// roots rejects at the false discovery rate 0.05 and it is a summit of one
/// condition with no summit of the other within pairwise::kEffectRadius
/// regions; |diff| is the difference of the condition mean scores, whose sign
/// annotates the region as the pairs of tasks are.
void analyse_conditions(const boundary::Options& opt, const run::RunDescription& run,
                        const run::RegionMap& regions, const replicates::Conditions& conditions,
                        const gsl_matrix* scores, const gsl_vector* background,
                        const gsl_matrix* taskSignificant);

}  // namespace boundary_replicates
