/*
 * Tests the text readers for bin (metadata) files, tree files and contact files, their validators,
 * the region filter that maps kept bins to matrix rows, the dense, triplet and band matrix
 * readers, and how the shared loader handles byte-order marks, line ends and gzip. Small helpers
 * run each reader with standard error captured and gather its outputs into a struct. Tests can
 * then compare outputs and the exact messages. Most tests write their input into a TempDir, and a
 * few read fixtures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "io.h"
#include "test_support.h"

using testing_support::fixture;
using testing_support::StdoutCapture;
using testing_support::TempDir;
using testing_support::to_rows;
using testing_support::write_file;

namespace {

// Runs `call` with gtest capturing standard error and returns the captured text, so the exact
// message a reader prints can be compared.
template <typename Call>
std::string stderr_of(Call call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

// Outputs of read_metadata and its messages. Each field starts at a value the reader would not
// produce, so a test can see which outputs the reader left unwritten.
struct Metadata {
  int status = -1;
  int binsize = -7;  // sentinel: read_metadata must leave it alone without a bin 0
  int n = -1;        // the callers' preset
  std::vector<int> coords;
  std::string chro;
  std::string err;
};

Metadata read_metadata_file(const std::string& path) {
  Metadata m;
  // read_metadata fills binsize, n, coords and chro through the references it is given and returns
  // a status.
  m.err = stderr_of([&] { m.status = io::read_metadata(path, m.binsize, m.n, m.coords, m.chro); });
  return m;
}

// Writes `text` to the same bins.bed each time, so a loop over cases reuses one file name.
Metadata read_metadata_text(const TempDir& dir, const std::string& text) {
  write_file(dir.file("bins.bed"), text);
  return read_metadata_file(dir.file("bins.bed"));
}

// Outputs of read_tree. parentIds and aliases get one entry per record, while fileNames gets
// entries only for leaf records (three parents but two file names in TwoTasksUnderRoot).
struct Tree {
  int status = -1;
  std::vector<int> parentIds;
  std::vector<std::string> aliases;
  std::vector<std::string> fileNames;
  std::string err;
};

Tree read_tree_file(const std::string& path) {
  Tree t;
  t.err = stderr_of([&] { t.status = io::read_tree(path, t.parentIds, t.aliases, t.fileNames); });
  return t;
}

Tree read_tree_text(const TempDir& dir, const std::string& text) {
  write_file(dir.file("tasks.tree"), text);
  return read_tree_file(dir.file("tasks.tree"));
}

// ---- Metadata ----------------------------------------------------------------

TEST(ReadMetadata, ThreeBinsGiveNameWidthCountAndStarts) {
  Metadata m = read_metadata_file(fixture("io/metadata.chr2.3bins.txt"));
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.chro, "chr2");
  // The width is bin 0's end minus its start, and coords holds each record's start.
  EXPECT_EQ(m.binsize, 50000);
  EXPECT_EQ(m.n, 3);
  EXPECT_EQ(m.coords, (std::vector<int>{0, 50000, 100000}));
  EXPECT_EQ(m.err, "");
}

TEST(ReadMetadata, LineBreaksAndTabsAreOnlySeparators) {
  TempDir dir;
  for (const char* text : {"chr2 0 50000 0 chr2 50000 100000 1 chr2 100000 123456 2",
                           "chr2\t0\t50000\t0\nchr2\t50000\t100000\t1\nchr2\t100000\t123456\t2\n",
                           "  chr2 0\n50000 0\n\n chr2 50000 100000 1 chr2\t100000 123456 2\n\n\n"}) {
    SCOPED_TRACE(text);
    Metadata m = read_metadata_text(dir, text);
    EXPECT_EQ(m.chro, "chr2");
    EXPECT_EQ(m.binsize, 50000);
    EXPECT_EQ(m.n, 3);
    EXPECT_EQ(m.coords, (std::vector<int>{0, 50000, 100000}));
    // Running out of input between records ends the reading without any warning, however the
    // records are laid out.
    EXPECT_EQ(m.err, "") << "a clean end of file is silent";
  }
}

// The first record fails to parse, so no output is set: binsize keeps its -7 sentinel and n stays
// 0, yet the status is still 0.
TEST(ReadMetadata, HeaderLineReadsNothingAndWarns) {
  Metadata m = read_metadata_file(fixture("io/metadata.header-line.txt"));
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.n, 0);
  EXPECT_EQ(m.binsize, -7);
  EXPECT_EQ(m.chro, "");
  EXPECT_TRUE(m.coords.empty());
  EXPECT_EQ(m.err, "kaven: warning: " + fixture("io/metadata.header-line.txt") +
                       " line 1: cannot read record \"#chrom\tstart\tend\tindex\"; reading stopped "
                       "there, the rest of the file (2 lines) is ignored\n");
}

TEST(ReadMetadata, StopsAtFirstRecordThatDoesNotParseKeepingEarlierOnes) {
  struct Case {
    const char* text;
    int n;
    std::vector<int> coords;
    const char* warning;  // "" for a clean end
  };
  const std::vector<Case> cases = {
      {"chr1 0 10 0\nchr1 10 20 1\nchr1 20 30\n", 2, {0, 10}, "line 3: cannot read record \"chr1 20 30\"; reading stopped there, the rest of the file (1 line) is ignored"},
      {"chr1 0 10 0\nchr1 10.5 20 1\nchr1 20 30 2\n", 1, {0}, "line 2: cannot read record \"chr1 10.5 20 1\"; reading stopped there, the rest of the file (2 lines) is ignored"},
      {"chr1 0 10 0\nchr1 10 20 1\r\nchr1 20 30 2\r\n", 3, {0, 10, 20}, ""},
      {"chr1 0 10 0\n\n\n# end\n", 1, {0}, "line 4: cannot read record \"# end\"; reading stopped there, the rest of the file (1 line) is ignored"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Metadata m = read_metadata_text(dir, c.text);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.n, c.n);
    EXPECT_EQ(m.coords, c.coords);
    // Every case starts with bin 0 spanning 0 to 10, so the width is 10 however far the reading
    // got.
    EXPECT_EQ(m.binsize, 10);
    const std::string expected =
        *c.warning ? "kaven: warning: " + dir.file("bins.bed") + " " + c.warning + "\n" : "";
    EXPECT_EQ(m.err, expected);
  }
}

TEST(ReadMetadata, IndexRulesAsRead) {
  TempDir dir;
  // The last record with index 0 wins; n follows the last index, not the count.
  Metadata m = read_metadata_text(dir, "chrA 0 10 0\nchrB 100 120 0\nchrB 120 140 5\n");
  // "chrB 100 120 0" is the last index-0 record, so it gives both the name and the width 120 - 100
  // = 20. Index 5 gives n = 6, and coords still has one start per record read.
  EXPECT_EQ(m.chro, "chrB");
  EXPECT_EQ(m.binsize, 20);
  EXPECT_EQ(m.n, 6);
  EXPECT_EQ(m.coords, (std::vector<int>{0, 100, 120}));
}

TEST(ReadMetadata, IndexOrWidthBeyondTheIntRangeEndsTheReading) {
  TempDir dir;
  for (const char* record : {"chr1 2147483647 -2 0", "chr1 -2147483648 1 0", "chr1 0 10 2147483647"}) {
    SCOPED_TRACE(record);
    Metadata m = read_metadata_text(dir, std::string("chr1 0 10 0\n") + record + "\nchr1 20 30 2\n");
    EXPECT_EQ(m.n, 1);
    EXPECT_EQ(m.coords, (std::vector<int>{0}));
    EXPECT_EQ(m.binsize, 10);
    EXPECT_EQ(m.err, "kaven: warning: " + dir.file("bins.bed") + " line 2: cannot read record \"" +
                         record + "\"; reading stopped there, the rest of the file (2 lines) is "
                         "ignored\n");
  }
}

// A file that cannot be opened gives a non-zero status and the system's reason in the message, and
// it leaves n at 0 and coords empty. A directory fails the same way.
TEST(ReadMetadata, UnopenableFileIsAnErrorNamingItAndReadsAsEmpty) {
  TempDir dir;
  Metadata m = read_metadata_file(dir.file("missing.bed"));
  EXPECT_NE(m.status, 0);
  EXPECT_EQ(m.n, 0);
  EXPECT_TRUE(m.coords.empty());
  EXPECT_EQ(m.err, "kaven: error: cannot open metadata file '" + dir.file("missing.bed") +
                       "': No such file or directory\n");

  Metadata d = read_metadata_file(dir.path());
  EXPECT_NE(d.status, 0);
  EXPECT_EQ(d.err, "kaven: error: cannot open metadata file '" + dir.path() + "': Is a directory\n");
}

// ---- Tree ------------------------------------------------------------------------

TEST(ReadTree, TwoTasksUnderRoot) {
  Tree t = read_tree_file(fixture("io/tree.2tasks-under-root.txt"));
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.parentIds, (std::vector<int>{3, 3, 0}));
  EXPECT_EQ(t.aliases, (std::vector<std::string>{"taskA", "taskB", "root"}));
  EXPECT_EQ(t.fileNames, (std::vector<std::string>{"taskA_contacts.txt", "taskB_contacts.txt"}));
  EXPECT_EQ(t.err, "");
}

TEST(ReadTree, OnlyExactNAMarksAnInnerNodeAndIdIsIgnored) {
  TempDir dir;
  // The ids -40, 999, 0 and 7 are not kept anywhere. "n/a" and "NA" are taken as file names, so
  // only the exact "N/A" of the last two records makes inner nodes.
  Tree t = read_tree_text(dir, "-40 4 a n/a\n999 4 b NA\n0 4 c N/A\n7 0 root N/A");
  EXPECT_EQ(t.parentIds, (std::vector<int>{4, 4, 4, 0}));
  EXPECT_EQ(t.fileNames, (std::vector<std::string>{"n/a", "NA"}));
  EXPECT_EQ(t.err, "");
}

TEST(ReadTree, MissingFieldStopsWithWarning) {
  TempDir dir;
  Tree t = read_tree_text(dir, "1 3 a a.txt\n2 3 b\n3 0 root N/A\n");
  // The fields shift: "3" becomes b's file name, and the next record fails at "root".
  EXPECT_EQ(t.parentIds, (std::vector<int>{3, 3}));
  EXPECT_EQ(t.fileNames, (std::vector<std::string>{"a.txt", "3"}));
  EXPECT_EQ(t.err, "kaven: warning: " + dir.file("tasks.tree") +
                       " line 3: cannot read record \"0 root N/A\"; reading stopped there, the "
                       "rest of the file (1 line) is ignored\n");
}

TEST(ReadTree, UnopenableFileIsAnError) {
  TempDir dir;
  // The reader gives a non-zero status and every output vector stays empty.
  Tree t = read_tree_file(dir.file("none.tree"));
  EXPECT_NE(t.status, 0);
  EXPECT_TRUE(t.parentIds.empty() && t.aliases.empty() && t.fileNames.empty());
  EXPECT_EQ(t.err, "kaven: error: cannot open tree file '" + dir.file("none.tree") +
                       "': No such file or directory\n");
}

TEST(Messages, CarryTheProgramName) {
  io::set_program_name("kaven-boundary");
  std::string err = stderr_of([] {
    io::report_error("e");
    io::report_warning("w");
  });
  // Restores the name that every later expected message starts with.
  io::set_program_name("kaven");
  EXPECT_EQ(err, "kaven-boundary: error: e\nkaven-boundary: warning: w\n");
}

// ---- Help text ---------------------------------------------------------------------

TEST(PrintUsage, EchoesLinesAndEndsTheLastOne) {
  TempDir dir;
  write_file(dir.file("usage.txt"), "Usage: x\r\n\n  -h help");
  StdoutCapture out;
  // Lines are echoed as stored, with the CR kept, and a newline is added only to the last line,
  // which had none.
  EXPECT_EQ(io::print_usage(dir.file("usage.txt")), 0);
  EXPECT_EQ(out.finish(), "Usage: x\r\n\n  -h help\n");
}

TEST(PrintUsage, MissingFileIsSilent) {
  TempDir dir;
  StdoutCapture out;
  // A missing help file prints nothing to either stream and still returns 0.
  std::string err = stderr_of([&] { EXPECT_EQ(io::print_usage(dir.file("usage.txt")), 0); });
  EXPECT_EQ(out.finish(), "");
  EXPECT_EQ(err, "");
}

// ---- Validation ----------------------------------------------------------------------

TEST(ValidateMetadata, ReportsEachProblem) {
  struct Case {
    const char* text;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"chr1 0 10 0\nchr1 10 20 1\n", {}},
      {"", {"no bin record (a record is: chromosome start end index)"}},
      {"chr1 10 20 1\nchr1 20 30 2\n",
       {"no record with index 0 (the first bin, which gives the bin width)",
        "2 records, but the last one has index 2; the records must have the indices 0, 1, 2, ... "
        "in this order"}},
      {"chr1 10 10 0\n", {"the bin with index 0 has width 0; its end must be greater than its start"}},
      {"chr1 0 10 0\nchr1 20 30 2\n",
       {"2 records, but the last one has index 2; the records must have the indices 0, 1, 2, ... "
        "in this order"}},
      {"chr1 2147483627 2147483637 0\nchr1 2147483637 2147483647 1\nchr1 2147483638 2147483647 2\n",
       {"record 3: start + bin width exceeds 2147483647"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Metadata m = read_metadata_text(dir, c.text);
    int status = -1;
    std::string err = stderr_of(
        [&] { status = io::validate_metadata("bins.bed", m.binsize, m.n, m.coords, m.chro); });
    std::string expected;
    for (const std::string& p : c.problems) expected += "kaven: error: metadata file 'bins.bed': " + p + "\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(status != 0, !c.problems.empty());
  }
}

TEST(ValidateTree, ReportsEachProblem) {
  // This text is appended to each problem about where leaves, inner nodes and the root must come.
  const std::string order =
      "; list every leaf (with its contact file) first, then the inner nodes (\"N/A\"), the root "
      "last";
  struct Case {
    const char* text;
    std::vector<std::string> problems;
  };
  // Cases, in order: a valid tree; a valid tree with an inner node; an empty file; no leaf; no
  // inner node; an early root; a last record that is not the root; a parent out of range together
  // with a self-parent; leaves after an inner node; a cycle; a repeated alias. In the cycle case,
  // records 3 and 4 are each other's parents, so climbing from record 1 goes 3, 4, 3, and the root
  // 5 gets no child.
  const std::vector<Case> cases = {
      {"1 3 a a.txt\n2 3 b b.txt\n3 0 root N/A\n", {}},
      {"1 4 a a.txt\n2 4 b b.txt\n3 5 c c.txt\n4 5 ab N/A\n5 0 root N/A\n", {}},
      {"", {"no node record (a record is: id parent alias contact-file-or-N/A)"}},
      {"1 2 x N/A\n2 0 root N/A\n",
       {"no record names a contact file" + order,
        "record 1 ('x') is an inner node without a child" + order}},
      {"1 2 a a.txt\n2 0 b b.txt\n",
       {"no inner node; the last record must be the root, with parent 0 and \"N/A\"",
        "record 1 ('a'): parent 2 is a leaf (records 1-2 name contact files)" + order}},
      {"1 3 a a.txt\n2 0 b N/A\n3 0 root N/A\n",
       {"record 2 ('b') has parent 0, but only the last record may be the root",
        "record 2 ('b') is an inner node without a child" + order}},
      {"1 3 a a.txt\n2 3 b b.txt\n3 0 ab N/A\n4 3 root N/A\n",
       {"record 3 ('ab') has parent 0, but only the last record may be the root",
        "record 4 ('root') is the last record and must be the root, with parent 0",
        "record 4 ('root') is an inner node without a child" + order}},
      {"1 4 a a.txt\n2 7 b b.txt\n3 3 c N/A\n4 0 root N/A\n",
       {"record 2 ('b'): parent 7 is outside 1-4", "record 3 ('c') is its own parent",
        "record 3 ('c') is an inner node without a child" + order}},
      {"1 2 a a.txt\n2 4 ab N/A\n3 2 b b.txt\n4 0 root N/A\n",
       {"record 1 ('a'): parent 2 is a leaf (records 1-2 name contact files)" + order,
        "record 3 ('b'): parent 2 is a leaf (records 1-2 name contact files)" + order,
        "record 3 ('b') is an inner node without a child" + order}},
      {"1 3 a a.txt\n2 4 b b.txt\n3 4 x N/A\n4 3 y N/A\n5 0 root N/A\n",
       {"record 5 ('root') is an inner node without a child" + order,
        "record 1 ('a'): following its parents never reaches the root (a cycle)"}},
      {"1 3 a a.txt\n2 3 a b.txt\n3 0 root N/A\n",
       {"record 2 ('a'): the alias is already used by record 1; aliases name output files and "
        "must be unique"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Tree t = read_tree_text(dir, c.text);
    int status = -1;
    std::string err = stderr_of(
        [&] { status = io::validate_tree("t.tree", t.parentIds, t.aliases, t.fileNames); });
    std::string expected;
    // Each problem is one error line carrying the name passed in, in the order the case lists
    // them.
    for (const std::string& p : c.problems) expected += "kaven: error: tree file 't.tree': " + p + "\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(status != 0, !c.problems.empty());
  }
}

// Unlike the table above, this test passes the real path to validate_tree and matches only a
// substring, because other problems may be reported as well.
TEST(ValidateTree, ContactFileAfterAnInnerNodeIsReported) {
  // The vectors alone look sound: two tasks, parents in range, one root.
  TempDir dir;
  const std::string path = dir.file("late-leaf.tree");
  write_file(path, "1 3 a a.txt\n2 3 x N/A\n3 4 b b.txt\n4 0 root N/A\n");
  std::vector<int> parentIds;
  std::vector<std::string> aliases, fileNames;
  ASSERT_EQ(io::read_tree(path, parentIds, aliases, fileNames), 0);
  int status = -1;
  std::string err =
      stderr_of([&] { status = io::validate_tree(path, parentIds, aliases, fileNames); });
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("record 3 ('b') names a contact file but comes after the inner node record 2 "
                     "('x')"),
            std::string::npos)
      << err;
}

// ---- Region filter ---------------------------------------------------------------------

struct RegionMap {
  int status = -1;
  std::vector<int> map;
  int N = -1;
  std::string err;
};

RegionMap region_map(int n, const std::vector<std::string>& files, int radius, double threshold) {
  RegionMap r;
  r.map.assign(n, -9);
  r.err = stderr_of(
      [&] { r.status = io::map_nonzero_rows(n, r.map.data(), files, r.N, radius, threshold); });
  return r;
}

TEST(MapNonzeroRows, WorkedExample) {
  RegionMap r = region_map(5, {fixture("io/contacts.filter-example.5bins.txt")}, 1, 0.5);
  EXPECT_EQ(r.status, 0);
  // Bins 1 and 2 are removed, and the kept bins 0, 3 and 4 are numbered 0, 1 and 2 in their
  // original order.
  EXPECT_EQ(r.map, (std::vector<int>{0, -1, -1, 1, 2}));
  EXPECT_EQ(r.N, 3);
  EXPECT_EQ(r.err, "");
}

TEST(MapNonzeroRows, RatioEqualToThresholdRemoves) {
  TempDir dir;
  // Bin 0 and bin 3 (edges) have 2 neighbours, bins 1 and 2 have 3; count 1
  // at an edge is a ratio of exactly 0.5.
  write_file(dir.file("c.txt"), "0 1 1\n1 2 4\n2 3 1\n1 1 1\n2 2 1\n");
  // With radius 1, bin 0 has only (0 1) among its 2 cells, a ratio of 1/2, and bin 3 has only (2
  // 3). Both are removed because the ratio has to be above 0.5.
  RegionMap r = region_map(4, {dir.file("c.txt")}, 1, 0.5);
  EXPECT_EQ(r.map, (std::vector<int>{-1, 0, 1, -1}));
  EXPECT_EQ(r.N, 2);
}

TEST(MapNonzeroRows, BinFailingInOneTaskIsRemovedFromAll) {
  TempDir dir;
  write_file(dir.file("a.txt"), "0 0 1\n1 1 1\n2 2 1\n");
  write_file(dir.file("b.txt"), "0 0 1\n2 2 1\n");
  // Bin 1 has no record in b.txt, so its ratio there is 0, which is not above the threshold 0.
  // Removing it in one task removes it for both.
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
  // Bin 2 has a positive record in a.txt but only a zero in b.txt, so it is removed. The negative
  // (4 5 -3) does not count, but bin 4's diagonal keeps it. With the radius at n, a far record
  // such as (3 0 9) also counts.
  RegionMap r = region_map(n, {dir.file("a.txt"), dir.file("b.txt")}, n, 0);
  EXPECT_EQ(r.map, (std::vector<int>{0, 1, -1, 2, 3, 4}));
  EXPECT_EQ(r.N, 5);
}

TEST(MapNonzeroRows, UnreadableContactFileIsAnError) {
  TempDir dir;
  // An unopenable contact file gives a non-zero status and an error, not an empty map.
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
    // The message names the field that is out of range: 5 in "1 5 2" and "5 1 0", and -1 in "-1 2
    // 2".
    const std::string bin = record[0] == '1' ? "5" : record[0] == '-' ? "-1" : "5";
    // An out-of-range bin is an error even when its value is 0 and the radius covers everything,
    // whereas a record that does not parse only gives a warning.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "kaven: error: " + dir.file("c.txt") + " line 3: record \"" + record +
                         "\": bin " + bin +
                         " is outside 0-4 of the metadata file; is this contact file for another "
                         "chromosome or resolution?\n");
  }
}

TEST(MapNonzeroRows, TrailingGarbageWarnsWithLineNumber) {
  TempDir dir;
  write_file(dir.file("c.txt"), "0 0 1\n1 1 1\n0 1 n/a\n1 1 1\n");
  RegionMap r = region_map(2, {dir.file("c.txt")}, 1, 0.5);
  // A record that does not parse ends the reading with a warning, but the status stays 0.
  EXPECT_EQ(r.status, 0);
  // Only the records before "n/a" count: bin 0 has 2 of 2, bin 1 has 2 of 2.
  EXPECT_EQ(r.map, (std::vector<int>{0, 1}));
  EXPECT_EQ(r.err, "kaven: warning: " + dir.file("c.txt") +
                       " line 3: cannot read record \"0 1 n/a\"; reading stopped there, the rest "
                       "of the file (2 lines) is ignored\n");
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
  // The counts add up over the file: nan, INF, -inf and Infinity are the 4 non-finite values, and
  // -1 and -2 are the 2 negative ones.
  EXPECT_EQ(r.err, "kaven: warning: " + dir.file("c.txt") +
                       ": 4 non-finite values (nan/inf) were ignored; 2 negative values were kept "
                       "as given but do not count for the region filter\n");
}

TEST(MapNonzeroRows, OneWarningPerFileNamingOnlyWhatItHolds) {
  TempDir dir;
  write_file(dir.file("a.txt"), "0 0 1\n1 1 -nan\n");
  write_file(dir.file("b.txt"), "0 0 1\n1 1 -0.5\n");
  write_file(dir.file("c.txt"), "0 0 1\n1 1 0\n");
  // At most one warning per file, naming only the kinds it holds. c.txt has neither kind, since 0
  // is neither negative nor non-finite, so it prints nothing. A count of 1 takes the singular
  // wording.
  RegionMap r = region_map(2, {dir.file("a.txt"), dir.file("b.txt"), dir.file("c.txt")}, 0, 0);
  EXPECT_EQ(r.err, "kaven: warning: " + dir.file("a.txt") +
                       ": 1 non-finite value (nan/inf) was ignored\n"
                       "kaven: warning: " + dir.file("b.txt") +
                       ": 1 negative value was kept as given but does not count for the region "
                       "filter\n");
}

TEST(ContactValues, EverySpellingOfNonFiniteIsReadOthersStillStopTheReading) {
  struct Case {
    const char* value;
    bool nonFinite;  // else: the record does not parse
  };
  // nan, inf and infinity are accepted in any letter case and with an optional sign. Longer words,
  // nan(1), a lone sign and the overflowing 1e999 make the record unparseable.
  const std::vector<Case> cases = {
      {"nan", true},  {"NaN", true},  {"-nan", true},   {"+NAN", true},     {"inf", true},
      {"Inf", true},  {"-inf", true}, {"+inf", true},   {"infinity", true}, {"-INFINITY", true},
      {"nanx", false}, {"inf5", false}, {"infinite", false}, {"nan(1)", false}, {"-", false},
      {"1e999", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    write_file(dir.file("c.txt"), std::string("0 0 1\n1 1 ") + c.value + "\n1 1 2\n");
    RegionMap r = region_map(2, {dir.file("c.txt")}, 0, 0);
    // Bin 1 is kept only when the reading goes on to its last record.
    EXPECT_EQ(r.map, (std::vector<int>{0, c.nonFinite ? 1 : -1}));
    const std::string message =
        c.nonFinite ? ": 1 non-finite value (nan/inf) was ignored"
                    : std::string(" line 2: cannot read record \"1 1 ") + c.value +
                          "\"; reading stopped there, the rest of the file (2 lines) is ignored";
    EXPECT_EQ(r.err, "kaven: warning: " + dir.file("c.txt") + message + "\n");
  }
}

// Contact fields are read as the standard stream extractions read them,
// whichever way they are spelled: the stream over the same text is the oracle.
TEST(ContactValues, EverySpellingOfANumberReadsAsTheStreamExtractionReadsIt) {
  const std::vector<std::string> records = {
      "0 1 3",      "0 1 3.5",     "0 1 -2.25", "0 1 +4",      "0 1 .5",      "0 1 5.",
      "0 1 1e3",    "0 1 1E-3",    "0 1 2.5e+2", "00 01 7",    "+0 1 7",      "0 +1 7",
      "0 1 -0",     "0 1 1e-320",  "0 1 4.9e-324", "0 1 1e-400", "0 1 0x1p3",  "0 1 1.5e",
      "0 1 12abc",  "0 1 1,5",     "0 1e0 2",   "0 1 2\t",     "0\t1\t2",   "0 1\n2",
      "0 1 1.7976931348623157e308", "0 1 99999999999999999999", "0 4294967297 1",
  };
  TempDir dir;
  // With the identity map over 2 bins, each record lands on its own bins as rows.
  std::vector<int> map{0, 1};
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    const std::string text = record + "\n1 1 9\n";
    std::vector<std::vector<double>> expected{{0, 0}, {0, 0}};
    std::istringstream in(text);
    int i, j;
    double value;
    while (in >> i >> j >> value && i >= 0 && i < 2 && j >= 0 && j < 2)
      expected[i][j] = expected[j][i] = value;

    write_file(dir.file("c.txt"), text);
    auto X = testing_support::make_matrix({{0, 0}, {0, 0}});
    stderr_of([&] {
      // The status is 0 even when the reading stopped early, because that only gives a warning,
      // which this helper discards.
      EXPECT_EQ(io::read_sparse_matrix_nonzero_rows_only(dir.file("c.txt"), X.get(), map.data(), 2),
                0);
    });
    const std::vector<std::vector<double>> got = to_rows(X.get());
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(&got[r][c], &expected[r][c], sizeof(double)), 0)
            << "cell " << r << "," << c << ": " << got[r][c] << " instead of " << expected[r][c];
  }
}

// ---- Contact readers ---------------------------------------------------------------------

struct Triplets {
  // Owns a GSL triplet (COO) matrix with room for 4 elements to start. In this format m->i holds
  // rows and m->p holds columns.
  gsl_spmatrix* m;
  explicit Triplets(size_t rows, size_t cols) : m(gsl_spmatrix_alloc_nzmax(rows, cols, 4, GSL_SPMATRIX_COO)) {}
  ~Triplets() { gsl_spmatrix_free(m); }
  // Expands the triplets into dense rows with 0 in absent cells. A later triplet for the same cell
  // would overwrite an earlier one.
  std::vector<std::vector<double>> dense() const {
    std::vector<std::vector<double>> rows(m->size1, std::vector<double>(m->size2, 0.0));
    for (size_t k = 0; k < m->nz; ++k) rows[m->i[k]][m->p[k]] = m->data[k];
    return rows;
  }
};

TEST(ReadCooWithinDistance, KeepsKeptPairsCloserThanTheLimitLastValueWins) {
  TempDir dir;
  // 14 bins, bin 11 removed: bins 10, 12, 13 are rows 0, 1, 2 of X (offset 10).
  std::vector<int> map(14, -1);
  // Bins 10, 12 and 13 become rows 0, 1 and 2; bin 11 and every other bin stay at -1.
  map[10] = 0;
  map[12] = 1;
  map[13] = 2;
  write_file(dir.file("c.txt"),
             "10 12 2\n10 13 7\n11 12 4\n12 11 4\n12 13 -1\n13 13 0\n12 10 5\n");
  Triplets X(3, 3);
  int status = -1;
  std::string err = stderr_of([&] {
    status = io::read_into_coo_matrix_within_distance(dir.file("c.txt"), 3, X.m, map.data(), 14);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  // The limit 3 is measured between bins: (10 13) is 3 apart and left out, although rows 0 and 2
  // are only 2 apart. Records touching bin 11 are dropped, and (12 10 5) replaces the 2 that (10
  // 12) had put in both cells.
  EXPECT_EQ(X.dense(), (std::vector<std::vector<double>>{{0, 5, 0}, {5, 0, -1}, {0, -1, 0}}));
  // (13, 13, 0) is stored as an explicit element: 5, 5, -1, -1 and the zero.
  EXPECT_EQ(X.m->nz, 5u);
}

TEST(ReadBandMatrixCsr, HoldsTheSameElementsAsTheTripletReaderInRowOrder) {
  TempDir dir;
  std::vector<int> map(14, -1);
  map[10] = 0;
  map[12] = 1;
  map[13] = 2;
  const std::string records = "10 12 2\n10 13 7\n11 12 4\n12 11 4\n12 13 -1\n13 13 0\n12 10 5\n";
  write_file(dir.file("c.txt"), records);
  Triplets coo(3, 3);
  ASSERT_EQ(io::read_into_coo_matrix_within_distance(dir.file("c.txt"), 3, coo.m, map.data(), 14), 0);
  // The arguments are the limit 3, the 14 bins of the map and N = 3 rows. The result is in CSR
  // form, which the caller frees.
  gsl_spmatrix* csr = io::read_band_matrix_csr(dir.file("c.txt"), 3, map.data(), 14, 3);
  ASSERT_NE(csr, nullptr);
  EXPECT_TRUE(GSL_SPMATRIX_ISCSR(csr));
  EXPECT_EQ(csr->nz, coo.m->nz);
  std::vector<std::vector<double>> dense(3, std::vector<double>(3, 0.0));
  for (int r = 0; r < 3; ++r)
    for (int k = csr->p[r]; k < csr->p[r + 1]; ++k) {
      if (k > csr->p[r]) {
        // Columns must ascend strictly within each row.
        EXPECT_LT(csr->i[k - 1], csr->i[k]);
      }
      dense[r][csr->i[k]] = csr->data[k];
    }
  EXPECT_EQ(dense, coo.dense());
  gsl_spmatrix_free(csr);

  std::string err = stderr_of([&] {
    // A missing file gives nullptr and a message naming the file.
    EXPECT_EQ(io::read_band_matrix_csr(dir.file("none.txt"), 3, map.data(), 14, 3), nullptr);
  });
  EXPECT_NE(err.find("none.txt"), std::string::npos) << err;
}

// Reading each file once (the boundary program's default build) gives the
// filter's map, its messages and the band of reading the files twice.
TEST(ReadBandFile, GivesTheMapMessagesAndBandOfTheTwoReadings) {
  TempDir dir;
  // a.txt holds a nan, a negative value and a far pair (0 3). b.txt ends in a line that does not
  // parse, so between them they produce every kind of message.
  write_file(dir.file("a.txt"), "0 0 1\n0 1 2\n1 2 nan\n2 3 4\n3 3 -1\n0 3 5\n");
  write_file(dir.file("b.txt"), "0 1 1\n1 1 3\n2 2 1\n3 3 1\nend of data\n");
  const std::vector<std::string> files{dir.file("a.txt"), dir.file("b.txt")};
  // The filter with radius 1 and threshold 0.4 reads each file itself, and its map, N and messages
  // are the reference.
  const RegionMap twice = region_map(4, files, 1, 0.4);
  ASSERT_EQ(twice.status, 0);

  std::vector<io::BandFile> bands;
  std::string printed = stderr_of([&] {
    // Each call returns the file's kept records, its per-bin counts and its messages, ready for
    // map_from_counts and band_matrix_csr.
    for (const std::string& file : files) bands.push_back(io::read_band_file(file, 4, 2, 1));
  });
  EXPECT_EQ(printed, "") << "messages are kept, not printed";
  std::vector<std::vector<double>> nonzero;
  std::string messages;
  for (const io::BandFile& band : bands) {
    EXPECT_TRUE(band.ok);
    nonzero.push_back(band.nonzero);
    messages += band.messages;
  }
  EXPECT_EQ(messages, twice.err);
  std::vector<int> map(4, -9);
  int N = -1;
  // Gives the same map as the filter when handed the same radius and threshold and the counts of
  // every file.
  io::map_from_counts(4, map.data(), N, 1, 0.4, nonzero);
  EXPECT_EQ(map, twice.map);
  // In a.txt, bins 1 and 2 each have one positive record (0 1 2 and 2 3 4; the nan in 1 2 is
  // ignored) against 3 cells within radius 1. A ratio of 1/3 is not above 0.4.
  EXPECT_EQ(map, (std::vector<int>{0, -1, -1, 1})) << "bins 1 and 2 filtered out";
  EXPECT_EQ(N, twice.N);

  for (size_t t = 0; t < files.size(); ++t) {
    // The CSR built from the kept records must match rereading the file record for record: the
    // same row pointers, columns and values.
    gsl_spmatrix* once = io::band_matrix_csr(bands[t].records, map.data(), N);
    gsl_spmatrix* read = io::read_band_matrix_csr(files[t], 2, map.data(), 4, N);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(once->nz, read->nz);
    EXPECT_EQ(std::vector<int>(once->p, once->p + N + 1), std::vector<int>(read->p, read->p + N + 1));
    EXPECT_EQ(std::vector<int>(once->i, once->i + once->nz), std::vector<int>(read->i, read->i + read->nz));
    EXPECT_EQ(std::vector<double>(once->data, once->data + once->nz),
              std::vector<double>(read->data, read->data + read->nz));
    gsl_spmatrix_free(once);
    gsl_spmatrix_free(read);
  }

  // Opening failures are also kept in messages: ok is false, and nothing is printed.
  const io::BandFile missing = io::read_band_file(dir.file("none.txt"), 4, 2, 1);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.messages.find("cannot open contact file"), std::string::npos);
}

TEST(ReadCooWithinDistance, UnfitMatrixIsRejectedBeforeReading) {
  std::vector<int> map(5, 0);
  Triplets rect(4, 5);
  gsl_spmatrix* csr = gsl_spmatrix_alloc_nzmax(4, 4, 4, GSL_SPMATRIX_CSR);
  for (gsl_spmatrix* X : {rect.m, csr}) {
    StdoutCapture out;
    int status = -1;
    std::string err = stderr_of([&] {
      // A rectangular COO matrix and a square CSR one are both refused with status 1 and a line on
      // standard output. No error appears for the nonexistent path, because the file is never
      // opened.
      status = io::read_into_coo_matrix_within_distance("/nonexistent/c.txt", 3, X, map.data(), 5);
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.finish(), "Allocate a symmetric COO matrix to read the file into.\n");
    EXPECT_EQ(err, "") << "the file is not opened";
  }
  gsl_spmatrix_free(csr);
}

TEST(ReadCooWithinDistance, FileProblemsAreErrors) {
  TempDir dir;
  std::vector<int> map{0, 1};
  Triplets X(2, 2);
  int status = -1;
  std::string err = stderr_of([&] {
    status = io::read_into_coo_matrix_within_distance(dir.file("no.txt"), 3, X.m, map.data(), 2);
  });
  // File problems give status 2, which is kept apart from status 1 for an unfit matrix.
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("cannot open contact file '" + dir.file("no.txt") + "'"), std::string::npos);

  write_file(dir.file("c.txt"), "0 1 3\n0 2 1\n");
  err = stderr_of([&] {
    status = io::read_into_coo_matrix_within_distance(dir.file("c.txt"), 3, X.m, map.data(), 2);
  });
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("line 2: record \"0 2 1\": bin 2 is outside 0-1"), std::string::npos);
}

TEST(ReadDenseNonzeroRows, StoresBothOrientationsOfKeptPairsOnly) {
  TempDir dir;
  std::vector<int> map{0, -1, 1, 2};
  write_file(dir.file("c.txt"), "0 2 1.5\n1 2 9\n3 3 4\n2 0 2.5\n0 3 0\n");
  auto X = testing_support::make_matrix({{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}});
  int status = -1;
  std::string err = stderr_of([&] {
    status = io::read_sparse_matrix_nonzero_rows_only(dir.file("c.txt"), X.get(), map.data(), 4);
  });
  EXPECT_EQ(status, 0);
  // (0 2 1.5) is overwritten by (2 0 2.5), (1 2 9) is dropped because bin 1 has been removed, and
  // (0 3 0) writes an explicit 0 to rows 0 and 2.
  EXPECT_EQ(err, "");
  // Unlisted pairs keep what they held.
  EXPECT_EQ(to_rows(X.get()),
            (std::vector<std::vector<double>>{{-1, 2.5, 0}, {2.5, -1, -1}, {0, -1, 4}}));
}

TEST(ContactReaders, StoreNoNonFiniteValueButNegativeOnesAsGivenSilently) {
  TempDir dir;
  std::vector<int> map{0, 1};
  // A non-finite value is as if the record were missing: the earlier 2 stays.
  write_file(dir.file("c.txt"), "0 1 2\n0 1 nan\n0 0 inf\n1 1 -3\n1 1 -Infinity\n");
  auto dense = testing_support::make_matrix({{0, 0}, {0, 0}});
  Triplets coo(2, 2);
  std::string err = stderr_of([&] {
    EXPECT_EQ(io::read_sparse_matrix_nonzero_rows_only(dir.file("c.txt"), dense.get(), map.data(), 2), 0);
    EXPECT_EQ(io::read_into_coo_matrix_within_distance(dir.file("c.txt"), 5, coo.m, map.data(), 2), 0);
  });
  const std::vector<std::vector<double>> expected{{0, 2}, {2, -3}};
  EXPECT_EQ(to_rows(dense.get()), expected);
  EXPECT_EQ(coo.dense(), expected);
  // Three triplets remain: 2 in both orientations and -3 on the diagonal. The inf and -Infinity
  // records are skipped.
  EXPECT_EQ(coo.m->nz, 3u);
  EXPECT_EQ(err, "") << "the region filter, which reads the file first, reports the values";
}

TEST(ReadDenseNonzeroRows, FileProblemsAreErrorsAndNothingOutsideIsWritten) {
  TempDir dir;
  std::vector<int> map{0, 1};
  write_file(dir.file("c.txt"), "0 1 3\n\n1 -2 1\n");
  auto X = testing_support::make_matrix({{0, 0}, {0, 0}});
  int status = -1;
  std::string err = stderr_of([&] {
    status = io::read_sparse_matrix_nonzero_rows_only(dir.file("c.txt"), X.get(), map.data(), 2);
  });
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find(dir.file("c.txt") + " line 3: record \"1 -2 1\": bin -2 is outside 0-1"),
            std::string::npos);
  EXPECT_EQ(to_rows(X.get()), (std::vector<std::vector<double>>{{0, 3}, {3, 0}}));

  err = stderr_of([&] {
    status = io::read_sparse_matrix_nonzero_rows_only(dir.file("x.txt"), X.get(), map.data(), 2);
  });
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("cannot open contact file"), std::string::npos);
}

}  // namespace

// ---- Encodings and compression ----------------------------------------------------------

namespace {

// The ASSERTs here only leave this helper, so a failed write shows as a test failure and the test
// goes on.
void write_gzip(const std::string& path, const std::string& text, const char* mode = "wb") {
  gzFile out = gzopen(path.c_str(), mode);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(out), Z_OK);
}

// Every call writes the same packed.gz, and the returned bytes can then be written under any name.
std::string gzip_bytes(const TempDir& dir, const std::string& text) {
  write_gzip(dir.file("packed.gz"), text);
  return testing_support::read_file(dir.file("packed.gz"));
}

// Each value is followed by a space, the last one included, which is harmless since only equality
// matters.
std::string joined(const std::vector<int>& values) {
  std::string text;
  for (int v : values) text += std::to_string(v) + " ";
  return text;
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values) text += v + " ";
  return text;
}

// std::to_string prints six decimals, so the dense results compare at that precision.
std::string joined(const std::vector<std::vector<double>>& rows) {
  std::string text;
  for (const auto& row : rows)
    for (double v : row) text += std::to_string(v) + " ";
  return text;
}

// What each reader makes of a file, as one comparable text.
std::string metadata_result(const std::string& path) {
  Metadata m = read_metadata_file(path);
  return "status " + std::to_string(m.status) + ", n " + std::to_string(m.n) + ", width " +
         std::to_string(m.binsize) + ", " + m.chro + ", starts " + joined(m.coords) + "\n" + m.err;
}

std::string tree_result(const std::string& path) {
  Tree t = read_tree_file(path);
  return "status " + std::to_string(t.status) + ", parents " + joined(t.parentIds) + ", aliases " +
         joined(t.aliases) + ", files " + joined(t.fileNames) + "\n" + t.err;
}

// Region map over 4 bins, then the dense and triplet matrices over it.
std::string contacts_result(const std::string& path) {
  // The map comes from radius 1 and threshold 0.5 over 4 bins. With no kept bin, no matrix is
  // read.
  RegionMap r = region_map(4, {path}, 1, 0.5);
  std::string result = "status " + std::to_string(r.status) + ", map " + joined(r.map) + "\n" + r.err;
  if (r.N <= 0) return result;
  auto dense = testing_support::make_matrix(std::vector<std::vector<double>>(r.N, std::vector<double>(r.N, 0)));
  Triplets coo(r.N, r.N);
  // Both readers' statuses and cells go into the result, and their messages are captured and
  // appended as well.
  result += stderr_of([&] {
    result += "dense status " +
              std::to_string(io::read_sparse_matrix_nonzero_rows_only(path, dense.get(), r.map.data(), 4)) +
              ": " + joined(to_rows(dense.get())) + "\n";
    result += "coo status " +
              std::to_string(io::read_into_coo_matrix_within_distance(path, 2, coo.m, r.map.data(), 4)) +
              ": " + joined(coo.dense()) + "\n";
  });
  return result;
}

}  // namespace

TEST(InputFiles, MarkLineEndsSpacingAndCompressionGiveTheResultsOfTheCleanFile) {
  struct Reader {
    const char* name;
    std::string clean;
    std::string (*result)(const std::string&);
  };
  const std::vector<Reader> readers = {
      {"metadata", "chr2\t0\t50000\t0\nchr2\t50000\t100000\t1\nchr2\t100000\t123456\t2\n",
       metadata_result},
      {"tree", "1\t3\ta\ta.txt\n2\t3\tb\tb.txt\n3\t0\troot\tN/A\n", tree_result},
      {"contacts", "0\t0\t3\n0\t1\t2.5\n1\t2\t4\n2\t2\t1\n2\t3\t7\n3\t3\t1\n", contacts_result},
  };
  auto replace_all = [](std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so replacing "\n" with text that contains "\n"
    // cannot loop forever.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
    return text;
  };
  TempDir dir;
  struct Variant {
    const char* name;
    std::function<std::string(const std::string&)> bytes;
  };
  const std::vector<Variant> variants = {
      {"byte-order mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
      {"CRLF", [&](const std::string& t) { return replace_all(t, "\n", "\r\n"); }},
      {"blank lines", [&](const std::string& t) { return "\n\n" + replace_all(t, "\n", "\n\n \n"); }},
      {"trailing white space", [&](const std::string& t) { return replace_all(t, "\n", " \t\n"); }},
      {"no final line end", [](const std::string& t) { return t.substr(0, t.size() - 1); }},
      {"gzip", [&](const std::string& t) { return gzip_bytes(dir, t); }},
      {"gzip of all the above",
       [&](const std::string& t) {
         // Stacks the byte-order mark, CRLF, trailing spaces and blank lines, then gzips the
         // whole.
         return gzip_bytes(dir, "\xEF\xBB\xBF\r\n" + replace_all(t, "\n", " \r\n\r\n"));
       }},
      {"two gzip members",
       [&](const std::string& t) {
         // The split can fall inside a record, so the reader has to treat consecutive members as
         // one stream.
         const size_t half = t.size() / 2;
         return gzip_bytes(dir, t.substr(0, half)) + gzip_bytes(dir, t.substr(half));
       }},
  };
  // The name says nothing: every variant is written to the same plain name.
  const std::string path = dir.file("input.txt");
  for (const Reader& reader : readers) {
    write_file(path, reader.clean);
    const std::string expected = reader.result(path);
    // The clean result must have status 0 and no warning, so matching it proves each variant was
    // read cleanly.
    EXPECT_EQ(expected.find("status 0"), 0u) << expected;
    EXPECT_EQ(expected.find("warning"), std::string::npos) << expected;
    for (const Variant& variant : variants) {
      SCOPED_TRACE(std::string(reader.name) + ", " + variant.name);
      write_file(path, variant.bytes(reader.clean));
      // The expected text includes the path, so every variant goes to that same path.
      EXPECT_EQ(reader.result(path), expected);
    }
  }
}

TEST(InputFiles, DamagedCompressedDataIsAnError) {
  TempDir dir;
  const std::string packed = gzip_bytes(dir, "chr1 0 10 0\nchr1 10 20 1\n");
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  std::string flipped = packed;
  flipped[12] = static_cast<char>(flipped[12] ^ 0xff);
  // The checksum case overwrites the four bytes before the last four, which in gzip's trailer are
  // the CRC-32 of the data. The "not a deflate stream" case gives method 7 in place of deflate's
  // 8.
  const std::vector<Case> cases = {
      {"truncated", packed.substr(0, packed.size() - 10),
       "the compressed data end early (truncated file?)"},
      {"only the magic bytes", "\x1f\x8b", "the compressed data end early (truncated file?)"},
      {"not a deflate stream", std::string("\x1f\x8b\x07\x00rest", 8), "corrupt compressed data (unknown compression method)"},
      {"wrong check sum", packed.substr(0, packed.size() - 8) + "abcd" + packed.substr(packed.size() - 4),
       "corrupt compressed data (incorrect data check)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("bins.bed"), c.bytes);
    Metadata m = read_metadata_file(dir.file("bins.bed"));
    EXPECT_NE(m.status, 0);
    EXPECT_TRUE(m.coords.empty()) << "nothing of a damaged file is used";
    // The message says "cannot read", not "cannot open", because the file opens but its data fail.
    EXPECT_EQ(m.err, "kaven: error: cannot read metadata file '" + dir.file("bins.bed") + "': " +
                         c.reason + "\n");
  }
  // The contact readers share the loader.
  write_file(dir.file("c.txt"), packed.substr(0, packed.size() - 10));
  // The same truncated data in a contact file give the same reason, reported as a contact file
  // error.
  RegionMap r = region_map(2, {dir.file("c.txt")}, 0, 0);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "kaven: error: cannot read contact file '" + dir.file("c.txt") +
                       "': the compressed data end early (truncated file?)\n");
}

TEST(InputFiles, ByteOrderMarkCountsOnlyAtTheStart) {
  TempDir dir;
  write_file(dir.file("c.txt"), "0 0 1\n\xEF\xBB\xBF" "1 1 1\n");
  RegionMap r = region_map(2, {dir.file("c.txt")}, 0, 0);
  EXPECT_EQ(r.map, (std::vector<int>{0, -1}));
  EXPECT_NE(r.err.find("line 2: cannot read record"), std::string::npos);
}

TEST(PrintUsage, SkipsAByteOrderMark) {
  TempDir dir;
  write_file(dir.file("usage.txt"), "\xEF\xBB\xBFUsage: x\n\xEF\xBB\xBF\n");
  StdoutCapture out;
  io::print_usage(dir.file("usage.txt"));
  // The help text also drops only the leading mark, and the second one is echoed as it stands.
  EXPECT_EQ(out.finish(), "Usage: x\n\xEF\xBB\xBF\n");
}
