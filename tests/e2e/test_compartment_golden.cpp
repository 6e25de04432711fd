// kaven-compartment on the bundled example, compared file by file with the
// expected outputs in tests/golden/kaven-compartment/example/ (console.txt
// holds standard output with the run report numbers masked).
//
// KAVEN_REGENERATE_GOLDEN=1 writes <name>.new beside every expected file for
// review instead of comparing; the expected files are never overwritten.

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::CommandResult;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

using Files = std::map<std::string, std::string>;  // file name → content

const std::string kGoldenDir =
    std::string(KAVEN_SOURCE_DIR) + "/tests/golden/kaven-compartment/example";
const std::string kExampleDir = std::string(KAVEN_SOURCE_DIR) + "/examples";
const char* const kConsole = "console.txt";

// Standard output with the numbers of the run report replaced by '#'.
std::string mask_report(const std::string& out) {
  std::string masked;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (fnmatch("Total time elapsed: [0-9]* seconds", line.c_str(), 0) == 0)
      line = "Total time elapsed: # seconds";
    else if (fnmatch("Memory usage: [0-9]*MB", line.c_str(), 0) == 0)
      line = "Memory usage: #MB";
    masked += line + out.substr(end, 1);
    start = end + 1;
  }
  return masked;
}

Files read_dir(const std::string& dir) {
  Files files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".new") files[name] = read_file(entry.path().string());
  }
  return files;
}

// Runs the example with -u -l and returns every output file and the console.
Files run_example(CommandResult& result) {
  TempDir out;
  result = run_command(
      "'" KAVEN_COMPARTMENT_BIN "' -u -l -o '" + out.path() + "/' example.tree example.bed",
      kExampleDir);
  Files files = read_dir(out.path());
  files[kConsole] = mask_report(result.out);
  return files;
}

// Empty when equal; otherwise one line per file that is missing, extra or
// different (with the first differing line).
std::string describe_differences(const Files& expected, const Files& actual) {
  std::ostringstream report;
  for (const auto& [name, content] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) {
      report << name << ": not written\n";
      continue;
    }
    if (found->second == content) continue;
    std::istringstream want(content), got(found->second);
    std::string wantLine, gotLine;
    for (int line = 1;; line++) {
      const bool moreWanted = (bool)std::getline(want, wantLine);
      const bool moreGot = (bool)std::getline(got, gotLine);
      if (!moreWanted && !moreGot) {
        report << name << ": differs in line endings\n";
        break;
      }
      if (moreWanted != moreGot || wantLine != gotLine) {
        report << name << ": line " << line << " is '" << (moreGot ? gotLine : "<end of file>")
               << "', expected '" << (moreWanted ? wantLine : "<end of file>") << "'\n";
        break;
      }
    }
  }
  for (const auto& [name, content] : actual)
    if (!expected.count(name)) report << name << ": written but not expected\n";
  return report.str();
}

bool regenerating() {
  const char* flag = getenv("KAVEN_REGENERATE_GOLDEN");
  return flag && std::string(flag) == "1";
}

TEST(CompartmentGolden, ExampleMatchesTheExpectedOutputs) {
  CommandResult result;
  const Files actual = run_example(result);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  if (regenerating()) {
    fs::create_directories(kGoldenDir);
    for (const auto& [name, content] : actual)
      write_file(kGoldenDir + "/" + name + ".new", content);
    GTEST_SKIP() << "wrote " << actual.size() << " .new files to " << kGoldenDir;
  }
  const Files expected = read_dir(kGoldenDir);
  ASSERT_TRUE(expected.count("cluster_assignment.txt")) << "no expected outputs in " << kGoldenDir;
  EXPECT_EQ(describe_differences(expected, actual), "");
}

TEST(CompartmentGolden, AChangedByteIsDetected) {
  const Files expected = read_dir(kGoldenDir);
  ASSERT_TRUE(expected.count("cluster_assignment.txt"));
  Files changed = expected;
  std::string& table = changed["cluster_assignment.txt"];
  table[table.size() / 2] ^= 1;
  const std::string differences = describe_differences(expected, changed);
  EXPECT_NE(differences.find("cluster_assignment.txt: line "), std::string::npos) << differences;

  Files missing = expected;
  missing.erase(kConsole);
  EXPECT_NE(describe_differences(expected, missing).find("console.txt: not written"),
            std::string::npos);
  EXPECT_EQ(describe_differences(expected, expected), "");
}

}  // namespace
