#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_shape.h"

namespace {

std::vector<std::string> aliases_for(size_t records) {
  std::vector<std::string> aliases;
  for (size_t k = 0; k < records; ++k) aliases.push_back("n" + std::to_string(k + 1));
  return aliases;
}

std::vector<long> records_of(const std::vector<tree_shape::Problem>& problems) {
  std::vector<long> records;
  for (const tree_shape::Problem& p : problems) records.push_back(p.record);
  return records;
}

// The leaves-first form, as the model lays out its nodes: every tree it could
// not link (a link outside the list, a leaf as parent, a second root, an inner
// node without children) or that has a cycle or a repeated alias is refused,
// each problem pointing at its record (−1: the tree as a whole).
TEST(TreeShape, EveryBrokenRuleNamesItsRecord) {
  struct Case {
    const char* name;
    std::vector<int> parentIds;
    int nLeaves;
    std::vector<long> problemRecords;
  };
  const std::vector<Case> cases = {
      {"two leaves under the root", {3, 3, 0}, 2, {}},
      {"three leaves, one inner node", {4, 4, 5, 5, 0}, 3, {}},
      {"no leaf", {2, 0}, 0, {-1, 0}},
      {"no inner node", {3, 3, 0}, 3, {-1, 0, 1}},
      {"a second record with parent 0", {3, 0, 0}, 1, {1, 1}},
      {"root not last", {3, 3, 2}, 2, {2, 2}},
      {"parent out of range", {9, 3, 0}, 2, {0}},
      {"own parent, and a childless inner node", {3, 3, 3, 0}, 2, {2, 3}},
      {"cycle between inner nodes", {3, 4, 4, 3, 0}, 2, {4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(records_of(tree_shape::find_problems(c.parentIds, aliases_for(c.parentIds.size()),
                                                   c.nLeaves)),
              c.problemRecords);
  }
}

TEST(TreeShape, RepeatedAliasIsReportedAtItsSecondUse) {
  const auto problems = tree_shape::find_problems({3, 3, 0}, {"a", "a", "root"}, 2);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].record, 1);
  EXPECT_EQ(problems[0].text, "record 2 ('a'): the alias is already used by record 1; aliases "
                              "name output files and must be unique");
}

TEST(TreeShape, OnlyTheLeafMarksShowALeafAfterAnInnerNode) {
  const std::vector<int> parentIds{3, 4, 4, 0};
  const std::vector<std::string> aliases = aliases_for(4);
  EXPECT_TRUE(tree_shape::find_problems(parentIds, aliases, 2).empty());
  EXPECT_EQ(records_of(tree_shape::find_problems(parentIds, aliases, {true, false, true, false})),
            (std::vector<long>{2}));
}

TEST(TreeShape, ListsOfDifferentLengthsAreOneProblem) {
  EXPECT_EQ(records_of(tree_shape::find_problems({3, 3, 0}, {"a", "b"}, 2)),
            (std::vector<long>{-1}));
  EXPECT_EQ(records_of(tree_shape::find_problems({3, 3, 0}, aliases_for(3), {true, true})),
            (std::vector<long>{-1}));
}

}  // namespace
