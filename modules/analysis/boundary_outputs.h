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

/// Two changed bins at most this many bins apart (removed bins included) that
/// changed in opposite directions are read as one boundary that moved, not as
/// one lost and one gained.
constexpr int kShiftWindowBins = 5;

/// The annotation of the k-th of the bins a pair file lists (bins: their
/// indices in increasing order; losses: each one's loss, 0 when the boundary
/// is gained in task `alias`, 1 when it is lost there): "shifted" when its
/// predecessor or its successor in the list lies at most kShiftWindowBins away
/// with the other loss; otherwise "created in <alias>" for loss 0, "deleted in
/// <alias>" for loss 1, and "" for any other loss.
std::string annotation(const std::vector<int>& bins, const std::vector<int>& losses, size_t k,
                       const std::string& alias);

/// The pair file of a pair of tasks: the pair table of `rows` with the
/// annotation of every listed bin; `losses` holds every kept region's loss
/// (see annotation) and `alias` is the pair's second task.
int write_pair(const std::string& file, const run::Bins& bins, const run::RegionMap& regions,
               const outputs::PairRows& rows, const std::vector<int>& losses,
               const std::string& alias);

}  // namespace boundary_outputs
