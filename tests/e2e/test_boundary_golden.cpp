// kaven-boundary on the bundled example, compared file by file (and console)
// with tests/golden/kaven-boundary/example/. With KAVEN_REGENERATE_GOLDEN=1 a
// differing or missing golden file gets the current output as <name>.new next
// to it for review; golden files are never overwritten.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

using Files = std::map<std::string, std::string>;  // name → content

const std::string kConsole = "console.txt";

std::string golden_dir() {
  return std::string(KAVEN_SOURCE_DIR) + "/tests/golden/kaven-boundary/example";
}

bool regenerating() {
  const char* flag = std::getenv("KAVEN_REGENERATE_GOLDEN");
  return flag && std::string(flag) == "1";
}

std::string mask_report(const std::string& console) {
  std::string masked = std::regex_replace(console, std::regex("Total time elapsed: [0-9]+ seconds"),
                                          "Total time elapsed: # seconds");
  return std::regex_replace(masked, std::regex("Memory usage: [0-9]+MB"), "Memory usage: #MB");
}

Files files_in(const std::string& dir) {
  Files files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".new") files[name] = read_file(entry.path().string());
  }
  return files;
}

// Where two texts first part, as "line N: expected '…', got '…'".
std::string first_difference(const std::string& expected, const std::string& actual) {
  std::istringstream e(expected), a(actual);
  std::string le, la;
  for (int line = 1;; line++) {
    const bool moreE = (bool)std::getline(e, le), moreA = (bool)std::getline(a, la);
    if (!moreE && !moreA) return "differs in line endings or the final line end";
    if (!moreE || !moreA || le != la)
      return "line " + std::to_string(line) + ": expected '" + (moreE ? le : "<end>") + "', got '" +
             (moreA ? la : "<end>") + "'";
  }
}

// One message per file that is missing, unexpected or different.
std::vector<std::string> compare(const Files& golden, const Files& actual) {
  std::vector<std::string> problems;
  for (const auto& [name, content] : golden) {
    auto it = actual.find(name);
    if (it == actual.end())
      problems.push_back(name + ": not written");
    else if (it->second != content)
      problems.push_back(name + ": " + first_difference(content, it->second));
  }
  for (const auto& [name, content] : actual)
    if (!golden.count(name)) problems.push_back(name + ": written but has no golden copy");
  return problems;
}

void write_new_files(const Files& golden, const Files& actual) {
  for (const auto& [name, content] : actual) {
    auto it = golden.find(name);
    if (it == golden.end() || it->second != content)
      write_file(golden_dir() + "/" + name + ".new", content);
  }
}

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
    actual_ = new Files(files_in(work.file("out")));
    (*actual_)[kConsole] = mask_report(r.out);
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
  ASSERT_TRUE(fs::is_directory(golden_dir())) << golden_dir();
  const Files golden = files_in(golden_dir());
  const std::vector<std::string> problems = compare(golden, *actual_);
  if (regenerating() && !problems.empty()) write_new_files(golden, *actual_);
  for (const auto& problem : problems) ADD_FAILURE() << problem;
  if (!problems.empty() && !regenerating())
    ADD_FAILURE() << "run with KAVEN_REGENERATE_GOLDEN=1 to get the current outputs as .new files";
}

TEST_F(BoundaryGolden, ComparisonSeesOneChangedByteAndAMissingFile) {
  const Files golden = files_in(golden_dir());
  ASSERT_TRUE(golden.count("significant_boundaries.txt"));

  Files changed = golden;
  std::string& table = changed["significant_boundaries.txt"];
  const size_t last = table.size() - 3;  // the final cell's last character, before "\t\n"
  table[last] = table[last] == '0' ? '1' : '0';
  const std::vector<std::string> oneByte = compare(golden, changed);
  ASSERT_EQ(oneByte.size(), 1u);
  EXPECT_EQ(oneByte[0].rfind("significant_boundaries.txt: line ", 0), 0u) << oneByte[0];

  Files missing = golden;
  missing.erase("parameters.log");
  EXPECT_EQ(compare(golden, missing), std::vector<std::string>{"parameters.log: not written"});
  EXPECT_TRUE(compare(golden, golden).empty());
}

}  // namespace
