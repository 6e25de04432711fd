// Both programs on the bundled example, compared file by file (and console,
// with the run report numbers masked) with tests/golden/<program>/example/.
// With KAVEN_REGENERATE_GOLDEN=1 a differing or missing golden file gets the
// current output as <name>.new next to it for review; golden files are never
// overwritten.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

using testing_support::compare_files;
using testing_support::Files;
using testing_support::read_dir;

namespace {

struct Program {
  const char* name;
  const char* binary;
  const char* options;  // those the golden outputs were made with
  const char* table;    // a golden file the comparison check alters
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

std::string golden_dir(const Program& p) {
  return std::string(KAVEN_SOURCE_DIR) + "/tests/golden/" + p.name + "/example";
}

class Golden : public testing::TestWithParam<Program> {};

TEST_P(Golden, EveryOutputAndTheConsoleMatchTheGoldenCopy) {
  const Program& p = GetParam();
  const testing_support::ExampleRun run = testing_support::run_example(p.binary, p.options);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  testing_support::expect_golden(golden_dir(p), run.files);
}

// Needs no run: the committed golden files serve as the reference.
TEST_P(Golden, ComparisonSeesOneChangedByteAndAMissingFile) {
  const Program& p = GetParam();
  const Files reference = read_dir(golden_dir(p));
  ASSERT_TRUE(reference.count(p.table));

  Files changed = reference;
  std::string& table = changed[p.table];
  const size_t at = table.size() / 2;
  table[at] ^= 1;
  const auto line = std::count(table.begin(), table.begin() + at, '\n') + 1;
  const std::vector<std::string> oneByte = compare_files(reference, changed);
  ASSERT_EQ(oneByte.size(), 1u);
  const std::string where = std::string(p.table) + ": line " + std::to_string(line) + ": ";
  EXPECT_EQ(oneByte[0].rfind(where, 0), 0u) << oneByte[0];

  Files missing = reference;
  missing.erase("console.txt");
  EXPECT_EQ(compare_files(reference, missing), std::vector<std::string>{"console.txt: not written"});
  EXPECT_TRUE(compare_files(reference, reference).empty());
}

// The example's differences are clear ones: the effect pair test keeps every
// call of the golden copy, and only parameters.log says which test ran.
TEST(GoldenEffect, EffectPairTestKeepsEveryCallOfTheExample) {
  const Program p = {"kaven-boundary", KAVEN_BOUNDARY_BIN, "", ""};
  const testing_support::ExampleRun run =
      testing_support::run_example(p.binary, "-b -p -l --pair-test effect");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  Files golden = read_dir(golden_dir(p));
  golden["parameters.log"] += "pair test = effect\n";
  EXPECT_TRUE(compare_files(golden, run.files).empty());
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, Golden,
    testing::Values(
        Program{"kaven-boundary", KAVEN_BOUNDARY_BIN, "-b -p -l", "significant_boundaries.txt"},
        Program{"kaven-compartment", KAVEN_COMPARTMENT_BIN, "-u -l", "cluster_assignment.txt"}),
    [](const testing::TestParamInfo<Program>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
