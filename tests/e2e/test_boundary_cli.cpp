// kaven-boundary as a user runs it: console, help paths, option handling,
// which files appear, their layout, reproducibility and bad input.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kaven_version.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::CommandResult;
using testing_support::split_fields;
using testing_support::fixture;
using testing_support::split_lines;
using testing_support::mask_report;
using testing_support::usage_text;

namespace {

// 200 bins of 40 kb, contacts up to 100 bins apart, three cell types on a
// tree with one inner node (made by examples/make_example.py --bins 200
// --max-distance 100). Bins 60 and 61 have no contacts in Fibroblast, so the
// region filter removes them from every cell type.
const std::string kFixture = "e2e/boundary";
const std::string kTree = "tiny.tree";
const std::string kBed = "tiny.bed";
const int kBins = 200;
const int kFilteredOut = 2;
// Two k values keep every run to a few seconds under the sanitizers.
const std::string kFewK = "-x 3";

const std::string kBanner = "[KAVEN in differential boundary analysis mode]\n";
const std::string kResetLine =
    "The sliding window size was reset to required minimum of 100 bins/regions and the stride "
    "to 50.\n";

std::string help_text() { return usage_text("kaven-boundary"); }

const std::string kVersion = std::string("kaven-boundary ") + KAVEN_VERSION;

std::string pair_file(const std::string& a, const std::string& b) {
  return a + "_vs_" + b + "_significantly_differential_boundary_regions.txt";
}

std::vector<std::string> pair_files() {
  return {pair_file("Bcell", "Tcell"), pair_file("Bcell", "Fibroblast"),
          pair_file("Tcell", "Fibroblast")};
}

// A temporary working directory with a copy of the fixture and an empty out/.
class Workspace : public testing_support::Workspace {
 public:
  Workspace() : testing_support::Workspace(KAVEN_BOUNDARY_BIN, fixture(kFixture)) {}
};

std::string positional() { return kTree + " " + kBed; }

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// One line of the progress bar: pos characters of "=", then ">", in 70.
std::string progress_line(int pos, int percent) {
  std::string bar(70, ' ');
  for (int m = 0; m < pos; m++) bar[m] = '=';
  bar[pos] = '>';
  return "[" + bar + "] " + std::to_string(percent) + "%\n";
}

TEST(BoundaryCli, ConsoleOfACompleteRunInOrder) {
  Workspace ws;
  CommandResult r = ws.run(kFewK + " -o out/ " + positional());
  ASSERT_EQ(r.status, 0) << r.err;
  // The two bins the filter removes lie inside the chromosome.
  EXPECT_EQ(r.err,
            "kaven-boundary: warning: 1 stretch of removed bins inside chr1 (the largest bins "
            "60-61, chr1:2400000-2480000): windows run across them as if their sides touched, "
            "so a boundary called at the edge of one may be the gap, not a domain's\n");
  // 40 kb bins: the default 2 Mb window is 50 bins, reset to 100 with stride
  // 50. Of 198 kept regions, windows start at 0, 50 and (end-aligned) 98; two
  // k each make 6 factorizations of the (198 / 50) × 2 = 6 expected, and one
  // checkpoint is consumed per factorization, so the bar stops at 47 %.
  const std::string expected =
      kBanner + "Reading in input files...\n" + kResetLine + "(Filtered out " +
      std::to_string(kFilteredOut) + "/" + std::to_string(kBins) +
      " regions with fewer than half of neighbors with non-zero interactions within the "
      "specified window size in at least one of the input datasets.)\n"
      "Performing KAVEN...\n" +
      progress_line(0, 1) + progress_line(3, 5) + progress_line(6, 9) + progress_line(10, 15) +
      progress_line(21, 31) + progress_line(32, 47) +
      "Testing for significant boundaries...\n"
      "Total time elapsed: # seconds\n"
      "Memory usage: #MB\n";
  EXPECT_EQ(mask_report(r.out), expected);
}

// Help only on request; a command line that cannot run ends with status 2
// and one message, never with the help.
TEST(BoundaryCli, HelpOnRequestAndCommandLineErrorsWithStatusTwo) {
  struct Case {
    std::string args;
    int status;
    std::string message;  // on standard error; empty: the help on standard output
  };
  const std::vector<Case> cases = {
      {"-h", 0, ""},
      {"--help " + positional(), 0, ""},
      {"-Z " + positional(), 2, "unknown option '-Z'"},
      {"--threadz 2 " + positional(), 2, "unknown option '--threadz'"},
      {positional() + " -w", 2, "option -w/--window needs a value"},
      {"", 2, "expected two files"},
      {kTree, 2, "expected two files"},
      {positional() + " extra.txt", 2, "expected two files"},
  };
  const std::string help = help_text();
  for (const Case& c : cases) {
    SCOPED_TRACE("args: " + c.args);
    Workspace ws;
    CommandResult r = ws.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.message.empty() ? help : "");
    if (c.message.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find("kaven-boundary: error: " + c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(ws.outputs().empty());
    EXPECT_TRUE(ws.new_files().empty());
  }
}

TEST(BoundaryCli, VersionOptionsPrintTheProjectVersionAndNothingElse) {
  // getopt takes "--vers" as short for --version.
  for (const std::string& args :
       std::vector<std::string>{"-V", "--version", "-w 5 -V " + positional(), "--vers"}) {
    SCOPED_TRACE("args: " + args);
    Workspace ws;
    CommandResult r = ws.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kVersion + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ws.outputs().empty());
  }
}

TEST(BoundaryCli, HelpTextIntroducesTheProgramAndEveryOptionWithItsDefault) {
  const std::string help = help_text();
  EXPECT_EQ(help.rfind("kaven-boundary", 0), 0u);
  // Every option of the program's table, as --list-options prints it.
  const std::vector<std::string> options =
      testing_support::listed_options(Workspace().run("--list-options").out);
  ASSERT_GT(options.size(), 14u);
  for (const std::string& option : options)
    EXPECT_TRUE(testing_support::help_names(help, option)) << option;
  for (const char* value : {"[2000000]", "[1000000]", "[2]", "[8]", "[1010]", "[0.05]", "[0.5]"})
    EXPECT_NE(help.find(value), std::string::npos) << value;
}

TEST(BoundaryCli, UsageFileInTheWorkingDirectoryIsPrintedOnlyWhenItIsThisProgramsOwn) {
  Workspace own;
  own.write("usage.txt", "kaven-boundary, local help\nsecond line\n");
  EXPECT_EQ(own.run("-h").out, "kaven-boundary, local help\nsecond line\n");

  Workspace other;
  other.write("usage.txt", "kaven-compartment help\n");
  EXPECT_EQ(other.run("-h").out, help_text());
}

TEST(BoundaryCli, WindowAndStrideAreConvertedToWholeBinsAndLogged) {
  struct Case {
    std::string args;
    bool reset;
    std::string log;
  };
  const std::vector<Case> cases = {
      // 50 bins by default: reset to 100 and 50 bins of 40 kb.
      {kFewK, true,
       "alpha = 1e+06\nFDR = 0.05\nwindow size = 4000000\nstep size = 2000000\nmin k = 2\nmax k = 3\n"
       "version = " + kVersion + "\n"},
      // 99 bins: the usable stride is reset with the window.
      {"-x 2 -w 3999999 -s 40000", true,
       "alpha = 1e+06\nFDR = 0.05\nwindow size = 4000000\nstep size = 2000000\nmin k = 2\nmax k = 2\n"
       "version = " + kVersion + "\n"},
      // Exactly 100 bins: kept, stride 25 bins.
      {"-x 2 -w 4000000 -s 1000000", false,
       "alpha = 1e+06\nFDR = 0.05\nwindow size = 4000000\nstep size = 1000000\nmin k = 2\nmax k = 2\n"
       "version = " + kVersion + "\n"},
      // 110.5 and 30.25 bins truncate to 110 and 30; other values as given, a
      // seed other than the default too.
      {"-m 3 -x 3 -w 4420000 -s 1210000 -a 0.5 -f 0.1 -r 7", false,
       "alpha = 0.5\nFDR = 0.1\nwindow size = 4400000\nstep size = 1200000\nmin k = 3\nmax k = 3\n"
       "seed = 7\nversion = " + kVersion + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("args: " + c.args);
    Workspace ws;
    CommandResult r = ws.run(c.args + " -l -o out/ " + positional());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(kResetLine) != std::string::npos, c.reset);
    EXPECT_EQ(ws.read_out("parameters.log"), c.log);
  }
}

TEST(BoundaryCli, FlagsChooseTheOptionalFilesAndPrefixIsPrependedVerbatim) {
  std::vector<std::string> always = pair_files();
  always.push_back("significant_boundaries.txt");
  always.push_back("significant_boundaries_summit_only.txt");
  always.push_back("run_complete.txt");
  struct Case {
    std::string flags;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"-q", {}},
      {"-b", {"boundary_score.txt", "background_score.txt"}},
      {"-p", {"boundary_pval.txt", "boundary_adj_pval.txt"}},
      {"-l", {"parameters.log"}},
  };
  std::map<std::string, std::string> plain;
  for (const Case& c : cases) {
    SCOPED_TRACE("flags: " + c.flags);
    Workspace ws;
    CommandResult r = ws.run(kFewK + " " + c.flags + " -o out/run1_ " + positional());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected;
    for (const auto& name : always) expected.push_back("run1_" + name);
    for (const auto& name : c.extra) expected.push_back("run1_" + name);
    EXPECT_EQ(ws.outputs(), sorted(expected));
    EXPECT_TRUE(ws.new_files().empty());
    for (const auto& name : ws.outputs()) {
      if (c.flags.empty()) plain[name] = ws.read_out(name);
      if (c.flags == "-q") {
        EXPECT_EQ(ws.read_out(name), plain[name]) << "-q changed " << name;
      }
    }
  }
}

