#include "cli.h"

#include <fstream>
#include <iostream>
#include <utility>

#include "io_diagnostics.h"
#include "io_run_description.h"
#include "parallel.h"

namespace cli {

static const char* const kUsageFile = "usage.txt";

static bool usage_file_is_for(const std::string& programName) {
  std::ifstream in(kUsageFile);
  std::string firstLine;
  if (!in || !std::getline(in, firstLine)) return false;
  return firstLine.compare(0, programName.size(), programName) == 0;
}

void print_help(const std::string& programName, const char* builtinText) {
  if (usage_file_is_for(programName)) {
    io::print_usage(kUsageFile);
    return;
  }
  std::cout << builtinText << std::flush;
}

RunClock::RunClock() {
  gettimeofday(&beginTime, nullptr);
  getrusage(RUSAGE_SELF, &bUsage);
}

void RunClock::print_report() const {
  timeval endTime;
  rusage eUsage;
  gettimeofday(&endTime, nullptr);
  getrusage(RUSAGE_SELF, &eUsage);
  // Whole seconds only, and the growth of the peak resident set in units of
  // 1000 kB, as the run report has always printed them.
  std::cout << "Total time elapsed: " << (unsigned long)(endTime.tv_sec - beginTime.tv_sec)
            << " seconds" << std::endl;
  std::cout << "Memory usage: " << (unsigned long)(eUsage.ru_maxrss - bUsage.ru_maxrss) / 1000
            << "MB" << std::endl;
}

bool read_run_description(const std::string& treeFile, const std::string& bedFile,
                          RunDescription& run) {
  bool ok = true;
  if (io::read_metadata(bedFile, run.binSize, run.original_N, run.coords, run.chro) != 0 ||
      io::validate_metadata(bedFile, run.binSize, run.original_N, run.coords, run.chro) != 0)
    ok = false;
  io::TreeRecords tree;
  if (io::read_tree(treeFile, tree) != 0 || io::validate_tree(treeFile, tree) != 0) ok = false;
  run.parentIds = std::move(tree.parentIds);
  run.aliases = std::move(tree.aliases);
  run.fileNames = std::move(tree.fileNames);
  return ok;
}

int thread_option(const char* value) {
  const int threads = parallel::parse_thread_count(value);
  if (threads == 0)
    io::report_error(std::string("the number of threads (-j ") + value +
                     ") must be a whole number of at least 1");
  return threads;
}

int exit_status_after_writing() {
  const int failures = io::output_failures();
  if (failures == 0) return 0;
  io::report_error(std::to_string(failures) + (failures == 1 ? " output file" : " output files") +
                   " could not be written; the results are incomplete");
  return 1;
}

}  // namespace cli
