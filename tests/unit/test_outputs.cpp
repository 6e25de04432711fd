// The result tables both programs write on a run's bins (outputs) and
// kaven-boundary's annotated pair file (boundary_outputs).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "boundary_outputs.h"
#include "io_diagnostics.h"
#include "outputs.h"
#include "test_support.h"

using testing_support::make_matrix;
using testing_support::make_vector;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

// Bins 0, 40000 and 80000 of chr1, bin 1 removed: the example the table
// writers share.
struct ThreeBins {
  // Starts and ends are given for all three bins and 40000 is the bin size; the chromosome name
  // becomes the first column of every line.
  run::Bins bins{"chr1", {0, 40000, 80000}, {40000, 80000, 120000}, 40000};
  // Bin 0 reads kept row 0 and bin 2 reads kept row 1, while -1 marks bin 1 as removed; 2 is the
  // number of kept rows, so a matrix for these bins has two rows.
  run::RegionMap regions{{0, -1, 1}, 2, {}};
  // Column names joined by tabs; the writers put them after the fixed #chro, start and end
  // columns.
  std::string header = "taskA\ttaskB";
};

// So do values that are not finite numbers: no table holds nan or inf.
TEST(WriteBinTable, RemovedBinsGetNA) {
  TempDir dir;
  ThreeBins b;
  // Row 0 fills bin 0 and row 1 fills bin 2. The large value comes out with six significant
  // digits, as 1.23457e+06, and each bin-table line ends with a tab after its last value.
  auto X = make_matrix({{0.25, -NAN}, {1234567, -INFINITY}});
  // A return of 0 means the file was written.
  EXPECT_EQ(outputs::write_bin_table(dir.file("t.txt"), b.bins, b.regions, b.header, X.get()), 0);
  EXPECT_EQ(read_file(dir.file("t.txt")),
            "#chro\tstart\tend\ttaskA\ttaskB\n"
            "chr1\t0\t40000\t0.25\tN/A\t\n"
            "chr1\t40000\t80000\tN/A\tN/A\t\n"
            "chr1\t80000\t120000\t1.23457e+06\tN/A\t\n");
}

TEST(WriteBinTable, NothingRemovedMeansNoNA) {
  TempDir dir;
  ThreeBins b;
  // A map with no -1 and three kept rows sends each of the three bins to its own row, so no line
  // gets N/A.
  b.regions = {{0, 1, 2}, 3, {}};
  b.bins.chromosome = "chrX";
  auto X = make_matrix({{1}, {2}, {3}});
  outputs::write_bin_table(dir.file("t.txt"), b.bins, b.regions, "t", X.get());
  EXPECT_EQ(read_file(dir.file("t.txt")),
            "#chro\tstart\tend\tt\n"
            "chrX\t0\t40000\t1\t\n"
            "chrX\t40000\t80000\t2\t\n"
            "chrX\t80000\t120000\t3\t\n");
}

TEST(WriteCompartmentTable, LabelsLeadWithTabsAndNoTrailingTab) {
  TempDir dir;
  ThreeBins b;
  // Row 0 (values 0 and 1) labels bin 0 and row 1 labels bin 2; unlike the bin table, these lines
  // carry no tab after the last column.
  auto X = make_matrix({{0, 1}, {1, 1}});
  // Cluster id 0 is written as B and id 1 as A, so the values are looked up in this map rather
  // than printed.
  EXPECT_EQ(outputs::write_compartment_table(dir.file("c.txt"), b.bins, b.regions, b.header,
                                             X.get(), {{0, 'B'}, {1, 'A'}}),
            0);
  EXPECT_EQ(read_file(dir.file("c.txt")),
            "#chro\tstart\tend\ttaskA\ttaskB\n"
            "chr1\t0\t40000\tB\tA\n"
            "chr1\t40000\t80000\tN/A\tN/A\n"
            "chr1\t80000\t120000\tA\tA\n");
}

