#include "run.h"

#include <utility>

#include "io_cooler.h"
#include "io_run_description.h"

namespace run {

// Coolers are checked before anything is read, against the bins just read:
// a wrong file or resolution shows at once, not after the text files.
static bool check_coolers(const std::string& bedFile, const RunDescription& run,
                          const std::string& weight) {
  io::set_cooler_request({bedFile, run.chro, run.binSize, run.coords, run.ends, weight});
  bool ok = true;
  for (const std::string& file : run.fileNames)
    if (io::names_cooler(file) && io::check_cooler(file) != 0) ok = false;
  return ok;
}

bool read_run_description(const std::string& treeFile, const std::string& bedFile,
                          RunDescription& run, const std::string& weight) {
  bool ok = true;
  if (io::read_metadata(bedFile, run.binSize, run.original_N, run.coords, run.chro, &run.ends) != 0 ||
      io::validate_metadata(bedFile, run.binSize, run.original_N, run.coords, run.chro) != 0)
    ok = false;
  io::TreeRecords tree;
  if (io::read_tree(treeFile, tree) != 0 || io::validate_tree(treeFile, tree) != 0) ok = false;
  run.parentIds = std::move(tree.parentIds);
  run.aliases = std::move(tree.aliases);
  run.fileNames = std::move(tree.fileNames);
  return ok && check_coolers(bedFile, run, weight);
}

Bins bins(const RunDescription& run) { return {run.chro, run.coords, run.ends, run.binSize}; }

std::string task_header(const RunDescription& run) {
  std::string header = run.aliases[0];
  for (int t = 1; t < run.nTasks(); t++) header += "\t" + run.aliases[t];
  return header;
}

}  // namespace run
