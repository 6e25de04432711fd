/*
 * Checks a task tree's records against its structural rules and returns every broken rule as a
 * Problem. find_problems first requires the three per-record vectors to have equal length, then
 * hands them to a Checker, which holds references to them. run() calls the checks in a fixed
 * order, and each check appends to one shared list. The overload taking nLeaves builds the leaf
 * marks from a count: the first nLeaves records are the leaves.
 */
#include "tree_shape.h"

#include <algorithm>
#include <map>

namespace tree_shape {

namespace {

// Appended to every message about order, so each one tells the user how records must be laid out.
const char* const kOrder =
    "list every leaf (with its contact file) first, then the inner nodes (\"N/A\"), the root "
    "last";

class Checker {
 public:
  Checker(const std::vector<int>& parentIds, const std::vector<std::string>& aliases,
          const std::vector<bool>& isLeaf)
      : parentIds_(parentIds),
        aliases_(aliases),
        isLeaf_(isLeaf),
        nodes_(static_cast<long>(parentIds.size())),
        nLeaves_(std::count(isLeaf.begin(), isLeaf.end(), true)) {}

  std::vector<Problem> run() {
    // Returns early because every later check reads record nodes_ − 1.
    if (nodes_ == 0) {
      add(-1, "no node record (a record is: id parent alias contact-file-or-N/A)");
      return problems_;
    }
    check_counts();
    check_root();
    // Cycles are looked for only among links that point at inner nodes in range.
    if (check_parents()) check_cycles();
    check_aliases();
    check_leaf_order();
    return problems_;
  }

 private:
  // Numbers are 1-based; an index past the aliases gets the bare number.
  std::string record(long k) const {
    const std::string number = "record " + std::to_string(k + 1);
    return k < static_cast<long>(aliases_.size()) ? number + " ('" + aliases_[k] + "')" : number;
  }

  void add(long k, const std::string& text) { problems_.push_back({k, text}); }

  void check_counts() {
    if (nLeaves_ == 0)
      add(-1, std::string("no record names a contact file; ") + kOrder);
    else if (nLeaves_ >= nodes_)
      add(-1, "no inner node; the last record must be the root, with parent 0 and \"N/A\"");
  }

  void check_root() {
    for (long k = 0; k + 1 < nodes_; ++k)
      if (parentIds_[k] == 0)
        add(k, record(k) + " has parent 0, but only the last record may be the root");
    if (parentIds_[nodes_ - 1] != 0)
      add(nodes_ - 1, record(nodes_ - 1) + " is the last record and must be the root, with parent 0");
  }

  // The model takes the first nLeaves records as the leaves, so a parent
  // there means the records are out of order; an inner node without a child
  // likewise. True when every parent link is usable.
  bool check_parents() {
    bool parentsValid = true;
    std::vector<bool> hasChild(nodes_, false);
    for (long k = 0; k < nodes_; ++k) {
      const long pid = parentIds_[k];
      if (pid == 0) continue;
      if (pid < 0 || pid > nodes_) {
        add(k, record(k) + ": parent " + std::to_string(pid) + " is outside 1-" +
                   std::to_string(nodes_));
        parentsValid = false;
      } else if (pid == k + 1) {
        add(k, record(k) + " is its own parent");
        parentsValid = false;
      } else {
        hasChild[pid - 1] = true;
        // The hasChild mark is set before this test, so an inner node reported here still counts
        // as having a child.
        if (pid <= nLeaves_) {
          add(k, record(k) + ": parent " + std::to_string(pid) + " is a leaf (records 1-" +
                     std::to_string(nLeaves_) + " name contact files); " + kOrder);
          parentsValid = false;
        }
      }
    }
    // Assumes the inner nodes follow the leaves, so indices from nLeaves_ on are the inner nodes;
    // the root is among them.
    for (long k = nLeaves_; k < nodes_; ++k)
      if (!hasChild[k]) add(k, record(k) + " is an inner node without a child; " + kOrder);
    return parentsValid;
  }

  void check_cycles() {
    for (long k = 0; k < nodes_; ++k) {
      long node = k;
      long steps = 0;
      while (parentIds_[node] != 0 && steps++ <= nodes_) node = parentIds_[node] - 1;
      if (parentIds_[node] != 0) {
        add(k, record(k) + ": following its parents never reaches the root (a cycle)");
        // Only the first cycle found is reported.
        return;
      }
    }
  }

  void check_aliases() {
    std::map<std::string, long> firstRecord;
    for (long k = 0; k < static_cast<long>(aliases_.size()); ++k) {
      // emplace keeps the first index, so each duplicate names the record that first used the
      // alias.
      auto seen = firstRecord.emplace(aliases_[k], k);
      if (!seen.second)
        add(k, record(k) + ": the alias is already used by record " +
                   std::to_string(seen.first->second + 1) +
                   "; aliases name output files and must be unique");
    }
  }

  // The tasks would be matched to the wrong leaves if a leaf came after an
  // inner node; the first such leaf is reported.
  void check_leaf_order() {
    // −1 until the first inner node is seen.
    long firstInner = -1;
    for (long k = 0; k < nodes_; ++k) {
      if (!isLeaf_[k]) {
        if (firstInner < 0) firstInner = k;
      } else if (firstInner >= 0) {
        add(k, record(k) + " names a contact file but comes after the inner node " +
                   record(firstInner) + "; " + kOrder);
        return;
      }
    }
  }

  // References only: a Checker must not outlive the vectors it was given, which find_problems
  // ensures by using a temporary.
  const std::vector<int>& parentIds_;
  const std::vector<std::string>& aliases_;
  const std::vector<bool>& isLeaf_;
  const long nodes_;
  const long nLeaves_;
  std::vector<Problem> problems_;
};

}  // namespace

std::vector<Problem> find_problems(const std::vector<int>& parentIds,
                                   const std::vector<std::string>& aliases,
                                   const std::vector<bool>& isLeaf) {
  // Checker indexes all three vectors by one record index, so mismatched lengths stop here with a
  // single whole-tree problem.
  if (aliases.size() != parentIds.size() || isLeaf.size() != parentIds.size())
    return {{-1, std::to_string(parentIds.size()) + " parents, " +
                     std::to_string(aliases.size()) + " aliases and " +
                     std::to_string(isLeaf.size()) + " leaf marks; each record needs one of each"}};
  return Checker(parentIds, aliases, isLeaf).run();
}

std::vector<Problem> find_problems(const std::vector<int>& parentIds,
                                   const std::vector<std::string>& aliases, int nLeaves) {
  std::vector<bool> isLeaf(parentIds.size(), false);
  // A count above the number of records marks them all as leaves; zero or a negative count marks
  // none.
  for (size_t k = 0; k < isLeaf.size() && static_cast<long>(k) < nLeaves; ++k) isLeaf[k] = true;
  return find_problems(parentIds, aliases, isLeaf);
}

}  // namespace tree_shape
