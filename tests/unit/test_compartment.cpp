#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arithmetic.h"
#include "cli.h"
#include "compartment.h"
#include "test_support.h"

using testing_support::make_matrix;
using testing_support::to_rows;
using Rows = std::vector<std::vector<double>>;

namespace {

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

// ---- assign_clusters -----------------------------------------------------------

TEST(AssignClusters, ComponentWithTheLargestLoadingLowestOnTies) {
  // Factors are k × N: one column per region.
  auto first = make_matrix({{1, 0, 2}, {0, 1, 2}});
  auto second = make_matrix({{0, 3, 1}, {5, 1, 0}});
  handles::MatrixPtr clusters = compartment::assign_clusters({first.get(), second.get()});
  EXPECT_EQ(to_rows(clusters.get()), (Rows{{0, 1}, {1, 0}, {0, 0}}));
}

// ---- write_cluster_tables ------------------------------------------------------

// Four bins of which bin 2 was filtered out, two tasks.
struct SmallRun {
  cli::RunDescription run;
  cli::RegionMap regions;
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
  compartment::write_cluster_tables(opt, small.run, small.regions, clusters.get(), meanOE.get());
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

  testing_support::TempDir three;
  opt.outputPrefix = three.path() + "/";
  opt.k = 3;
  compartment::write_cluster_tables(opt, small.run, small.regions, clusters.get(), meanOE.get());
  EXPECT_TRUE(testing_support::file_exists(three.file("cluster_assignment.txt")));
  EXPECT_FALSE(testing_support::file_exists(three.file("compartment_assignment.txt")));
}

}  // namespace
