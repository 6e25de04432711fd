#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/resource.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "io_diagnostics.h"
#include "io_writers.h"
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

// Every writer, called with small valid arguments.
std::vector<std::pair<const char*, std::function<int(const std::string&)>>> all_writers() {
  struct Args {
    std::vector<int> coord{0, 10};
    std::vector<int> map{0, 1};
    testing_support::MatrixPtr X = make_matrix({{1, 0}, {0, 1}});
    testing_support::VectorPtr x = make_vector({1, 2});
    bool writeToFile[2] = {true, true};
    int loss[2] = {0, 1};
  };
  auto a = std::make_shared<Args>();
  return {
      {"dense matrix", [a](const std::string& f) { return io::write_dense_matrix(f, a->X.get()); }},
      {"vector", [a](const std::string& f) { return io::write_vector(f, a->x.get()); }},
      {"bin table",
       [a](const std::string& f) {
         return io::write_dense_matrix_with_bed_header_and_map(f, "chr1", a->coord, 10, "a\tb",
                                                               a->X.get(), a->map.data(), 2);
       }},
      {"compartment table",
       [a](const std::string& f) {
         return io::write_compartments_to_file(f, "chr1", a->coord, 10, "a\tb", a->X.get(),
                                               {{0, 'A'}, {1, 'B'}}, a->map.data(), 2);
       }},
      {"significant regions",
       [a](const std::string& f) {
         return io::write_significant_regions(f, "chr1", a->coord, 10, a->writeToFile, a->x.get(),
                                              a->x.get(), a->x.get(), a->x.get(),
                                              a->map.data(), 2);
       }},
      {"annotated regions",
       [a](const std::string& f) {
         return io::write_sigDB(f, "chr1", a->coord, 10, a->writeToFile, a->x.get(), a->x.get(),
                                a->x.get(), a->x.get(), a->map.data(), 2, "b", a->loss);
       }},
  };
}

TEST(Writers, FileThatCannotBeCreatedOrWrittenIsReported) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir.file("no/such/dir/out.txt"),
       "cannot create output file '" + dir.file("no/such/dir/out.txt") + "': No such file or directory"},
      {dir.path(), "cannot create output file '" + dir.path() + "': Is a directory"},
      // Accepts the open, fails the writes: a full disk.
      {"/dev/full", "cannot write output file '/dev/full': No space left on device"},
  };
  for (const auto& [name, write] : all_writers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ", " + c.path);
      const int failuresBefore = io::output_failures();
      int status = -1;
      testing::internal::CaptureStderr();
      status = write(c.path);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "kaven: error: " + c.message + "\n");
      EXPECT_EQ(status, 1);
      EXPECT_EQ(io::output_failures(), failuresBefore + 1) << "counted for the exit status";
    }
    EXPECT_FALSE(file_exists(dir.file("no/such/dir/out.txt")));
    testing::internal::CaptureStderr();
    EXPECT_EQ(write(dir.file("ok.txt")), 0) << name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// A write that fails part way (here a file size limit, as a full disk would)
// leaves the file as it was and no temporary file beside it.
TEST(Writers, AFailedWriteLeavesNoCutFile) {
  TempDir dir;
  testing_support::write_file(dir.file("out.txt"), "old\n");
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit small = before;
  small.rlim_cur = 4096;
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  const int status = io::write_text(dir.file("out.txt"), std::string(1 << 20, 'x'));
  const std::string err = testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "kaven: error: cannot write output file '" + dir.file("out.txt") +
                     "': File too large\n");
  EXPECT_EQ(testing_support::read_file(dir.file("out.txt")), "old\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out.txt"});

  EXPECT_EQ(io::write_text(dir.file("out.txt"), "new\n"), 0);
  EXPECT_EQ(testing_support::read_file(dir.file("out.txt")), "new\n");
}

// ---- Output location ---------------------------------------------------------------

TEST(CheckOutputPrefix, DirectoryPartMustBeAWritableDirectory) {
  TempDir dir;
  testing_support::write_file(dir.file("plain"), "");
  struct Case {
    std::string prefix;
    std::string problem;  // "" when usable
  };
  const std::vector<Case> cases = {
      {dir.file("run1_"), ""},
      {dir.file("sub/"), "cannot create files in output directory '" + dir.file("sub") +
                             "' (prefix '" + dir.file("sub/") + "'): No such file or directory"},
      {dir.file("missing/run1_"), "cannot create files in output directory '" +
                                      dir.file("missing") + "' (prefix '" +
                                      dir.file("missing/run1_") + "'): No such file or directory"},
      {dir.file("plain/run1_"), "cannot create files in output directory '" + dir.file("plain") +
                                    "' (prefix '" + dir.file("plain/run1_") + "'): Not a directory"},
      {"run1_", ""},  // the working directory of the tests, a build directory
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    testing::internal::CaptureStderr();
    const int status = io::check_output_prefix(c.prefix);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.problem.empty() ? "" : "kaven: error: " + c.problem + "\n");
    EXPECT_EQ(status, c.problem.empty() ? 0 : 1);
  }
  // Neither a directory is made nor the probe file left behind.
  EXPECT_FALSE(file_exists(dir.file("missing")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(CheckOutputPrefix, ReadOnlyDirectoryIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  const std::string locked = dir.file("locked");
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_exec);
  testing::internal::CaptureStderr();
  const int status = io::check_output_prefix(locked + "/run1_");
  const std::string err = testing::internal::GetCapturedStderr();
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "kaven: error: cannot create files in output directory '" + locked +
                     "' (prefix '" + locked + "/run1_'): Permission denied\n");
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

// The annotation of every listed bin, by position: a bin is "shifted" when it
// and a neighbour in the list changed in opposite directions within the
// window; otherwise its own loss says created (0) or deleted (1).
TEST(SigDbAnnotation, ShiftedOnlyWithAnOppositeNeighbourWithinTheWindow) {
  struct Case {
    const char* name;
    std::vector<int> bins;
    std::vector<int> losses;
    std::vector<std::string> annotations;
  };
  const std::string created = "created in B", deleted = "deleted in B", shifted = "shifted";
  const int w = io::kShiftWindowBins;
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (size_t k = 0; k < c.bins.size(); ++k)
      got.push_back(io::sig_db_annotation(c.bins, c.losses, k, "B"));
    EXPECT_EQ(got, c.annotations);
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
