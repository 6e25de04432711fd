// Replays every input that once made a fuzz harness fail through the same
// calls the harness makes; under the sanitizer build a relapse fails loudly.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "test_support.h"

namespace {

TEST(FuzzRegressions, EveryKeptInputIsReadToAStatus) {
  const std::vector<std::pair<std::string, std::function<int(const std::string&)>>> harnesses = {
      {"metadata", fuzz::run_metadata},
      {"tree", fuzz::run_tree},
      {"contacts", fuzz::run_contacts},
  };
  int replayed = 0;
  for (const auto& [name, run] : harnesses) {
    const std::filesystem::path dir = testing_support::fixture("fuzz-regressions/" + name);
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      testing::internal::CaptureStderr();
      const int status = run(entry.path().string());
      testing::internal::GetCapturedStderr();
      EXPECT_GE(status, 0) << "a matrix got a non-finite value";
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "the regression inputs were not found";
}

}  // namespace
