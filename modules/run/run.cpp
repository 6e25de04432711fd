#include "run.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "contact_sources.h"
#include "io_diagnostics.h"
#include "io_run_description.h"

namespace run {

namespace fs = std::filesystem;

// Contact files are named relative to the working directory. One that is not
// there stops the run before any is read, with where it was looked for, and
// where it is when the tree file's folder has it instead.
static bool check_contact_files_exist(const std::string& treeFile, const io::TreeRecords& tree) {
  bool ok = true;
  size_t named = 0;
  for (size_t record = 0; record < tree.namesFile.size(); record++) {
    if (!tree.namesFile[record]) continue;
    const std::string& field = tree.fileNames[named++];
    const fs::path file = field.substr(0, field.find("::"));
    std::error_code error;
    if (fs::exists(file, error)) continue;
    const fs::path looked = fs::absolute(file, error);
    std::string message = "tree file '" + treeFile + "' record " + std::to_string(record + 1) +
                          ": no contact file '" + field + "' (looked for " + looked.string() +
                          (file.is_relative() ? ", relative to the working directory)" : ")");
    const fs::path beside = fs::absolute(fs::path(treeFile), error).parent_path() / file;
    if (file.is_relative() && fs::exists(beside, error))
      message += "; the tree file's folder has it, " + beside.string() +
                 ": run from that folder, or name the file relative to the working directory";
    io::report_error(message);
    ok = false;
  }
  return ok;
}

// Contact files are checked before anything is read, against the bins just
// read: a wrong cooler or resolution shows at once, not after the text files.
static bool check_contact_files(const std::string& bedFile, RunDescription& run,
                                const std::string& weight) {
  run.coolers = {bedFile, run.chro, run.binSize, run.coords, run.ends, weight};
  bool ok = true;
  for (const std::string& file : run.fileNames)
    if (!io::check_contact_file(run.coolers, file)) ok = false;
  return ok;
}

bool read_run_description(const std::string& treeFile, const std::string& bedFile,
                          RunDescription& run, const std::string& weight) {
  bool ok = true;
  if (io::read_metadata(bedFile, run.binSize, run.original_N, run.coords, run.chro,
                        &run.ends) != 0 ||
      io::validate_metadata(bedFile, run.binSize, run.original_N, run.coords, run.chro) != 0)
    ok = false;
  io::TreeRecords tree;
  if (io::read_tree(treeFile, tree) != 0 || io::validate_tree(treeFile, tree) != 0)
    ok = false;
  else if (!check_contact_files_exist(treeFile, tree))
    ok = false;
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
