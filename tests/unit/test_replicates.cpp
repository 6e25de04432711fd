#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boundary_replicates.h"
#include "replicates.h"
#include "run.h"
#include "test_support.h"

using testing_support::make_matrix;
using testing_support::to_rows;
using Rows = std::vector<std::vector<double>>;

namespace {

// A run whose tree has these records (parent positions, aliases); the first
// `tasks` records are the leaves.
run::RunDescription tree(int tasks, const std::vector<int>& parents,
                         const std::vector<std::string>& aliases) {
  run::RunDescription run;
  run.parentIds = parents;
  run.aliases = aliases;
  for (int t = 0; t < tasks; t++) run.fileNames.push_back(aliases[t] + ".txt");
  return run;
}

// The same run with these contact files.
run::RunDescription named(run::RunDescription run, const std::vector<std::string>& files) {
  run.fileNames = files;
  return run;
}

TEST(FindConditions, ParentsOfTheLeavesInTheOrderOfTheirFirstReplicate) {
  // B1 T1 B2 T2 F1 F2 | Bcell Tcell Fibro root
  const run::RunDescription run =
      tree(6, {7, 8, 7, 8, 9, 9, 10, 10, 10, 0},
           {"B1", "T1", "B2", "T2", "F1", "F2", "Bcell", "Tcell", "Fibro", "root"});
  replicates::Conditions conditions;
  ASSERT_EQ(replicates::find_conditions(run, "t.txt", conditions), "");
  EXPECT_EQ(conditions.names, (std::vector<std::string>{"Bcell", "Tcell", "Fibro"}));
  EXPECT_EQ(conditions.replicates, (std::vector<std::vector<int>>{{0, 2}, {1, 3}, {4, 5}}));
  EXPECT_EQ(conditions.conditionOfTask, (std::vector<int>{0, 1, 0, 1, 2, 2}));
  EXPECT_EQ(replicates::condition_header(conditions), "Bcell\tTcell\tFibro");
}

TEST(FindConditions, RefusedTreesNameTheFileTheNodeAndItsRecord) {
  const struct {
    const char* what;
    run::RunDescription run;
    std::string problem;
  } cases[] = {
      {"a replicate beside a condition, under the root",
       tree(3, {4, 4, 5, 5, 0}, {"a1", "a2", "b1", "A", "root"}),
       "--replicates: node 'root' in tree file 't.txt' (record 5) has both replicates and "
       "conditions as children"},
      {"a lone replicate under an inner node",
       tree(3, {4, 4, 5, 6, 6, 0}, {"a1", "a2", "b1", "A", "B", "root"}),
       "--replicates: condition 'B' in tree file 't.txt' (record 5) has 1 replicate; each needs "
       "at least 2"},
      {"replicates beside a condition",
       tree(4, {5, 5, 6, 6, 6, 7, 0}, {"a1", "a2", "b1", "b2", "A", "lymphoid", "root"}),
       "--replicates: node 'lymphoid' in tree file 't.txt' (record 6) has both replicates and "
       "conditions as children"},
      {"one condition only", tree(3, {4, 4, 4, 0}, {"a1", "a2", "a3", "root"}),
       "--replicates: condition 'root' in tree file 't.txt' (record 4) is the only condition; at "
       "least 2 are needed"},
      {"one task", tree(1, {2, 0}, {"a", "root"}),
       "--replicates: condition 'root' in tree file 't.txt' (record 2) has 1 replicate; each "
       "needs at least 2"},
      {"one contact file twice under a condition",
       named(tree(5, {6, 7, 6, 7, 7, 8, 8, 0}, {"a1", "b1", "a2", "b2", "b3", "A", "B", "root"}),
             {"a1.txt", "b.txt", "a2.txt", "b3.txt", "b.txt"}),
       "--replicates: condition 'B' in tree file 't.txt' (record 7) has the contact file 'b.txt' "
       "twice (records 2 and 5); identical replicates leave no variance to test against"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    replicates::Conditions conditions;
    EXPECT_EQ(replicates::find_conditions(c.run, "t.txt", conditions), c.problem);
  }
}

TEST(ConditionMeans, MeanOfEachConditionsReplicates) {
  replicates::Conditions conditions;
  conditions.names = {"x", "y"};
  conditions.replicates = {{0, 2}, {1, 3}};
  conditions.conditionOfTask = {0, 1, 0, 1};
  auto scores = make_matrix({{1, 10, 3, 20}, {0, 5, 1, 5}});
  EXPECT_EQ(to_rows(replicates::condition_means(scores.get(), conditions).get()),
            (Rows{{2, 15}, {0.5, 5}}));

  // A replicate's call against its condition's, over the two regions.
  auto taskCalls = make_matrix({{1, 0, 1, 1}, {0, 0, 1, 0}});
  auto conditionCalls = make_matrix({{1, 0}, {0, 0}});
  EXPECT_EQ(replicates::agreement(taskCalls.get(), conditionCalls.get(), conditions),
            (std::vector<double>{1.0, 1.0, 0.5, 0.5}));
}

}  // namespace

TEST(ConditionCalls, AConditionHasTheBoundariesOfItsMeanAndOfItsReplicatesTogether) {
  // One condition of three replicates over 200 regions, against background
  // scores 0, 0.00015, ..., 0.02985. Region 5: each replicate's score is at
  // least all but 2 of the background scores, their mean only above two
  // thirds of it; region 50: one replicate's score is above every background
  // score, and so is the mean; region 70: one replicate's score is above all
  // but 4, the others are typical, and so is the mean.
  replicates::Conditions conditions;
  conditions.names = {"A"};
  conditions.replicates = {{0, 1, 2}};
  conditions.conditionOfTask = {0, 0, 0};
  const int n = 200;
  Rows pvalues(n, std::vector<double>(3, 0.5));
  Rows means(n, std::vector<double>(1, 0.001));
  Rows background(n, std::vector<double>(1));
  for (int r = 0; r < n; r++) background[r][0] = 0.00015 * r;
  pvalues[5] = {0.01, 0.01, 0.01};
  means[5][0] = 0.02;
  pvalues[50] = {0.0, 0.5, 0.5};
  means[50][0] = 0.1;
  pvalues[70] = {0.02, 0.5, 0.5};
  means[70][0] = 0.012;
  const auto backgroundColumn = make_matrix(background);
  gsl_vector_view backgroundScores = gsl_matrix_column(backgroundColumn.get(), 0);
  const boundary::Calls calls = boundary_replicates::condition_calls(
      conditions, make_matrix(means).get(), make_matrix(pvalues).get(), &backgroundScores.vector,
      0.05);
  const Rows significant = to_rows(calls.significant.get());
  const Rows summits = to_rows(calls.summits.get());
  for (int r : {5, 50}) {
    EXPECT_EQ(significant[r][0], 1.0) << r;
    EXPECT_EQ(summits[r][0], 1.0) << r;
  }
  double called = 0.0;
  for (const auto& row : significant) called += row[0];
  EXPECT_EQ(called, 2.0);
}

TEST(SummitAgreement, AReplicateIsAsGoodAsItsBestMatchAmongTheOthers) {
  // Condition A: r1 and r2 share their summits (one a region apart), r3
  // shares none; condition B: one summit of two shared; condition C: no
  // summit at all.
  replicates::Conditions conditions;
  conditions.names = {"A", "B", "C"};
  conditions.replicates = {{0, 1, 2}, {3, 4}, {5, 6}};
  conditions.conditionOfTask = {0, 0, 0, 1, 1, 2, 2};
  Rows summits(100, std::vector<double>(7, 0.0));
  for (int r : {10, 50, 90}) summits[r][0] = 1.0;
  for (int r : {11, 50, 90}) summits[r][1] = 1.0;
  for (int r : {30, 70}) summits[r][2] = 1.0;
  for (int r : {10, 20}) summits[r][3] = 1.0;
  summits[10][4] = 1.0;
  const std::vector<double> agreement =
      boundary_replicates::summit_agreement(make_matrix(summits).get(), conditions);
  const std::vector<double> expected = {1.0, 1.0, 0.0, 2.0 / 3.0, 2.0 / 3.0, 1.0, 1.0};
  ASSERT_EQ(agreement.size(), expected.size());
  for (size_t t = 0; t < expected.size(); t++) EXPECT_DOUBLE_EQ(agreement[t], expected[t]) << t;
}