TEST(BoundaryCli, WithoutPrefixFilesLandInTheWorkingDirectoryAndOldLogIsLeftAlone) {
  Workspace ws;
  ws.write("parameters.log", "from an earlier run\n");
  CommandResult r = ws.run(kFewK + " " + positional());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected = pair_files();
  expected.push_back("significant_boundaries.txt");
  expected.push_back("significant_boundaries_summit_only.txt");
  expected.push_back("run_complete.txt");
  EXPECT_EQ(ws.new_files({"parameters.log"}), sorted(expected));
  EXPECT_EQ(ws.read("parameters.log"), "from an earlier run\n");
}

// One complete run with every optional file, shared by the layout checks.
class BoundaryFullRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ws_ = new Workspace();
    result_ = new CommandResult(ws_->run(kFewK + " -b -p -l -o out/ " + positional()));
  }
  static void TearDownTestSuite() {
    delete result_;
    delete ws_;
  }
  void SetUp() override { ASSERT_EQ(result_->status, 0) << result_->err; }

  static Workspace* ws_;
  static CommandResult* result_;
};
Workspace* BoundaryFullRun::ws_ = nullptr;
CommandResult* BoundaryFullRun::result_ = nullptr;

TEST_F(BoundaryFullRun, BinTablesHaveOneTabRuledLinePerBinWithNAForFilteredBins) {
  const std::string header = "#chro\tstart\tend\tBcell\tTcell\tFibroblast";
  for (const char* name : {"boundary_score.txt", "boundary_pval.txt", "boundary_adj_pval.txt",
                           "significant_boundaries.txt", "significant_boundaries_summit_only.txt"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> lines = split_lines(ws_->read_out(name));
    ASSERT_EQ(lines.size(), (size_t)kBins + 1);
    EXPECT_EQ(lines[0], header);
    int removed = 0;
    for (int bin = 0; bin < kBins; bin++) {
      const std::vector<std::string> f = split_fields(lines[bin + 1]);
      ASSERT_EQ(f.size(), 7u) << lines[bin + 1];  // six cells, each followed by a tab
      EXPECT_EQ(f[0], "chr1");
      EXPECT_EQ(f[1], std::to_string(bin * 40000));
      EXPECT_EQ(f[2], std::to_string(bin * 40000 + 40000));
      EXPECT_EQ(f[6], "");
      if (f[3] == "N/A") {
        removed++;
        EXPECT_EQ(f[4], "N/A");
        EXPECT_EQ(f[5], "N/A");
      }
    }
    EXPECT_EQ(removed, kFilteredOut);
  }
  EXPECT_EQ(split_lines(ws_->read_out("background_score.txt")).size(),
            (size_t)(kBins - kFilteredOut));
}

TEST_F(BoundaryFullRun, SummitsAreSignificantBoundariesOnePerRun) {
  const auto significant = split_lines(ws_->read_out("significant_boundaries.txt"));
  const auto summits = split_lines(ws_->read_out("significant_boundaries_summit_only.txt"));
  int summitCount = 0;
  for (int column = 3; column < 6; column++) {
    bool inRun = false;
    int summitsInRun = 0;
    for (int bin = 0; bin <= kBins; bin++) {
      std::string sig = "0", top = "0";
      if (bin < kBins) {
        sig = split_fields(significant[bin + 1])[column];
        top = split_fields(summits[bin + 1])[column];
      }
      if (sig == "N/A") continue;
      ASSERT_TRUE(sig == "0" || sig == "1") << sig;
      ASSERT_TRUE(top == "0" || top == "1") << top;
      if (top == "1") {
        EXPECT_EQ(sig, "1") << "summit outside a significant stretch at bin " << bin;
        summitsInRun++;
        summitCount++;
      }
      if (sig == "0" && inRun) {
        EXPECT_EQ(summitsInRun, 1) << "stretch ending before bin " << bin;
        summitsInRun = 0;
      }
      inRun = sig == "1";
    }
  }
  EXPECT_GT(summitCount, 0);
}

TEST_F(BoundaryFullRun, OnePairFilePerPairInTreeOrderWithAnnotatedRegions) {
  std::vector<std::string> pairs;
  for (const auto& name : ws_->outputs())
    if (name.find("_vs_") != std::string::npos) pairs.push_back(name);
  EXPECT_EQ(pairs, sorted(pair_files()));

  for (size_t p = 0; p < pairs.size(); p++) {
    SCOPED_TRACE(pairs[p]);
    const std::vector<std::string> lines = split_lines(ws_->read_out(pairs[p]));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "#chro\tstart\tend\t|diff|\tpval\tpadj\tannotation");
    const size_t from = pairs[p].find("_vs_") + 4;
    const std::string second = pairs[p].substr(from, pairs[p].find("_significantly") - from);
    for (size_t l = 1; l < lines.size(); l++) {
      const std::vector<std::string> f = split_fields(lines[l]);
      ASSERT_EQ(f.size(), 7u) << lines[l];
      EXPECT_EQ(f[0], "chr1");
      EXPECT_TRUE(f[6] == "shifted" || f[6] == "created in " + second ||
                  f[6] == "deleted in " + second)
          << f[6];
      EXPECT_LE(std::stod(f[4]), std::stod(f[5])) << "listed p-value above its threshold";
    }
  }
}

