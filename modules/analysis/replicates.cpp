/*
 * Groups a run's tasks into conditions: inner nodes whose children are replicate tasks. It then
 * tests pairs of conditions with the moderated t test of their replicates' scores. find_conditions
 * validates the tree, groups tasks by parent, and refuses a condition that lists one contact file
 * twice. Its Conditions then feed the header, means, tests and agreement, which index tasks as
 * matrix columns and conditions in the order their first task appears. Errors come back as text;
 * read_conditions reports them.
 */
#include "replicates.h"

#include <sys/stat.h>

#include <cstdio>

#include <gsl/gsl_vector.h>

#include "fdr.h"
#include "io.h"
#include "io_text.h"

namespace replicates {

namespace {

std::string node_in_tree(const run::RunDescription& run, int node, const std::string& treeFile,
                         const char* what) {
  return std::string("--replicates: ") + what + " " + io::text::quoted(run.aliases[node]) +
         " in tree file " + io::text::quoted(treeFile) + " (record " + std::to_string(node + 1) +
         ")";
}

// The same file under two names (a link, a path through another folder)
// counts too; a field that names no file as such (a cooler's group) is
// compared as text.
bool same_contact_file(const std::string& a, const std::string& b) {
  // Identical text passes before any stat call. Otherwise both paths must stat successfully and
  // share device and inode, so a path stat cannot open matches only its own text.
  if (a == b) return true;
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Two replicates of one file have no variance between them: every bin of
// such a condition would look certain. "" when no condition has such a pair.
std::string repeated_contact_file(const run::RunDescription& run, const std::string& treeFile,
                                  const Conditions& conditions) {
  for (int c = 0; c < conditions.count(); c++) {
    const std::vector<int>& tasks = conditions.replicates[c];
    for (size_t first = 0; first < tasks.size(); first++)
      for (size_t second = first + 1; second < tasks.size(); second++) {
        const int a = tasks[first], b = tasks[second];
        if (!same_contact_file(run.fileNames[a], run.fileNames[b])) continue;
        // Only the first repeated pair found is reported; the condition named is a's parent, since
        // parentIds are 1-based.
        return node_in_tree(run, run.parentIds[a] - 1, treeFile, "condition") +
               " has the contact file " + io::text::quoted(run.fileNames[a]) +
               " twice (records " + std::to_string(a + 1) + " and " + std::to_string(b + 1) +
               "); identical replicates leave no variance to test against";
      }
  }
  return "";
}

}  // namespace

// Records: the tasks first, then the inner nodes, the root last; a record's
// parent is its 1-based position.
std::string find_conditions(const run::RunDescription& run, const std::string& treeFile,
                            Conditions& conditions) {
  const int nNodes = (int)run.aliases.size(), nTasks = run.nTasks();
  std::vector<int> leafChildren(nNodes, 0), innerChildren(nNodes, 0);
  for (int node = 0; node < nNodes; node++) {
    // A parent id below 1 marks a node without a parent, which is nobody's child and is skipped.
    const int parent = run.parentIds[node] - 1;
    if (parent < 0) continue;
    (node < nTasks ? leafChildren : innerChildren)[parent]++;
  }
  // Inner nodes are checked from record nTasks on. A node mixing task and node children is
  // refused, and so is one with exactly one task child, since test_groups needs at least two
  // replicates per group.
  for (int node = nTasks; node < nNodes; node++) {
    if (leafChildren[node] > 0 && innerChildren[node] > 0)
      return node_in_tree(run, node, treeFile, "node") +
             " has both replicates and conditions as children";
    if (leafChildren[node] == 1)
      return node_in_tree(run, node, treeFile, "condition") +
             " has 1 replicate; each needs at least 2";
  }
  conditions = Conditions();
  std::vector<int> indexOfNode(nNodes, -1);
  for (int t = 0; t < nTasks; t++) {
    const int parent = run.parentIds[t] - 1;
    // Conditions are numbered as their first task appears: parents 5, 5, 6, 6 for tasks 0 to 3
    // give condition 0 with tasks {0, 1} and condition 1 with {2, 3}. conditionOfTask is then {0,
    // 0, 1, 1}.
    if (indexOfNode[parent] < 0) {
      indexOfNode[parent] = conditions.count();
      conditions.names.push_back(run.aliases[parent]);
      conditions.replicates.emplace_back();
    }
    conditions.replicates[indexOfNode[parent]].push_back(t);
    conditions.conditionOfTask.push_back(indexOfNode[parent]);
  }
  // conditions is already filled here, so after this error, or the repeated-file one, the caller
  // still holds the grouping.
  if (conditions.count() < 2)
    return node_in_tree(run, run.parentIds[0] - 1, treeFile, "condition") +
           " is the only condition; at least 2 are needed";
  return repeated_contact_file(run, treeFile, conditions);
}

bool read_conditions(const run::RunDescription& run, const std::string& treeFile,
                     Conditions& conditions) {
  const std::string problem = find_conditions(run, treeFile, conditions);
  if (problem.empty()) return true;
  io::report_error(problem);
  return false;
}

std::string condition_header(const Conditions& conditions) {
  std::string header = conditions.names[0];
  for (int c = 1; c < conditions.count(); c++) header += "\t" + conditions.names[c];
  return header;
}

handles::MatrixPtr condition_means(const gsl_matrix* perTask, const Conditions& conditions) {
  const size_t N = perTask->size1;
  // Each entry is the plain mean of the condition's task columns at that row. No condition is
  // empty, because each was created by one of its own tasks.
  handles::MatrixPtr means(gsl_matrix_calloc(N, conditions.count()));
  for (int c = 0; c < conditions.count(); c++) {
    const std::vector<int>& tasks = conditions.replicates[c];
    for (size_t r = 0; r < N; r++) {
      double sum = 0.0;
      for (int t : tasks) sum += gsl_matrix_get(perTask, r, t);
      gsl_matrix_set(means.get(), r, c, sum / tasks.size());
    }
  }
  return means;
}

void test_conditions(const gsl_matrix* scores, const Conditions& conditions, int a, int b,
                     pairwise::Result& result) {
  const size_t N = scores->size1;
  const auto columns = [&](int c) {
    std::vector<std::vector<double>> replicates;
    for (int t : conditions.replicates[c]) {
      replicates.emplace_back(N);
      for (size_t r = 0; r < N; r++) replicates.back()[r] = gsl_matrix_get(scores, r, t);
    }
    return replicates;
  };
  // Each replicate is one task's score column copied out, since test_groups takes groups of plain
  // vectors.
  const moderated::PairTest test = moderated::test_groups(columns(a), columns(b));
  for (size_t r = 0; r < N; r++) gsl_vector_set(result.pval.get(), r, test.pval[r]);
  fdr::benjamini_hochberg(result.pval.get(), pairwise::kFdr, result.qval.get(),
                          result.reject.get());
  // Both flags are reset because the Result may last have held a pair tested by pairwise::test.
  result.problem = pairwise::Problem::none;
  result.pointMassNull = false;
}

std::vector<double> agreement(const gsl_matrix* taskCalls, const gsl_matrix* conditionCalls,
                              const Conditions& conditions) {
  const size_t N = taskCalls->size1;
  std::vector<double> fractions;
  for (size_t t = 0; t < taskCalls->size2; t++) {
    const int c = conditions.conditionOfTask[t];
    size_t same = 0;
    for (size_t r = 0; r < N; r++)
      same += gsl_matrix_get(taskCalls, r, t) == gsl_matrix_get(conditionCalls, r, c);
    // With no rows the fraction is 0, which avoids dividing by zero.
    fractions.push_back(N == 0 ? 0.0 : double(same) / N);
  }
  return fractions;
}

void write_agreement(const std::string& fileName, const run::RunDescription& run, int keptBins,
                     const Conditions& conditions, const std::vector<double>& agreement) {
  std::string text = "#chro\treplicate\tcondition\tkept_bins\tagreement\n";
  for (int t = 0; t < run.nTasks(); t++) {
    char fraction[32];
    // %.6f writes 0.75 as 0.750000.
    snprintf(fraction, sizeof fraction, "%.6f", agreement[t]);
    text += run.chro + "\t" + run.aliases[t] + "\t" +
            conditions.names[conditions.conditionOfTask[t]] + "\t" + std::to_string(keptBins) +
            "\t" + fraction + "\n";
  }
  io::write_text(fileName, text);
}

}  // namespace replicates
