// Both programs with --replicates on the bundled example, its contact files
// split binomially (fixed seed) into replicates: the condition tables, the
// pair files of conditions only, replicate agreement; planted differences
// between cell types are called, halves of one cell type are not. Then the
// calibrated pair test, which makes pseudo-replicates of single maps: the
// tables of a run without replicates, the planted differences called, and
// nothing called between a map and its own halves or thinned copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using testing_support::CommandResult;
using testing_support::split_fields;
using testing_support::split_lines;

namespace {

const std::string kExamples = std::string(KAVEN_SOURCE_DIR) + "/examples";
const std::vector<std::string> kCellTypes = {"Bcell", "Tcell", "Fibroblast"};

struct Program {
  const char* name;
  const char* binary;
  const char* pairSuffix;                   // of the pair files
  std::vector<std::string> conditionFiles;  // the condition tables
  const char* nullOptions;                  // for maps of a quarter of the example's depth
};

const Program kBoundary = {"kaven-boundary",
                           KAVEN_BOUNDARY_BIN,
                           "_significantly_differential_boundary_regions.txt",
                           {"condition_boundary_score.txt", "condition_significant_boundaries.txt",
                            "condition_significant_boundaries_summit_only.txt"},
                           "-t 0.3 "};
const Program kCompartment = {
    "kaven-compartment",
    KAVEN_COMPARTMENT_BIN,
    "_significantly_differential_compartmental_regions.txt",
    {"condition_compartment_score.txt", "condition_cluster_assignment.txt",
     "condition_compartment_assignment.txt"},
    ""};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// The same of examples/<cellType>.contacts.txt.
void split_contacts(const testing_support::Workspace& ws, const std::string& cellType,
                    const std::vector<std::string>& parts, unsigned long seed) {
  testing_support::split_counts(ws, kExamples + "/" + cellType + ".contacts.txt", parts, seed);
}

// The example's cell types as conditions of two replicates each, under the
// example's tree (Bcell and Tcell under lymphoid).
void write_three_conditions(const testing_support::Workspace& ws) {
  std::string tree;
  int record = 1;
  for (size_t c = 0; c < kCellTypes.size(); c++) {
    const std::string& cell = kCellTypes[c];
    split_contacts(ws, cell, {cell + "_r1.txt", cell + "_r2.txt"}, 11 + c);
    for (const std::string r : {"_r1", "_r2"})
      tree += std::to_string(record++) + "\t" + std::to_string(7 + c) + "\t" + cell + r + "\t" +
              cell + r + ".txt\n";
  }
  tree +=
      "7\t10\tBcell\tN/A\n8\t10\tTcell\tN/A\n9\t11\tFibroblast\tN/A\n"
      "10\t11\tlymphoid\tN/A\n11\t0\troot\tN/A\n";
  ws.write("replicates.tree", tree);
}

// Bcell's reads split four ways: two conditions that differ by sampling only.
void write_null_conditions(const testing_support::Workspace& ws) {
  split_contacts(ws, "Bcell", {"x1.txt", "x2.txt", "y1.txt", "y2.txt"}, 5);
  ws.write("null.tree",
           "1\t5\tx1\tx1.txt\n2\t5\tx2\tx2.txt\n3\t6\ty1\ty1.txt\n4\t6\ty2\ty2.txt\n"
           "5\t7\tx\tN/A\n6\t7\ty\tN/A\n7\t0\troot\tN/A\n");
}

// Data lines of a pair file: the bins it lists.
std::vector<int> listed_bins(const std::string& table, int binSize = 40000) {
  std::vector<int> bins;
  const auto lines = split_lines(table);
  for (size_t i = 1; i < lines.size(); i++)
    bins.push_back(std::stoi(split_fields(lines[i])[1]) / binSize);
  return bins;
}

class Replicates : public testing::TestWithParam<Program> {};

TEST_P(Replicates, ConditionTablesConditionPairsAndAgreementOfEveryReplicate) {
  const Program& p = GetParam();
  testing_support::Workspace ws(p.binary, kExamples);
  write_three_conditions(ws);
  const CommandResult result = ws.run("--replicates -l -o out/ replicates.tree example.bed");
  ASSERT_EQ(result.status, 0) << result.err;

  for (const std::string& name : p.conditionFiles)
    EXPECT_EQ(split_lines(ws.read_out(name))[0], "#chro\tstart\tend\tBcell\tTcell\tFibroblast")
        << name;
  std::set<std::string> pairs;
  for (const std::string& name : ws.outputs())
    if (name.find("_vs_") != std::string::npos) pairs.insert(name);
  EXPECT_EQ(pairs, (std::set<std::string>{std::string("Bcell_vs_Tcell") + p.pairSuffix,
                                          std::string("Bcell_vs_Fibroblast") + p.pairSuffix,
                                          std::string("Tcell_vs_Fibroblast") + p.pairSuffix}));

  const auto agreement = split_lines(ws.read_out("replicate_agreement.txt"));
  ASSERT_EQ(agreement.size(), 7u);
  EXPECT_EQ(agreement[0], "#chro\treplicate\tcondition\tkept_bins\tagreement");
  for (size_t t = 0; t < 6; t++) {
    const auto fields = split_fields(agreement[t + 1]);
    ASSERT_EQ(fields.size(), 5u) << agreement[t + 1];
    const std::string& cell = kCellTypes[t / 2];
    EXPECT_EQ(fields[0], "chr1");
    EXPECT_EQ(fields[1], cell + (t % 2 ? "_r2" : "_r1"));
    EXPECT_EQ(fields[2], cell);
    EXPECT_GT(std::stod(fields[4]), 0.8) << agreement[t + 1];
    EXPECT_EQ(fields[4].size(), 8u) << "six decimals: " << fields[4];
  }
  const std::string log = ws.read_out("parameters.log");
  EXPECT_NE(log.find("\nreplicates = moderated t\n"), std::string::npos) << log;
}

TEST_P(Replicates, HalvesOfOneCellTypeDifferInNothing) {
  const Program& p = GetParam();
  testing_support::Workspace ws(p.binary, kExamples);
  write_null_conditions(ws);
  const CommandResult result =
      ws.run(std::string("--replicates -o out/ ") + p.nullOptions + "null.tree example.bed");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(listed_bins(ws.read_out(std::string("x_vs_y") + p.pairSuffix)), std::vector<int>{});
}

// Replicates that are copies of one map (under other names) have no variance
// in any bin: however Bcell and Tcell differ, that is no evidence, and no bin
// is listed.
TEST_P(Replicates, ConditionsOfIdenticalCopiesListNoBin) {
  const Program& p = GetParam();
  testing_support::Workspace ws(p.binary, kExamples);
  const std::string bcell = ws.read("Bcell.contacts.txt"), tcell = ws.read("Tcell.contacts.txt");
  ws.write("x1.txt", bcell);
  ws.write("x2.txt", bcell);
  ws.write("y1.txt", tcell);
  ws.write("y2.txt", tcell);
  ws.write("copies.tree",
           "1\t5\tx1\tx1.txt\n2\t5\tx2\tx2.txt\n3\t6\ty1\ty1.txt\n4\t6\ty2\ty2.txt\n"
           "5\t7\tx\tN/A\n6\t7\ty\tN/A\n7\t0\troot\tN/A\n");
  const CommandResult result = ws.run("--replicates -o out/ copies.tree example.bed");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(listed_bins(ws.read_out(std::string("x_vs_y") + p.pairSuffix)), std::vector<int>{});
}

// Trees that give no conditions to test, refused before any contact file is
// read: the example's own tree has Fibroblast, a leaf, beside the inner node
// lymphoid under the root; a condition whose two replicates are one file
// (named the same or through another path) would have no variance at all.
TEST_P(Replicates, TreesWithoutTestableConditionsAreRefusedBeforeTheContactsAreRead) {
  const Program& p = GetParam();
  const struct {
    const char* tree;
    std::string message;
  } cases[] = {
      {"example.tree",
       "node 'root' in tree file 'example.tree' (record 5) has both replicates and conditions "
       "as children"},
      {"twice.tree",
       "condition 'B' in tree file 'twice.tree' (record 5) has the contact file "
       "'Bcell.contacts.txt' twice (records 1 and 2); identical replicates leave no variance "
       "to test against"},
      {"linked.tree",
       "condition 'T' in tree file 'linked.tree' (record 6) has the contact file "
       "'Tcell.contacts.txt' twice (records 3 and 4); identical replicates leave no variance "
       "to test against"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    testing_support::Workspace ws(p.binary, kExamples);
    ws.write("Bcell.contacts.txt", "not a contact file\n");
    ws.write("Tcell.contacts.txt", "not a contact file\n");
    const std::string conditions = "5\t7\tB\tN/A\n6\t7\tT\tN/A\n7\t0\troot\tN/A\n";
    ws.write("twice.tree", "1\t5\tB1\tBcell.contacts.txt\n2\t5\tB2\tBcell.contacts.txt\n"
                           "3\t6\tT1\tTcell.contacts.txt\n4\t6\tT2\tTcell.contacts.txt\n" +
                               conditions);
    ws.write("linked.tree", "1\t5\tB1\tBcell.contacts.txt\n2\t5\tB2\tFibroblast.contacts.txt\n"
                            "3\t6\tT1\tTcell.contacts.txt\n4\t6\tT2\tout/../Tcell.contacts.txt\n" +
                                conditions);
    const CommandResult result =
        ws.run(std::string("--replicates -o out/ ") + c.tree + " example.bed");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string(p.name) + ": error: --replicates: " + c.message + "\n");
    EXPECT_TRUE(ws.outputs().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Replicates, testing::Values(kBoundary, kCompartment),
                         [](const testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name).substr(6);
                         });

TEST(ReplicatesCompartment, OnlyTwoClustersAreTestedForReplicates) {
  testing_support::Workspace ws(KAVEN_COMPARTMENT_BIN, kExamples);
  write_three_conditions(ws);
  const CommandResult result = ws.run("--replicates -k 3 -o out/ replicates.tree example.bed");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "kaven-compartment: error: --replicates tests compartments A and B and needs 2 "
            "clusters, not -k/--clusters 3\n");
  EXPECT_TRUE(ws.outputs().empty());
}

// Bins within 2 of one of `planted`.
int near(const std::vector<int>& bins, const std::vector<int>& planted) {
  int count = 0;
  for (int bin : bins)
    for (int p : planted)
      if (bin >= p - 2 && bin <= p + 2) {
        count++;
        break;
      }
  return count;
}

// The boundaries the example deletes, creates or moves in Tcell (262, 157;
// 27 to 31) and in Fibroblast (166; 137, 198; 250 to 246): every call of the
// run in out/ is one of them. Returns the calls, Tcell's then Fibroblast's.
std::pair<std::vector<int>, std::vector<int>> expect_planted_boundaries(
    const testing_support::Workspace& ws) {
  const std::vector<int> tcell = {262, 157, 27, 31}, fibroblast = {166, 137, 198, 250, 246};
  const std::vector<int> bt =
      listed_bins(ws.read_out("Bcell_vs_Tcell_significantly_differential_boundary_regions.txt"));
  const std::vector<int> bf = listed_bins(
      ws.read_out("Bcell_vs_Fibroblast_significantly_differential_boundary_regions.txt"));
  EXPECT_EQ(near(bt, tcell), (int)bt.size());
  EXPECT_EQ(near(bf, fibroblast), (int)bf.size());
  return {bt, bf};
}

// ... and the clearest is called.
TEST(ReplicatesBoundary, CallsArePlantedBoundaries) {
  testing_support::Workspace ws(KAVEN_BOUNDARY_BIN, kExamples);
  write_three_conditions(ws);
  ASSERT_EQ(ws.run("--replicates -o out/ replicates.tree example.bed").status, 0);
  const auto [bt, bf] = expect_planted_boundaries(ws);
  EXPECT_EQ(std::count(bf.begin(), bf.end(), 166), 1);
  EXPECT_GE(bt.size() + bf.size(), 3u);
}

// The compartment switches the example plants in Fibroblast (bins 44-67,
// 77-88 and 209-230) and in Tcell (108-125).
TEST(ReplicatesCompartment, PlantedSwitchesAreCalled) {
  testing_support::Workspace ws(KAVEN_COMPARTMENT_BIN, kExamples);
  write_three_conditions(ws);
  ASSERT_EQ(ws.run("--replicates -o out/ replicates.tree example.bed").status, 0);
  const auto inside = [](const std::vector<int>& bins,
                         const std::vector<std::pair<int, int>>& switches) {
    int count = 0;
    for (int bin : bins)
      for (const auto& [first, last] : switches) count += bin >= first && bin <= last;
    return count;
  };
  const std::vector<std::pair<int, int>> fibroblast = {{44, 67}, {77, 88}, {209, 230}},
                                         tcell = {{108, 125}};
  const std::vector<int> bf = listed_bins(
      ws.read_out("Bcell_vs_Fibroblast_significantly_differential_compartmental_regions.txt"));
  const std::vector<int> bt = listed_bins(
      ws.read_out("Bcell_vs_Tcell_significantly_differential_compartmental_regions.txt"));
  EXPECT_GE(inside(bf, fibroblast), 40) << bf.size();
  EXPECT_EQ(inside(bf, fibroblast), (int)bf.size());
  EXPECT_GE(inside(bt, tcell), 12) << bt.size();
  EXPECT_EQ(inside(bt, tcell), (int)bt.size());
}

}  // namespace

