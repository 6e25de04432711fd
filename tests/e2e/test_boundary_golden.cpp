// kaven-boundary on the bundled example, compared file by file (and console)
// with tests/golden/kaven-boundary/example/. With KAVEN_REGENERATE_GOLDEN=1 a
// differing or missing golden file gets the current output as <name>.new next
// to it for review; golden files are never overwritten.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::compare_files;
using testing_support::Files;
using testing_support::read_dir;

namespace {

const std::string kConsole = "console.txt";
const std::string kGoldenDir = std::string(KAVEN_SOURCE_DIR) + "/tests/golden/kaven-boundary/example";

// Runs the example once, as a user would from the examples directory.
class BoundaryGolden : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing_support::TempDir work;
    const std::string examples = work.file("examples");
    fs::copy(std::string(KAVEN_SOURCE_DIR) + "/examples", examples, fs::copy_options::recursive);
    fs::create_directory(work.file("out"));
    testing_support::CommandResult r = testing_support::run_command(
        std::string(KAVEN_BOUNDARY_BIN) + " -b -p -l -o ../out/ example.tree example.bed", examples);
    status_ = r.status;
    error_ = r.err;
    actual_ = new Files(read_dir(work.file("out")));
    (*actual_)[kConsole] = testing_support::mask_report(r.out);
  }
  static void TearDownTestSuite() { delete actual_; }

  static int status_;
  static std::string error_;
  static Files* actual_;
};
int BoundaryGolden::status_ = -1;
std::string BoundaryGolden::error_;
Files* BoundaryGolden::actual_ = nullptr;

TEST_F(BoundaryGolden, EveryOutputAndTheConsoleMatchTheGoldenCopy) {
  ASSERT_EQ(status_, 0) << error_;
  EXPECT_EQ(error_, "");
  const Files golden = read_dir(kGoldenDir);
  const std::vector<std::string> problems = compare_files(golden, *actual_);
  const bool regenerating = testing_support::regenerating_golden();
  if (regenerating && !problems.empty())
    testing_support::write_review_copies(kGoldenDir, golden, *actual_);
  for (const auto& problem : problems) ADD_FAILURE() << problem;
  if (!problems.empty() && !regenerating)
    ADD_FAILURE() << "run with KAVEN_REGENERATE_GOLDEN=1 to get the current outputs as .new files";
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
