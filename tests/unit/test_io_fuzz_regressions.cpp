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

TEST(FuzzRegressions, EveryKeptInputSucceedsOrSaysWhyNot) {
  const std::vector<std::pair<std::string, std::function<int(const std::string&)>>> harnesses = {
      {"metadata", fuzz::run_metadata},
      {"tree", fuzz::run_tree},
      {"contacts", fuzz::run_contacts},
  };
  for (const auto& [name, run] : harnesses) {
    const std::filesystem::path dir = testing_support::fixture("fuzz-regressions/" + name);
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      testing::internal::CaptureStderr();
      const int status = run(entry.path().string());
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(status, fuzz::kNonFiniteValue) << "a matrix got a non-finite value";
      EXPECT_NE(status, fuzz::kReadersDisagree) << "the band reader differs from the others";
      if (status != 0) {
        EXPECT_NE(err.find(": error: "), std::string::npos) << "failed silently";
      }
      ++replayed;
    }
    EXPECT_GT(replayed, 0) << "no regression input for the " << name << " harness";
  }
}

}  // namespace
