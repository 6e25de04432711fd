// Every file kaven-compartment writes: the list of its outputs, from which
// each file name is taken.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "kaven.h"
#include "outputs.h"
#include "run.h"

namespace compartment_outputs {

/// kaven-compartment's outputs, in the order --list-outputs prints them.
const std::vector<outputs::OutputFile>& list();

/// The file name of `key` (one without placeholders).
std::string file(const std::string& key);

/// The pair file of two cell types.
std::string pair_file(const std::string& first, const std::string& second);

/// The clusters of every task (N × tasks) as the bin table of cluster ids
/// and, when `names` names them (k = 2), as the compartment table.
void write_clusters(const std::string& prefix, const run::RunDescription& run,
                    const run::RegionMap& regions, const gsl_matrix* clusters,
                    const std::map<int, char>& names);

/// The signed compartment scores of every task (N × tasks) as a bin table.
void write_scores(const std::string& prefix, const run::RunDescription& run,
                  const run::RegionMap& regions, const gsl_matrix* scores);

/// depth.txt: per task, the kept bins, the contacts between them, their
/// mean per kept bin (`rowSums` / keptBins, the figure of the depth warning)
/// and what was counted.
void write_depth(const std::string& prefix, const run::RunDescription& run, int keptBins,
                 const std::vector<double>& contacts, const std::vector<double>& rowSums,
                 const std::vector<std::string>& counted);

/// Every node's factors as factor tables: Vᵀ (m × k) of every node as
/// prefix + "<alias>_V.txt", Uᵀ (n × k) of every leaf as prefix + "<alias>_U.txt".
void write_factors(const std::string& prefix, const std::vector<Node*>& tree);

/// The fit's trace as prefix + "track.log": a header line (Itr, the
/// trace's columns, total, slope), then one line per iteration counted from 1.
void write_trace(const std::string& prefix, const FitTrace& trace);

}  // namespace compartment_outputs
