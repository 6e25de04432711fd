// Every file kaven-boundary writes: the list of its outputs, from which each
// file name is taken, and the writers of its results.
#pragma once

#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "boundary.h"
#include "outputs.h"
#include "run.h"

namespace boundary_outputs {

/// kaven-boundary's outputs, in the order --list-outputs prints them.
const std::vector<outputs::OutputFile>& list();

/// The file name of `key` (one without placeholders).
std::string file(const std::string& key);

/// The pair file of two cell types.
std::string pair_file(const std::string& first, const std::string& second);

/// The boundary scores of every task (N × tasks) as a bin table and the
/// background's (N) as a vector.
void write_scores(const std::string& prefix, const run::RunDescription& run,
                  const run::RegionMap& regions, const gsl_matrix* scores,
                  const gsl_vector* background);

/// The significant regions and the summits of every task as bin tables, and
/// with `pvalues` their p-values and adjusted p-values.
void write_calls(const std::string& prefix, const run::RunDescription& run,
                 const run::RegionMap& regions, const boundary::Calls& calls, bool pvalues);

}  // namespace boundary_outputs
