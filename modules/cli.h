// Pieces shared by the entry points of the two programs: the options they
// have in common, the command line, help text, run report, the checks of
// option values, and the run description with its region map.
#pragma once

#include <getopt.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <functional>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "arithmetic.h"

namespace cli {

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
  std::string treeFile;
  std::string bedFile;
  arithmetic::Kind arithmetic = arithmetic::build_default();
};

/// What a program tells run_program about itself.
struct Program {
  const char* name;        // in front of every message
  const char* usage;       // the built-in help text
  const char* banner;      // first line of standard output
  const char* ownLetters;  // its own options, in getopt's syntax
  // Its own long options (ending with an all-zero entry), or none; each
  // reaches OwnOption with its val as the letter.
  const struct option* ownLongOptions = nullptr;
};

/// Takes one of the program's own option letters with its value (getopt's
/// optarg; to be ignored for a letter that takes none).
using OwnOption = std::function<void(int letter, const char* value)>;

/// What a program does once its command line is read: checks and reads the
/// inputs and writes the results. False, after a message, ends the run with
/// status 1.
using Analysis = std::function<bool()>;

/// A program from its command line to its exit status. Names the program in
/// messages and reads the command line: the common options into `common`,
/// the program's own letters through `own`. Prints the help (and ends) when
/// asked for or when the files are not exactly two, and the version when
/// asked for (-V, --version); otherwise settles the thread count, prints the
/// banner, runs `analyse`, and ends with the run report and the exit status
/// of exit_status_after_writing.
int run_program(int argc, char** argv, const Program& program, CommonOptions& common,
                const OwnOption& own, const Analysis& analyse);

/// The same for a program whose options are an Options (a CommonOptions with
/// the program's own), default-constructed here: readOption(opt, letter,
/// value) takes each own letter and analyse(opt) is the analysis.
template <class Options, class Analyse>
int run_program(int argc, char** argv, const Program& program,
                void (*readOption)(Options&, int, const char*), Analyse analyse) {
  Options opt;
  const OwnOption own = [&](int letter, const char* value) { readOption(opt, letter, value); };
  return run_program(argc, argv, program, opt, own, [&] { return analyse(opt); });
}

/// Refuses (with a message) an alpha that is negative, infinite or not a
/// number: any of these would poison every update of the fit.
bool check_alpha(double alpha);

/// Prints the help text. A "usage.txt" in the working directory is printed
/// when its first line names this program (as the two programs' help files
/// do); otherwise the copy built into the program is printed, so that each
/// program shows its own help wherever it runs.
void print_help(const std::string& programName, const char* builtinText);

/// Wall-clock and resource-usage snapshot taken at the start of a run.
struct RunClock {
  timeval beginTime;
  rusage bUsage;
  RunClock();
  /// Prints "Total time elapsed: <s> seconds" and "Memory usage: <MB>MB".
  void print_report() const;
};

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

/// Writes X (one row per kept region) as the bin table prefix + name, one
/// line per bin of the chromosome with N/A for the bins filtered out.
void write_bin_table(const std::string& outputPrefix, RunDescription& run, RegionMap& regions,
                     const std::string& header, const std::string& name, gsl_matrix* X);

/// The value of -j: a whole number of at least 1, or 0 after an error message.
int thread_option(const char* value);

/// 0 when every output file was written; otherwise, after a message saying
/// how many were not (each was reported when it failed), 1.
int exit_status_after_writing();

/// "<program> <version>", the version being the project's (CMakeLists.txt):
/// what --version prints.
std::string version_text(const std::string& programName);

/// Writes parametersLog as parameters.log when the run asked for it (-l),
/// then "balancing weights = <column>" with -W, and last
/// "version = <program> <version>".
void write_parameters_log(const CommonOptions& common, const Program& program,
                          const std::string& parametersLog);

}  // namespace cli
