// kaven-compartment on the bundled example, compared file by file with the
// expected outputs in tests/golden/kaven-compartment/example/ (console.txt
// holds standard output with the run report numbers masked).
//
// KAVEN_REGENERATE_GOLDEN=1 writes <name>.new beside every differing or new
// file for review; the expected files are never overwritten.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using testing_support::compare_files;
using testing_support::Files;
using testing_support::read_dir;

namespace {

const std::string kGoldenDir =
    std::string(KAVEN_SOURCE_DIR) + "/tests/golden/kaven-compartment/example";

TEST(CompartmentGolden, ExampleMatchesTheExpectedOutputs) {
  const testing_support::ExampleRun run =
      testing_support::run_example(KAVEN_COMPARTMENT_BIN, "-u -l");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  testing_support::expect_golden(kGoldenDir, run.files);
}

TEST(CompartmentGolden, AChangedByteIsDetected) {
  const Files expected = read_dir(kGoldenDir);
  ASSERT_TRUE(expected.count("cluster_assignment.txt"));
  Files changed = expected;
  std::string& table = changed["cluster_assignment.txt"];
  table[table.size() / 2] ^= 1;
  const std::vector<std::string> differences = compare_files(expected, changed);
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0].rfind("cluster_assignment.txt: line ", 0), 0u) << differences[0];

  Files missing = expected;
  missing.erase("console.txt");
  EXPECT_EQ(compare_files(expected, missing), std::vector<std::string>{"console.txt: not written"});
  EXPECT_TRUE(compare_files(expected, expected).empty());
}

}  // namespace
