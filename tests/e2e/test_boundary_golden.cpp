// kaven-boundary on the bundled example, compared file by file (and console)
// with tests/golden/kaven-boundary/example/. With KAVEN_REGENERATE_GOLDEN=1 a
// differing or missing golden file gets the current output as <name>.new next
// to it for review; golden files are never overwritten.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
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

// The two numbers of the run report change from run to run: each becomes "#".
std::string mask_report(const std::string& console) {
  const std::pair<std::string, std::string> reportLines[] = {
      {"Total time elapsed: ", " seconds"}, {"Memory usage: ", "MB"}};
  std::istringstream in(console);
  std::string masked;
  for (std::string line; std::getline(in, line);) {
    for (const auto& [prefix, suffix] : reportLines) {
      if (line.size() <= prefix.size() + suffix.size() || line.rfind(prefix, 0) != 0) continue;
      const size_t end = line.size() - suffix.size();
      if (line.compare(end, suffix.size(), suffix) == 0 &&
          line.find_first_not_of("0123456789", prefix.size()) == end)
        line = prefix + "#" + suffix;
    }
    masked += line + (in.eof() ? "" : "\n");
  }
  return masked;
}

// Files of a directory; none when it does not exist.
Files files_in(const std::string& dir) {
  Files files;
  if (!fs::is_directory(dir)) return files;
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
  fs::create_directories(golden_dir());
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
  const Files golden = files_in(golden_dir());
  const std::vector<std::string> problems = compare(golden, *actual_);
  if (regenerating() && !problems.empty()) write_new_files(golden, *actual_);
  for (const auto& problem : problems) ADD_FAILURE() << problem;
  if (!problems.empty() && !regenerating())
    ADD_FAILURE() << "run with KAVEN_REGENERATE_GOLDEN=1 to get the current outputs as .new files";
}

// Needs no run: the committed golden files serve as the reference.
TEST(BoundaryGoldenComparison, SeesOneChangedByteAndAMissingFile) {
  const Files reference = files_in(golden_dir());
  ASSERT_TRUE(reference.count("significant_boundaries.txt"));

  Files changed = reference;
  std::string& table = changed["significant_boundaries.txt"];
  const size_t last = table.size() - 3;  // the final cell's last character, before "\t\n"
  table[last] = table[last] == '0' ? '1' : '0';
  const std::vector<std::string> oneByte = compare(reference, changed);
  ASSERT_EQ(oneByte.size(), 1u);
  EXPECT_EQ(oneByte[0].rfind("significant_boundaries.txt: line 301: ", 0), 0u) << oneByte[0];

  Files missing = reference;
  missing.erase("parameters.log");
  EXPECT_EQ(compare(reference, missing), std::vector<std::string>{"parameters.log: not written"});
  EXPECT_TRUE(compare(reference, reference).empty());
}

}  // namespace
