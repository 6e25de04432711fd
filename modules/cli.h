// Pieces shared by the entry points of the two programs: help text, run
// report, and the checks of option values.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>

#include <string>
#include <vector>

namespace cli {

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

/// Reads and checks both files, metadata first; false when either is unusable
/// (the readers and validators have said why on standard error).
bool read_run_description(const std::string& treeFile, const std::string& bedFile,
                          RunDescription& run);

/// The value of -j: a whole number of at least 1, or 0 after an error message.
int thread_option(const char* value);

/// 0 when every output file was written; otherwise, after a message saying
/// how many were not (each was reported when it failed), 1.
int exit_status_after_writing();

}  // namespace cli
