/*
 * Checks how io builds the map from bins to kept rows. Under the neighbours rule, region_map reads
 * each task's contact records of bin, bin and value. It keeps a bin when, in every task, the share
 * of its neighbours within the radius that hold a positive record exceeds the ratio. Removed bins
 * get -1, kept ones get consecutive rows, and N counts them. Unreadable files, bins outside the
 * chromosome and records that do not parse give a non-zero status and an error, while non-finite
 * and negative values give one warning per file; map_from_coverage applies the coverage rule
 * instead, across tasks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io.h"
#include "io_test_helpers.h"
#include "test_support.h"

using io_testing::region_map;
using io_testing::RegionMap;
using testing_support::fixture;
using testing_support::TempDir;
using testing_support::write_file;


namespace {

TEST(MapNonzeroRows, WorkedExample) {
  // The third argument is the radius in bins and the fourth the ratio a bin must exceed.
  RegionMap r = region_map(5, {fixture("io/contacts.filter-example.5bins.txt")}, 1, 0.5);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.map, (std::vector<int>{0, -1, -1, 1, 2}));
  EXPECT_EQ(r.N, 3);
  EXPECT_EQ(r.err, "");
}

TEST(MapNonzeroRows, RatioEqualToThresholdRemoves) {
  TempDir dir;
  // Bin 0 and bin 3 (edges) have 2 neighbours, bins 1 and 2 have 3; count 1
  // at an edge is a ratio of exactly 0.5.
  write_file(dir.file("c.txt"), "0 1 1\n1 2 4\n2 3 1\n1 1 1\n2 2 1\n");
  // Bin 0 has one positive neighbour, bin 1, out of bins 0 and 1: 1/2 = 0.5 is not above 0.5, so
  // it is removed. Bins 1 and 2 have all three, and bin 3 mirrors bin 0.
  RegionMap r = region_map(4, {dir.file("c.txt")}, 1, 0.5);
  EXPECT_EQ(r.map, (std::vector<int>{-1, 0, 1, -1}));
  EXPECT_EQ(r.N, 2);
}

TEST(MapNonzeroRows, BinFailingInOneTaskIsRemovedFromAll) {
  TempDir dir;
  write_file(dir.file("a.txt"), "0 0 1\n1 1 1\n2 2 1\n");
  write_file(dir.file("b.txt"), "0 0 1\n2 2 1\n");
  // With radius 3 over three bins and ratio 0, a bin needs one positive record in each task; bin 1
  // has none in b.txt, so it is removed even though a.txt has one.
  RegionMap r = region_map(3, {dir.file("a.txt"), dir.file("b.txt")}, 3, 0);
  EXPECT_EQ(r.map, (std::vector<int>{0, -1, 1}));
  EXPECT_EQ(r.N, 2);
}

TEST(MapNonzeroRows, WholeChromosomeRadiusKeepsEveryBinWithAPositiveRecord) {
  TempDir dir;
  // Bin 2's only record in task b is zero; bin 3 has one far positive record.
  write_file(dir.file("a.txt"), "0 5 1\n1 1 2\n2 4 1\n3 0 9\n4 4 1\n");
  write_file(dir.file("b.txt"), "0 3 1\n1 5 1\n2 2 0\n4 5 -3\n4 4 2\n");
  const int n = 6;
  // A radius of n reaches every bin, so ratio 0 keeps any bin with a positive record. Bin 3 is
  // kept only through 0 3 1 in b.txt, and bin 5 through far records in both files, while bin 2's
  // zero record in b.txt does not count.
  RegionMap r = region_map(n, {dir.file("a.txt"), dir.file("b.txt")}, n, 0);
  EXPECT_EQ(r.map, (std::vector<int>{0, 1, -1, 2, 3, 4}));
  EXPECT_EQ(r.N, 5);
}

TEST(MapNonzeroRows, UnreadableContactFileIsAnError) {
  TempDir dir;
  RegionMap r = region_map(3, {dir.file("gone.txt")}, 1, 0.5);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "kaven: error: cannot open contact file '" + dir.file("gone.txt") +
                       "': No such file or directory\n");
}

TEST(MapNonzeroRows, BinOutsideTheChromosomeIsAnError) {
  TempDir dir;
  // Bin 5 lies past the last of five bins and -1 before the first. The last record is rejected
  // although its value is 0, so the range check does not depend on the value.
  for (const char* record : {"1 5 2", "-1 2 2", "5 1 0"}) {
    SCOPED_TRACE(record);
    write_file(dir.file("c.txt"), std::string("0 1 1\n1 2 1\n") + record + "\n0 0 1\n");
    RegionMap r = region_map(5, {dir.file("c.txt")}, 10, 0);
    // The bin named in the message is 5 for the first and third records and -1 for the second.
    const std::string bin = record[0] == '1' ? "5" : record[0] == '-' ? "-1" : "5";
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "kaven: error: " + dir.file("c.txt") + " line 3: record \"" + record +
                         "\": bin " + bin +
                         " is outside 0-4 of the metadata file; is this contact file for another "
                         "chromosome or resolution?\n");
  }
}

TEST(MapNonzeroRows, ARecordThatDoesNotParseIsAnErrorNamingTheLine) {
  // Trailing white space and blank lines are fine; a record that does not
  // parse would lose the rest of the map.
  TempDir dir;
  // A blank line and a line of a space and a tab follow the two records.
  write_file(dir.file("ok.txt"), "0 0 1\n1 1 1\n\n \t\n");
  RegionMap ok = region_map(2, {dir.file("ok.txt")}, 1, 0.5);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.map, (std::vector<int>{0, 1}));
  EXPECT_EQ(ok.err, "");
  // The third line does not parse; its number and text appear in the error.
  write_file(dir.file("c.txt"), "0 0 1\n1 1 1\n0 1 n/a\n1 1 1\n");
  RegionMap r = region_map(2, {dir.file("c.txt")}, 1, 0.5);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "kaven: error: " + dir.file("c.txt") +
                       " line 3: cannot read record \"0 1 n/a\" (a record is: bin bin value)\n");
}

TEST(MapNonzeroRows, NonFiniteValuesAreAbsentAndNegativeOnesDoNotCount) {
  TempDir dir;
  // Without the special values every bin would have 3 of 3 positive records.
  write_file(dir.file("c.txt"),
             "0 0 1\n0 1 1\n1 1 nan\n1 2 1\n2 2 INF\n2 3 -1\n3 3 -inf\n0 3 -2\n1 3 Infinity\n");
  // Bin 2 keeps only its record with bin 1: its INF self-record is dropped and its -1 record with
  // bin 3 does not count, so 1 of 3 is under 0.5. Bin 3 has no positive record at all.
  RegionMap r = region_map(4, {dir.file("c.txt")}, 1, 0.5);
  EXPECT_EQ(r.status, 0);
  // Counts 3, 2, 1, 0 of 2, 3, 3, 2 neighbours.
  EXPECT_EQ(r.map, (std::vector<int>{0, 1, -1, -1}));
  // The four non-finite values are nan, INF, -inf and Infinity, and the negatives are -1 and -2.
  EXPECT_EQ(r.err, "kaven: warning: " + dir.file("c.txt") +
                       ": 4 non-finite values (nan/inf) were ignored; 2 negative values were kept "
                       "as given but do not count for the region filter\n");
}

TEST(MapNonzeroRows, OneWarningPerFileNamingOnlyWhatItHolds) {
  TempDir dir;
  write_file(dir.file("a.txt"), "0 0 1\n1 1 -nan\n");
  write_file(dir.file("b.txt"), "0 0 1\n1 1 -0.5\n");
  write_file(dir.file("c.txt"), "0 0 1\n1 1 0\n");
  // The zero in c.txt is neither non-finite nor negative, so that file gets no warning; counts of
  // one use singular wording.
  RegionMap r = region_map(2, {dir.file("a.txt"), dir.file("b.txt"), dir.file("c.txt")}, 0, 0);
  EXPECT_EQ(r.err, "kaven: warning: " + dir.file("a.txt") +
                       ": 1 non-finite value (nan/inf) was ignored\n"
                       "kaven: warning: " + dir.file("b.txt") +
                       ": 1 negative value was kept as given but does not count for the region "
                       "filter\n");
}

// The coverage rule on one task: 20 bins of typical coverage around 1,000
// (a spread of ±20 %), and the bins of a case.
std::vector<int> coverage_map(const std::vector<std::pair<int, double>>& bins, double scale = 1.0) {
  std::vector<double> coverage;
  // Coverage 800 + 20 i runs from 800 to 1180 over bins 0 to 19.
  for (int i = 0; i < 20; i++) coverage.push_back(scale * (800.0 + 20.0 * i));
  for (const auto& [bin, value] : bins) coverage[bin] = scale * value;
  std::vector<int> map(coverage.size());
  int N = 0;
  // One task's coverage; map and N are written in place.
  io::map_from_coverage((int)coverage.size(), map.data(), N, {coverage});
  std::vector<int> removed;
  for (size_t i = 0; i < map.size(); i++)
    if (map[i] < 0) removed.push_back((int)i);
  // N must equal the number of bins left with a row.
  EXPECT_EQ(N, 20 - (int)removed.size());
  return removed;
}

TEST(MapFromCoverage, RemovesBinsWithoutCoverageWhateverTheDepth) {
  const struct {
    const char* what;
    std::vector<std::pair<int, double>> bins;
    std::vector<int> removed;
  } cases[] = {
      {"typical bins", {}, {}},
      {"no contact", {{3, 0.0}}, {3}},
      {"a hundredth of the typical coverage", {{5, 10.0}, {6, 0.0}}, {5, 6}},
      {"a third, as a poorly visible bin has", {{7, 300.0}}, {}},
      {"more than typical", {{8, 5000.0}}, {}},
  };
  for (const auto& c : cases)
    for (double depth : {0.1, 1.0, 30.0}) {
      SCOPED_TRACE(std::string(c.what) + " at depth × " + std::to_string(depth));
      EXPECT_EQ(coverage_map(c.bins, depth), c.removed);
    }
}

TEST(MapFromCoverage, ABinRemovedInOneTaskIsRemovedFromAll) {
  const std::vector<double> full(6, 100.0);
  std::vector<double> gap = full;
  gap[2] = 0.0;
  std::vector<int> map(6);
  int N = 0;
  // Bin 2 lacks coverage only in the second task, yet it is removed from the shared map.
  io::map_from_coverage(6, map.data(), N, {full, gap});
  EXPECT_EQ(map, (std::vector<int>{0, 1, -1, 2, 3, 4}));
  EXPECT_EQ(N, 5);
  io::FilterRule rule;
  EXPECT_TRUE(io::parse_filter_rule("coverage", rule));
  EXPECT_EQ(rule, io::FilterRule::coverage);
  EXPECT_TRUE(io::parse_filter_rule("neighbours", rule));
  EXPECT_EQ(rule, io::FilterRule::neighbours);
  // Only the British spelling is accepted.
  EXPECT_FALSE(io::parse_filter_rule("neighbors", rule));
}

}  // namespace
