// kaven-compartment end to end on a small three-task fixture: 80 bins in
// blocks of 10 alternating between two compartments, task b switching bins
// 20-29 and task c bins 50-59; bin 7 (no record in c) and bin 33 (records of
// value 0 only in b) are filtered out.

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kaven_version.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::CommandResult;
using testing_support::split_fields;
using testing_support::file_exists;
using testing_support::fixture;
using testing_support::split_lines;
using testing_support::mask_report;
using testing_support::usage_text;

namespace {

// Bin count of tiny.80bins.bed. Bin i covers chr2 from i*40000 to (i+1)*40000, so every bin table
// is expected to have kBins rows plus one header line.
const int kBins = 80;
// These bins read N/A for every task at once, not only in the task that lacks them. That leaves 80
// - 2 = 78 kept bins, the count behind "-k 79" being refused with "78", the 78 lines of each
// factor file and the "24 of the 78 bins" track message.
const std::set<int> kRemovedBins = {7, 33};
// One file per unordered task pair, in the order a-b, a-c, b-c. PairFilesListOnlySwitchingBins
// relies on index p here matching its pairs vector, and DefaultRunPrintsBannerAndReportOnly relies
// on these names sorting before the other outputs.
const std::vector<std::string> kPairFiles = {
    "a_vs_b_significantly_differential_compartmental_regions.txt",
    "a_vs_c_significantly_differential_compartmental_regions.txt",
    "b_vs_c_significantly_differential_compartmental_regions.txt"};
// Tree file first, bin file second. Both are relative to the workspace, which holds a copy of the
// fixture.
const char* const kInputs = "tiny.3tasks.tree tiny.80bins.bed";
// Always the last line of parameters.log, so the log tests append it to their expected text.
const std::string kVersionLine = std::string("version = kaven-compartment ") + KAVEN_VERSION + "\n";

// Shell-style pattern match: '*' stands for any text, '[01]' for one of the characters.
bool matches(const std::string& text, const std::string& pattern) {
  // With flags 0, '*' and '?' also match tabs, so "?*" can swallow several cells. Callers that
  // need an exact cell count also check split_fields. fnmatch returns 0 only on a match.
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

// The help that -h is expected to print byte for byte when no usage.txt of this program is
// present.
std::string help_text() { return usage_text("kaven-compartment"); }

// A work directory holding a copy of the fixture and an empty out/ for results.
class Workspace : public testing_support::Workspace {
 public:
  // Each test builds its own Workspace, so runs never see one another's inputs or out/ files.
  Workspace() : testing_support::Workspace(KAVEN_COMPARTMENT_BIN, fixture("e2e/compartment")) {}
};

// Cluster of every bin in every task, read back from cluster_assignment.txt.
std::vector<std::vector<std::string>> cluster_cells(const std::string& table) {
  std::vector<std::vector<std::string>> cells;
  const auto lines = split_lines(table);
  // Starts at 1 to skip the header line.
  for (size_t i = 1; i < lines.size(); i++) {
    auto fields = split_fields(lines[i]);
    // Drops the three coordinate fields and the empty field that follows the trailing tab. For
    // example, "chr2\t0\t40000\t0\t1\t0\t" gives seven fields and the cells {"0","1","0"}.
    cells.emplace_back(fields.begin() + 3, fields.end() - 1);  // each cell is followed by a tab
  }
  return cells;
}

TEST(CompartmentCli, DefaultRunPrintsBannerAndReportOnly) {
  Workspace ws;
  // No -l, -u or -g, so only the default tables and the completion marker should appear.
  CommandResult result = ws.run("-o out/ " + std::string(kInputs));
  ASSERT_EQ(result.status, 0) << result.err;
  // mask_report turns the elapsed time and the memory figure into '#', so only the wording is
  // compared.
  EXPECT_EQ(mask_report(result.out),
            "[KAVEN in differential compartment analysis mode]\n"
            "Reading in input files...\n"
            "Total time elapsed: # seconds\n"
            "Memory usage: #MB\n");
  // The full-depth fixture must raise neither the shallow-map warning nor the lopsided-cluster
  // warning.
  EXPECT_EQ(result.err, "");
  std::vector<std::string> expected = kPairFiles;  // "a_vs_…" sort first
  expected.insert(expected.end(), {"cluster_assignment.txt", "compartment_assignment.txt",
                                   "compartment_score.txt", "run_complete.txt"});
  // The pair files need no sorting here, because kPairFiles already lists them in the order
  // ws.outputs() returns.
  EXPECT_EQ(ws.outputs(), expected);
}

TEST(CompartmentCli, ClusterTableHasOneLinePerBinWithTrailingTabs) {
  Workspace ws;
  ASSERT_EQ(ws.run("-o out/ " + std::string(kInputs)).status, 0);
  const auto lines = split_lines(ws.read_out("cluster_assignment.txt"));
  // One header line plus one line per bin. The literal is unsigned so it compares with size().
  ASSERT_EQ(lines.size(), kBins + 1u);
  EXPECT_EQ(lines[0], "#chro\tstart\tend\ta\tb\tc");
  for (int bin = 0; bin < kBins; bin++) {
    // The coordinates end with a tab because every cell of this table, the last included, is
    // followed by one.
    const std::string coords = "chr2\t" + std::to_string(bin * 40000) + "\t" +
                               std::to_string((bin + 1) * 40000) + "\t";
    const std::string& line = lines[bin + 1];
    if (kRemovedBins.count(bin)) {
      // A filtered bin is N/A in every task column, whichever task caused the filtering.
      EXPECT_EQ(line, coords + "N/A\tN/A\tN/A\t");
    } else {
      // With the default of two clusters each cell is 0 or 1. Which cluster id a block gets is not
      // fixed, so only the form is checked here.
      EXPECT_TRUE(matches(line, coords + "[01]\t[01]\t[01]\t")) << line;
    }
  }
}

// The signed score is positive exactly where the bin is in A, N/A where it is
// filtered out.
void expect_score_signs_follow_compartments(const Workspace& ws) {
  const auto compartments = split_lines(ws.read_out("compartment_assignment.txt"));
  const auto scores = split_lines(ws.read_out("compartment_score.txt"));
  // Both tables cover the same bins, and their headers must be identical.
  ASSERT_EQ(scores.size(), compartments.size());
  EXPECT_EQ(scores[0], compartments[0]);
  for (size_t i = 1; i < scores.size(); i++) {
    const auto letters = split_fields(compartments[i]), values = split_fields(scores[i]);
    // The score table ends each line with a tab and the compartment table does not. For example,
    // "chr2\t0\t40000\tA\tB\tA" has six fields and its score line has seven.
    ASSERT_EQ(values.size(), letters.size() + 1) << scores[i];  // a bin table's trailing tab
    // Starts at 3 to skip chro, start and end.
    for (size_t t = 3; t < letters.size(); t++) {
      if (letters[t] == "N/A") {
        EXPECT_EQ(values[t], "N/A") << scores[i];
        continue;
      }
      const double score = std::stod(values[t]);
      EXPECT_EQ(letters[t], score > 0 ? "A" : "B") << scores[i];
      // A zero score would fit neither letter, so it is rejected even though the sign check above
      // would call it B.
      EXPECT_NE(score, 0.0) << scores[i];
    }
  }
}

// The compartments of every task follow the switches planted in b and c.
void expect_planted_switches(const std::string& options) {
  Workspace ws;
  // options is either empty or ends with a space, so it can be placed directly before "-o".
  ASSERT_EQ(ws.run(options + "-o out/ " + std::string(kInputs)).status, 0);
  const auto lines = split_lines(ws.read_out("compartment_assignment.txt"));
  ASSERT_EQ(lines.size(), kBins + 1u);
  EXPECT_EQ(lines[0], "#chro\tstart\tend\ta\tb\tc");
  for (int bin = 0; bin < kBins; bin++) {
    const std::string coords = "chr2\t" + std::to_string(bin * 40000) + "\t" +
                               std::to_string((bin + 1) * 40000);
    const std::string& line = lines[bin + 1];
    if (kRemovedBins.count(bin)) {
      EXPECT_EQ(line, coords + "\tN/A\tN/A\tN/A");
      continue;
    }
    ASSERT_TRUE(matches(line, coords + "\t[AB]\t[AB]\t[AB]")) << line;
    const auto fields = split_fields(line);
    // Outside these two ranges all three tasks share a compartment. For example, bin 25 must
    // differ between a and b but match between a and c, and bin 55 the reverse.
    const bool switchedInB = bin >= 20 && bin < 30, switchedInC = bin >= 50 && bin < 60;
    // Only equality between tasks is checked, because the letters of a block depend on how A is
    // chosen.
    EXPECT_EQ(fields[3] != fields[4], switchedInB) << "bin " << bin;
    EXPECT_EQ(fields[3] != fields[5], switchedInC) << "bin " << bin;
  }
  // The scores are checked on the same run whose letters were just verified.
  expect_score_signs_follow_compartments(ws);
}

TEST(CompartmentCli, CompartmentTableFollowsThePlantedSwitches) {
  // Runs the same check with the default naming of A and with both explicit -c modes. Each mode
  // string ends with a space for the concatenation in expect_planted_switches.
  for (const std::string mode : {"", "-c shift ", "-c split "}) {
    SCOPED_TRACE(mode);
    expect_planted_switches(mode);
  }
}

// A bedGraph on the fixture's bins: `high` in the blocks of ten bins that
// start at an even multiple of ten, `low` in the others.
std::string block_track(double high, double low) {
  std::string track = "track type=bedGraph name=gc\n";
  // bin / 10 gives the block. For example, bins 0-9 (block 0) and 20-29 (block 2) get `high`,
  // while bins 10-19 get `low`. std::to_string prints six decimals, such as 0.450000.
  for (int bin = 0; bin < kBins; bin++)
    track += "chr2\t" + std::to_string(bin * 40000) + "\t" + std::to_string((bin + 1) * 40000) +
             "\t" + std::to_string((bin / 10) % 2 == 0 ? high : low) + "\n";
  return track;
}

// Compartment of every bin of task a, from compartment_assignment.txt.
std::string compartments_of_a(const Workspace& ws) {
  std::string letters;
  const auto lines = split_lines(ws.read_out("compartment_assignment.txt"));
  // The first character of each cell gives "A", "B" or "N" (from N/A), one letter per bin in
  // order.
  for (size_t i = 1; i < lines.size(); i++) letters += split_fields(lines[i])[3].substr(0, 1);
  return letters;
}

TEST(CompartmentCli, TrackNamesTheClusterWithTheHigherValuesA) {
  for (const std::string mode : {"", "-c split "}) {
    SCOPED_TRACE(mode);
    Workspace ws;
    ws.write("gc.bedGraph", block_track(0.45, 0.38));
    // -l asks for parameters.log, and -g names the track that decides which cluster is A.
    CommandResult result = ws.run(mode + "-l -g gc.bedGraph -o out/ " + std::string(kInputs));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Compartment A: the higher mean value of the track gc.bedGraph\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(ws.read_out("parameters.log")
                  .find("compartment A = the higher mean value of the track gc.bedGraph\n"),
              std::string::npos);
    // Task a keeps the fixture's blocks; N for N/A.
    std::string highIsA, highIsB;
    for (int bin = 0; bin < kBins; bin++) {
      // Expected letters for both orientations. A removed bin is 'N' in either, and only the
      // high/low blocks swap.
      const bool high = (bin / 10) % 2 == 0, removed = kRemovedBins.count(bin) > 0;
      highIsA += removed ? 'N' : high ? 'A' : 'B';
      highIsB += removed ? 'N' : high ? 'B' : 'A';
    }
    // Task a must carry the fixture's blocks with A on the higher track values.
    EXPECT_EQ(compartments_of_a(ws), highIsA);
    expect_score_signs_follow_compartments(ws);

    // The same workspace with the track inverted. The letters of task a must flip, which shows the
    // track, not the clustering, decides the names.
    ws.write("gc.bedGraph", block_track(0.38, 0.45));
    // No -l this time, so only the tables are rewritten and checked.
    ASSERT_EQ(ws.run(mode + "-g gc.bedGraph -o out/ " + std::string(kInputs)).status, 0);
    EXPECT_EQ(compartments_of_a(ws), highIsB);
    expect_score_signs_follow_compartments(ws);
  }
}

TEST(CompartmentCli, SplitModeSaysHowItNamesAAndLogsItsMode) {
  Workspace ws;
  // Split mode without -g has to name A by coverage and say so both on standard output and in the
  // log.
  CommandResult result = ws.run("-c split -l -o out/ " + std::string(kInputs));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("Compartment A: the higher mean relative coverage\n"),
            std::string::npos);
  // The log holds the input kind, alpha, the mode and the rule for A, in that order, then the
  // version line. There is no seed line because no -r was given.
  EXPECT_EQ(ws.read_out("parameters.log"),
            "input matrices = raw counts\nalpha = 10000\nmode = split\n"
            "compartment A = the higher mean relative coverage\n" + kVersionLine);
}

TEST(CompartmentCli, ShallowMapsAndOneClusterHoldingMostBinsAreWarnedAbout) {
  Workspace ws;
  // Task a at 1 % of its depth: about 90 contacts per bin.
  std::string thin;
  for (const std::string& line : split_lines(ws.read("a.contacts"))) {
    const auto fields = split_fields(line);
    // Divides every count by 100 and prints it with six decimals, so 9000 becomes "90.000000". The
    // bin pairs are kept unchanged.
    thin += fields[0] + " " + fields[1] + " " + std::to_string(std::stod(fields[2]) / 100) + "\n";
  }
  ws.write("a.contacts", thin);
  CommandResult result = ws.run("-o out/ " + std::string(kInputs));
  // Warnings do not change the exit status.
  ASSERT_EQ(result.status, 0) << result.err;
  // '*' stands for the measured count, which depends on the fixture.
  EXPECT_TRUE(matches(result.err, "kaven-compartment: warning: a: * contacts per kept bin, fewer "
                                  "than the 300 a map needs for reproducible compartment calls; "
                                  "its calls may not mean anything\n"))
      << result.err;

  // One task of 40 bins: 34 in one compartment, 6 in the other.
  std::string contacts, bins;
  // One bin line per index, each carrying its index as the fourth field.
  for (int i = 0; i < 40; i++) {
    bins += "chr2\t" + std::to_string(i * 40000) + "\t" + std::to_string((i + 1) * 40000) + "\t" +
            std::to_string(i) + "\n";
    for (int j = i; j < 40; j++) {
      // Bins 0-33 and 34-39 form two blocks with stronger contacts inside each block (1.6 and 1.4)
      // than across them (0.6).
      const double contrast = (i < 34) != (j < 34) ? 0.6 : i < 34 ? 1.6 : 1.4;
      contacts += std::to_string(i) + " " + std::to_string(j) + " " +
                  std::to_string(std::lround(1000.0 / (j - i + 1) * contrast)) + "\n";
    }
  }
  ws.write("lop.contacts", contacts);
  ws.write("lop.bed", bins);
  // The same four-field record layout as the other trees in this file: one task node named solo
  // with its contact file, and a root node with N/A.
  ws.write("lop.tree", "1 2 solo lop.contacts\n2 0 root N/A\n");
  result = ws.run("-c split -o out/ lop.tree lop.bed");
  ASSERT_EQ(result.status, 0) << result.err;
  // 34 of 40 bins is 85 %, which the pattern "8[0-9] %" allows. Either cluster id may hold them.
  EXPECT_TRUE(matches(result.err, "kaven-compartment: warning: solo: 8[0-9] % of bins in cluster "
                                  "[01]; the clusters may not separate compartments in this map\n"))
      << result.err;
}

TEST(CompartmentCli, PairFilesListOnlySwitchingBins) {
  Workspace ws;
  ASSERT_EQ(ws.run("-o out/ " + std::string(kInputs)).status, 0);
  const auto clusters = cluster_cells(ws.read_out("cluster_assignment.txt"));
  // Column indices into cluster_cells rows (a = 0, b = 1, c = 2), in the same pair order as
  // kPairFiles.
  const std::vector<std::pair<int, int>> pairs = {{0, 1}, {0, 2}, {1, 2}};
  int listed = 0;
  for (size_t p = 0; p < pairs.size(); p++) {
    SCOPED_TRACE(kPairFiles[p]);
    const auto lines = split_lines(ws.read_out(kPairFiles[p]));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "#chro\tstart\tend\t|diff|\tpval\tpadj");
    for (size_t l = 1; l < lines.size(); l++) {
      const auto fields = split_fields(lines[l]);
      // Six cells each followed by a tab give seven fields, the last empty. The field count is
      // checked because '*' in the pattern could also span tabs.
      ASSERT_TRUE(matches(lines[l], "chr2\t[0-9]*\t[0-9]*\t?*\t?*\t?*\t") && fields.size() == 7)
          << lines[l];  // six cells, each followed by a tab
      // Start divided by bin width gives the bin index. For example, start 800000 gives bin 20.
      const int bin = std::stoi(fields[1]) / 40000;
      // A listed bin must lie in different clusters in the two tasks. Cluster ids are compared,
      // not compartment letters.
      EXPECT_NE(clusters[bin][pairs[p].first], clusters[bin][pairs[p].second]) << "bin " << bin;
      const double diff = std::stod(fields[3]);
      // |diff| is checked to lie in (0, 1].
      EXPECT_GT(diff, 0.0);
      EXPECT_LE(diff, 1.0);
      listed++;
    }
  }
  // Guards against the loop passing vacuously because every pair file is empty.
  EXPECT_GT(listed, 0) << "the planted switches should be found";
}

