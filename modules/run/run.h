// The run as the inputs describe it: the options both programs share, the
// bins and tree of the run description with its reader, and the regions the
// filter keeps. The analyses and the outputs work on these values.
#pragma once

#include <string>
#include <vector>

#include "arithmetic.h"
#include "io_cooler.h"

namespace run {

/// The options both programs take: -o, -r, -a, -j, -l, -W and the two files,
/// with the settings of the fit they share.
struct CommonOptions {
  static constexpr int kDefaultSeed = 1010;
  explicit CommonOptions(double defaultAlpha) : alpha(defaultAlpha) {}
  std::string outputPrefix;
  int randomState = kDefaultSeed;  // -r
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
  std::vector<int> ends;  // per bin, as the bin file gives it
  std::string chro;
  std::vector<int> parentIds;
  std::vector<std::string> aliases;
  std::vector<std::string> fileNames;  // one contact file per task
  io::CoolerRequest coolers;           // what every contact file is read with
  int nTasks() const { return (int)fileNames.size(); }
};

/// Reads and checks both files, metadata first, then every contact file the
/// tree file names as far as its source can be checked before reading (a
/// cooler against the bins, contact_sources.h; `weight` is the column of -W,
/// empty for raw counts), and sets the request the contact files are read
/// with; false when any is unusable (the readers and validators have said
/// why on standard error).
bool read_run_description(const std::string& treeFile, const std::string& bedFile,
                          RunDescription& run, const std::string& weight = "");

/// Kept regions (bins) of a run: map[bin] = kept index or −1, N kept in all.
struct RegionMap {
  std::vector<int> map;
  int N = 0;
  std::vector<int> keptByTask;  // bins each task's map alone keeps, when the filter tells
};

/// The bins of the chromosome a run covers, as the bin file gives them: bin i
/// starts at starts[i] and ends at ends[i]; `size` is the width of bin 0, the
/// width of every bin in the result tables.
struct Bins {
  std::string chromosome;
  std::vector<int> starts;
  std::vector<int> ends;
  int size = 0;
  int count() const { return (int)starts.size(); }
};

/// The bins of the run's bin file.
Bins bins(const RunDescription& run);

/// The task names, tab-separated: the header of the per-task columns.
std::string task_header(const RunDescription& run);

}  // namespace run
