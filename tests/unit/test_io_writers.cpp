#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "io.h"
#include "test_support.h"

using testing_support::file_exists;
using testing_support::make_matrix;
using testing_support::make_vector;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

TEST(WriteDenseMatrix, GeneralFormatEveryCellFollowedByTab) {
  TempDir dir;
  auto X = make_matrix({{0.25, 3, 1000000}, {1234567, 0.000012345, NAN}, {-INFINITY, -0.5, 0}});
  EXPECT_EQ(io::write_dense_matrix(dir.file("m.txt"), X.get()), 0);
  EXPECT_EQ(read_file(dir.file("m.txt")),
            "0.25\t3\t1e+06\t\n1.23457e+06\t1.2345e-05\tnan\t\n-inf\t-0.5\t0\t\n");
}

TEST(WriteVector, OneValuePerLine) {
  TempDir dir;
  auto x = make_vector({0.1, 2, 0.0000001});
  EXPECT_EQ(io::write_vector(dir.file("v.txt"), x.get()), 0);
  EXPECT_EQ(read_file(dir.file("v.txt")), "0.1\n2\n1e-07\n");
}

// Bins 0, 40000 and 80000 of chr1, bin 1 removed: the example the table
// writers share.
struct ThreeBins {
  std::vector<int> coord{0, 40000, 80000};
  std::vector<int> map{0, -1, 1};
  std::string header = "taskA\ttaskB";
};

TEST(WriteBinTable, RemovedBinsGetNA) {
  TempDir dir;
  ThreeBins b;
  auto X = make_matrix({{0.25, 3}, {1234567, 0.000012345}});
  EXPECT_EQ(io::write_dense_matrix_with_bed_header_and_map(dir.file("t.txt"), "chr1", b.coord,
                                                           40000, b.header, X.get(),
                                                           b.map.data(), 3),
            0);
  EXPECT_EQ(read_file(dir.file("t.txt")),
            "#chro\tstart\tend\ttaskA\ttaskB\n"
            "chr1\t0\t40000\t0.25\t3\t\n"
            "chr1\t40000\t80000\tN/A\tN/A\t\n"
            "chr1\t80000\t120000\t1.23457e+06\t1.2345e-05\t\n");
}

TEST(WriteBinTable, NothingRemovedMeansNoNA) {
  TempDir dir;
  ThreeBins b;
  b.map = {0, 1, 2};
  auto X = make_matrix({{1}, {2}, {3}});
  io::write_dense_matrix_with_bed_header_and_map(dir.file("t.txt"), "chrX", b.coord, 40000, "t",
                                                 X.get(), b.map.data(), 3);
  EXPECT_EQ(read_file(dir.file("t.txt")),
            "#chro\tstart\tend\tt\n"
            "chrX\t0\t40000\t1\t\n"
            "chrX\t40000\t80000\t2\t\n"
            "chrX\t80000\t120000\t3\t\n");
}

TEST(WriteCompartments, LabelsLeadWithTabsAndNoTrailingTab) {
  TempDir dir;
  ThreeBins b;
  auto X = make_matrix({{0, 1}, {1, 1}});
  EXPECT_EQ(io::write_compartments_to_file(dir.file("c.txt"), "chr1", b.coord, 40000, b.header,
                                           X.get(), {{0, 'B'}, {1, 'A'}}, b.map.data(), 3),
            0);
  EXPECT_EQ(read_file(dir.file("c.txt")),
            "#chro\tstart\tend\ttaskA\ttaskB\n"
            "chr1\t0\t40000\tB\tA\n"
            "chr1\t40000\t80000\tN/A\tN/A\n"
            "chr1\t80000\t120000\tA\tA\n");
}

TEST(WriteCompartments, ClusterIdIsTruncated) {
  TempDir dir;
  std::vector<int> coord{100};
  std::vector<int> map{0};
  // An id without a label is written as the id itself.
  auto X = make_matrix({{1.9, 0.99, 2.5}});
  io::write_compartments_to_file(dir.file("c.txt"), "chr1", coord, 50, "a\tb\tc", X.get(),
                                 {{0, 'A'}, {1, 'B'}}, map.data(), 1);
  EXPECT_EQ(read_file(dir.file("c.txt")),
            "#chro\tstart\tend\ta\tb\tc\nchr1\t100\t150\tB\tA\t2\n");
}

