/*
 * Exercises the KAVEN multi-task model. make_tree turns a list of 1-based parent ids and aliases
 * into linked Leaf, Branch and Root nodes, fit runs updates over borrowed task matrices, and clean
 * releases everything. Each case builds a model, calls make_tree and then fit, then reads
 * get_tree, get_errors or get_trace. By position, the constructor's third argument caps
 * iterations, the fourth is the stopping tolerance on the decrease, the sixth prints progress and
 * the seventh records a trace. Trace and factor files are written through compartment_outputs into
 * a temporary directory.
 */
#include "kaven.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compartment_outputs.h"
#include "leaf.h"
#include "nmf.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// As a tolerance this is never undercut, so fit runs every allowed iteration and get_errors holds
// exactly that many entries.
const double kNeverConverge = -std::numeric_limits<double>::infinity();

// Tasks a and b under the root.
struct TwoTasks {
  // Parent ids are 1-based positions in the record list, and 0 marks the root. Both leaves name
  // record 3, the root.
  std::vector<int> parentIds{3, 3, 0};
  std::vector<std::string> aliases{"a", "b", "root"};
  // Both tasks are 12×10 and differ only in two_block_matrix's last argument, so they are distinct
  // data of one shape.
  MatrixPtr a = two_block_matrix(12, 10, 0.1);
  MatrixPtr b = two_block_matrix(12, 10, 0.5);
  // These are raw pointers borrowed from a and b, so the struct must outlive any fit that reads
  // them.
  std::vector<gsl_matrix*> input{a.get(), b.get()};
};

// Tasks a and b under branch ab; task c and ab under the root.
struct ThreeTasks {
  // a and b name record 4 (ab), c and ab name record 5 (root), and root has 0.
  std::vector<int> parentIds{4, 4, 5, 5, 0};
  std::vector<std::string> aliases{"a", "b", "c", "ab", "root"};
  MatrixPtr a = two_block_matrix(10, 8, 0.1);
  MatrixPtr b = two_block_matrix(10, 8, 0.3);
  MatrixPtr c = two_block_matrix(10, 8, 0.6);
  std::vector<gsl_matrix*> input{a.get(), b.get(), c.get()};
};

// Uses default ostream formatting, so numbers can be compared as text with the progress lines and
// the trace.
std::string formatted(double x) {
  std::ostringstream out;
  out << x;
  return out.str();
}

// Leaves come first in the tree, so the cast is valid only for i below the leaf count.
gsl_matrix* leaf_U(KAVEN& model, size_t i) {
  return static_cast<Leaf*>(model.get_tree()[i])->get_U();
}



}  // namespace

TEST(KavenTree, LeavesFirstRootLastChildrenInRecordOrder) {
  ThreeTasks t;
  // make_tree returns 0 on success. The last argument says the first three records are leaves.
  KAVEN model(0.5, 2, 10, 1.0, 1, false, false);
  ASSERT_EQ(model.make_tree(t.parentIds, t.aliases, 3), 0);
  std::vector<Node*>& tree = model.get_tree();
  ASSERT_EQ(tree.size(), 5u);
  // The tree vector keeps record order, so position i holds record i's node and the leaves precede
  // every inner node.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(tree[i]->get_alias(), t.aliases[i]);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(tree[i]->is_leaf());
  EXPECT_EQ(tree[0]->get_parent(), tree[3]);
  EXPECT_EQ(tree[2]->get_parent(), tree[4]);
  EXPECT_EQ(tree[4]->get_parent(), nullptr);
  // Children follow record order: a before b under ab, and c (record 3) before ab (record 4) under
  // root.
  EXPECT_EQ(*tree[3]->get_children(), (std::vector<Node*>{tree[0], tree[1]}));
  EXPECT_EQ(*tree[4]->get_children(), (std::vector<Node*>{tree[2], tree[3]}));
  model.clean();
  EXPECT_TRUE(model.get_tree().empty());
}