// Tcell and Fibroblast as conditions of three replicates each, the third of
// Fibroblast being in truth a third of Tcell's reads (a mislabelled sample):
// its boundaries match neither other Fibroblast replicate as well as any
// other replicate matches one of its own condition.
TEST(ReplicatesBoundary, AMislabelledReplicateHasTheLowestAgreement) {
  testing_support::Workspace ws(KAVEN_BOUNDARY_BIN, kExamples);
  split_contacts(ws, "Tcell", {"T1.txt", "T2.txt", "T3.txt", "wrong.txt"}, 21);
  split_contacts(ws, "Fibroblast", {"F1.txt", "F2.txt", "F3.txt"}, 22);
  ws.write("mislabelled.tree",
           "1\t7\tT1\tT1.txt\n2\t7\tT2\tT2.txt\n3\t7\tT3\tT3.txt\n"
           "4\t8\tF1\tF1.txt\n5\t8\tF2\tF2.txt\n6\t8\tF3\twrong.txt\n"
           "7\t9\tTcell\tN/A\n8\t9\tFibroblast\tN/A\n9\t0\troot\tN/A\n");
  // A third or a quarter of the example's reads needs a laxer region filter.
  ASSERT_EQ(ws.run("--replicates -t 0.3 -o out/ mislabelled.tree example.bed").status, 0);
  const auto lines = split_lines(ws.read_out("replicate_agreement.txt"));
  ASSERT_EQ(lines.size(), 7u);
  const double wrong = std::stod(split_fields(lines[6])[4]);
  for (size_t t = 1; t < 6; t++)
    EXPECT_GT(std::stod(split_fields(lines[t])[4]), wrong + 0.1) << lines[t] << "\n" << lines[6];
}