TEST(Writers, MissingDirectoryWritesNothingAndSaysNothing) {
  TempDir dir;
  const std::string path = dir.file("no/such/dir/out.txt");
  auto x = make_vector({1});
  testing::internal::CaptureStderr();
  EXPECT_EQ(io::write_vector(path, x.get()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(file_exists(path));
}

// ---- Region lists ----------------------------------------------------------------

// Per kept bin values for the region writers; every bin is selected unless a
// test says otherwise.
struct Regions {
  int n;
  std::vector<int> coord;
  std::vector<int> map;
  std::unique_ptr<bool[]> writeToFile;
  testing_support::VectorPtr metric, pval, qval, reject;
  std::vector<int> loss;

  // Bins `selected` (with their losses) of a chromosome of n bins with starts
  // every 10000; every bin is kept.
  Regions(int bins, const std::vector<int>& selected, const std::vector<int>& losses)
      : n(bins), writeToFile(new bool[bins]), loss(bins, 0) {
    std::vector<double> m(n), p(n), q(n), r(n, 0.0);
    for (int i = 0; i < n; ++i) {
      coord.push_back(i * 10000);
      map.push_back(i);
      writeToFile[i] = true;
      m[i] = i / 100.0;
      p[i] = 0.001;
      q[i] = 0.04;
    }
    for (size_t k = 0; k < selected.size(); ++k) {
      r[selected[k]] = 1.0;
      loss[selected[k]] = losses[k];
    }
    metric = make_vector(m);
    pval = make_vector(p);
    qval = make_vector(q);
    reject = make_vector(r);
  }

  std::string sig_db(const TempDir& dir) {
    const std::string path = dir.file("sigdb.txt");
    EXPECT_EQ(io::write_sigDB(path, "chr1", coord, 10000, writeToFile.get(), metric.get(),
                              pval.get(), qval.get(), reject.get(), map.data(), n, "taskB",
                              loss.data()),
              0);
    return read_file(path);
  }

  std::string significant(const TempDir& dir, const std::string& chro) {
    const std::string path = dir.file("sig.txt");
    EXPECT_EQ(io::write_significant_regions(path, chro, coord, 10000, writeToFile.get(),
                                            metric.get(), pval.get(), qval.get(), reject.get(),
                                            map.data(), n),
              0);
    return read_file(path);
  }
};

const char* const kSigDbHeader = "#chro\tstart\tend\t|diff|\tpval\tpadj\tannotation\n";
const char* const kSignificantHeader = "#chro\tstart\tend\t|diff|\tpval\tpadj\n";

TEST(WriteSignificantRegions, LineOfOneBin) {
  TempDir dir;
  Regions r(10, {7}, {0});
  r.metric = make_vector(std::vector<double>(10, 0.25));
  EXPECT_EQ(r.significant(dir, "chr3"),
            std::string(kSignificantHeader) + "chr3\t70000\t80000\t0.25\t0.001\t0.04\t\n");
}

TEST(RegionWriters, SelectOnlyKeptFlaggedRejectedBins) {
  TempDir dir;
  Regions r(6, {1, 2, 3}, {0, 0, 0});
  gsl_vector_set(r.reject.get(), 1, 0.999);  // bin 1: not exactly 1
  r.writeToFile[2] = false;                  // bin 2: not a candidate
  r.map = {0, 1, 2, -1, 3, 4};               // bin 3 removed; bin 4 now reads kept row 3
  EXPECT_EQ(r.significant(dir, "chr1"),
            std::string(kSignificantHeader) + "chr1\t40000\t50000\t0.03\t0.001\t0.04\t\n");
  EXPECT_EQ(r.sig_db(dir),
            std::string(kSigDbHeader) + "chr1\t40000\t50000\t0.03\t0.001\t0.04\tcreated in taskB\n");
}

TEST(RegionWriters, NoSelectedBinLeavesTheHeaderAlone) {
  TempDir dir;
  Regions r(5, {}, {});
  EXPECT_EQ(r.significant(dir, "chr1"), kSignificantHeader);
  EXPECT_EQ(r.sig_db(dir), kSigDbHeader);
}

TEST(WriteSigDB, Annotations) {
  struct Case {
    const char* name;
    std::vector<int> bins;
    std::vector<int> losses;
    std::vector<std::string> annotations;
  };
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
      line << "chr1\t" << i * 10000 << "\t" << (i + 1) * 10000 << "\t" << i / 100.0
           << "\t0.001\t0.04\t" << c.annotations[k] << "\n";
      expected += line.str();
    }
    EXPECT_EQ(r.sig_db(dir), expected);
  }
}

TEST(WriteSigDB, DistanceCountsRemovedBins) {
  TempDir dir;
  // Bins 10 and 15 with 11 to 14 removed: kept rows 10 and 11, yet 5 bins apart.
  Regions r(20, {10, 11}, {1, 0});
  for (int i = 11; i < 20; ++i) r.map[i] = i - 4;
  for (int i = 11; i <= 14; ++i) r.map[i] = -1;
  EXPECT_EQ(r.sig_db(dir), std::string(kSigDbHeader) +
                               "chr1\t100000\t110000\t0.1\t0.001\t0.04\tshifted\n"
                               "chr1\t150000\t160000\t0.11\t0.001\t0.04\tshifted\n");
}

}  // namespace