TEST(CompartmentCli, RunsAreReproducibleByteForByte) {
  Workspace first, second;
  // -u and -l add the factor files and parameters.log, so those too must come out identical across
  // two separate workspaces.
  ASSERT_EQ(first.run("-u -l -o out/ " + std::string(kInputs)).status, 0);
  ASSERT_EQ(second.run("-u -l -o out/ " + std::string(kInputs)).status, 0);
  EXPECT_EQ(first.out_contents(), second.out_contents());
}

TEST(CompartmentCli, HelpOnRequestAndCommandLineErrorsWithStatusTwo) {
  struct Case {
    std::string arguments;
    int status;
    std::string message;  // on standard error; empty: the help on standard output
  };
  const std::string inputs = kInputs;
  // -h or --help wins wherever it appears, and a value-taking option with nothing after it, an
  // unknown option and any count of files other than two are command-line errors.
  const std::vector<Case> cases = {
      {"-h", 0, ""},
      {"-k 3 -h " + inputs, 0, ""},
      {inputs + " --help", 0, ""},
      {"-h -k", 0, ""},  // nothing after -h is read
      {"-x " + inputs, 2, "unknown option '-x'"},
      {inputs + " -k", 2, "option -k/--clusters needs a value"},
      {inputs + " --clusters", 2, "option -k/--clusters needs a value"},
      {"", 2, "expected two files"},
      {"tiny.3tasks.tree", 2, "expected two files"},
      {inputs + " extra.txt", 2, "expected two files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Workspace ws;
    // "-o out/" is prepended to every case, so the "" case has only that option and no files.
    CommandResult result = ws.run("-o out/ " + c.arguments);
    EXPECT_EQ(result.status, c.status);
    // Error cases must print nothing on standard output, and help cases must print exactly the
    // help.
    EXPECT_EQ(result.out, c.message.empty() ? help_text() : "");
    if (!c.message.empty()) {
      EXPECT_NE(result.err.find("kaven-compartment: error: " + c.message), std::string::npos)
          << result.err;
    }
    // Neither help nor a command-line error may create any output file.
    EXPECT_TRUE(ws.outputs().empty());
  }
}

TEST(CompartmentCli, HelpPrefersAUsageFileOfThisProgramOnly) {
  Workspace ws;
  ws.write("usage.txt", "kaven-compartment: local help\n");
  // usage.txt in the working directory is printed verbatim when it begins with the program's name.
  EXPECT_EQ(ws.run("-h").out, "kaven-compartment: local help\n");
  ws.write("usage.txt", "some other program\n");
  // A usage.txt starting with other text is ignored and the built-in help is printed instead.
  EXPECT_EQ(ws.run("-h").out, help_text());
}

TEST(CompartmentCli, HelpTextNamesEveryOptionAndDefault) {
  const std::string help = help_text();
  // rfind with position 0 tests that the help begins with the program name.
  EXPECT_EQ(help.rfind("kaven-compartment", 0), 0u);
  // Every option of the program's table, as --list-options prints it.
  const std::vector<std::string> options =
      testing_support::listed_options(Workspace().run("--list-options").out);
  // A lower bound, so that a parse of --list-options that yields nothing cannot pass the loop
  // vacuously.
  ASSERT_GT(options.size(), 14u);
  for (const std::string& option : options)
    EXPECT_TRUE(testing_support::help_names(help, option)) << option;
  for (const char* fallback : {"default 2", "default 1010", "default 10000", "default shift"})
    EXPECT_NE(help.find(fallback), std::string::npos) << fallback;
}

TEST(CompartmentCli, ThreeClustersWithOrWithoutSpaceAndAfterTheFiles) {
  Workspace spaced, attached, trailing;
  ASSERT_EQ(spaced.run("-k 3 -o out/ " + std::string(kInputs)).status, 0);
  ASSERT_EQ(attached.run("-k3 -o out/ " + std::string(kInputs)).status, 0);
  // The options come after the files, showing that options and positional files can be mixed in
  // any order.
  ASSERT_EQ(trailing.run(std::string(kInputs) + " -o out/ -k 3").status, 0);
  EXPECT_EQ(spaced.out_contents(), attached.out_contents());
  EXPECT_EQ(spaced.out_contents(), trailing.out_contents());
  // Compartment tables are written only with two clusters, so -k 3 leaves them out.
  EXPECT_FALSE(file_exists(spaced.path("out/compartment_assignment.txt")));
  EXPECT_FALSE(file_exists(spaced.path("out/compartment_score.txt")));

  std::set<std::string> values;
  for (const auto& row : cluster_cells(spaced.read_out("cluster_assignment.txt")))
    values.insert(row.begin(), row.end());
  // Every one of the three cluster ids must be used somewhere, plus N/A for the filtered bins.
  EXPECT_EQ(values, (std::set<std::string>{"0", "1", "2", "N/A"}));
}

TEST(CompartmentCli, FactorFilesForEveryNode) {
  Workspace ws;
  ASSERT_EQ(ws.run("-u -o out/ " + std::string(kInputs)).status, 0);
  // 80 - 2 = 78, one line per kept bin in every factor file.
  const int kept = kBins - (int)kRemovedBins.size();
  for (const char* name : {"a_U.txt", "b_U.txt", "c_U.txt", "a_V.txt", "b_V.txt", "c_V.txt",
                           "ab_V.txt", "root_V.txt"}) {
    SCOPED_TRACE(name);
    const auto lines = split_lines(ws.read_out(name));
    ASSERT_EQ((int)lines.size(), kept);
    for (const auto& line : lines)
      EXPECT_TRUE(matches(line, "?*\t?*\t") && split_fields(line).size() == 3) << line;
  }
  EXPECT_FALSE(file_exists(ws.path("out/ab_U.txt")));
  EXPECT_FALSE(file_exists(ws.path("out/root_U.txt")));
}

TEST(CompartmentCli, ParametersLogRecordsInputKindAlphaAndSeed) {
  Workspace ws;
  ASSERT_EQ(ws.run("-l -o out/ " + std::string(kInputs)).status, 0);
  EXPECT_EQ(ws.read_out("parameters.log"),
            "input matrices = raw counts\nalpha = 10000\n" + kVersionLine);
  // The same workspace is reused, so the log is rewritten. -e changes the input kind, -a the
  // alpha, and -r adds a seed line.
  ASSERT_EQ(ws.run("-l -e -a 0.5 -r 42 -o out/ " + std::string(kInputs)).status, 0);
  EXPECT_EQ(ws.read_out("parameters.log"),
            "input matrices = O/E counts\nalpha = 0.5\nseed = 42\n" + kVersionLine);
}

TEST(CompartmentCli, VersionOptionsPrintTheProjectVersionAndNothingElse) {
  for (const std::string& args :
       std::vector<std::string>{"-V", std::string("--version -k 3 ") + kInputs}) {
    SCOPED_TRACE("args: " + args);
    Workspace ws;
    CommandResult r = ws.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("kaven-compartment ") + KAVEN_VERSION + "\n");
    EXPECT_EQ(r.err, "");
    // Printing the version must not start an analysis.
    EXPECT_FALSE(file_exists(ws.path("out/cluster_assignment.txt")));
  }
}