TEST(KavenTree, UnlinkableTreesAreRefusedAndNothingIsBuilt) {
  struct Case {
    const char* what;
    std::vector<int> parentIds;
    size_t aliasCount;
    int nLeaves;
  } cases[] = {
      {"parent beyond the last node", {3, 9, 0}, 3, 2},
      {"parent is a leaf", {2, 3, 0}, 3, 2},
      {"no leaf", {3, 3, 0}, 3, 0},
      {"no room for a root", {3, 3, 0}, 3, 3},
      {"more leaves than nodes", {3, 3, 0}, 3, 5},
      {"fewer aliases than records", {3, 3, 0}, 2, 2},
      {"empty record list", {}, 0, 1},
      {"a leaf without a parent", {0, 3, 0}, 3, 2},
      {"a branch that is its own parent", {3, 3, 3, 0}, 4, 2},
      {"an inner node without children", {4, 4, 4, 0}, 4, 2},
      {"a root that names a parent", {3, 3, 3}, 3, 2},
  };
  // Each case gets a fresh model. A refusal must return nonzero and leave no partially linked
  // nodes behind.
  for (const Case& c : cases) {
    std::vector<int> parentIds = c.parentIds;
    std::vector<std::string> aliases;
    for (size_t a = 0; a < c.aliasCount; ++a) aliases.push_back("node" + std::to_string(a));
    KAVEN model(0.5, 2, 10, 1.0, 1, false, false);
    EXPECT_NE(model.make_tree(parentIds, aliases, c.nLeaves), 0) << c.what;
    EXPECT_TRUE(model.get_tree().empty()) << c.what;
  }
}

TEST(KavenFit, ObjectiveNeverRisesAndStopsAtFirstSmallDecrease) {
  TwoTasks t;
  // This run never converges and makes exactly 60 iterations; it is the baseline for the stopped
  // run below.
  KAVEN free(0.5, 2, 60, kNeverConverge, 3, false, false);
  free.make_tree(t.parentIds, t.aliases, 2);
  free.fit(t.input);
  std::vector<double> errors(free.get_errors().begin(), free.get_errors().end());
  ASSERT_EQ(errors.size(), 60u);
  // The relative slack of 1e-12 tolerates float rounding, but any real increase fails.
  for (size_t i = 1; i < errors.size(); ++i)
    EXPECT_LE(errors[i], errors[i - 1] * (1 + 1e-12)) << "iteration " << i + 1;
  free.clean();

  // Only the tolerance differs from the baseline, so its errors must match the baseline entry by
  // entry until it stops.
  KAVEN model(0.5, 2, 60, 1e-3, 3, false, false);
  model.make_tree(t.parentIds, t.aliases, 2);
  model.fit(t.input);
  std::vector<double> stopped(model.get_errors().begin(), model.get_errors().end());
  ASSERT_GE(stopped.size(), 2u);
  ASSERT_LT(stopped.size(), 60u);
  for (size_t i = 0; i < stopped.size(); ++i) EXPECT_EQ(stopped[i], errors[i]);
  // Every decrease before the last reaches the tolerance, and the last is the first one below it;
  // that last error is still recorded. For example, errors 10, 5, 4.9995 stop after three entries,
  // since 5 − 4.9995 < 1e-3.
  for (size_t i = 1; i + 1 < stopped.size(); ++i) EXPECT_GE(stopped[i - 1] - stopped[i], 1e-3);
  EXPECT_LT(stopped[stopped.size() - 2] - stopped.back(), 1e-3);
  model.clean();
}

TEST(KavenFit, StartingTaskDoesNotMatterForIdenticalTasks) {
  MatrixPtr x0 = two_block_matrix(12, 10, 0.2), x1 = two_block_matrix(12, 10, 0.2);
  std::vector<gsl_matrix*> input{x0.get(), x1.get()};
  std::vector<int> parentIds{3, 3, 0};
  std::vector<std::string> aliases{"a", "b", "root"};
  std::vector<std::vector<std::vector<double>>> results;
  // fit's second argument picks the task whose single-task factorisation starts the model. With
  // equal tasks, either choice must give bit-identical leaf factors.
  for (int initTaskIdx : {0, 1}) {
    KAVEN model(0.5, 3, 50, 1.0, 8, false, false);
    model.make_tree(parentIds, aliases, 2);
    model.fit(input, initTaskIdx);
    results.push_back(to_rows(leaf_U(model, 0)));
    results.push_back(to_rows(leaf_U(model, 1)));
    model.clean();
  }
  // results holds a then b for start 0, then a then b for start 1, so entry 0 pairs with 2 and
  // entry 1 with 3.
  EXPECT_EQ(results[0], results[2]);
  EXPECT_EQ(results[1], results[3]);
}

