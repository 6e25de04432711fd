// The compartment pipeline: the region filter and its memory check, the
// correlation matrices the fit takes, the clusters of every task, their
// tables, and the pairwise test of regions that switch cluster.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "arithmetic.h"
#include "calibration.h"
#include "compartment_modes.h"
#include "gsl_handles.h"
#include "run.h"

class KAVEN;

namespace compartment {

struct Options : run::CommonOptions {
  Options() : run::CommonOptions(10000.0) {}
  int k = 2;
  bool inputAlreadyOE = false;
  bool outputUandV = false;
  const Mode* mode = modes().front();  // -c
  bool calibrated = false;  // --pair-test calibrated
  std::string trackFile;  // -g: A is the cluster with the higher track values
  bool trace = false;     // --trace: the fit's objective per node and iteration
};

/// Keeps the bins that have a positive contact in every task. Fails after a
/// message when a file cannot be read; nothingToAnalyse, after a message
/// (naming the tasks without a single positive record, if any), when no bin
/// is kept.
run::Outcome filter_regions(const run::RunDescription& run, run::RegionMap& regions);

/// Refuses (with a message) more clusters than kept bins.
bool check_clusters_against_regions(int k, const run::RegionMap& regions);

/// Peak memory of a run in bytes, as the mode estimates it: the task
/// matrices while reading, the fit's inputs, residuals and factors.
double estimated_memory_bytes(double nTasks, double nNodes, double N, int k, arithmetic::Kind kind,
                              const Mode& mode = *modes().front());

/// Available memory in bytes, or a negative value when unknown: the smallest
/// of what the machine has available (MemAvailable), what the address space
/// limit (RLIMIT_AS) leaves and what the cgroup limits leave. The variable
/// KAVEN_AVAILABLE_MEMORY_BYTES overrides what the machine says (for tests).
double available_memory_bytes();

/// What RLIMIT_AS leaves beside the address space already in use; negative
/// when there is no limit.
double address_space_bytes();

/// What the cgroup memory limits leave: for the process's cgroup, named by
/// its line in `membership`, and each cgroup above it under `root`,
/// memory.max less memory.current (cgroup v2; memory/memory.limit_in_bytes
/// less memory.usage_in_bytes under cgroup v1) where the limit is a number;
/// the smallest of these, or a negative value when none is.
double cgroup_memory_bytes(const std::string& root = "/sys/fs/cgroup",
                           const std::string& membership = "/proc/self/cgroup");

/// Refuses (with a message) a run whose estimated peak memory exceeds the
/// available memory; lets it go on when the latter is unknown.
bool check_memory(const Options& opt, const run::RunDescription& run,
                  const run::RegionMap& regions);

/// The value of the track opt.trackFile for every kept region (NaN where the
/// track has none). False after a message naming the file when it cannot be
/// read (see io::read_track) or when it has a value for fewer than half of
/// the kept regions: too few to tell A from B for the map as a whole.
bool read_track_on_regions(const Options& opt, const run::RunDescription& run,
                           const run::RegionMap& regions, std::vector<double>& trackPerRegion);

/// Everything the fit needs from the contact files, one entry per task.
struct TaskMatrices {
  std::vector<handles::MatrixPtr> corrMatrices;  // the fit's inputs, as the mode makes them
  handles::MatrixPtr meanOEPerRegion;            // N × nTasks
  handles::MatrixPtr relativeCoverage;           // N × nTasks: row sum / the task's mean row sum
  std::vector<double> contactSums;               // per task: sum of its matrix over kept bins
  // The depth of each task's map (of each cell type's with the calibrated
  // test, before thinning), for its warning and depth.txt: as contactSums,
  // but of the raw counts when -W balanced a cooler's values; the contacts
  // each pair once; and what was summed.
  std::vector<double> depthSums, depthContacts;
  std::vector<std::string> depthValues;
};

/// Reads every task's contacts over the kept bins and turns them into the
/// factorization input: observed/expected (unless given so), then the row
/// correlation, computed as opt.arithmetic does it, made non-negative as the
/// mode makes it (Mode::make_input). False after a message.
bool read_task_matrices(const Options& opt, const run::RunDescription& run,
                        run::RegionMap& regions, TaskMatrices& tasks);

/// --pair-test calibrated: in place of the maps, the matrices of their
/// pseudo-replicates (calibration.h), every map thinned to the depth of the
/// shallowest first, made into the fit's input as read_task_matrices does;
/// entry t · kPseudoReplicates + k is map t's replicate k, the order of the
/// leaves of calibration::pseudo_replicate_run. Kept bins that a
/// pseudo-replicate has no contact in are left out of `regions` (with a
/// line saying how many). The maps' depths before and after thinning in
/// `depths`. False after a message, also when a map's counts are not whole
/// numbers.
bool read_pseudo_replicate_matrices(const Options& opt, const run::RunDescription& run,
                                    run::RegionMap& regions, calibration::Depths& depths,
                                    TaskMatrices& tasks);

/// Builds the tree of the run and fits it to the task matrices, seeded by
/// task startTask. False when the tree cannot be built.
bool fit_model(KAVEN& kaven, run::RunDescription& run, TaskMatrices& tasks, int startTask = 0);

/// The fitted U (k × N) of every task, owned by kaven.
std::vector<gsl_matrix*> task_factors(KAVEN& kaven, int nTasks);

/// The signed compartment score (k = 2), N × tasks: entry (r, t) is
/// (ũ_A − ũ_B) / s, where ũ_j is component j's loading of region r in task t
/// as the mode's cluster rule sees it (the loading minus the mode's
/// loading_offsets), A and B the components `names` gives those letters, and
/// s the mean of U(0, r) + U(1, r) over all tasks and regions (1 when that is
/// not positive), one scale for every task. Positive where the region is in
/// A, negative in B, 0 only on an exact tie.
handles::MatrixPtr compartment_scores(const std::vector<gsl_matrix*>& factors, const Mode& mode,
                                      const std::map<int, char>& names);

/// Mean contacts per kept bin (the mean row sum of the raw contacts) below
/// which a map's compartment calls are not reproducible: two halves of one
/// map, each at this depth, stop agreeing (see docs/kaven-compartment.md).
constexpr double kMinContactsPerBin = 300.0;

/// With two clusters, one unbroken stretch of one cluster over more than this
/// share of a chromosome's kept bins (of at least kLeastBinsForArmWarning)
/// looks like a chromosome arm, not a compartment.
constexpr double kMostShareOfOneStretch = 0.4;
constexpr int kLeastBinsForArmWarning = 50;

/// Warnings about calls that should not be trusted, one per task and
/// problem: more than 80 % of a task's kept bins in one cluster (the
/// clusters are probably not compartments), an arm-sized stretch of one
/// cluster (kMostShareOfOneStretch), and a map shallower than
/// kMinContactsPerBin (unless its values are observed/expected, -e).
/// clusters is N × tasks; contactSums as depthSums in TaskMatrices.
std::vector<std::string> call_warnings(const Options& opt, const std::vector<std::string>& aliases,
                                       const std::vector<double>& contactSums,
                                       const gsl_matrix* clusters);

/// Tests every pair of tasks for regions that switch cluster with a change of
/// loadings (cosine distance of the factors) far above that of the regions
/// that keep their cluster, and writes one file per pair (a warning and the
/// header only when the pair cannot be tested).
void test_pairs(const Options& opt, run::RunDescription& run, run::RegionMap& regions,
                const std::vector<gsl_matrix*>& factors, gsl_matrix* clusters);

}  // namespace compartment
