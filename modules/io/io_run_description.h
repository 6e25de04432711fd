// Readers and checks of the run description: the metadata (bin) file, the
// tree file, and the help text. Statuses as described in io.h.
#pragma once

#include <string>
#include <vector>

namespace io {

/// Prints the help text file line by line on standard output. A file that
/// cannot be opened prints nothing. Returns 0.
int print_usage(std::string inputFile);

/// Reads the metadata file (records: chromosome, start, end, index). The
/// record with index 0 sets chro and binsize = end − start; every record
/// appends its start to coords and sets n to its index; n is incremented once
/// at the end. Reading stops at the first record that does not parse (with a
/// warning when anything but white space follows). Returns 1 when the file
/// cannot be read. `ends`, when given, receives every record's end.
int read_metadata(std::string inputFile, int& binsize, int& n,
                  std::vector<int>& coords, std::string& chro,
                  std::vector<int>* ends = nullptr);

/// Checks what read_metadata produced: at least one record, indices 0, 1, 2,
/// … in order, a record with index 0 and a positive bin width. Reports every
/// problem and returns non-zero when there is one.
int validate_metadata(const std::string& inputFile, int binsize, int n,
                      const std::vector<int>& coords, const std::string& chro);

/// The records of a tree file (id, parent position, alias, contact file or
/// "N/A"), in file order; the id is not kept.
struct TreeRecords {
  std::vector<int> parentIds;          // per record: 1-based parent position, 0 for the root
  std::vector<std::string> aliases;    // per record
  std::vector<bool> namesFile;         // per record: true when it names a contact file (a leaf)
  std::vector<std::string> fileNames;  // the contact files, in record order
};

/// Reads the tree file, appending to `tree`. Reading stops at the first record
/// that does not parse, as read_metadata does. Returns 1 when the file cannot
/// be read.
int read_tree(std::string inputFile, TreeRecords& tree);

/// read_tree for callers that keep only the vectors (appended to).
int read_tree(std::string inputFile, std::vector<int>& parentIds,
              std::vector<std::string>& aliases, std::vector<std::string>& fileNames);

/// Checks what read_tree produced against the rules of tree_shape.h: not
/// empty, leaves first, then inner nodes, exactly one root last with parent
/// 0, parents in range and never a leaf, aliases unique. Reports every problem
/// (naming the file and the record) and returns non-zero when there is one.
int validate_tree(const std::string& inputFile, const TreeRecords& tree);

}  // namespace io
