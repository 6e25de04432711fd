// Runs with --replicates: the tree's leaves are replicates and their parents
// conditions. The conditions of a tree, their mean scores, the moderated t
// test of a pair of conditions and how well each replicate agrees with its
// condition; both programs build their condition-level outputs from these.
#pragma once

#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "gsl_handles.h"
#include "moderated.h"
#include "pairwise.h"
#include "run.h"

namespace replicates {

/// The conditions of a run, ordered by the task index of their first replicate.
struct Conditions {
  std::vector<std::string> names;            // the aliases of the condition nodes
  std::vector<std::vector<int>> replicates;  // per condition: its tasks, in task order
  std::vector<int> conditionOfTask;          // per task: the index of its condition
  int count() const { return (int)names.size(); }
};

/// The conditions of the run's tree: every parent of a leaf is a condition,
/// whose children must all be leaves, at least two of them, no two naming the
/// same contact file; there must be at least two conditions. "" when the tree
/// is such, otherwise the problem of the first offending node in record order
/// (for a repeated contact file: the first condition in task order), as one
/// line naming treeFile, the node and its record.
std::string find_conditions(const run::RunDescription& run, const std::string& treeFile,
                            Conditions& conditions);

/// The same, reporting the problem as an error: false when there is one.
bool read_conditions(const run::RunDescription& run, const std::string& treeFile,
                     Conditions& conditions);

/// The conditions' names, tab-separated: the header of condition columns.
std::string condition_header(const Conditions& conditions);

/// N × conditions: entry (r, c) is the mean of column r's values over the
/// replicates of condition c in perTask (N × tasks).
handles::MatrixPtr condition_means(const gsl_matrix* perTask, const Conditions& conditions);

/// The moderated t test (moderated.h) of conditions a and b on the per-task
/// scores (N × tasks), then Benjamini–Hochberg at pairwise::kFdr over all N
/// regions: pval, qval (the critical value) and reject (1.0 where rejected)
/// in `result`.
void test_conditions(const gsl_matrix* scores, const Conditions& conditions, int a, int b,
                     pairwise::Result& result);

/// Per task: the fraction of the N regions where its call (column t of
/// taskCalls, N × tasks) equals its condition's (column of conditionCalls,
/// N × conditions).
std::vector<double> agreement(const gsl_matrix* taskCalls, const gsl_matrix* conditionCalls,
                              const Conditions& conditions);

/// replicate_agreement.txt as `fileName`: a header line, then per task, in
/// task order, the chromosome, its alias, its condition, the kept bins and
/// its agreement with 6 decimals.
void write_agreement(const std::string& fileName, const run::RunDescription& run, int keptBins,
                     const Conditions& conditions, const std::vector<double>& agreement);

}  // namespace replicates