TEST_F(BoundaryFullRun, SecondRunIsByteIdentical) {
  Workspace again;
  CommandResult r = again.run(kFewK + " -b -p -l -o out/ " + positional());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mask_report(r.out), mask_report(result_->out));
  ASSERT_EQ(again.outputs(), ws_->outputs());
  for (const auto& name : again.outputs())
    EXPECT_EQ(again.read_out(name), ws_->read_out(name)) << name;
}

TEST(BoundaryCli, IdenticalCellTypesGiveAHeaderOnlyPairFileAndAWarning) {
  Workspace ws;
  // Both leaves read the same map, so their scores agree everywhere and the
  // differences have no spread to test against.
  ws.write("twins.tree", "1 3 twinA Bcell.contacts.txt\n2 3 twinB Bcell.contacts.txt\n3 0 root N/A\n");
  CommandResult r = ws.run(kFewK + " -o out/ twins.tree " + kBed);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("twinA vs twinB"), std::string::npos) << r.err;
  EXPECT_EQ(ws.read_out(pair_file("twinA", "twinB")),
            "#chro\tstart\tend\t|diff|\tpval\tpadj\tannotation\n");
}

// Contacts near the largest double overflowed the fit of every window that
// held them, and every score there became NaN; such a map is refused before
// any result file. (The pair test's handling of scores that are not finite
// is tested in test_pairwise.cpp.)
TEST(BoundaryCli, ContactsThatOverflowTheFitAreRefusedBeforeAnyResultFile) {
  Workspace ws;
  std::ostringstream huge;
  for (const std::string& line : split_lines(ws.read("Tcell.contacts.txt"))) {
    std::istringstream fields(line);
    int i = 0, j = 0;
    fields >> i >> j;
    huge << i << " " << j << " 1e307\n";
  }
  ws.write("huge.contacts.txt", huge.str());
  ws.write("huge.tree", "1 4 Bcell Bcell.contacts.txt\n2 4 Tcell huge.contacts.txt\n"
                        "3 5 Fibroblast Fibroblast.contacts.txt\n4 5 lymphoid N/A\n5 0 root N/A\n");
  CommandResult r = ws.run(kFewK + " -o out/ huge.tree " + kBed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kaven-boundary: error: huge.contacts.txt line 1: record \"0 0 1e307\": the value "
            "1e+307 is out of range: a contact value is 0 or of a magnitude from 1e-50 to 1e+50\n");
  EXPECT_TRUE(ws.outputs().empty());
}

