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

using testing_support::CommandResult;
using testing_support::compare_files;
using testing_support::Files;
using testing_support::read_dir;

namespace {

const std::string kGoldenDir =
    std::string(KAVEN_SOURCE_DIR) + "/tests/golden/kaven-compartment/example";
const std::string kExampleDir = std::string(KAVEN_SOURCE_DIR) + "/examples";
const char* const kConsole = "console.txt";

// Runs the example with -u -l and returns every output file and the console.
Files run_example(CommandResult& result) {
  testing_support::TempDir out;
  result = testing_support::run_command(
      "'" KAVEN_COMPARTMENT_BIN "' -u -l -o '" + out.path() + "/' example.tree example.bed",
      kExampleDir);
  Files files = read_dir(out.path());
  files[kConsole] = testing_support::mask_report(result.out);
  return files;
}

TEST(CompartmentGolden, ExampleMatchesTheExpectedOutputs) {
  CommandResult result;
  const Files actual = run_example(result);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  const Files expected = read_dir(kGoldenDir);
  ASSERT_TRUE(expected.count("cluster_assignment.txt")) << "no expected outputs in " << kGoldenDir;
  const std::vector<std::string> problems = compare_files(expected, actual);
  if (testing_support::regenerating_golden() && !problems.empty())
    testing_support::write_review_copies(kGoldenDir, expected, actual);
  for (const auto& problem : problems) ADD_FAILURE() << problem;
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
  missing.erase(kConsole);
  EXPECT_EQ(compare_files(expected, missing), std::vector<std::string>{"console.txt: not written"});
  EXPECT_TRUE(compare_files(expected, expected).empty());
}

}  // namespace