namespace {

// ---- The calibrated pair test ----------------------------------------------

class Calibrated : public testing::TestWithParam<Program> {};

// The tables of each cell type that a run without pseudo-replicates writes.
std::vector<std::string> cell_type_tables(const Program& p) {
  if (std::string(p.name) == "kaven-boundary")
    return {"significant_boundaries.txt", "significant_boundaries_summit_only.txt"};
  return {"cluster_assignment.txt", "compartment_assignment.txt", "compartment_score.txt"};
}

TEST_P(Calibrated, CellTypeTablesPairFilesAndTheDepthsInTheLog) {
  const Program& p = GetParam();
  testing_support::Workspace ws(p.binary, kExamples);
  const CommandResult result = ws.run("--pair-test calibrated -l -o out/ example.tree example.bed");
  ASSERT_EQ(result.status, 0) << result.err;
  for (const std::string& name : cell_type_tables(p))
    EXPECT_EQ(split_lines(ws.read_out(name))[0], "#chro\tstart\tend\tBcell\tTcell\tFibroblast")
        << name;
  for (const std::string& name : ws.outputs()) {
    EXPECT_EQ(name.find("pseudo"), std::string::npos) << name;
    EXPECT_EQ(name.find("condition"), std::string::npos) << name;
  }
  for (const char* pair : {"Bcell_vs_Tcell", "Bcell_vs_Fibroblast", "Tcell_vs_Fibroblast"})
    EXPECT_EQ(split_lines(ws.read_out(pair + std::string(p.pairSuffix)))[0].substr(0, 5), "#chro");
  const std::string log = ws.read_out("parameters.log");
  EXPECT_NE(log.find("\npair test = calibrated\n"), std::string::npos) << log;
  for (const std::string& cell : kCellTypes)
    EXPECT_NE(log.find("\ndepth of " + cell + " = "), std::string::npos) << log;
  EXPECT_EQ(log.find("depth of lymphoid"), std::string::npos) << log;
  EXPECT_NE(result.out.find("depth of Fibroblast = "), std::string::npos) << result.out;
}

// A quarter of Bcell's reads (about 300 contacts per bin), against its own
// halves and against a copy of a third of its depth: every call is false.
TEST_P(Calibrated, AMapDiffersInNothingFromItsHalvesOrItsThinnedCopy) {
  const Program& p = GetParam();
  testing_support::Workspace ws(p.binary, kExamples);
  split_contacts(ws, "Bcell", {"quarter.txt", "q2.txt", "q3.txt", "q4.txt"}, 31);
  testing_support::split_counts(ws, ws.path("quarter.txt"), {"x.txt", "y.txt"}, 32);
  testing_support::split_counts(ws, ws.path("quarter.txt"), {"thin.txt", "t2.txt", "t3.txt"}, 33);
  ws.write("halves.tree", "1\t3\tx\tx.txt\n2\t3\ty\ty.txt\n3\t0\troot\tN/A\n");
  ws.write("thinned.tree",
           "1\t3\tquarter\tquarter.txt\n2\t3\tthin\tthin.txt\n3\t0\troot\tN/A\n");
  // The compartments' split mode, whose own test calls bins on both nulls.
  const std::string options = std::string("--pair-test calibrated ") + p.nullOptions +
                              (std::string(p.name) == "kaven-compartment" ? "-c split " : "");
  ASSERT_EQ(ws.run(options + "-o out/ halves.tree example.bed").status, 0);
  EXPECT_EQ(listed_bins(ws.read_out(std::string("x_vs_y") + p.pairSuffix)), std::vector<int>{});
  const CommandResult thinned = ws.run(options + "-o out/ thinned.tree example.bed");
  ASSERT_EQ(thinned.status, 0) << thinned.err;
  EXPECT_EQ(listed_bins(ws.read_out(std::string("quarter_vs_thin") + p.pairSuffix)),
            std::vector<int>{});
}

// The maps are split in parallel, each from its own seed.
TEST_P(Calibrated, TheSameSeedGivesTheSameResultsOnAnyNumberOfThreads) {
  const Program& p = GetParam();
  testing_support::Workspace ws(p.binary, kExamples);
  ASSERT_EQ(ws.run("--pair-test calibrated -j 1 -o out/ example.tree example.bed").status, 0);
  const testing_support::Files one = ws.out_contents();
  ASSERT_EQ(ws.run("--pair-test calibrated -j 3 -o out/ example.tree example.bed").status, 0);
  EXPECT_EQ(ws.out_contents(), one);
}

TEST_P(Calibrated, RefusedInputsAndOptions) {
  const Program& p = GetParam();
  const struct {
    const char* what;
    const char* arguments;
    const char* message;
  } cases[] = {
      {"with --replicates", "--pair-test calibrated --replicates -o out/ example.tree example.bed",
       "--pair-test calibrated tests pseudo-replicates of each map; with --replicates the "
       "replicates themselves are tested: give one of the two"},
      {"values that are not counts", "--pair-test calibrated -o out/ example.tree example.bed",
       "error: contact file 'Tcell.contacts.txt': the record of bins 0 and 1 holds 2.5, not a "
       "whole number of contacts; --pair-test calibrated splits raw counts"},
  };
  for (const auto& c : cases) {
    testing_support::Workspace ws(p.binary, kExamples);
    ws.write("Tcell.contacts.txt", ws.read("Tcell.contacts.txt") + "0\t1\t2.5\n");
    const CommandResult result = ws.run(c.arguments);
    EXPECT_NE(result.status, 0) << c.what;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
    EXPECT_TRUE(ws.outputs().empty()) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Calibrated, testing::Values(kBoundary, kCompartment),
                         [](const testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name).substr(6);
                         });

TEST(CalibratedBoundary, CallsArePlantedBoundaries) {
  testing_support::Workspace ws(KAVEN_BOUNDARY_BIN, kExamples);
  ASSERT_EQ(ws.run("--pair-test calibrated -o out/ example.tree example.bed").status, 0);
  const auto [bt, bf] = expect_planted_boundaries(ws);
  EXPECT_GE(bt.size() + bf.size(), 6u);
}

TEST(CalibratedCompartment, PlantedSwitchesAreCalledAndOnlyTwoClustersAreTested) {
  testing_support::Workspace ws(KAVEN_COMPARTMENT_BIN, kExamples);
  ASSERT_EQ(ws.run("--pair-test calibrated -o out/ example.tree example.bed").status, 0);
  int inFibroblast = 0;
  const std::vector<int> bf = listed_bins(
      ws.read_out("Bcell_vs_Fibroblast_significantly_differential_compartmental_regions.txt"));
  for (int bin : bf) inFibroblast += (bin >= 44 && bin <= 67) || (bin >= 77 && bin <= 88) ||
                                     (bin >= 209 && bin <= 230);
  EXPECT_EQ(inFibroblast, (int)bf.size());
  EXPECT_GE(inFibroblast, 50);

  const CommandResult three = ws.run("--pair-test calibrated -k 3 -o out2/ example.tree example.bed");
  EXPECT_EQ(three.status, 2);
  EXPECT_EQ(three.err,
            "kaven-compartment: error: --pair-test calibrated tests compartments A and B and "
            "needs 2 clusters, not -k/--clusters 3\n");
}

}  // namespace
