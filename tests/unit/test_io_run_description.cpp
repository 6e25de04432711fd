/*
 * Unit tests for the io readers of the bin metadata file and the task tree file, for the
 * usage-text printer, and for the two validators. Each reader test either uses a fixture or writes
 * text into a temporary directory, then parses it through helpers that return the parsed fields
 * together with the status and the captured stderr. Expectations rebuild the full "kaven:
 * warning:" or "kaven: error:" line with the file name, so any change in wording breaks them. The
 * validator tests read a file first and then pass the parsed result to the validator, so both
 * stages are exercised together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io.h"
#include "io_test_helpers.h"
#include "test_support.h"

using io_testing::Metadata;
using io_testing::read_metadata_file;
using io_testing::read_metadata_text;
using io_testing::read_tree_file;
using io_testing::read_tree_text;
using io_testing::stderr_of;
using io_testing::Tree;
using testing_support::fixture;
using testing_support::StdoutCapture;
using testing_support::TempDir;
using testing_support::write_file;


namespace {

// ---- Metadata ----------------------------------------------------------------

TEST(ReadMetadata, ThreeBinsGiveNameWidthCountAndStarts) {
  // The three records give one start per bin in coords; binsize is the width of the index-0 bin,
  // 50000 - 0.
  Metadata m = read_metadata_file(fixture("io/metadata.chr2.3bins.txt"));
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.chro, "chr2");
  EXPECT_EQ(m.binsize, 50000);
  EXPECT_EQ(m.n, 3);
  EXPECT_EQ(m.coords, (std::vector<int>{0, 50000, 100000}));
  EXPECT_EQ(m.err, "");
}

// The three texts hold the same twelve fields with different spacing, so the reader takes fields
// in order and ignores line breaks. The third text even splits a record across lines. The last bin
// ends at 123456, which leaves binsize unchanged because only the index-0 record sets it.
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
    EXPECT_EQ(m.err, "") << "a clean end of file is silent";
  }
}

// A parse stop is only a warning, so status stays 0 even though nothing was read. The reported
// count of ignored lines includes the line that failed.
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
  // warning is the text after the file name in the expected message.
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
    // Every case begins with "chr1 0 10 0", so the bin width is 10 whether or not reading stops
    // later.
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
  // Trace: chrA 0-10 sets width 10, and chrB 100-120 with index 0 replaces it with chrB and 20.
  // Index 5 then makes n 5 + 1 = 6, while coords holds only the three starts read.
  EXPECT_EQ(m.chro, "chrB");
  EXPECT_EQ(m.binsize, 20);
  EXPECT_EQ(m.n, 6);
  EXPECT_EQ(m.coords, (std::vector<int>{0, 100, 120}));
}

TEST(ReadMetadata, IndexOrWidthBeyondTheIntRangeEndsTheReading) {
  TempDir dir;
  // The first two records carry index 0, so their width end - start would become the bin width,
  // but that difference overflows int (for example 1 - (-2147483648)). The third has index
  // INT_MAX, so n = index + 1 would overflow. Each record stops reading and leaves only the first
  // record.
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

TEST(ReadMetadata, UnopenableFileIsAnErrorNamingItAndReadsAsEmpty) {
  TempDir dir;
  Metadata m = read_metadata_file(dir.file("missing.bed"));
  // An open failure is an error with a nonzero status, unlike a parse stop, and the message ends
  // with the system error text.
  EXPECT_NE(m.status, 0);
  EXPECT_EQ(m.n, 0);
  EXPECT_TRUE(m.coords.empty());
  EXPECT_EQ(m.err, "kaven: error: cannot open metadata file '" + dir.file("missing.bed") +
                       "': No such file or directory\n");

  // A directory path also fails to open and is reported the same way, with "Is a directory".
  Metadata d = read_metadata_file(dir.path());
  EXPECT_NE(d.status, 0);
  EXPECT_EQ(d.err, "kaven: error: cannot open metadata file '" + dir.path() + "': Is a directory\n");
}

// ---- Tree ------------------------------------------------------------------------

TEST(ReadTree, TwoTasksUnderRoot) {
  Tree t = read_tree_file(fixture("io/tree.2tasks-under-root.txt"));
  EXPECT_EQ(t.status, 0);
  // Parents are per-record positions, so both tasks point at record 3, the root.
  EXPECT_EQ(t.parentIds, (std::vector<int>{3, 3, 0}));
  EXPECT_EQ(t.aliases, (std::vector<std::string>{"taskA", "taskB", "root"}));
  // fileNames holds only the leaves' files, while namesFile records per node which ones named a
  // file.
  EXPECT_EQ(t.fileNames, (std::vector<std::string>{"taskA_contacts.txt", "taskB_contacts.txt"}));
  EXPECT_EQ(t.namesFile, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(t.err, "");
}

TEST(ReadTree, VectorFormAppendsTheSameRecords) {
  const std::string path = fixture("io/tree.2tasks-under-root.txt");
  std::vector<int> parentIds{9};
  std::vector<std::string> aliases{"kept"}, fileNames{"kept.txt"};
  // The vector overload returns 0 on success and appends after the existing entries instead of
  // clearing them.
  EXPECT_EQ(io::read_tree(path, parentIds, aliases, fileNames), 0);
  EXPECT_EQ(parentIds, (std::vector<int>{9, 3, 3, 0}));
  EXPECT_EQ(aliases, (std::vector<std::string>{"kept", "taskA", "taskB", "root"}));
  EXPECT_EQ(fileNames, (std::vector<std::string>{"kept.txt", "taskA_contacts.txt", "taskB_contacts.txt"}));
}

TEST(ReadTree, OnlyExactNAMarksAnInnerNodeAndIdIsIgnored) {
  TempDir dir;
  // The ids -40, 999, 0 and 7 are all accepted and leave no trace. Only the exact text "N/A" marks
  // an inner node, so "n/a" and "NA" are stored as file names. The final record has no trailing
  // newline.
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
  // The quoted record starts at the token where the failed record began, so it leaves out the "3"
  // already taken as b's file.
  EXPECT_EQ(t.fileNames, (std::vector<std::string>{"a.txt", "3"}));
  EXPECT_EQ(t.err, "kaven: warning: " + dir.file("tasks.tree") +
                       " line 3: cannot read record \"0 root N/A\"; reading stopped there, the "
                       "rest of the file (1 line) is ignored\n");
}

TEST(ReadTree, UnopenableFileIsAnError) {
  TempDir dir;
  Tree t = read_tree_file(dir.file("none.tree"));
  EXPECT_NE(t.status, 0);
  // On an open failure all three lists stay empty.
  EXPECT_TRUE(t.parentIds.empty() && t.aliases.empty() && t.fileNames.empty());
  EXPECT_EQ(t.err, "kaven: error: cannot open tree file '" + dir.file("none.tree") +
                       "': No such file or directory\n");
}

// ---- Help text ---------------------------------------------------------------------

TEST(PrintUsage, EchoesLinesAndEndsTheLastOne) {
  TempDir dir;
  // Lines are echoed byte for byte, keeping the CR and the blank line. Only the unterminated last
  // line gains a newline.
  write_file(dir.file("usage.txt"), "Usage: x\r\n\n  -h help");
  StdoutCapture out;
  EXPECT_EQ(io::print_usage(dir.file("usage.txt")), 0);
  EXPECT_EQ(out.finish(), "Usage: x\r\n\n  -h help\n");
}

TEST(PrintUsage, MissingFileIsSilent) {
  TempDir dir;
  StdoutCapture out;
  // A missing usage file prints nothing to stdout or stderr and still returns 0.
  std::string err = stderr_of([&] { EXPECT_EQ(io::print_usage(dir.file("usage.txt")), 0); });
  EXPECT_EQ(out.finish(), "");
  EXPECT_EQ(err, "");
}

TEST(PrintUsage, SkipsAByteOrderMark) {
  TempDir dir;
  write_file(dir.file("usage.txt"), "\xEF\xBB\xBFUsage: x\n\xEF\xBB\xBF\n");
  StdoutCapture out;
  io::print_usage(dir.file("usage.txt"));
  // Only the byte-order mark at the very start of the file is dropped; the one opening the second
  // line is echoed.
  EXPECT_EQ(out.finish(), "Usage: x\n\xEF\xBB\xBF\n");
}

// ---- Validation ----------------------------------------------------------------------

TEST(ValidateMetadata, ReportsEachProblem) {
  struct Case {
    const char* text;
    std::vector<std::string> problems;
  };
  // In the third case no index-0 record exists, and the last index 2 implies 3 records where 2
  // were read. In the last case the width is 2147483637 - 2147483627 = 10. Record 2 then ends
  // exactly at 2147483647, which is allowed, while record 3 gives 2147483638 + 10, which exceeds
  // it.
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
    // It starts nonzero so that a case without problems passes only if the validator really
    // returns 0.
    int status = -1;
    std::string err = stderr_of(
        [&] { status = io::validate_metadata("bins.bed", m.binsize, m.n, m.coords, m.chro); });
    std::string expected;
    for (const std::string& p : c.problems) expected += "kaven: error: metadata file 'bins.bed': " + p + "\n";
    EXPECT_EQ(err, expected);
    // Only zero versus nonzero is checked, not a particular error code.
    EXPECT_EQ(status != 0, !c.problems.empty());
  }
}

TEST(ValidateTree, ReportsEachProblem) {
  // This suffix is appended to every message about record order or leaf placement.
  const std::string order =
      "; list every leaf (with its contact file) first, then the inner nodes (\"N/A\"), the root "
      "last";
  struct Case {
    const char* text;
    std::vector<std::string> problems;
  };
  // The nested case (ab under root) is valid. In the cycle case x and y are each other's parents,
  // so a's chain 3, 4, 3, ... never reaches record 5, and the root gets no child. The last case
  // shows that aliases with shell characters and quotes pass. The escape character is printed
  // escaped as \x1b in the message.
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
        "record 3 ('b') is an inner node without a child" + order,
        "record 3 ('b') names a contact file but comes after the inner node record 2 ('ab')" +
            order}},
      {"1 3 a a.txt\n2 4 b b.txt\n3 4 x N/A\n4 3 y N/A\n5 0 root N/A\n",
       {"record 5 ('root') is an inner node without a child" + order,
        "record 1 ('a'): following its parents never reaches the root (a cycle)"}},
      {"1 3 a a.txt\n2 3 a b.txt\n3 0 root N/A\n",
       {"record 2 ('a'): the alias is already used by record 1; aliases name output files and "
        "must be unique"}},
      // Aliases become parts of output file names.
      {"1 3 ../up a.txt\n2 3 b/c b.txt\n3 0 .. N/A\n",
       {"record 1: the alias '../up' cannot be used: it holds a path separator",
        "record 2: the alias 'b/c' cannot be used: it holds a path separator",
        "record 3: the alias '..' cannot be used: it names a folder"}},
      {"1 3 -o a.txt\n2 3 b\\c b.txt\n3 0 r\x1b[2J N/A\n",
       {"record 1: the alias '-o' cannot be used: it starts with '-' and would read as an option",
        "record 2: the alias 'b\\c' cannot be used: it holds a path separator",
        "record 3: the alias 'r\\x1b[2J' cannot be used: it holds a control character"}},
      {"1 3 $(touch_x) a.txt\n2 3 'q\" b.txt\n3 0 a-b.c N/A\n", {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Tree t = read_tree_text(dir, c.text);
    int status = -1;
    std::string err = stderr_of(
        [&] { status = io::validate_tree("t.tree", t); });
    std::string expected;
    // Every problem becomes its own stderr line, in the order the validator checks.
    for (const std::string& p : c.problems) expected += "kaven: error: tree file 't.tree': " + p + "\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(status != 0, !c.problems.empty());
  }
}

TEST(ValidateTree, ContactFileAfterAnInnerNodeIsReported) {
  // The parents alone look sound: two tasks, parents in range, one root; the
  // records tell that task b's file comes after the inner node x.
  TempDir dir;
  Tree t = read_tree_text(dir, "1 3 a a.txt\n2 3 x N/A\n3 4 b b.txt\n4 0 root N/A\n");
  ASSERT_EQ(t.status, 0);
  // namesFile keeps the per-record order that fileNames cannot show, because fileNames holds only
  // two entries.
  EXPECT_EQ(t.namesFile, (std::vector<bool>{true, false, true, false}));
  int status = -1;
  std::string err = stderr_of([&] { status = io::validate_tree("t.tree", t); });
  // The parents alone look sound, but the leaf-after-inner-node order still makes the validation
  // fail.
  EXPECT_NE(status, 0);
  EXPECT_EQ(err, "kaven: error: tree file 't.tree': record 3 ('b') names a contact file but "
                 "comes after the inner node record 2 ('x'); list every leaf (with its contact "
                 "file) first, then the inner nodes (\"N/A\"), the root last\n");
}

}  // namespace
