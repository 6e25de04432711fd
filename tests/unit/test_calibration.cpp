/*
 * Exercises the calibration helpers: turning a run into one over pseudo-replicates, measuring map
 * depth and thinning every map to the shallowest, checking that counts are whole numbers, and
 * splitting each map's contacts at random into replicates. The split tests check that counts add
 * up, that the kept fraction and the halves come out as asked, that draws depend on the seed, and
 * that balanced values are shared out in proportion to counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calibration.h"
#include "replicates.h"
#include "run.h"

namespace {

using Record = io::BandFile::Record;

// The example's tree: Bcell and Tcell under lymphoid, Fibroblast beside it.
run::RunDescription example_run() {
  run::RunDescription run;
  run.aliases = {"Bcell", "Tcell", "Fibroblast", "lymphoid", "root"};
  // Parent ids count aliases from 1: 4 is lymphoid and 5 is root, and the root's 0 stands for no
  // parent.
  run.parentIds = {4, 4, 5, 5, 0};
  run.fileNames = {"B.txt", "T.txt", "F.txt"};
  return run;
}

TEST(PseudoReplicateRun, EveryCellTypeBecomesAConditionOverItsPseudoReplicates) {
  const calibration::PseudoReplicateRun pseudo = calibration::pseudo_replicate_run(example_run());
  EXPECT_EQ(pseudo.run.aliases,
            (std::vector<std::string>{"Bcell_pseudo1", "Bcell_pseudo2", "Tcell_pseudo1",
                                      "Tcell_pseudo2", "Fibroblast_pseudo1", "Fibroblast_pseudo2",
                                      "Bcell", "Tcell", "Fibroblast", "lymphoid", "root"}));
  // The six pseudo-replicates come first and point to their cell type, now at 7 to 9. The original
  // ids shift by six, so Bcell's parent 4 becomes 10.
  EXPECT_EQ(pseudo.run.parentIds, (std::vector<int>{7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 0}));
  EXPECT_EQ(pseudo.run.fileNames,
            (std::vector<std::string>{"B.txt", "B.txt", "T.txt", "T.txt", "F.txt", "F.txt"}));
  EXPECT_EQ(pseudo.conditions.names, (std::vector<std::string>{"Bcell", "Tcell", "Fibroblast"}));
  EXPECT_EQ(pseudo.conditions.replicates,
            (std::vector<std::vector<int>>{{0, 1}, {2, 3}, {4, 5}}));
  // Maps each task back to its condition, the inverse of the replicate lists above.
  EXPECT_EQ(pseudo.conditions.conditionOfTask, (std::vector<int>{0, 0, 1, 1, 2, 2}));
}

TEST(CommonDepth, EveryMapIsThinnedToTheShallowest) {
  // Depth sums the records whose bins are both kept: 5 + 1 + 7 = 13 with every bin kept, and 5 + 1
  // when bin 1 maps to -1 and drops record (1,2).
  const calibration::CountedRecords map{{{0, 0, 5.0}, {0, 2, 1.0}, {1, 2, 7.0}}, {5, 1, 7}};
  EXPECT_EQ(calibration::depth(map, {0, 1, 2}), 13.0);
  EXPECT_EQ(calibration::depth(map, {0, -1, 1}), 6.0);  // bin 1 not kept
  const calibration::Depths depths = calibration::common_depth({400.0, 100.0, 200.0});
  EXPECT_EQ(depths.after, (std::vector<double>{100.0, 100.0, 100.0}));
  // keep is the shallowest depth over the map's own: 100/400 = 0.25. All-zero depths keep
  // everything.
  EXPECT_EQ(depths.keep(0), 0.25);
  EXPECT_EQ(depths.keep(1), 1.0);
  EXPECT_EQ(calibration::common_depth({0.0, 0.0}).keep(0), 1.0);
  // One line per depth: "root" has no depth, so it gets no line.
  EXPECT_EQ(calibration::depth_lines({"a", "b", "root"}, calibration::common_depth({400, 100})),
            "depth of a = 400 contacts, 100 after thinning to the shallowest map\n"
            "depth of b = 100 contacts, 100 after thinning to the shallowest map\n");
}

TEST(CheckCounts, OnlyWholeNumbersOfContactsCanBeSplit) {
  // Accepted counts run from 0 to 4294967295. A fraction, a negative number, 4294967296 and NaN
  // are all rejected.
  for (double count : {0.0, 1.0, 4294967295.0})
    EXPECT_EQ(calibration::check_counts({{{0, 1, count}}, {count}}, "m.txt"), "") << count;
  for (double count : {2.5, -1.0, 4294967296.0, double(NAN)}) {
    const std::string problem = calibration::check_counts({{{3, 4, count}}, {count}}, "m.txt");
    EXPECT_NE(problem.find("contact file 'm.txt': the record of bins 3 and 4 holds "),
              std::string::npos)
        << problem;
    EXPECT_NE(problem.find("not a whole number of contacts"), std::string::npos) << problem;
  }
}

// Sums of the replicates' records per cell (i, j).
std::vector<double> totals(const std::vector<std::vector<Record>>& replicates, size_t cells) {
  // Sums by j alone, which suffices for the maps below, whose records all lie in row 0.
  std::vector<double> sums(cells, 0.0);
  for (const auto& records : replicates)
    for (const Record& r : records) sums[r.j] += r.value;
  return sums;
}

TEST(Split, ContactsAreSharedOutAndThinnedAsAsked) {
  calibration::CountedRecords map;
  // A single row of 200 records with distinct counts from 1000 to 1199.
  for (int j = 0; j < 200; j++) {
    map.records.push_back({0, j, double(1000 + j)});
    map.counts.push_back(1000 + j);
  }
  // Nothing dropped: the replicates' counts add up to every record's count.
  const auto whole = calibration::split(map, 1.0, 2, 7);
  ASSERT_EQ(whole.size(), 2u);
  const std::vector<double> sums = totals(whole, 200);
  for (int j = 0; j < 200; j++) EXPECT_EQ(sums[j], 1000 + j) << j;
  double first = 0.0, all = 0.0;
  for (const Record& r : whole[0]) first += r.value;
  for (double s : sums) all += s;
  // About 219,900 contacts are split, so the first replicate's share stays within 1 % of half.
  EXPECT_NEAR(first / all, 0.5, 0.01);

  // A fifth kept: about a fifth of the contacts, each replicate half of it.
  const auto thinned = calibration::split(map, 0.2, 2, 7);
  double kept = 0.0;
  for (double s : totals(thinned, 200)) kept += s;
  EXPECT_NEAR(kept / all, 0.2, 0.005);

  // Seeded by the seed alone.
  const auto again = calibration::split(map, 0.2, 2, 7), other = calibration::split(map, 0.2, 2, 8);
  EXPECT_EQ(totals(again, 200), totals(thinned, 200));
  // Seed 8 must draw a different split from seed 7.
  EXPECT_NE(totals(other, 200), totals(thinned, 200));
}

// A balanced value is the count times the bins' weights: a replicate's b of
// the record's c contacts keep the share b / c of the value.
TEST(Split, BalancedValuesKeepTheirWeights) {
  // Each of the 3 contacts is worth 0.25, so every replicate's value must be a multiple of 0.25,
  // and together they must add up to 0.75.
  const calibration::CountedRecords map{{{2, 5, 0.75}}, {3}};
  const auto replicates = calibration::split(map, 1.0, 2, 1);
  double value = 0.0;
  for (const auto& records : replicates)
    for (const Record& r : records) {
      EXPECT_EQ(r.i, 2);
      EXPECT_EQ(r.j, 5);
      EXPECT_DOUBLE_EQ(r.value / 0.25, std::round(r.value / 0.25)) << r.value;
      value += r.value;
    }
  EXPECT_DOUBLE_EQ(value, 0.75);
}

}  // namespace
