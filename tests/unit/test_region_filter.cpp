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
  RegionMap r = region_map(4, {dir.file("c.txt")}, 1, 0.5);
  EXPECT_EQ(r.map, (std::vector<int>{-1, 0, 1, -1}));
  EXPECT_EQ(r.N, 2);
}

TEST(MapNonzeroRows, BinFailingInOneTaskIsRemovedFromAll) {
  TempDir dir;
  write_file(dir.file("a.txt"), "0 0 1\n1 1 1\n2 2 1\n");
  write_file(dir.file("b.txt"), "0 0 1\n2 2 1\n");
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
  for (const char* record : {"1 5 2", "-1 2 2", "5 1 0"}) {
    SCOPED_TRACE(record);
    write_file(dir.file("c.txt"), std::string("0 1 1\n1 2 1\n") + record + "\n0 0 1\n");
    RegionMap r = region_map(5, {dir.file("c.txt")}, 10, 0);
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
  write_file(dir.file("ok.txt"), "0 0 1\n1 1 1\n\n \t\n");
  RegionMap ok = region_map(2, {dir.file("ok.txt")}, 1, 0.5);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.map, (std::vector<int>{0, 1}));
  EXPECT_EQ(ok.err, "");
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
  RegionMap r = region_map(4, {dir.file("c.txt")}, 1, 0.5);
  EXPECT_EQ(r.status, 0);
  // Counts 3, 2, 1, 0 of 2, 3, 3, 2 neighbours.
  EXPECT_EQ(r.map, (std::vector<int>{0, 1, -1, -1}));
  EXPECT_EQ(r.err, "kaven: warning: " + dir.file("c.txt") +
                       ": 4 non-finite values (nan/inf) were ignored; 2 negative values were kept "
                       "as given but do not count for the region filter\n");
}

TEST(MapNonzeroRows, OneWarningPerFileNamingOnlyWhatItHolds) {
  TempDir dir;
  write_file(dir.file("a.txt"), "0 0 1\n1 1 -nan\n");
  write_file(dir.file("b.txt"), "0 0 1\n1 1 -0.5\n");
  write_file(dir.file("c.txt"), "0 0 1\n1 1 0\n");
  RegionMap r = region_map(2, {dir.file("a.txt"), dir.file("b.txt"), dir.file("c.txt")}, 0, 0);
  EXPECT_EQ(r.err, "kaven: warning: " + dir.file("a.txt") +
                       ": 1 non-finite value (nan/inf) was ignored\n"
                       "kaven: warning: " + dir.file("b.txt") +
                       ": 1 negative value was kept as given but does not count for the region "
                       "filter\n");
}

}  // namespace