TEST(CompartmentCli, WithoutLogAnEarlierParametersLogStaysUntouched) {
  Workspace ws;
  // A log left over from an earlier run in the output folder.
  ws.write("out/parameters.log", "from an earlier run\n");
  ASSERT_EQ(ws.run("-o out/ " + std::string(kInputs)).status, 0);
  EXPECT_EQ(ws.read_out("parameters.log"), "from an earlier run\n");
}

TEST(CompartmentCli, SkippingTheNormalizationChangesTheFactors) {
  Workspace normalized, asGiven;
  ASSERT_EQ(normalized.run("-u -o out/ " + std::string(kInputs)).status, 0);
  // -e treats the matrices as O/E counts and skips the normalization, so the factors of task a
  // must come out different.
  ASSERT_EQ(asGiven.run("-u -e -o out/ " + std::string(kInputs)).status, 0);
  EXPECT_NE(normalized.read_out("a_U.txt"), asGiven.read_out("a_U.txt"));
}

TEST(CompartmentCli, OneClusterLeavesNoNullDistributionAndWarnsPerPair) {
  Workspace ws;
  // With one cluster every kept bin falls in the same cluster, so no pair of tasks has a bin that
  // switches.
  CommandResult result = ws.run("-k 1 -o out/ " + std::string(kInputs));
  ASSERT_EQ(result.status, 0) << result.err;
  // The warnings come in the order in which the pairs are tested.
  size_t previous = 0;
  for (const char* pair : {"'a' and 'b'", "'a' and 'c'", "'b' and 'c'"}) {
    const size_t at = result.err.find("warning: tasks " + std::string(pair) + " cannot be");
    ASSERT_NE(at, std::string::npos) << result.err;
    EXPECT_GE(at, previous) << pair;
    previous = at;
  }
  for (const auto& name : kPairFiles)
    EXPECT_EQ(ws.read_out(name), "#chro\tstart\tend\t|diff|\tpval\tpadj\n") << name;
}

