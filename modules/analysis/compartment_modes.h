// The modes of kaven-compartment (-c): each one a row of rules, kept together
// here, for how the correlations become the fit's input, what that costs in
// memory, which task starts the fit, how bins are assigned to clusters and
// the clusters named A/B, what the pair test makes of a null without spread,
// and the help text and hints that describe it. Nothing outside this file
// asks which mode a run has; it asks the mode.
#pragma once

#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "gsl_handles.h"
#include "pairwise.h"

namespace compartment {

struct TaskMatrices;

/// What a memory estimate is asked for: a run of `tasks` tasks on a tree of
/// `nodes` nodes over N kept bins with k components; `reference` when the
/// reference arithmetic runs (every leaf then keeps a residual as large as
/// its input).
struct MemoryQuery {
  double tasks, nodes, N;
  int k;
  bool reference;
};

/// The rules of one mode.
struct Mode {
  const char* name;  // as -c takes it
  /// Its entry in the help text of -c: lines of at most 50 characters.
  const char* help;
  /// The fit's input of one task from its correlation matrix, which
  /// `correlations` holds (N × N). `contacts` holds the task's observed/
  /// expected matrix (N × N), no longer needed. Whatever N × N matrix is
  /// left in `correlations` takes the next task's correlations.
  handles::MatrixPtr (*make_input)(handles::MatrixPtr& correlations,
                                   handles::MatrixPtr& contacts);
  /// Peak memory of a run in bytes (see estimated_memory_bytes).
  double (*memory_bytes)(const MemoryQuery& query);
  /// The task whose single-task fit starts every node of the tree.
  int (*start_task)(const std::vector<double>& contactSums);
  /// Entry (r, t) (N × tasks): the cluster of region r in task t, from the
  /// fitted U (k × N) of every task.
  handles::MatrixPtr (*assign_clusters)(const std::vector<gsl_matrix*>& factors);
  /// What assign_clusters subtracts from each component's loadings before it
  /// compares them, one value per component (the signed compartment score
  /// compares the same numbers).
  std::vector<double> (*loading_offsets)(const std::vector<gsl_matrix*>& factors);
  /// With k = 2, A is the cluster whose cells have the higher mean of these
  /// values (N × tasks).
  const gsl_matrix* (*naming_values)(const TaskMatrices& tasks);
  /// That rule in words for the console and parameters.log; "" for the
  /// default mode's, which its outputs do not mention.
  const char* namedBy;
  /// What the pair test makes of bins that keep their cluster all lying at
  /// one distance.
  pairwise::WithoutSpread nullWithoutSpread;
  /// Appended to the warning that one cluster holds most bins of a task.
  const char* oneClusterHint;
};

/// The modes, the default first.
const std::vector<const Mode*>& modes();

/// shift: the correlations shifted by 1 into [0, 2]; every bin goes to the
/// component with its largest loading; A has the higher mean observed/
/// expected value.
extern const Mode kShift;
/// split: the correlations centred and split (split_input); the deepest task
/// starts the fit; every bin goes to the component whose loading lies
/// highest above that component's mean (assign_centred_clusters); A has the
/// higher mean relative coverage.
extern const Mode kSplit;

/// The mode named `name`, or null when there is none.
const Mode* find_mode(const std::string& name);

/// The default mode's outputs do not mention the mode.
inline bool is_default(const Mode& mode) { return &mode == modes().front(); }

/// "shift and split": the names of the modes, for messages.
std::string mode_names();

/// The help text of -c after its first line, built from every mode's help.
std::string mode_help();

/// The split input of a correlation matrix C (N × N): with C's columns
/// centred on their means, Cc, the N × 2N matrix [max(Cc, 0) | max(−Cc, 0)].
/// Both halves are non-negative, and no constant offset is left for the
/// components of the fit to share.
handles::MatrixPtr split_input(const gsl_matrix* C);

/// The task with the largest contact sum (the deepest map), the lowest index
/// on ties.
int start_task(const std::vector<double>& contactSums);

/// Entry (r, t) (N × tasks): the component with the largest loading of
/// region r in task t's factor (lowest component on ties).
handles::MatrixPtr assign_clusters(const std::vector<gsl_matrix*>& factors);

/// μ_j of every component j: its mean loading over all tasks and regions.
std::vector<double> mean_loadings(const std::vector<gsl_matrix*>& factors);

/// The same with every component's loadings centred first: region r of task t
/// goes to the component j with the largest U_t(j, r) − μ_j, where μ_j is
/// the mean loading of j over all tasks and regions (lowest j on ties).
handles::MatrixPtr assign_centred_clusters(const std::vector<gsl_matrix*>& factors);

}  // namespace compartment
