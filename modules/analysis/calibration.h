// --pair-test calibrated: a pair of cell types is compared through
// pseudo-replicates of their maps. Every map is first thinned to the depth of
// the shallowest, so that a difference of depth alone makes no call, then
// split binomially into pseudo-replicates; the moderated t test of the
// replicate analysis then asks whether a difference exceeds what sampling
// alone produces at that depth. Each cell type becomes a condition whose
// replicates are its pseudo-replicates.
#pragma once

#include <string>
#include <vector>

#include "io_contacts.h"
#include "replicates.h"
#include "run.h"

namespace calibration {

/// Pseudo-replicates made of each map: two, so that the fits cost about
/// twice those of the maps themselves.
constexpr int kPseudoReplicates = 2;

/// The run as it is fitted: every cell type an inner node over its
/// pseudo-replicates, which are the leaves; the cell types are the
/// conditions of the replicate analysis, named as the run names them.
struct PseudoReplicateRun {
  run::RunDescription run;
  replicates::Conditions conditions;
};

/// The pseudo-replicate tree of `run` with `replicates` leaves per cell type:
/// leaves first (cell type t's at t·replicates …), then the cell types in
/// their order, then the run's inner nodes, the root last.
PseudoReplicateRun pseudo_replicate_run(const run::RunDescription& run,
                                        int replicates = kPseudoReplicates);

/// The contacts of one map: its records and, beside each, its raw count
/// (read_band_file with counts, or read_contact_counts).
struct CountedRecords {
  std::vector<io::BandFile::Record> records;
  std::vector<double> counts;
};

/// The depth of a map for the comparison: the sum of the raw counts of its
/// records between two kept bins (map[bin] ≥ 0), each record once.
double depth(const CountedRecords& map, const std::vector<int>& regionMap);

/// The depth of each map before and after thinning to the shallowest.
struct Depths {
  std::vector<double> before, after;
  double keep(int t) const;  // the share of map t's contacts kept (1 for an empty map)
};
Depths common_depth(const std::vector<double>& before);

/// "" when every count is a whole number of contacts from 0 to 2³² − 1, else
/// one line naming the file, the first record that is not and why the test
/// needs it.
std::string check_counts(const CountedRecords& map, const std::string& fileName);

/// The pseudo-replicates of one map: each record's count c is split
/// multinomially, keeping each contact in replicate k with probability
/// keep / replicates and dropping it otherwise; a replicate's record keeps
/// the share b / c of the record's value (its b contacts of c), so that the
/// weights of a balanced map stay. Records no contact reaches are left out.
/// Seeded by `seed` alone: the same map and seed give the same replicates.
std::vector<std::vector<io::BandFile::Record>> split(const CountedRecords& map, double keep,
                                                     int replicates, unsigned long seed);

/// The lines parameters.log and the console give the depths: one per cell
/// type (aliases may go on with the tree's inner nodes), its contacts before
/// and after thinning.
std::string depth_lines(const std::vector<std::string>& aliases, const Depths& depths);

}  // namespace calibration