TEST(BoundaryCli, BadInputStopsWithAMessageBeforeAnyResultFile) {
  struct Case {
    std::string what;
    std::string args;
    std::map<std::string, std::string> files;  // written into the working directory first
    std::vector<std::string> messageParts;
    int status = 1;  // 3: nothing to analyse
  };
  const std::string tree3 = "1 4 Bcell Bcell.contacts.txt\n2 4 Tcell Tcell.contacts.txt\n3 4 third %s\n4 0 root N/A\n";
  auto treeWithThird = [&](const std::string& contacts) {
    std::string text = tree3;
    return text.replace(text.find("%s"), 2, contacts);
  };
  const std::vector<Case> cases = {
      {"missing tree file", "nowhere.tree " + kBed, {}, {"nowhere.tree"}},
      {"missing bin file", kTree + " nowhere.bed", {}, {"nowhere.bed"}},
      {"bin indices out of order", kTree + " gap.bed",
       {{"gap.bed", "chr1 0 40000 0\nchr1 80000 120000 2\n"}}, {"gap.bed"}},
      {"root not last", "rootfirst.tree " + kBed,
       {{"rootfirst.tree", "1 0 root N/A\n2 1 Bcell Bcell.contacts.txt\n"}}, {"rootfirst.tree"}},
      {"contact file missing", "lost.tree " + kBed, {{"lost.tree", treeWithThird("lost.contacts")}},
       {"lost.contacts"}},
      {"contact outside the chromosome", "outside.tree " + kBed,
       {{"outside.tree", treeWithThird("outside.contacts")}, {"outside.contacts", "0 0 5\n3 250 7\n"}},
       {"outside.contacts"}},
      {"stride below one bin", "-w 4000000 -s 20000 " + positional(), {}, {"stride", "-s"}},
      {"stride longer than the window", "-w 4000000 -s 4040000 " + positional(), {},
       {"stride", "exceeds the window"}},
      {"smallest k above largest", "-m 4 -x 3 " + positional(), {}, {"-m 4", "-x 3"}},
      {"cooler that is not there", "cooler.tree " + kBed,
       {{"cooler.tree", treeWithThird("third.mcool::/resolutions/40000")}},
       {"tree file 'cooler.tree' record 3: no contact file 'third.mcool::/resolutions/40000' "
        "(looked for "}},
      {"window wider than the kept regions", "-w 8000000 " + positional(), {},
       {"of 200 regions", "window of 200 bins", "-w", "-t"}, 3},
      {"filter too strict", "-t 0.99 " + positional(), {}, {"of 200 regions", "-t"}, 3},
      {"unknown pair test", "--pair-test effects " + positional(), {},
       {"--pair-test effects", "summit, effect and calibrated"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    std::vector<std::string> written;
    for (const auto& [name, content] : c.files) {
      ws.write(name, content);
      written.push_back(name);
    }
    CommandResult r = ws.run(kFewK + " -o out/ -b -p -l " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find("kaven-boundary: error: "), std::string::npos) << r.err;
    for (const auto& part : c.messageParts) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_TRUE(ws.outputs().empty());
    EXPECT_TRUE(ws.new_files(written).empty());
    EXPECT_EQ(r.out.find("Performing KAVEN..."), std::string::npos);
  }
}

// The filter's report names the threshold in force, and its hint offers only
// what can still change: the window has a floor of 100 bins, -t one of 0.
TEST(BoundaryCli, FilterReportAndHintSayWhatApplies) {
  struct Case {
    std::string args;
    std::string report;
    std::string hint;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"-w 8000000", "with fewer than half of neighbors",
       "a smaller window (-w) or a lower threshold (-t) may help", {}},
      {"-t 0.99", "with at most 99% of neighbors",
       "the window is at its minimum of 100 bins; a lower threshold (-t) may help, or leave "
       "the chromosome out",
       {"smaller window"}},
      {"-w 8000000 -t 0", "with at most 0% of neighbors", "a smaller window (-w) may help",
       {"threshold"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Workspace ws;
    CommandResult r = ws.run(kFewK + " -o out/ " + c.args + " " + positional());
    EXPECT_EQ(r.status, 3);  // nothing to analyse
    EXPECT_NE(r.out.find("regions " + c.report), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("bins holds; " + c.hint + "\n"), std::string::npos) << r.err;
    for (const auto& text : c.absent) EXPECT_EQ(r.err.find(text), std::string::npos) << r.err;
  }
}

// Bins of 2 Mb hold no domains: the run goes on, and says so.
TEST(BoundaryCli, BinsTooCoarseForDomainsAreWarnedAbout) {
  testing_support::Workspace ws(KAVEN_BOUNDARY_BIN, std::string(KAVEN_SOURCE_DIR) + "/examples");
  std::string bins;
  for (int k = 0; k < 300; k++)
    bins += "chr1\t" + std::to_string(k * 2000000) + "\t" + std::to_string((k + 1) * 2000000) +
            "\t" + std::to_string(k) + "\n";
  ws.write("coarse.bed", bins);
  const CommandResult r = ws.run("-x 3 -o c. example.tree coarse.bed");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("kaven-boundary: warning: bins of 2000000 bp are coarser than the 200000 "
                       "bp at which domains"),
            std::string::npos)
      << r.err;
}

// The example at a quarter of its depth (about 300 contacts per bin): the
// neighbours rule removes most bins, says so, and leaves less than a window;
// the coverage rule keeps every bin, as at full depth, and logs what it kept.
TEST(BoundaryCli, TheCoverageFilterKeepsAShallowMapAndEveryRemovalIsSaid) {
  testing_support::Workspace ws(KAVEN_BOUNDARY_BIN, std::string(KAVEN_SOURCE_DIR) + "/examples");
  for (const char* cell : {"Bcell", "Tcell", "Fibroblast"})
    testing_support::split_counts(ws, ws.path(std::string(cell) + ".contacts.txt"),
                                  {cell + std::string(".contacts.txt"), "rest1.txt", "rest2.txt",
                                   "rest3.txt"},
                                  41);
  const CommandResult neighbours = ws.run("-x 3 -l -o n. example.tree example.bed");
  EXPECT_EQ(neighbours.status, 3) << neighbours.err;
  EXPECT_NE(neighbours.err.find("kaven-boundary: warning: the region filter removed "),
            std::string::npos)
      << neighbours.err;
  EXPECT_NE(neighbours.err.find("--filter-rule coverage"), std::string::npos) << neighbours.err;

  const CommandResult coverage = ws.run("-x 3 -l --filter-rule coverage -o c. example.tree example.bed");
  ASSERT_EQ(coverage.status, 0) << coverage.err;
  EXPECT_EQ(coverage.err, "");
  EXPECT_NE(coverage.out.find("(Filtered out 0/300 regions with contacts within the specified "
                              "window size far below the typical bin's"),
            std::string::npos)
      << coverage.out;
  const std::string log = ws.read("c.parameters.log");
  for (const char* line : {"\nregion filter = coverage\n", "\nkept bins = 300 of 300\n",
                           "\nkept bins of Fibroblast = 300 of 300\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
  EXPECT_EQ(ws.run("--filter-rule neighbors " + std::string("example.tree example.bed")).status, 2);
}

TEST(BoundaryCli, OutputThatCannotBeWrittenMakesTheRunFail) {
  {
    SCOPED_TRACE("missing output directory: refused before any work");
    Workspace ws;
    CommandResult r = ws.run(kFewK + " -o missing/ " + positional());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("output directory 'missing'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Performing KAVEN..."), std::string::npos);
    EXPECT_TRUE(ws.new_files().empty());
  }
  {
    SCOPED_TRACE("one table cannot be written: the others are, and the status says so");
    Workspace ws;
    // A finished run's results first: its marker goes before the first new
    // file, and the run that cannot write everything writes none.
    ASSERT_EQ(ws.run(kFewK + " -o out/ " + positional()).status, 0);
    EXPECT_EQ(ws.read_out("run_complete.txt"), kVersion + "\n");
    fs::remove(ws.path("out/significant_boundaries.txt"));
    fs::create_directory(ws.path("out/significant_boundaries.txt"));
    CommandResult r = ws.run(kFewK + " -o out/ " + positional());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("out/significant_boundaries.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 output file could not be written"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Total time elapsed: "), std::string::npos);
    EXPECT_FALSE(ws.read_out("significant_boundaries_summit_only.txt").empty());
    for (const auto& name : pair_files()) EXPECT_FALSE(ws.read_out(name).empty()) << name;
    EXPECT_FALSE(fs::exists(ws.path("out/run_complete.txt")));
    // A run refused before it writes leaves the results as they are.
    fs::remove(ws.path("out/significant_boundaries.txt"));
    ASSERT_EQ(ws.run(kFewK + " -o out/ " + positional()).status, 0);
    EXPECT_NE(ws.run(kFewK + " -o out/ -m 5 -x 2 " + positional()).status, 0);
    EXPECT_TRUE(fs::exists(ws.path("out/run_complete.txt")));
  }
  {
    SCOPED_TRACE("a file size limit of a few kB (ulimit -f): reported, not a silent signal");
    Workspace ws;
    // The environment of a run precedes the command in the shell: the limit binds that run only.
    CommandResult r = ws.run(kFewK + " -b -o out/ " + positional(), "ulimit -f 2;");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kaven-boundary: error: cannot write output file "
                         "'out/boundary_score.txt': File too large\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("output files could not be written"), std::string::npos) << r.err;
  }
}

}  // namespace