TEST(WriteCompartmentTable, ClusterIdIsTruncated) {
  TempDir dir;
  const run::Bins bins{"chr1", {100}, {150}, 50};
  const run::RegionMap regions{{0}, 1, {}};
  // An id without a label is written as the id itself, one that is no number as N/A.
  auto X = make_matrix({{1.9, 0.99, 2.5, NAN}});
  // Traced through: 1.9 truncates to id 1 and prints B, 0.99 to id 0 and prints A, 2.5 to id 2,
  // which has no label and prints 2, and NaN prints N/A.
  outputs::write_compartment_table(dir.file("c.txt"), bins, regions, "a\tb\tc\td", X.get(),
                                   {{0, 'A'}, {1, 'B'}});
  EXPECT_EQ(read_file(dir.file("c.txt")),
            "#chro\tstart\tend\ta\tb\tc\td\nchr1\t100\t150\tB\tA\t2\tN/A\n");
}

// The table writers write through io::write_file: a file they cannot write
// is reported and counted.
TEST(TableWriters, AFileThatCannotBeWrittenIsReported) {
  ThreeBins b;
  auto X = make_matrix({{0, 1}, {1, 1}});
  auto distance = make_vector({0.5, 0.5});
  // Sized for the two kept rows, like the distance vector and the candidate flags.
  pairwise::Result test(2);
  const std::vector<bool> candidates{true, true};
  const std::vector<int> losses{0, 1};
  // Each entry names a writer for the trace and wraps it as a call on a path, so the loop checks
  // all four writers in the same way.
  const std::vector<std::pair<const char*, std::function<int(const std::string&)>>> writers = {
      {"bin table",
       [&](const std::string& f) {
         return outputs::write_bin_table(f, b.bins, b.regions, b.header, X.get());
       }},
      {"compartment table",
       [&](const std::string& f) {
         return outputs::write_compartment_table(f, b.bins, b.regions, b.header, X.get(),
                                                 {{0, 'A'}, {1, 'B'}});
       }},
      {"pair table",
       [&](const std::string& f) {
         return outputs::write_pair_table(f, b.bins, b.regions, {candidates, distance.get(), test});
       }},
      {"boundary pair file",
       [&](const std::string& f) {
         return boundary_outputs::write_pair(f, b.bins, b.regions,
                                             {candidates, distance.get(), test}, losses, "b");
       }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    // The failure count persists across calls, so the check is on the rise from this value rather
    // than on an absolute number.
    const int failuresBefore = io::output_failures();
    testing::internal::CaptureStderr();
    // On Linux /dev/full opens for writing but every write fails with ENOSPC, so each writer
    // reaches its error path and returns 1.
    EXPECT_EQ(write("/dev/full"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kaven: error: cannot write output file '/dev/full': No space left on device\n");
    // One failed file adds exactly one to the count, whichever writer hit it.
    EXPECT_EQ(io::output_failures(), failuresBefore + 1);
  }
}

// ---- Region lists ----------------------------------------------------------------

// Per kept bin values for the region writers; every bin is selected unless a
// test says otherwise.
struct Regions {
  int n;
  // Start of each bin, i * 10000.
  std::vector<int> coord;
  // Bin index to kept row, -1 for a removed bin; tests edit it after construction, and regions()
  // recounts the kept rows from it.
  std::vector<int> map;
  // Candidate flag per kept row; a false entry keeps that row out of both tables even when it is
  // rejected.
  std::vector<bool> writeToFile;
  // Distance per kept row, i / 100, so a line's metric column shows which kept row it was read
  // from.
  testing_support::VectorPtr metric;
  pairwise::Result test;
  // Loss per kept row: 0 annotates created and 1 deleted, unless a neighbour makes the bin
  // shifted.
  std::vector<int> loss;

  // Bins `selected` (with their losses) of a chromosome of n bins with starts
  // every 10000; every bin is kept.
  Regions(int bins, const std::vector<int>& selected, const std::vector<int>& losses)
      : n(bins), writeToFile(bins, true), test(bins), loss(bins, 0) {
    std::vector<double> m(n);
    for (int i = 0; i < n; ++i) {
      coord.push_back(i * 10000);
      map.push_back(i);
      m[i] = i / 100.0;
    }
    metric = make_vector(m);
    // Every row has the same p-value and q-value, so only the reject flag decides which rows are
    // written.
    gsl_vector_set_all(test.pval.get(), 0.001);
    gsl_vector_set_all(test.qval.get(), 0.04);
    gsl_vector_set_zero(test.reject.get());
    for (size_t k = 0; k < selected.size(); ++k) {
      // Exactly 1 marks a row as selected; PairTables shows that 0.999 does not.
      gsl_vector_set(test.reject.get(), selected[k], 1.0);
      // losses[k] belongs to selected[k], so losses must be at least as long as selected.
      loss[selected[k]] = losses[k];
    }
  }

  // No ends are given; the expected lines show each end as start plus the bin size of 10000.
  run::Bins bins(const std::string& chro) const { return {chro, coord, {}, 10000}; }
  run::RegionMap regions() const {
    // N counts the entries that are not -1, so edits to map keep the kept-row count consistent.
    return {map, (int)std::count_if(map.begin(), map.end(), [](int r) { return r >= 0; }), {}};
  }

  // Writes the annotated boundary pair file for task name taskB and returns its text; a non-zero
  // return fails the test, but the text is still read.
  std::string sig_db(const TempDir& dir) {
    const std::string path = dir.file("sigdb.txt");
    EXPECT_EQ(boundary_outputs::write_pair(path, bins("chr1"), regions(),
                                           {writeToFile, metric.get(), test}, loss, "taskB"),
              0);
    return read_file(path);
  }

  // Writes the pair table, which has the same columns minus the annotation, under the given
  // chromosome name.
  std::string significant(const TempDir& dir, const std::string& chro) {
    const std::string path = dir.file("sig.txt");
    EXPECT_EQ(outputs::write_pair_table(path, bins(chro), regions(),
                                        {writeToFile, metric.get(), test}),
              0);
    return read_file(path);
  }
};

// Header lines of the two files; with no selected row a file holds only its header.
const char* const kSigDbHeader = "#chro\tstart\tend\t|diff|\tpval\tpadj\tannotation\n";
const char* const kSignificantHeader = "#chro\tstart\tend\t|diff|\tpval\tpadj\n";

TEST(PairTable, LineOfOneBin) {
  TempDir dir;
  Regions r(10, {7}, {0});
  // A flat metric of 0.25 replaces i / 100, so the line shows 0.25 for bin 7.
  r.metric = make_vector(std::vector<double>(10, 0.25));
  EXPECT_EQ(r.significant(dir, "chr3"),
            std::string(kSignificantHeader) + "chr3\t70000\t80000\t0.25\t0.001\t0.04\t\n");
}

TEST(PairTables, SelectOnlyKeptFlaggedRejectedBins) {
  TempDir dir;
  Regions r(6, {1, 2, 3}, {0, 0, 0});
  gsl_vector_set(r.test.reject.get(), 1, 0.999);  // bin 1: not exactly 1
  r.writeToFile[2] = false;                  // bin 2: not a candidate
  r.map = {0, 1, 2, -1, 3, 4};               // bin 3 removed; bin 4 now reads kept row 3
  // Only bin 4 is written: bin 1's flag is not exactly 1, bin 2 is no candidate and bin 3 is
  // removed. Bin 4 reads kept row 3, whose reject flag of 1, metric 0.03 and loss 0 were set for
  // index 3, while its start of 40000 still comes from the bin itself.
  EXPECT_EQ(r.significant(dir, "chr1"),
            std::string(kSignificantHeader) + "chr1\t40000\t50000\t0.03\t0.001\t0.04\t\n");
  // The boundary file lists the same row, and its loss of 0 with no neighbour makes it created.
  EXPECT_EQ(r.sig_db(dir),
            std::string(kSigDbHeader) + "chr1\t40000\t50000\t0.03\t0.001\t0.04\tcreated in taskB\n");
}

TEST(PairTables, NoSelectedBinLeavesTheHeaderAlone) {
  TempDir dir;
  Regions r(5, {}, {});
  EXPECT_EQ(r.significant(dir, "chr1"), kSignificantHeader);
  EXPECT_EQ(r.sig_db(dir), kSigDbHeader);
}

TEST(BoundaryPairFile, Annotations) {
  struct Case {
    const char* name;
    std::vector<int> bins;
    std::vector<int> losses;
    std::vector<std::string> annotations;
  };
  // The annotations carry the task name given to write_pair.
  const std::string created = "created in taskB", deleted = "deleted in taskB";
  const std::vector<Case> cases = {
      {"pair then carry, then own losses", {10, 13, 20, 40}, {0, 1, 1, 0},
       {"shifted", "shifted", deleted, created}},
      {"run of opposite pairs, last by carry", {10, 12, 14}, {0, 1, 0},
       {"shifted", "shifted", "shifted"}},
      {"same direction", {10, 12}, {0, 0}, {created, created}},
      {"six bins apart", {10, 16}, {0, 1}, {created, deleted}},
      {"single bin created", {10}, {0}, {created}},
      {"single bin deleted", {10}, {1}, {deleted}},
      {"carry is passed once only", {10, 12, 14, 16}, {0, 1, 1, 1},
       {"shifted", "shifted", deleted, deleted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Regions r(50, c.bins, c.losses);
    std::string expected = kSigDbHeader;
    for (size_t k = 0; k < c.bins.size(); ++k) {
      const int i = c.bins[k];
      std::ostringstream line;
      // Expected lines repeat the writer's layout: start i*10000, end (i+1)*10000, metric i/100 in
      // default stream format, then the shared p-value and q-value.
      line << "chr1\t" << i * 10000 << "\t" << (i + 1) * 10000 << "\t" << i / 100.0
           << "\t0.001\t0.04\t" << c.annotations[k] << "\n";
      expected += line.str();
    }
    // Here each listed bin is its own kept row, since the map is the identity.
    EXPECT_EQ(r.sig_db(dir), expected);
  }
}

// The annotation of every listed bin, by position: a bin is "shifted" when it
// and a neighbour in the list changed in opposite directions within the
// window; otherwise its own loss says created (0) or deleted (1).
TEST(BoundaryPairAnnotation, ShiftedOnlyWithAnOppositeNeighbourWithinTheWindow) {
  struct Case {
    const char* name;
    std::vector<int> bins;
    std::vector<int> losses;
    std::vector<std::string> annotations;
  };
  const std::string created = "created in B", deleted = "deleted in B", shifted = "shifted";
  // The edge cases are written relative to this constant, so they hold whatever its value.
  const int w = boundary_outputs::kShiftWindowBins;
  // In the run case, 12 pairs with both 10 and 14, so all three are shifted. In the four-bin case,
  // 14 and 16 share 12's direction, so only 10 and 12 are shifted.
  const std::vector<Case> cases = {
      {"opposite at the window's edge", {10, 10 + w}, {1, 0}, {shifted, shifted}},
      {"opposite just beyond it", {10, 11 + w}, {0, 1}, {created, deleted}},
      {"same direction", {10, 12}, {0, 0}, {created, created}},
      {"a pair, then two on their own", {10, 13, 20, 40}, {0, 1, 1, 0},
       {shifted, shifted, deleted, created}},
      {"a run of opposite pairs", {10, 12, 14}, {0, 1, 0}, {shifted, shifted, shifted}},
      {"the pair's second bin does not pass it on", {10, 12, 14, 16}, {0, 1, 1, 1},
       {shifted, shifted, deleted, deleted}},
      {"pair in the middle", {1, 20, 22, 40}, {1, 1, 0, 0}, {deleted, shifted, shifted, created}},
      {"one bin", {10}, {1}, {deleted}},
      {"a loss that is neither", {10}, {2}, {""}},
  };
  // A loss of 2 is neither created nor deleted and yields an empty annotation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    // annotation takes the whole list, the losses and one position, so each call can look at both
    // neighbours of that position.
    for (size_t k = 0; k < c.bins.size(); ++k)
      got.push_back(boundary_outputs::annotation(c.bins, c.losses, k, "B"));
    EXPECT_EQ(got, c.annotations);
  }
}

TEST(BoundaryPairFile, DistanceCountsRemovedBins) {
  TempDir dir;
  // Bins 10 and 15 with 11 to 14 removed: kept rows 10 and 11, yet 5 bins apart.
  Regions r(20, {10, 11}, {1, 0});
  // Bins 11 to 19 first move down by four rows, then bins 11 to 14 are removed, leaving bin 15 on
  // kept row 11, where the constructor put reject 1 and loss 0.
  for (int i = 11; i < 20; ++i) r.map[i] = i - 4;
  for (int i = 11; i <= 14; ++i) r.map[i] = -1;
  // Rows 10 and 11 are adjacent but bins 10 and 15 are five apart; with opposite losses of 1 and 0
  // both are shifted, so the window is measured in bins, not rows.
  EXPECT_EQ(r.sig_db(dir), std::string(kSigDbHeader) +
                               "chr1\t100000\t110000\t0.1\t0.001\t0.04\tshifted\n"
                               "chr1\t150000\t160000\t0.11\t0.001\t0.04\tshifted\n");
}

}  // namespace
