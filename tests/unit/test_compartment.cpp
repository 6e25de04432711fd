#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "arithmetic.h"
#include "run.h"
#include "compartment.h"
#include "compartment_math.h"
#include "compartment_outputs.h"
#include "test_support.h"

using testing_support::make_matrix;
using testing_support::to_rows;
using Rows = std::vector<std::vector<double>>;

namespace {

// ---- the modes ----------------------------------------------------------------

TEST(Modes, EveryModeIsFoundByItsNameAndHasEveryRule) {
  EXPECT_EQ(compartment::modes().front(), &compartment::kShift) << "the default";
  EXPECT_EQ(compartment::mode_names(), "shift and split");
  for (const compartment::Mode* mode : compartment::modes()) {
    SCOPED_TRACE(mode->name);
    EXPECT_EQ(compartment::find_mode(mode->name), mode);
    EXPECT_TRUE(mode->make_input && mode->memory_bytes && mode->start_task &&
                mode->assign_clusters && mode->naming_values && mode->help && mode->namedBy &&
                mode->oneClusterHint);
  }
  EXPECT_EQ(compartment::find_mode("Shift"), nullptr);
  EXPECT_EQ(compartment::find_mode(""), nullptr);
}

// The help text of -c is the modes' own: a mode added to the table shows here
// until the help file describes it.
TEST(Modes, TheHelpTextDescribesEveryModeAsItsRowDoes) {
  const std::string usage = testing_support::usage_text("kaven-compartment");
  const std::string option = "  -c, --mode <mode>\n";
  const size_t at = usage.find(option);
  ASSERT_NE(at, std::string::npos);
  const std::string help = compartment::mode_help();
  EXPECT_EQ(usage.substr(at + option.size(), help.size()), help);
  EXPECT_EQ(usage.compare(at + option.size() + help.size(), 5, "  -g,"), 0)
      << "the -c entry ends with the last mode";
}

// Every mode leaves an N × N matrix for the next task's correlations and makes
// an input of N rows.
TEST(Modes, InputOfEveryModeKeepsAMatrixForTheNextTask) {
  for (const compartment::Mode* mode : compartment::modes()) {
    SCOPED_TRACE(mode->name);
    handles::MatrixPtr correlations = make_matrix({{1, -0.5}, {-0.5, 1}});
    handles::MatrixPtr contacts = make_matrix({{2, 1}, {1, 2}});
    const handles::MatrixPtr input = mode->make_input(correlations, contacts);
    ASSERT_TRUE(input && correlations);
    EXPECT_EQ(input->size1, 2u);
    EXPECT_EQ(correlations->size1, 2u);
    EXPECT_EQ(correlations->size2, 2u);
    for (size_t i = 0; i < input->size1 * input->size2; i++) EXPECT_GE(input->data[i], 0.0);
  }
}

// ---- estimated_memory_bytes ----------------------------------------------------

TEST(MemoryEstimate, ReferenceArithmeticAddsAResidualPerTask) {
  using arithmetic::Kind;
  struct Case {
    const char* what;
    int nTasks, nNodes, N, k;
    Kind kind;
    double bytes;
  };
  // Square matrices: tasks + 1 (fast), max(tasks + 1, 2 · tasks) (reference);
  // vectors of N: k · (nodes + tasks) + 4 · tasks + 8; 8 bytes each.
  const std::vector<Case> cases = {
      {"three tasks, fast", 3, 5, 100, 2, Kind::fast, 8.0 * (4 * 100 * 100 + 36 * 100)},
      {"three tasks, reference", 3, 5, 100, 2, Kind::reference, 8.0 * (6 * 100 * 100 + 36 * 100)},
      {"one task, fast", 1, 2, 10, 3, Kind::fast, 8.0 * (2 * 10 * 10 + 21 * 10)},
      {"one task, reference: the spare matrix is as large as the residual", 1, 2, 10, 3,
       Kind::reference, 8.0 * (2 * 10 * 10 + 21 * 10)},
      // 100 000 bins overflow int products, not these doubles.
      {"large map", 2, 3, 100000, 2, Kind::fast, 8.0 * (3e10 + 26e5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compartment::estimated_memory_bytes(c.nTasks, c.nNodes, c.N, c.k, c.kind), c.bytes);
  }
}

TEST(MemoryEstimate, SplitModeHoldsTwoWideInputsPerTask) {
  using arithmetic::Kind;
  // Square matrices while reading: 2 · tasks + 1; the reference arithmetic's
  // wide residuals make it 4 · tasks during the fit. Vectors of N:
  // k · (2 · nodes + tasks) + 5 · tasks + 8.
  EXPECT_EQ(compartment::estimated_memory_bytes(3, 5, 100, 2, Kind::fast, compartment::kSplit),
            8.0 * (7 * 100 * 100 + 49 * 100));
  EXPECT_EQ(compartment::estimated_memory_bytes(3, 5, 100, 2, Kind::reference, compartment::kSplit),
            8.0 * (12 * 100 * 100 + 49 * 100));
}

// ---- available_memory_bytes ----------------------------------------------------

// The limits of the process's cgroup and of those above it count, the
// smallest wins, and a limit counts less what its cgroup already uses.
TEST(AvailableMemory, TheSmallestCgroupLimitLessItsUsageWins) {
  struct Case {
    const char* what;
    const char* membership;
    std::vector<std::pair<std::string, std::string>> files;  // under the cgroup root
    double bytes;  // negative: no limit
  };
  const std::vector<Case> cases = {
      {"no limit anywhere", "0::/a/b\n", {{"memory.max", "max"}, {"a/b/memory.max", "max"}}, -1},
      {"the process's own cgroup", "0::/a/b\n",
       {{"a/b/memory.max", "1000000\n"}, {"a/b/memory.current", "250000\n"}}, 750000},
      {"a cgroup above it, smaller", "0::/a/b\n",
       {{"a/b/memory.max", "1000000"}, {"a/memory.max", "600000"}, {"memory.max", "max"}},
       600000},
      {"the root of a container's namespace", "0::/\n", {{"memory.max", "5000"}}, 5000},
      {"usage beyond the limit leaves nothing", "0::/a\n",
       {{"a/memory.max", "100"}, {"a/memory.current", "300"}}, 0},
      {"cgroup v1, smaller than v2", "4:memory:/x\n0::/a\n",
       {{"a/memory.max", "900"}, {"memory/x/memory.limit_in_bytes", "800"},
        {"memory/x/memory.usage_in_bytes", "100"}},
       700},
      {"cgroup v1 without a limit", "4:memory:/x\n",
       {{"memory/x/memory.limit_in_bytes", "9223372036854771712"}}, 9223372036854771712.0},
      {"no membership file, the root's limit", "", {{"memory.max", "42"}}, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    if (*c.membership) testing_support::write_file(dir.file("cgroup"), c.membership);
    for (const auto& [name, content] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
      testing_support::write_file(dir.file(name), content);
    }
    const double bytes = compartment::cgroup_memory_bytes(dir.path(), dir.file("cgroup"));
    if (c.bytes < 0)
      EXPECT_LT(bytes, 0.0);
    else
      EXPECT_EQ(bytes, c.bytes);
  }
}

// Under an address space limit of what the process has mapped plus 512 MB:
// 0 when what the limit leaves lies within the 512 MB, and bounds what is
// available, 1 otherwise.
int check_under_address_space_limit() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  statm >> pages;
  const double mapped = pages * sysconf(_SC_PAGE_SIZE), room = 512e6;
  const rlimit limit = {rlim_t(mapped + room), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 1;
  const double left = compartment::address_space_bytes();
  const double available = compartment::available_memory_bytes();
  return left > 0.5 * room && left <= room && available <= left ? 0 : 1;
}

// An address space limit (ulimit -v) leaves what the process has not mapped
// yet, and bounds what is available; checked in a child, which the limit binds.
TEST(AvailableMemory, AnAddressSpaceLimitBoundsIt) {
  EXPECT_EXIT(std::_Exit(check_under_address_space_limit()), testing::ExitedWithCode(0), "");
}

// ---- assign_clusters -----------------------------------------------------------

TEST(AssignClusters, ComponentWithTheLargestLoadingLowestOnTies) {
  // Factors are k × N: one column per region.
  auto first = make_matrix({{1, 0, 2}, {0, 1, 2}});
  auto second = make_matrix({{0, 3, 1}, {5, 1, 0}});
  handles::MatrixPtr clusters = compartment::assign_clusters({first.get(), second.get()});
  EXPECT_EQ(to_rows(clusters.get()), (Rows{{0, 1}, {1, 0}, {0, 0}}));
}

// ---- split mode ----------------------------------------------------------------

TEST(SplitInput, CentredColumnsSplitIntoTheirPositiveAndNegativeParts) {
  // The last bin correlates with nothing: its row and column stay 0 and count
  // in the column means. Means: 0.125, 0.25, −0.125, 0.
  auto C = make_matrix({{1, 0.5, -1, 0}, {0.5, 1, -0.5, 0}, {-1, -0.5, 1, 0}, {0, 0, 0, 0}});
  handles::MatrixPtr X = compartment::split_input(C.get());
  EXPECT_EQ(to_rows(X.get()), (Rows{{0.875, 0.25, 0, 0, 0, 0, 0.875, 0},
                                    {0.375, 0.75, 0, 0, 0, 0, 0.375, 0},
                                    {0, 0, 1.125, 0, 1.125, 0.75, 0, 0},
                                    {0, 0, 0.125, 0, 0.125, 0.25, 0, 0}}));
}

// ---- compartment_scores ----------------------------------------------------------

TEST(CompartmentScores, LoadingOfAMinusLoadingOfBOnTheRunsScale) {
  // Two tasks, three regions; U(0, r) + U(1, r) is 3 in every cell.
  auto first = make_matrix({{3, 1, 1.5}, {0, 2, 1.5}});
  auto second = make_matrix({{0, 2.5, 0}, {3, 0.5, 3}});
  const std::vector<gsl_matrix*> factors = {first.get(), second.get()};
  struct Case {
    const char* what;
    const compartment::Mode& mode;
    std::map<int, char> names;
    Rows scores;  // region × task
  };
  // Split mode: μ_0 = 8/6, μ_1 = 10/6, so ũ_0 − ũ_1 = U_0 − U_1 + 1/3.
  const std::vector<Case> cases = {
      {"shift, component 0 is A", compartment::kShift, {{0, 'A'}, {1, 'B'}},
       {{1, -1}, {-1.0 / 3, 2.0 / 3}, {0, -1}}},
      {"shift, component 1 is A", compartment::kShift, {{0, 'B'}, {1, 'A'}},
       {{-1, 1}, {1.0 / 3, -2.0 / 3}, {0, 1}}},
      {"split, component 0 is A", compartment::kSplit, {{0, 'A'}, {1, 'B'}},
       {{10.0 / 9, -8.0 / 9}, {-2.0 / 9, 7.0 / 9}, {1.0 / 9, -8.0 / 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handles::MatrixPtr scores = compartment::compartment_scores(factors, c.mode, c.names);
    auto expected = make_matrix(c.scores);
    EXPECT_TRUE(testing_support::matrices_near(scores.get(), expected.get(), 1e-12, 1e-12));
  }
  // The sign follows the mode's cluster rule: region 2 of the first task ties
  // in shift mode (cluster 0, score 0) but leans to component 0 in split mode.
  handles::MatrixPtr centred = compartment::assign_centred_clusters(factors);
  EXPECT_EQ(to_rows(centred.get()), (Rows{{0, 1}, {1, 0}, {0, 1}}));
}

TEST(StartTask, DeepestTaskLowestIndexOnTies) {
  EXPECT_EQ(compartment::start_task({10, 50, 30}), 1);
  EXPECT_EQ(compartment::start_task({40, 40, 20}), 0);
  EXPECT_EQ(compartment::start_task({5, 7, 7}), 1);
}

TEST(AssignCentredClusters, LargestLoadingAboveTheComponentMeanLowestOnTies) {
  // Means over both tasks and regions: 13/4 (component 0), 5/4 (component 1).
  // The plain largest loading would put every region in component 0.
  auto first = make_matrix({{4, 4}, {2, 3}});
  auto second = make_matrix({{4, 1}, {0, 0}});
  handles::MatrixPtr clusters = compartment::assign_centred_clusters({first.get(), second.get()});
  // Region 0 of the first task: 0.75 against 0.75, a tie.
  EXPECT_EQ(to_rows(clusters.get()), (Rows{{0, 0}, {1, 1}}));
}

// Reads two tasks' contact files in split mode.
struct SplitRead {
  testing_support::TempDir dir;
  run::RunDescription run;
  run::RegionMap regions;
  compartment::Options opt;
  compartment::TaskMatrices tasks;
  SplitRead(const std::string& first, const std::string& second) {
    testing_support::write_file(dir.file("x.txt"), first);
    testing_support::write_file(dir.file("y.txt"), second);
    run.original_N = 3;
    run.fileNames = {dir.file("x.txt"), dir.file("y.txt")};
    regions.map = {0, 1, 2};
    regions.N = 3;
    opt.mode = &compartment::kSplit;
    opt.threads = 1;
  }
};

TEST(ReadTaskMatrices, SplitModeGivesWideInputsContactSumsAndRelativeCoverage) {
  // Row sums: x 4, 4, 4 (mean 4); y 6, 2, 4 (mean 4).
  SplitRead read("0 0 2\n0 1 2\n1 1 2\n2 2 4\n", "0 0 4\n0 1 2\n2 2 4\n");
  ASSERT_TRUE(compartment::read_task_matrices(read.opt, read.run, read.regions, read.tasks));
  ASSERT_EQ(read.tasks.corrMatrices.size(), 2u);
  EXPECT_EQ(read.tasks.corrMatrices[1]->size1, 3u);
  EXPECT_EQ(read.tasks.corrMatrices[1]->size2, 6u);
  EXPECT_EQ(read.tasks.contactSums, (std::vector<double>{12, 12}));
  EXPECT_EQ(to_rows(read.tasks.relativeCoverage.get()), (Rows{{1, 1.5}, {1, 0.5}, {1, 1}}));
}

// ---- call_warnings ----------------------------------------------------------

TEST(CallWarnings, OneClusterHoldingMostBinsAndShallowMapsAreNamed) {
  compartment::Options opt;
  // Ten bins; task a has 9 in cluster 1, task b 8 (not more than 80 %).
  auto clusters = make_matrix({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 1},
                               {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}});
  const double deep = 10 * 2 * compartment::kMinContactsPerBin;
  const double shallow = 10 * 0.5 * compartment::kMinContactsPerBin;
  EXPECT_EQ(compartment::call_warnings(opt, {"a", "b"}, {deep, deep}, clusters.get()),
            (std::vector<std::string>{"a: 90 % of bins in cluster 1; the clusters may not "
                                      "separate compartments in this map; try -c split"}));
  opt.mode = &compartment::kSplit;
  const std::vector<std::string> warnings =
      compartment::call_warnings(opt, {"a", "b"}, {deep, shallow}, clusters.get());
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "a: 90 % of bins in cluster 1; the clusters may not separate "
                         "compartments in this map");
  EXPECT_EQ(warnings[1].rfind("b: 150 contacts per kept bin, fewer than the 300 ", 0), 0u)
      << warnings[1];
  opt.inputAlreadyOE = true;  // sums of observed/expected values are no depth
  EXPECT_EQ(compartment::call_warnings(opt, {"a", "b"}, {deep, shallow}, clusters.get()).size(),
            1u);
}

// 100 bins alternating every 10 in task a; in task b bins 30-79 turn to
// cluster 0, which with the clusters 0 of bins 20-29 and 80-89 makes one
// stretch of 70 bins: an arm's split, not compartments.
TEST(CallWarnings, AnArmSizedStretchOfOneClusterIsNamed) {
  compartment::Options opt;
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < 100; r++)
    rows.push_back({double(r / 10 % 2), r >= 30 && r < 80 ? 0.0 : double(r / 10 % 2)});
  auto clusters = make_matrix(rows);
  const double deep = 100 * 2 * compartment::kMinContactsPerBin;
  EXPECT_EQ(compartment::call_warnings(opt, {"a", "b"}, {deep, deep}, clusters.get()),
            (std::vector<std::string>{
                "b: kept bins 20-89 (70 % of them) are all in cluster 0: a chromosome arm rather "
                "than compartments? Analyse the arms apart (the workflow's arms: setting)"}));
}

// ---- compartment_outputs::write_clusters ---------------------------------------

// Four bins of which bin 2 was filtered out, two tasks.
struct SmallRun {
  run::RunDescription run;
  run::RegionMap regions;
  SmallRun() {
    run.binSize = 100;
    run.original_N = 4;
    run.coords = {0, 100, 200, 300};
    run.chro = "chr9";
    run.aliases = {"x", "y", "root"};
    run.fileNames = {"x.txt", "y.txt"};
    regions.map = {0, 1, -1, 2};
    regions.N = 3;
  }
};

TEST(ClusterTables, TwoClustersAlsoGiveCompartments) {
  testing_support::TempDir dir;
  SmallRun small;
  compartment::Options opt;
  opt.outputPrefix = dir.path() + "/";
  auto clusters = make_matrix({{0, 1}, {1, 1}, {0, 0}});
  // Cluster 0 holds the higher mean observed/expected value: compartment A.
  auto meanOE = make_matrix({{3, 1}, {1, 1}, {3, 3}});
  compartment_outputs::write_clusters(opt.outputPrefix, small.run, small.regions, clusters.get(),
                                      compartment::map_cluster_to_compartment(clusters.get(),
                                                                              meanOE.get()));
  EXPECT_EQ(testing_support::read_file(dir.file("cluster_assignment.txt")),
            "#chro\tstart\tend\tx\ty\n"
            "chr9\t0\t100\t0\t1\t\n"
            "chr9\t100\t200\t1\t1\t\n"
            "chr9\t200\t300\tN/A\tN/A\t\n"
            "chr9\t300\t400\t0\t0\t\n");
  EXPECT_EQ(testing_support::read_file(dir.file("compartment_assignment.txt")),
            "#chro\tstart\tend\tx\ty\n"
            "chr9\t0\t100\tA\tB\n"
            "chr9\t100\t200\tB\tB\n"
            "chr9\t200\t300\tN/A\tN/A\n"
            "chr9\t300\t400\tA\tA\n");

  // Clusters without names (k other than 2): the cluster table only.
  testing_support::TempDir three;
  opt.outputPrefix = three.path() + "/";
  compartment_outputs::write_clusters(opt.outputPrefix, small.run, small.regions, clusters.get(),
                                      {});
  EXPECT_TRUE(testing_support::file_exists(three.file("cluster_assignment.txt")));
  EXPECT_FALSE(testing_support::file_exists(three.file("compartment_assignment.txt")));
}

}  // namespace
