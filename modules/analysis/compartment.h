// The compartment pipeline: the region filter and its memory check, the
// correlation matrices the fit takes, the clusters of every task, their
// tables, and the pairwise test of regions that switch cluster.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "arithmetic.h"
#include "run.h"
#include "gsl_handles.h"

class KAVEN;

namespace compartment {

/// How the correlation matrices become the non-negative input of the fit, and
/// how clusters are assigned and named (see read_task_matrices).
enum class Mode { shift, split };

struct Options : run::CommonOptions {
  Options() : run::CommonOptions(10000.0) {}
  int k = 2;
  bool inputAlreadyOE = false;
  bool outputUandV = false;
  Mode mode = Mode::shift;
  std::string modeText = "shift";  // as given to -c; only shift and split are known
  std::string trackFile;           // -g: A is the cluster with the higher track values
  bool trace = false;              // --trace: the fit's objective per node and iteration
};

/// The mode named by -c, or false when the word names none.
bool parse_mode(const std::string& text, Mode& mode);

/// Keeps the bins that have a positive contact in every task. Fails after a
/// message when a file cannot be read; nothingToAnalyse, after a message
/// (naming the tasks without a single positive record, if any), when no bin
/// is kept.
run::Outcome filter_regions(const run::RunDescription& run, run::RegionMap& regions);

/// Refuses (with a message) more clusters than kept bins.
bool check_clusters_against_regions(int k, const run::RegionMap& regions);

/// Peak memory of a run in bytes: every task's N × N correlation matrix
/// lives through the fit (while reading, beside one spare N × N matrix); with
/// the reference arithmetic every leaf also keeps an N × N residual. The
/// factors add k × N per node. In split mode every input and residual is
/// N × 2N (while reading: the inputs made so far, the contacts still to be
/// turned into inputs and one spare N × N matrix), and so is every V.
double estimated_memory_bytes(int nTasks, int nNodes, int N, int k, arithmetic::Kind kind,
                              Mode mode = Mode::shift);

/// Available memory in bytes, or a negative value when unknown. The variable
/// KAVEN_AVAILABLE_MEMORY_BYTES overrides what the machine says (for tests).
double available_memory_bytes();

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
  std::vector<handles::MatrixPtr> corrMatrices;  // the fit's inputs: N × N, or N × 2N in split mode
  handles::MatrixPtr meanOEPerRegion;            // N × nTasks
  handles::MatrixPtr relativeCoverage;           // N × nTasks: row sum / the task's mean row sum
  std::vector<double> contactSums;               // per task: sum of its matrix over kept bins
};

/// The split input of a correlation matrix C (N × N): with C's columns
/// centred on their means, Cc, the N × 2N matrix [max(Cc, 0) | max(−Cc, 0)].
/// Both halves are non-negative, and no constant offset is left for the
/// components of the fit to share.
handles::MatrixPtr split_input(const gsl_matrix* C);

/// The task that starts the fit: the one with the largest contact sum (the
/// deepest map), the lowest index on ties.
int start_task(const std::vector<double>& contactSums);

/// Reads every task's contacts over the kept bins and turns them into the
/// factorization input: observed/expected (unless given so), then the row
/// correlation shifted by 1 into [0, 2], which the non-negative fit accepts
/// (split mode: its split_input instead); the correlation is computed as
/// opt.arithmetic does it. At most tasks + 1 N × N matrices are alive at once
/// (split mode: 2 · tasks + 1). False after a message.
bool read_task_matrices(const Options& opt, const run::RunDescription& run,
                        run::RegionMap& regions, TaskMatrices& tasks);

/// Builds the tree of the run and fits it to the task matrices, seeded by
/// task startTask. False when the tree cannot be built.
bool fit_model(KAVEN& kaven, run::RunDescription& run, TaskMatrices& tasks, int startTask = 0);

/// The fitted U (k × N) of every task, owned by kaven.
std::vector<gsl_matrix*> task_factors(KAVEN& kaven, int nTasks);

/// Entry (r, t) (N × tasks): the component with the largest loading of
/// region r in task t's factor (lowest component on ties).
handles::MatrixPtr assign_clusters(const std::vector<gsl_matrix*>& factors);

/// The same with every component's loadings centred first: region r of task t
/// goes to the component j with the largest U_t(j, r) − μ_j, where μ_j is
/// the mean loading of j over all tasks and regions (lowest j on ties).
handles::MatrixPtr assign_centred_clusters(const std::vector<gsl_matrix*>& factors);

/// The signed compartment score (k = 2), N × tasks: entry (r, t) is
/// (ũ_A − ũ_B) / s, where ũ_j is component j's loading of region r in task t
/// as the mode's cluster rule sees it (shift: the loading; split: the loading
/// minus μ_j of assign_centred_clusters), A and B the components `names`
/// gives those letters, and s the mean of U(0, r) + U(1, r) over all tasks and
/// regions (1 when that is not positive), one scale for every task. Positive
/// where the region is in A, negative in B, 0 only on an exact tie.
handles::MatrixPtr compartment_scores(const std::vector<gsl_matrix*>& factors, Mode mode,
                                      const std::map<int, char>& names);

/// Mean contacts per kept bin (the mean row sum of the raw contacts) below
/// which a map's compartment calls are not reproducible: two halves of one
/// map, each at this depth, stop agreeing (see the README).
constexpr double kMinContactsPerBin = 300.0;

/// Warnings about calls that should not be trusted, one per task and
/// problem: more than 80 % of a task's kept bins in one cluster (the
/// clusters are probably not compartments), and a map shallower than
/// kMinContactsPerBin (unless its values are observed/expected, -e).
/// clusters is N × tasks; contactSums as in TaskMatrices.
std::vector<std::string> call_warnings(const Options& opt, const std::vector<std::string>& aliases,
                                       const std::vector<double>& contactSums,
                                       const gsl_matrix* clusters);

/// cluster_assignment.txt, and with k = 2 compartment_assignment.txt (the
/// cluster of the higher mean observed/expected value is A).
void write_cluster_tables(const Options& opt, run::RunDescription& run, run::RegionMap& regions,
                          gsl_matrix* clusters, gsl_matrix* meanOEPerRegion);

/// The same with the clusters named as `names` says (used with k = 2 only).
void write_cluster_tables(const Options& opt, run::RunDescription& run, run::RegionMap& regions,
                          gsl_matrix* clusters, const std::map<int, char>& names);

/// compartment_score.txt: the scores of compartment_scores, one column per task.
void write_score_table(const Options& opt, run::RunDescription& run, run::RegionMap& regions,
                       gsl_matrix* scores);

/// Tests every pair of tasks for regions that switch cluster with a change of
/// loadings (cosine distance of the factors) far above that of the regions
/// that keep their cluster, and writes one file per pair (a warning and the
/// header only when the pair cannot be tested).
void test_pairs(const Options& opt, run::RunDescription& run, run::RegionMap& regions,
                const std::vector<gsl_matrix*>& factors, gsl_matrix* clusters);

}  // namespace compartment
