// The structural rules of a task tree, as one pure check shared by the tree
// file's validation and the building of the model.
//
// A tree is a list of records in order, each with the 1-based position of its
// parent (0 for the root) and an alias. The rules: at least one record; at
// least one leaf (a record naming a contact file) and one inner node; every
// leaf listed before every inner node; exactly one root, the last record,
// with parent 0; every other parent in 1 … number of records, not the record
// itself and never a leaf; every inner node the parent of some record;
// following parents from any record reaches the root; aliases unique.
#pragma once

#include <string>
#include <vector>

namespace tree_shape {

/// One broken rule: the 0-based index of the record it is about (−1 when it
/// is about the tree as a whole) and a sentence saying what is wrong, which
/// names records as "record <k> ('<alias>')" with k 1-based.
struct Problem {
  long record;
  std::string text;
};

/// Every broken rule, in a fixed order (empty for a sound tree). parentIds,
/// aliases and isLeaf (true: the record names a contact file) hold one entry
/// per record; when their lengths differ, that is the only problem reported.
std::vector<Problem> find_problems(const std::vector<int>& parentIds,
                                   const std::vector<std::string>& aliases,
                                   const std::vector<bool>& isLeaf);

/// The same with the first nLeaves records as the leaves, as the model lays
/// its nodes out.
std::vector<Problem> find_problems(const std::vector<int>& parentIds,
                                   const std::vector<std::string>& aliases, int nLeaves);

}  // namespace tree_shape