TEST(KavenFit, NoIterationsKeepsTheSingleTaskStartAndTracesOnlyTheHeader) {
  TempDir dir;
  const std::string prefix = dir.path() + "/run_";
  TwoTasks t;
  KAVEN model(0.5, 2, 0, 1.0, 5, false, true);
  model.make_tree(t.parentIds, t.aliases, 2);
  model.fit(t.input, 1);
  // No iteration ran, so no error is recorded and the trace holds only its header: each leaf's
  // alias and alias-parent columns, then total and slope.
  EXPECT_TRUE(model.get_errors().empty());
  compartment_outputs::write_trace(prefix, model.get_trace());
  EXPECT_EQ(read_file(prefix + "track.log"), "Itr\ta\ta-parent\tb\tb-parent\ttotal\tslope\n");

  // A standalone NMF of task b, built with arguments matching the model's, must reproduce the
  // start taken from task 1: every node's V and each leaf's U.
  NMF nmf(2, nndsvd_init, 100, 5, false, 1.0);
  MatrixPtr U(gsl_matrix_calloc(2, 12)), V(gsl_matrix_calloc(2, 10));
  nmf.fit(t.b.get(), U.get(), V.get());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(to_rows(model.get_tree()[i]->get_V()), to_rows(V.get()));
  EXPECT_EQ(to_rows(leaf_U(model, 0)), to_rows(U.get()));
  EXPECT_EQ(to_rows(leaf_U(model, 1)), to_rows(U.get()));
  model.clean();
}

TEST(KavenFit, VerboseLinesCountFromOneAndConvergenceNamesTheZeroBasedIndex) {
  TwoTasks t;
  KAVEN model(0.5, 2, 300, 1e-3, 3, true, false);
  model.make_tree(t.parentIds, t.aliases, 2);
  StdoutCapture capture;
  model.fit(t.input);
  std::vector<std::string> lines = split_lines(capture.finish());
  std::vector<double> errors(model.get_errors().begin(), model.get_errors().end());
  model.clean();

  ASSERT_GE(lines.size(), 3u);
  // The last line is the convergence notice, and every line before it matches one recorded error.
  const size_t n = lines.size() - 1;
  ASSERT_EQ(errors.size(), n);
  for (size_t i = 0; i < n; ++i) {
    ItrLine m;
    ASSERT_TRUE(parse_itr_line(lines[i], m)) << lines[i];
    EXPECT_EQ(m.number, std::to_string(i + 1));
    EXPECT_EQ(m.error, formatted(errors[i]));
    if (i > 0) {
      // The slope column is the previous error minus the current one, printed from the second line
      // on.
      EXPECT_EQ(m.slope, formatted(errors[i - 1] - errors[i]));
    }
  }
  // Iteration lines count from 1, but the notice names n − 1. With four iteration lines it reads
  // "Converged at iteration 3".
  EXPECT_EQ(lines.back(), "Converged at iteration " + std::to_string(n - 1));
}

TEST(KavenFit, TraceHasOneColumnPerEdgeAndNoTrailingTabs) {
  TempDir dir;
  const std::string prefix = dir.path() + "/x.";
  ThreeTasks t;
  KAVEN model(0.5, 2, 40, 1e-3, 2, false, true);
  model.make_tree(t.parentIds, t.aliases, 3);
  model.fit(t.input);
  std::vector<double> errors(model.get_errors().begin(), model.get_errors().end());
  compartment_outputs::write_trace(prefix, model.get_trace());
  model.clean();

  // The trace has one header line plus one line per recorded error.
  std::vector<std::string> lines = split_lines(read_file(prefix + "track.log"));
  ASSERT_EQ(lines.size(), errors.size() + 1);
  // Each leaf gets an alias and an alias-parent column, the branch ab gets one column and the root
  // none, then come total and slope.
  EXPECT_EQ(lines[0], "Itr\ta\ta-parent\tb\tb-parent\tc\tc-parent\tab\ttotal\tslope");
  for (size_t i = 1; i < lines.size(); ++i) {
    ASSERT_FALSE(lines[i].empty());
    EXPECT_NE(lines[i].back(), '\t') << "line " << i;
    std::vector<std::string> fields = split_fields(lines[i]);
    // Itr, seven terms, total and slope make ten fields.
    ASSERT_EQ(fields.size(), 10u) << lines[i];
    EXPECT_EQ(fields[0], std::to_string(i));
    EXPECT_EQ(fields[8], formatted(errors[i - 1]));
    double sum = 0;
    // Fields 1 to 7 are the objective's terms. Their sum must match the total within a relative
    // 1e-4, because each field is printed at default six-digit precision.
    for (size_t f = 1; f < 8; ++f) sum += std::stod(fields[f]);
    EXPECT_NEAR(sum, errors[i - 1], 1e-4 * errors[i - 1]);
  }
}

