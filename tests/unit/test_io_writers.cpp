/*
 * Tests the output writers. Numbers use six significant digits, and values that are not finite are
 * written N/A. The tests cover the layouts of dense matrices and vectors, files that cannot be
 * created or written (reported in one error line and counted by output_failures), and writes that
 * fail part way while leaving the old file whole. check_output_prefix is tested as well, for
 * directories that are missing, not a directory or not writable. Standard error is captured with
 * gtest's CaptureStderr and compared exactly.
 */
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

// A number that is not finite is written N/A: no result file holds nan or inf.
TEST(WriteDenseMatrix, GeneralFormatEveryCellFollowedByTab) {
  TempDir dir;
  auto X = make_matrix({{0.25, 3, 1000000}, {1234567, 0.000012345, NAN}, {-INFINITY, -0.5, 0}});
  EXPECT_EQ(io::write_dense_matrix(dir.file("m.txt"), X.get()), 0);
  // Every row ends with a tab before its newline. 1000000 is written 1e+06, 1234567 is written
  // 1.23457e+06, and NaN and -inf are written N/A.
  EXPECT_EQ(read_file(dir.file("m.txt")),
            "0.25\t3\t1e+06\t\n1.23457e+06\t1.2345e-05\tN/A\t\nN/A\t-0.5\t0\t\n");
}

TEST(WriteVector, OneValuePerLine) {
  TempDir dir;
  auto x = make_vector({0.1, 2, 0.0000001, -NAN, INFINITY});
  EXPECT_EQ(io::write_vector(dir.file("v.txt"), x.get()), 0);
  EXPECT_EQ(read_file(dir.file("v.txt")), "0.1\n2\n1e-07\nN/A\nN/A\n");
  // number_text takes an optional printf format; with "%.15g", 1/3 keeps fifteen digits.
  EXPECT_EQ(io::number_text(1.0 / 3, "%.15g"), "0.333333333333333");
  EXPECT_EQ(io::number_text(-NAN), "N/A");
}

// Every writer, called with small valid arguments.
std::vector<std::pair<const char*, std::function<int(const std::string&)>>> all_writers() {
  // The arguments are held by a shared_ptr that each lambda copies, so the matrix and vector
  // outlive all_writers.
  struct Args {
    testing_support::MatrixPtr X = make_matrix({{1, 0}, {0, 1}});
    testing_support::VectorPtr x = make_vector({1, 2});
  };
  auto a = std::make_shared<Args>();
  return {
      {"dense matrix", [a](const std::string& f) { return io::write_dense_matrix(f, a->X.get()); }},
      {"vector", [a](const std::string& f) { return io::write_vector(f, a->x.get()); }},
      {"text", [](const std::string& f) { return io::write_text(f, "a\n"); }},
      {"any content",
       [](const std::string& f) {
         return io::write_file(f, [](std::ostream& out) { out << "a\tb" << std::endl; });
       }},
  };
}

TEST(Writers, FileThatCannotBeCreatedOrWrittenIsReported) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string message;
  };
  // The paths are a missing directory, an existing directory, and /dev/full, which opens but fails
  // every write; each message ends in the system error text.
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
      // Each failed call must raise the failure counter by exactly one.
      const int failuresBefore = io::output_failures();
      int status = -1;
      testing::internal::CaptureStderr();
      status = write(c.path);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "kaven: error: " + c.message + "\n");
      EXPECT_EQ(status, 1);
      EXPECT_EQ(io::output_failures(), failuresBefore + 1) << "counted for the exit status";
    }
    // A failed create leaves nothing along the missing path.
    EXPECT_FALSE(file_exists(dir.file("no/such/dir/out.txt")));
    testing::internal::CaptureStderr();
    // After the failures, the same writer still writes a normal file and reports nothing.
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
  // A soft limit of 4096 bytes on the size of any file the process writes.
  small.rlim_cur = 4096;
  // When the limit is exceeded, SIGXFSZ would end the process; ignoring it makes the write fail
  // with EFBIG instead.
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  // 1 MiB goes far past the limit, so the write fails part way.
  const int status = io::write_text(dir.file("out.txt"), std::string(1 << 20, 'x'));
  const std::string err = testing::internal::GetCapturedStderr();
  // The limit and the signal handler are restored before the checks and the later writes.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "kaven: error: cannot write output file '" + dir.file("out.txt") +
                     "': File too large\n");
  EXPECT_EQ(testing_support::read_file(dir.file("out.txt")), "old\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  // Only out.txt remains, so no temporary file is left beside it.
  EXPECT_EQ(names, std::vector<std::string>{"out.txt"});

  // With the limit lifted, a new write replaces the old content.
  EXPECT_EQ(io::write_text(dir.file("out.txt"), "new\n"), 0);
  EXPECT_EQ(testing_support::read_file(dir.file("out.txt")), "new\n");
}

// ---- Output location ---------------------------------------------------------------

TEST(CheckOutputPrefix, DirectoryPartMustBeAWritableDirectory) {
  TempDir dir;
  // A plain file, used below as the directory part of a prefix.
  testing_support::write_file(dir.file("plain"), "");
  struct Case {
    std::string prefix;
    std::string problem;  // "" when usable
  };
  // The directory part is everything up to the last slash, so "sub/" names the directory sub. A
  // prefix without a slash, or an empty one, refers to the working directory.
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
  // Only "plain" remains: check_output_prefix created neither "missing" nor any probe file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(CheckOutputPrefix, ReadOnlyDirectoryIsRefused) {
  // The superuser can write whatever the permissions say, so the refusal could not be seen.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  const std::string locked = dir.file("locked");
  std::filesystem::create_directory(locked);
  // The directory can be read and entered but not written.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_exec);
  testing::internal::CaptureStderr();
  const int status = io::check_output_prefix(locked + "/run1_");
  const std::string err = testing::internal::GetCapturedStderr();
  // Write permission is given back before the checks, whatever they find.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "kaven: error: cannot create files in output directory '" + locked +
                     "' (prefix '" + locked + "/run1_'): Permission denied\n");
}

}  // namespace
