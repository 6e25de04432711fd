// kaven-boundary on the bundled example, compared file by file (and console)
// with tests/golden/kaven-boundary/example/. With KAVEN_REGENERATE_GOLDEN=1 a
// differing or missing golden file gets the current output as <name>.new next
// to it for review; golden files are never overwritten.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using testing_support::compare_files;
using testing_support::Files;
using testing_support::read_dir;

namespace {

const std::string kGoldenDir = std::string(KAVEN_SOURCE_DIR) + "/tests/golden/kaven-boundary/example";

TEST(BoundaryGolden, EveryOutputAndTheConsoleMatchTheGoldenCopy) {
  const testing_support::ExampleRun run =
      testing_support::run_example(KAVEN_BOUNDARY_BIN, "-b -p -l");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  testing_support::expect_golden(kGoldenDir, run.files);
}

// Needs no run: the committed golden files serve as the reference.
TEST(BoundaryGoldenComparison, SeesOneChangedByteAndAMissingFile) {
  const Files reference = read_dir(kGoldenDir);
  ASSERT_TRUE(reference.count("significant_boundaries.txt"));

  Files changed = reference;
  std::string& table = changed["significant_boundaries.txt"];
  const size_t last = table.size() - 3;  // the final cell's last character, before "\t\n"
  table[last] = table[last] == '0' ? '1' : '0';
  const std::vector<std::string> oneByte = compare_files(reference, changed);
  ASSERT_EQ(oneByte.size(), 1u);
  EXPECT_EQ(oneByte[0].rfind("significant_boundaries.txt: line 301: ", 0), 0u) << oneByte[0];

  Files missing = reference;
  missing.erase("parameters.log");
  EXPECT_EQ(compare_files(reference, missing), std::vector<std::string>{"parameters.log: not written"});
  EXPECT_TRUE(compare_files(reference, reference).empty());
}

}  // namespace