TEST(KavenFit, RootOfASingleTaskFollowsItsLeaf) {
  MatrixPtr x = two_block_matrix(8, 6, 0.3);
  std::vector<gsl_matrix*> input{x.get()};
  std::vector<int> parentIds{2, 0};
  std::vector<std::string> aliases{"only", "root"};
  KAVEN model(0.5, 2, 3, kNeverConverge, 1, false, false);
  model.make_tree(parentIds, aliases, 1);
  model.fit(input);
  // With one task the root's only child is its leaf, so after fitting the root's V must equal the
  // leaf's exactly.
  EXPECT_EQ(to_rows(model.get_tree()[1]->get_V()), to_rows(model.get_tree()[0]->get_V()));
  model.clean();
}

TEST(KavenFit, FactorTablesOfEveryNodeUnderThePrefix) {
  TempDir dir;
  const std::string prefix = dir.path() + "/f_";
  ThreeTasks t;
  KAVEN model(0.5, 2, 5, 1.0, 2, false, false);
  model.make_tree(t.parentIds, t.aliases, 3);
  model.fit(t.input);
  compartment_outputs::write_factors(prefix, model.get_tree());
  model.clean();
  for (const char* name : {"a", "b", "c"}) {
    // A U file has one line per task row (10) and a V file one line per column (8), so the factors
    // are written transposed.
    EXPECT_EQ(split_lines(read_file(prefix + name + "_U.txt")).size(), 10u) << name;
    EXPECT_EQ(split_lines(read_file(prefix + name + "_V.txt")).size(), 8u) << name;
  }
  for (const char* name : {"ab", "root"}) {
    EXPECT_EQ(split_lines(read_file(prefix + name + "_V.txt")).size(), 8u) << name;
    // Inner nodes have no U, so no U file may appear for them.
    EXPECT_FALSE(file_exists(prefix + name + "_U.txt")) << name;
  }
}

// The leak checker of the sanitizer build sees anything left behind.
TEST(KavenLifecycle, CleanOrDestructionReleasesEverything) {
  ThreeTasks t;
  for (int cycle = 0; cycle < 40; ++cycle) {
    // Component counts cycle through 1, 2 and 3, and the start task cycles through all three
    // leaves.
    KAVEN model(0.25, 1 + cycle % 3, 5, 1.0, cycle, false, false);
    ASSERT_EQ(model.make_tree(t.parentIds, t.aliases, 3), 0);
    model.fit(t.input, cycle % 3);
    if (cycle % 2 == 0) {  // odd cycles leave it to the destructor
      model.clean();
      EXPECT_TRUE(model.get_tree().empty());
      // A cleaned model builds and fits again.
      ASSERT_EQ(model.make_tree(t.parentIds, t.aliases, 3), 0);
      model.fit(t.input);
    }
  }
  // Fitted twice without a clean in between, built but never fitted, and
  // never built.
  KAVEN refitted(0.25, 2, 5, 1.0, 1, false, false);
  refitted.make_tree(t.parentIds, t.aliases, 3);
  refitted.fit(t.input);
  // This is a second fit on an already fitted tree, started from task 2, with no clean in between.
  refitted.fit(t.input, 2);
  KAVEN unfitted(0.25, 2, 5, 1.0, 1, false, false);
  unfitted.make_tree(t.parentIds, t.aliases, 3);
  KAVEN empty(0.25, 2, 5, 1.0, 1, false, false);
  empty.clean();
}

TEST(KavenFit, BothArithmeticsReachTheSameFactors) {
  ThreeTasks t;
  std::vector<std::vector<std::vector<double>>> factors[2];
  std::vector<double> errors[2];
  for (arithmetic::Kind kind : {arithmetic::Kind::reference, arithmetic::Kind::fast}) {
    KAVEN model(0.5, 2, 30, kNeverConverge, 4, false, false);
    model.set_arithmetic(kind);
    model.make_tree(t.parentIds, t.aliases, 3);
    model.fit(t.input, 1);
    // The kind is used as an array index, so the two kinds must convert to 0 and 1.
    const int k = static_cast<int>(kind);
    for (size_t i = 0; i < 3; ++i) factors[k].push_back(to_rows(leaf_U(model, i)));
    for (Node* node : model.get_tree()) factors[k].push_back(to_rows(node->get_V()));
    errors[k].assign(model.get_errors().begin(), model.get_errors().end());
  }
  ASSERT_EQ(errors[0].size(), errors[1].size());
  for (size_t i = 0; i < errors[0].size(); ++i)
    EXPECT_NEAR(errors[0][i], errors[1][i], 1e-9 * errors[0][i]) << "iteration " << i + 1;
  for (size_t f = 0; f < factors[0].size(); ++f)
    EXPECT_TRUE(matrices_near(make_matrix(factors[0][f]).get(), make_matrix(factors[1][f]).get(),
                              1e-8, 1e-10))
        << "factor " << f;
}
