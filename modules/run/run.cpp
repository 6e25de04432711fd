/*
 * Reads a run's bin file and tree file into a RunDescription, then checks each contact file the
 * tree names against the bins just read. Where it can, each step runs even after an earlier one
 * fails, so all problems are reported at once.
 */
#include "run.h"

#include <utility>

#include "contact_sources.h"
#include "io_run_description.h"

namespace run {

// Contact files are checked before anything is read, against the bins just
// read: a wrong cooler or resolution shows at once, not after the text files.
static bool check_contact_files(const std::string& bedFile, RunDescription& run,
                                const std::string& weight) {
  // The request is set before any check, so every contact file is checked, and later read, with
  // the same bins and weight.
  run.coolers = {bedFile, run.chro, run.binSize, run.coords, run.ends, weight};
  bool ok = true;
  for (const std::string& file : run.fileNames)
    if (!io::check_contact_file(run.coolers, file)) ok = false;
  return ok;
}

bool read_run_description(const std::string& treeFile, const std::string& bedFile,
                          RunDescription& run, const std::string& weight) {
  bool ok = true;
  // Validation runs only after a successful read, and the tree is read whatever the metadata gave.
  if (io::read_metadata(bedFile, run.binSize, run.original_N, run.coords, run.chro,
                        &run.ends) != 0 ||
      io::validate_metadata(bedFile, run.binSize, run.original_N, run.coords, run.chro) != 0)
    ok = false;
  io::TreeRecords tree;
  if (io::read_tree(treeFile, tree) != 0 || io::validate_tree(treeFile, tree) != 0) ok = false;
  run.parentIds = std::move(tree.parentIds);
  run.aliases = std::move(tree.aliases);
  run.fileNames = std::move(tree.fileNames);
  return ok && check_contact_files(bedFile, run, weight);
}

Bins bins(const RunDescription& run) { return {run.chro, run.coords, run.ends, run.binSize}; }

std::string task_header(const RunDescription& run) {
  std::string header = run.aliases[0];
  for (int t = 1; t < run.nTasks(); t++) header += "\t" + run.aliases[t];
  return header;
}

}  // namespace run