TEST(CompartmentCli, OneTaskWritesNoPairFile) {
  Workspace ws;
  // A tree with a single task, a, and its root.
  ws.write("one.tree", "1 2 a a.contacts\n2 0 root N/A\n");
  CommandResult result = ws.run("-o out/ one.tree tiny.80bins.bed");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ws.outputs(),
            (std::vector<std::string>{"cluster_assignment.txt", "compartment_assignment.txt",
                                      "compartment_score.txt", "run_complete.txt"}));
  // The header has one task column only.
  EXPECT_EQ(split_lines(ws.read_out("cluster_assignment.txt"))[0], "#chro\tstart\tend\ta");
}

TEST(CompartmentCli, BadInputStopsBeforeAnyResultFile) {
  struct Case {
    std::string what;
    std::function<void(const Workspace&)> setup;
    std::string arguments;
    std::vector<std::string> messages;  // each must appear on standard error
    // Passed to the run as an extra environment setting, here used for
    // KAVEN_AVAILABLE_MEMORY_BYTES.
    std::string environment = "";
    // The default status for unreadable or invalid input.
    int status = 1;  // 3: nothing to analyse
  };
  const std::string inputs = kInputs;
  auto replace = [](const std::string& name, const std::string& content) {
    // Captures by value, because the returned setup runs after replace has returned.
    return [=](const Workspace& ws) { ws.write(name, content); };
  };
  auto nothing = [](const Workspace&) {};
  const std::vector<Case> cases = {
      {"missing tree file", nothing, "nothing.tree tiny.80bins.bed", {"nothing.tree"}},
      {"missing bin file", nothing, "tiny.3tasks.tree nothing.bed", {"nothing.bed"}},
      {"bin file with a header line", replace("tiny.80bins.bed", "chro start end idx\n"),
       inputs, {"tiny.80bins.bed"}},
      {"root not last",
       replace("tiny.3tasks.tree",
               "1 4 a a.contacts\n2 4 b b.contacts\n3 5 c c.contacts\n4 0 root N/A\n5 4 ab N/A\n"),
       inputs, {"tiny.3tasks.tree"}},
      {"missing contact file", [](const Workspace& ws) { fs::remove(ws.path("b.contacts")); },
       inputs, {"b.contacts"}},
      {"contact record beyond the last bin", replace("c.contacts", "0 0 5\n0 80 3\n"), inputs,
       {"c.contacts"}},
      {"more clusters than bins", nothing, "-k 79 " + inputs, {"-k 79", "78"}, "", 3},
      {"cooler that is not there",
       replace("tiny.3tasks.tree",
               "1 4 a a.contacts\n2 4 b b.cool\n3 5 c c.contacts\n4 5 ab N/A\n5 0 root N/A\n"),
       inputs, {"tree file 'tiny.3tasks.tree' record 2: no contact file 'b.cool' (looked for ",
                "relative to the working directory)"}},
      {"task without a positive contact", replace("b.contacts", "0 0 0\n3 4 0\n"), inputs,
       {"task 'b'", "b.contacts", "positive"}, "", 3},
      {"tasks whose contacts share no bin",
       [](const Workspace& ws) {
         // Task a touches only bins 0 and 1, b only 2 and 3, and c only 4 and 5, so no bin has
         // contacts in every task.
         ws.write("a.contacts", "0 1 4\n");
         ws.write("b.contacts", "2 3 4\n");
         ws.write("c.contacts", "4 5 4\n");
       },
       inputs, {"every task"}, "", 3},
      {"not enough memory", nothing, inputs, {"GB", "larger bins"},
       "KAVEN_AVAILABLE_MEMORY_BYTES=1000"},
      {"not enough memory for the split input", nothing, "-c split " + inputs, {"GB"},
       "KAVEN_AVAILABLE_MEMORY_BYTES=350000"},
      {"missing track", nothing, "-g nothing.bedGraph " + inputs,
       {"cannot open track file 'nothing.bedGraph'"}},
      {"track line that does not parse", replace("gc.bedGraph", "chr2 0 40000 0.4\nchr2 40000\n"),
       "-g gc.bedGraph " + inputs, {"gc.bedGraph line 2", "four fields"}},
      {"track value that is not finite", replace("gc.bedGraph", "chr2 0 40000 inf\n"),
       "-g gc.bedGraph " + inputs, {"gc.bedGraph line 1", "not finite"}},
      {"overlapping track records",
       replace("gc.bedGraph", "chr2 0 40000 0.4\nchr2 80000 120000 0.4\nchr2 20000 60000 0.4\n"),
       "-g gc.bedGraph " + inputs, {"gc.bedGraph line 3", "overlaps that of line 1"}},
      {"track of another chromosome", replace("gc.bedGraph", "chr3 0 40000 0.4\n"),
       "-g gc.bedGraph " + inputs, {"gc.bedGraph", "no record on chr2"}},
      {"track covering too few bins", replace("gc.bedGraph", "chr2 0 1000000 0.4\n"),
       "-g gc.bedGraph " + inputs, {"gc.bedGraph", "24 of the 78 bins", "at least half"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    c.setup(ws);
    // -l and -u are added so that no log or factor file may slip out either.
    CommandResult result = ws.run("-l -u -o out/ " + c.arguments, c.environment);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find("kaven-compartment: error: "), std::string::npos) << result.err;
    for (const auto& message : c.messages)
      EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    // Every case must stop before any result file is written.
    EXPECT_TRUE(ws.outputs().empty());
  }
}

// Contact files are named relative to the working directory; a tree run
// from elsewhere gets a message naming both places.
TEST(CompartmentCli, AContactFileBesideTheTreeOnlyIsNamedInTheMessage) {
  Workspace ws;
  // The subfolder that the program will run from.
  ASSERT_EQ(testing_support::run_command("mkdir elsewhere", ws.path("")).status, 0);
  // Run from elsewhere with paths through "..". The tree still names a.contacts plainly, and that
  // name is looked up relative to elsewhere, not the tree's folder.
  CommandResult result = testing_support::run_command(
      std::string(KAVEN_COMPARTMENT_BIN) + " -o ../out/ ../tiny.3tasks.tree ../tiny.80bins.bed",
      ws.path("elsewhere"));
  EXPECT_EQ(result.status, 1);
  // Both the first and the second record are reported, so a missing contact file does not stop the
  // check of later records.
  for (const std::string& message :
       {"kaven-compartment: error: tree file '../tiny.3tasks.tree' record 1: no contact file "
        "'a.contacts' (looked for " + ws.path("elsewhere/a.contacts") +
            ", relative to the working directory); the tree file's folder has it, ",
        std::string("record 2: no contact file 'b.contacts'")})
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  EXPECT_TRUE(ws.outputs().empty());
}

TEST(CompartmentCli, AmpleMemoryLetsTheRunGoOn) {
  Workspace ws;
  CommandResult result =
      ws.run("-o out/ " + std::string(kInputs), "KAVEN_AVAILABLE_MEMORY_BYTES=1000000000");
  EXPECT_EQ(result.status, 0) << result.err;
}

TEST(CompartmentCli, OutputThatCannotBeWrittenMakesTheRunFail) {
  {
    SCOPED_TRACE("missing output directory: refused before any work");
    Workspace ws;
    // "missing/" does not exist, and the run must refuse before producing anything.
    CommandResult result = ws.run("-o missing/ " + std::string(kInputs));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("output directory 'missing'"), std::string::npos) << result.err;
    EXPECT_TRUE(ws.outputs().empty());
  }
  {
    SCOPED_TRACE("one table cannot be written: the others are, and the status says so");
    Workspace ws;
    // A directory in place of the table makes that one write fail.
    fs::create_directory(ws.path("out/cluster_assignment.txt"));
    CommandResult result = ws.run("-o out/ " + std::string(kInputs));
    // The failing write is reported with its path and a count, and the status is 1 even though the
    // run continues.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("out/cluster_assignment.txt"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1 output file could not be written"), std::string::npos)
        << result.err;
    // The other tables are still written despite the failure.
    EXPECT_FALSE(ws.read_out("compartment_assignment.txt").empty());
    for (const auto& name : kPairFiles) EXPECT_FALSE(ws.read_out(name).empty()) << name;
  }
}

}  // namespace
