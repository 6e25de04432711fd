/*
 * Drives a program's run: parses the common options together with the program's own through
 * getopt_long, answers help or version, and otherwise resolves the thread count and prints the
 * banner. It then calls the program's analysis and reports time, memory and any output-file
 * failures. The helpers read the tree and bin files, check coolers and write the shared tables and
 * logs. CommonOptions, filled while parsing, carries the choices (prefix, weight, log, threads)
 * that later calls read. run_program fixes the order: program name first, so every error names it,
 * then parsing, and the exit status last, once writing is done.
 */
#include "cli.h"

#include <getopt.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <utility>

#include "io_cooler.h"
#include "io_diagnostics.h"
#include "io_run_description.h"
#include "io_writers.h"
#include "kaven_version.h"
#include "parallel.h"

namespace cli {

static const char* const kUsageFile = "usage.txt";
static const char* const kCommonLetters = "o:r:a:j:W:lhV";
// These are appended after the program's own long options; the all-null entry ends the combined
// array.
static const option kLongOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};

static bool usage_file_is_for(const std::string& programName) {
  std::ifstream in(kUsageFile);
  std::string firstLine;
  // A missing or empty usage.txt falls back to the built-in text.
  if (!in || !std::getline(in, firstLine)) return false;
  // Matches when the first line begins with the program name, so a usage.txt written for another
  // program is ignored.
  return firstLine.compare(0, programName.size(), programName) == 0;
}

void print_help(const std::string& programName, const char* builtinText) {
  if (usage_file_is_for(programName)) {
    io::print_usage(kUsageFile);
    return;
  }
  std::cout << builtinText << std::flush;
}

std::string version_text(const std::string& programName) {
  return programName + " " + KAVEN_VERSION;
}

enum class CommandLine { run, help, version, wrongArguments, badValue };

static CommandLine parse_command_line(int argc, char** argv, const Program& program,
                                      const OwnOption& own, CommonOptions& common) {
  const std::string letters = std::string(program.ownLetters) + kCommonLetters;
  std::vector<option> longOptions;
  // ownLongOptions may be null; copying stops at the entry with no name.
  for (const option* o = program.ownLongOptions; o && o->name; o++) longOptions.push_back(*o);
  longOptions.insert(longOptions.end(), std::begin(kLongOptions), std::end(kLongOptions));
  int letter;
  while ((letter = getopt_long(argc, argv, letters.c_str(), longOptions.data(), nullptr)) != -1) {
    switch (letter) {
      case 'o': common.outputPrefix = optarg; break;
      case 'r': common.randomState = atoi(optarg); break;
      case 'a': common.alpha = atof(optarg); break;
      case 'l': common.log = true; break;
      case 'W':
        common.weight = optarg;
        // Must be non-empty and contain no '/', because it names a column.
        if (common.weight.empty() || common.weight.find('/') != std::string::npos) {
          io::report_error("the weight column (-W '" + common.weight +
                           "') must be a column name such as 'weight'");
          return CommandLine::badValue;
        }
        break;
      case 'j':
        common.threads = thread_option(optarg);
        // thread_option has already reported why the value was rejected.
        if (common.threads == 0) return CommandLine::badValue;
        break;
      case 'V': return CommandLine::version;
      case 'h':
      case '?':  // an unknown option or a missing value: getopt has said which
        return CommandLine::help;
      // Every other letter goes to the program's own handler, with optarg null for options that
      // take no value.
      default: own(letter, optarg); break;
    }
  }
  // Exactly two positional arguments must remain: the tree file, then the bin file.
  if (argc - optind != 2) return CommandLine::wrongArguments;
  common.treeFile = argv[optind];
  common.bedFile = argv[optind + 1];
  return CommandLine::run;
}

