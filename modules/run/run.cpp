#include "run.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "io_cooler.h"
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

// Coolers are checked before anything is read, against the bins just read:
// a wrong file or resolution shows at once, not after the text files.
static bool check_coolers(const std::string& bedFile, const RunDescription& run,
                          std::vector<int> ends, const std::string& weight) {
  io::set_cooler_request({bedFile, run.chro, run.binSize, run.coords, std::move(ends), weight});
  bool ok = true;
  for (const std::string& file : run.fileNames)
    if (io::names_cooler(file) && io::check_cooler(file) != 0) ok = false;
  return ok;
}

bool read_run_description(const std::string& treeFile, const std::string& bedFile,
                          RunDescription& run, const std::string& weight) {
  bool ok = true;
  std::vector<int> ends;
  if (io::read_metadata(bedFile, run.binSize, run.original_N, run.coords, run.chro, &ends) != 0 ||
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
  return ok && check_coolers(bedFile, run, std::move(ends), weight);
}

std::string task_header(const RunDescription& run) {
  std::string header = run.aliases[0];
  for (int t = 1; t < run.nTasks(); t++) header += "\t" + run.aliases[t];
  return header;
}

}  // namespace run
