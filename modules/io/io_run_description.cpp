/*
 * Reads the run description files through text::RecordReader and checks what was read.
 * read_metadata and read_tree only collect records, stopping at the first record that does not
 * parse. validate_metadata and validate_tree then report every problem they find, each naming the
 * file, so callers read first and validate after. Each function returns 0 on success and 1
 * otherwise.
 */
#include "io_run_description.h"

#include <climits>
#include <fstream>
#include <iostream>
#include <utility>

#include "io_diagnostics.h"
#include "io_text.h"
#include "names.h"
#include "tree_shape.h"

namespace io {

using text::quoted;

int print_usage(std::string inputFile) {
  std::ifstream in(inputFile);
  std::string line;
  // The byte order mark is removed only from the first line, since this reads through a plain
  // ifstream rather than RecordReader.
  for (bool first = true; std::getline(in, line); first = false) {
    if (first && text::starts_with(line, 0, text::kByteOrderMark))
      line.erase(0, text::kByteOrderMark.size());
    std::cout << line << std::endl;
  }
  return 0;
}

int read_metadata(std::string inputFile, int& binsize, int& n, std::vector<int>& coords,
                  std::string& chro, std::vector<int>* ends) {
  text::RecordReader reader(inputFile);
  const bool opened = reader.open("metadata file");
  if (opened) {
    std::string s;
    int x, y, idx;
    while (reader.next(s, x, y, idx)) {
      // A record whose index or bin width leaves the int range cannot
      // describe a bin; it ends the reading like one that does not parse.
      const long long width = static_cast<long long>(y) - x;
      // An index of INT_MAX is refused because n takes the index and is incremented after the
      // loop, which would overflow.
      if (idx == INT_MAX || (idx == 0 && (width < INT_MIN || width > INT_MAX))) break;
      if (idx == 0) {
        chro = s;
        binsize = y - x;
      }
      coords.push_back(x);
      if (ends) ends->push_back(y);
      // n holds the last record's index, not the record count, and out-of-order records are left
      // for validate_metadata to report.
      n = idx;
    }
  }
  // This runs even when no record was read, so n ends one above its value from the last record (or
  // from the caller). Indices 0 to 9 give n = 10.
  n++;
  // A failed open returns 1 without calling finish. A stop at an unparsed record only warns
  // (kWarn) and still counts as success.
  return opened && reader.finish(text::RecordReader::Stop::kWarn) ? 0 : 1;
}

int validate_metadata(const std::string& inputFile, int binsize, int n,
                      const std::vector<int>& coords, const std::string& chro) {
  int problems = 0;
  auto problem = [&](const std::string& text) {
    report_error("metadata file " + quoted(inputFile) + ": " + text);
    ++problems;
  };
  if (coords.empty()) {
    problem("no bin record (a record is: chromosome start end index)");
    // This returns at once, because with no records the later checks have nothing to examine.
    return 1;
  }
  // read_metadata sets the name only from the record with index 0.
  if (chro.empty())
    problem("no record with index 0 (the first bin, which gives the bin width)");
  else if (binsize <= 0)
    problem("the bin with index 0 has width " + std::to_string(binsize) +
            "; its end must be greater than its start");
  else
    // Every bin's end is written as start + width.
    for (size_t i = 0; i < coords.size(); ++i)
      if (coords[i] > INT_MAX - binsize) {
        problem("record " + std::to_string(i + 1) + ": start + bin width exceeds " +
                std::to_string(INT_MAX));
        // One report is enough, since later records would only repeat it.
        break;
      }
  // Records with indices 0, 1, 2, 5 give n = 6 but only four starts, so the mismatch is reported.
  if (static_cast<long>(coords.size()) != static_cast<long>(n))
    problem(std::to_string(coords.size()) + " records, but the last one has index " +
            std::to_string(static_cast<long>(n) - 1) +
            "; the records must have the indices 0, 1, 2, ... in this order");
  return problems ? 1 : 0;
}

int read_tree(std::string inputFile, TreeRecords& tree) {
  text::RecordReader reader(inputFile);
  if (!reader.open("tree file")) return 1;
  int id, pid;
  std::string alias, filename;
  while (reader.next(id, pid, alias, filename)) {
    // A record is a leaf when its fourth field is anything but "N/A". fileNames receives only
    // leaves, so its positions differ from record positions, while namesFile keeps one flag per
    // record.
    const bool namesFile = filename != "N/A";
    tree.parentIds.push_back(pid);
    tree.aliases.push_back(alias);
    tree.namesFile.push_back(namesFile);
    if (namesFile) tree.fileNames.push_back(filename);
  }
  return reader.finish(text::RecordReader::Stop::kWarn) ? 0 : 1;
}

int read_tree(std::string inputFile, std::vector<int>& parentIds,
              std::vector<std::string>& aliases, std::vector<std::string>& fileNames) {
  TreeRecords tree;
  // The records go into a fresh TreeRecords and are then appended, so the caller's vectors also
  // gain the records read before a failing finish.
  const int status = read_tree(std::move(inputFile), tree);
  parentIds.insert(parentIds.end(), tree.parentIds.begin(), tree.parentIds.end());
  aliases.insert(aliases.end(), tree.aliases.begin(), tree.aliases.end());
  fileNames.insert(fileNames.end(), tree.fileNames.begin(), tree.fileNames.end());
  return status;
}

int validate_tree(const std::string& inputFile, const TreeRecords& tree) {
  // tree_shape only finds the problems. Each one is reported here with the file name, and all are
  // reported before returning.
  const std::vector<tree_shape::Problem> problems =
      tree_shape::find_problems(tree.parentIds, tree.aliases, tree.namesFile);
  for (const tree_shape::Problem& problem : problems)
    report_error("tree file " + quoted(inputFile) + ": " + problem.text);
  // Aliases name output files (factors, pair tables).
  int badNames = 0;
  // Aliases are checked even when the shape has problems, so one run reports both kinds.
  for (size_t k = 0; k < tree.aliases.size(); ++k) {
    const std::string why = name_problem(tree.aliases[k]);
    if (why.empty()) continue;
    report_error("tree file " + quoted(inputFile) + ": record " + std::to_string(k + 1) +
                 ": the alias " + quoted(printable_name(tree.aliases[k])) +
                 " cannot be used: " + why);
    ++badNames;
  }
  return problems.empty() && badNames == 0 ? 0 : 1;
}

}  // namespace io
