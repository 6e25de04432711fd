// The run as the inputs describe it: the options both programs share, the
// bins and tree of the run description with its reader, and the regions the
// filter keeps. The analyses and the outputs work on these values.
#pragma once

#include <string>
#include <vector>

#include "arithmetic.h"

namespace run {

/// The options both programs take: -o, -r, -a, -j, -l, -W and the two files,
/// with the settings of the fit they share.
struct CommonOptions {
  explicit CommonOptions(double defaultAlpha) : alpha(defaultAlpha) {}
  std::string outputPrefix;
  int randomState = 1010;
  double alpha;
  bool log = false;
  int maxIter = 300;
  double tol = 1.0;
  int threads = 0;  // 0 until parsed: all cores
  std::string weight;  // -W: the balancing weight column of cooler contact files
  bool replicates = false;  // --replicates: the leaves are replicates of their parent
  std::string treeFile;
  std::string bedFile;
  arithmetic::Kind arithmetic = arithmetic::build_default();
};

/// How an analysis ended. nothingToAnalyse: the input leaves too little to
/// analyse on this chromosome (the programs end with status 3 and write no result file).
enum class Outcome { done, failed, nothingToAnalyse };

/// What the metadata (bin) file and the tree file say about a run.
struct RunDescription {
  int binSize = 0;
  int original_N = -1;  // bins of the chromosome
  std::vector<int> coords;
  std::string chro;
  std::vector<int> parentIds;
  std::vector<std::string> aliases;
  std::vector<std::string> fileNames;  // one contact file per task
  int nTasks() const { return (int)fileNames.size(); }
};

/// Reads and checks both files, metadata first, then every cooler the tree
/// file names against the bins (io_cooler.h; `weight` is the column of -W,
/// empty for raw counts); false when any is unusable (the readers and
/// validators have said why on standard error).
bool read_run_description(const std::string& treeFile, const std::string& bedFile,
                          RunDescription& run, const std::string& weight = "");

/// Kept regions (bins) of a run: map[bin] = kept index or −1, N kept in all.
struct RegionMap {
  std::vector<int> map;
  int N = 0;
};

/// The task names, tab-separated: the header of the per-task columns.
std::string task_header(const RunDescription& run);

}  // namespace run