int run_program(int argc, char** argv, const Program& program, CommonOptions& common,
                const OwnOption& own, const Analysis& analyse) {
  // Started before parsing, so the report covers the whole run.
  RunClock clock;
  io::set_program_name(program.name);
  switch (parse_command_line(argc, argv, program, own, common)) {
    // Help asked for exits 0; wrong arguments print the same help but exit 1. A bad value exits 1
    // without help, since its error is already printed.
    case CommandLine::help: print_help(program.name, program.usage); return 0;
    case CommandLine::version: std::cout << version_text(program.name) << std::endl; return 0;
    case CommandLine::wrongArguments: print_help(program.name, program.usage); return 1;
    case CommandLine::badValue: return 1;
    case CommandLine::run: break;
  }
  // A count still 0 is replaced by the available cores; an invalid -j has already returned above.
  if (common.threads == 0) common.threads = parallel::available_cores();
  arithmetic::keep_blas_single_threaded();
  std::cout << program.banner << std::endl;
  std::cout << "Reading in input files..." << std::endl;
  // A failed analysis exits 1 without the time and memory report.
  if (!analyse()) return 1;
  clock.print_report();
  // A successful analysis still exits 1 when any output file failed.
  return exit_status_after_writing();
}

bool check_alpha(double alpha) {
  // atof gives NaN or infinity for such words as "nan" and "inf".
  if (alpha >= 0.0 && std::isfinite(alpha)) return true;
  std::ostringstream value;
  value << alpha;
  io::report_error("the tree weight alpha (-a " + value.str() +
                   ") must be a finite, non-negative number");
  return false;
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
  // Example: a growth of 2,500,000 in ru_maxrss prints 2500MB.
  std::cout << "Memory usage: " << (unsigned long)(eUsage.ru_maxrss - bUsage.ru_maxrss) / 1000
            << "MB" << std::endl;
}

// Coolers are checked before anything is read, against the bins just read:
// a wrong file or resolution shows at once, not after the text files.
static bool check_coolers(const std::string& bedFile, const RunDescription& run,
                          std::vector<int> ends, const std::string& weight) {
  // The request is set before the loop, and the loop continues after a failure, so each cooler
  // named in the tree is checked.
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
  // The metadata and the tree are both read even when the first fails, so the problems of both
  // show in one run.
  if (io::read_metadata(bedFile, run.binSize, run.original_N, run.coords, run.chro, &ends) != 0 ||
      io::validate_metadata(bedFile, run.binSize, run.original_N, run.coords, run.chro) != 0)
    ok = false;
  io::TreeRecords tree;
  if (io::read_tree(treeFile, tree) != 0 || io::validate_tree(treeFile, tree) != 0) ok = false;
  run.parentIds = std::move(tree.parentIds);
  run.aliases = std::move(tree.aliases);
  run.fileNames = std::move(tree.fileNames);
  // Coolers are checked only when both reads succeeded, because && stops at the first false.
  return ok && check_coolers(bedFile, run, std::move(ends), weight);
}

std::string task_header(const RunDescription& run) {
  // Assumes at least one task, reading aliases[0] unconditionally. Three tasks a, b and c give
  // "a\tb\tc".
  std::string header = run.aliases[0];
  for (int t = 1; t < run.nTasks(); t++) header += "\t" + run.aliases[t];
  return header;
}

void write_bin_table(const std::string& outputPrefix, RunDescription& run, RegionMap& regions,
                     const std::string& header, const std::string& name, gsl_matrix* X) {
  io::write_dense_matrix_with_bed_header_and_map(outputPrefix + name, run.chro, run.coords,
                                                 run.binSize, header, X, regions.map.data(),
                                                 run.original_N);
}

int thread_option(const char* value) {
  const int threads = parallel::parse_thread_count(value);
  // 0 is the value that marks an invalid count for the caller.
  if (threads == 0)
    io::report_error(std::string("the number of threads (-j ") + value +
                     ") must be a whole number of at least 1");
  return threads;
}

int exit_status_after_writing() {
  const int failures = io::output_failures();
  if (failures == 0) return 0;
  // Example: 3 failures give "3 output files could not be written; the results are incomplete".
  io::report_error(std::to_string(failures) + (failures == 1 ? " output file" : " output files") +
                   " could not be written; the results are incomplete");
  return 1;
}

void write_parameters_log(const CommonOptions& common, const Program& program,
                          const std::string& parametersLog) {
  // Nothing is written without -l.
  if (!common.log) return;
  // The weights line appears only when -W was given; the version line always comes last.
  const std::string weights =
      common.weight.empty() ? "" : "balancing weights = " + common.weight + "\n";
  io::write_text(common.outputPrefix + "parameters.log",
                 parametersLog + weights + "version = " + version_text(program.name) + "\n");
}

}  // namespace cli
