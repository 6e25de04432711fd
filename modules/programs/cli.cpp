/*
 * Runs the shared front end of both programs. run_program installs the GSL error handler, ignores
 * SIGXFSZ and catches allocation failures around run_unguarded. run_unguarded reads the command
 * line and then either answers help, version, --list-outputs, --list-options or --plan, or runs
 * the analysis, writes the completion marker and prints the time and memory report. The options
 * are the program's own flags followed by kCommonFlags, with the same table feeding getopt_long
 * and the messages. current must be set by run_program before any message that names an option.
 */
#include "cli.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <utility>

#include <gsl/gsl_errno.h>

#include "io_diagnostics.h"
#include "io_run_description.h"
#include "io_writers.h"
#include "kaven_version.h"
#include "parallel.h"

namespace cli {

static const char* const kUsageFile = "usage.txt";

// The options both programs take, after their own.
static const Flag kCommonFlags[] = {
    {"output-prefix", 'o', true}, {"seed", 'r', true},    {"alpha", 'a', true},
    {"threads", 'j', true},       {"log", 'l', false},    {"weight", 'W', true},
    {"help", 'h', false},         {"version", 'V', false}, {"list-outputs", kListOutputs, false},
    {"list-options", kListOptions, false}, {"plan", kPlan, false}};

// The program whose command line is being read: messages about option values
// name the option by its letter and long name.
static const Program* current = nullptr;

// usage.txt in the working directory replaces the built-in text only when its first line starts
// with the program's name; otherwise the built-in help is printed.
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

std::string version_text(const std::string& programName) {
  return programName + " " + KAVEN_VERSION;
}

enum class CommandLine {
  run,
  help,
  version,
  listOutputs,
  listOptions,
  plan,
  wrongArguments,
  badValue
};

static std::vector<Flag> all_flags(const Program& program) {
  std::vector<Flag> flags = program.ownFlags;
  flags.insert(flags.end(), std::begin(kCommonFlags), std::end(kCommonFlags));
  return flags;
}

// Letters from 256 up have only a long name, so they are shown as "--plan"; a known short option
// appears as "-o/--output-prefix", and a letter found in no table is shown as "-x".
std::string option_name(int letter) {
  if (current)
    for (const Flag& flag : all_flags(*current))
      if (flag.letter == letter)
        return (letter < 256 ? std::string("-") + char(letter) + "/" : std::string()) + "--" +
               flag.longName;
  return std::string("-") + char(letter);
}

// Returning false lets a parser refuse a value and fail in one statement.
static bool refuse(int letter, const char* text, const std::string& what) {
  io::report_error("the value of " + option_name(letter) + " ('" + text + "') must be " + what);
  return false;
}

// strtol and strtod skip leading blanks; a value must be nothing but its number.
static bool starts_a_number(const char* text) {
  // This refuses an empty value and one such as " 5", which strtol and strtod would otherwise
  // accept.
  return *text != '\0' && !std::isspace((unsigned char)*text);
}

bool parse_integer(const char* text, int letter, int& value) {
  char* end = nullptr;
  errno = 0;
  // The result is a long, so values beyond int are caught by the range test below, while values
  // beyond long are caught through ERANGE.
  const long number = std::strtol(text, &end, 10);
  if (!starts_a_number(text) || *end != '\0' || errno == ERANGE || number < INT_MIN ||
      number > INT_MAX)
    return refuse(letter, text, "a whole number");
  value = (int)number;
  return true;
}

bool parse_positive(const char* text, int letter, int& value) {
  int number;
  if (!parse_integer(text, letter, number)) return false;
  if (number < 1) return refuse(letter, text, "a whole number of at least 1");
  value = number;
  return true;
}

static bool parse_real(const char* text, int letter, double& value, const std::string& what) {
  char* end = nullptr;
  const double number = std::strtod(text, &end);
  // strtod accepts "inf" and "nan", and the finiteness test refuses both.
  if (!starts_a_number(text) || *end != '\0' || !std::isfinite(number))
    return refuse(letter, text, what);
  value = number;
  return true;
}

bool parse_fraction(const char* text, int letter, double& value) {
  const std::string what = "a number from 0 to 1";
  double number = 0.0;
  if (!parse_real(text, letter, number, what)) return false;
  if (number < 0.0 || number > 1.0) return refuse(letter, text, what);
  value = number;
  return true;
}

bool parse_non_negative(const char* text, int letter, double& value) {
  const std::string what = "a finite number, 0 or more";
  double number = 0.0;
  if (!parse_real(text, letter, number, what)) return false;
  if (number < 0.0) return refuse(letter, text, what);
  value = number;
  return true;
}

bool parse_base_pairs(const char* text, int letter, int& value) {
  const std::string what = "a whole number of base pairs, at least 1 (such as 2000000 or 2e6)";
  double number = 0.0;
  if (!parse_real(text, letter, number, what)) return false;
  // strtod lets "2e6" be given as 2000000, while "1.5" is refused for not being whole.
  if (number < 1.0 || number > INT_MAX || number != std::floor(number))
    return refuse(letter, text, what);
  value = (int)number;
  return true;
}

static bool read_common_option(int letter, const char* value, run::CommonOptions& common) {
  switch (letter) {
    case 'o': common.outputPrefix = value; return true;
    case 'r': return parse_integer(value, letter, common.randomState);
    case 'a': return parse_non_negative(value, letter, common.alpha);
    case 'l': common.log = true; return true;
    case 'W':
      common.weight = value;
      // An empty name and one containing '/' are refused.
      if (common.weight.empty() || common.weight.find('/') != std::string::npos) {
        io::report_error("the weight column (" + option_name('W') + " '" + common.weight +
                         "') must be a column name such as 'weight'");
        return false;
      }
      return true;
    case 'j':
      common.threads = thread_option(value);
      // thread_option reports its own error and returns 0 for a refused value.
      return common.threads != 0;
  }
  // This function is called only with the letters listed above.
  return false;
}

static CommandLine parse_command_line(int argc, char** argv, const Program& program,
                                      const OwnOption& own, run::CommonOptions& common,
                                      const OptionsCheck& check) {
  // A leading ':' makes getopt tell a missing value (':') from an unknown
  // option ('?'); its own message names the option either way.
  std::string letters = ":";
  std::vector<option> longOptions;
  for (const Flag& flag : all_flags(program)) {
    // Letters from 256 up are not chars, so they enter only the long-option table.
    if (flag.letter < 256) letters += std::string(1, (char)flag.letter) + (flag.takesValue ? ":" : "");
    longOptions.push_back(
        {flag.longName, flag.takesValue ? required_argument : no_argument, nullptr, flag.letter});
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  // Every refused value is reported before the command line ends.
  bool valuesOk = true, asksForPlan = false;
  int letter;
  // getopt's own messages are switched off, so each problem is reported once, in the wording
  // below.
  opterr = 0;
  while ((letter = getopt_long(argc, argv, letters.c_str(), longOptions.data(), nullptr)) != -1) {
    switch (letter) {
      // Help, version and the two lists answer at once, even if earlier values were refused.
      case 'h': return CommandLine::help;
      case 'V': return CommandLine::version;
      case kListOutputs: return CommandLine::listOutputs;
      case kListOptions: return CommandLine::listOptions;
      case kPlan: asksForPlan = true; break;
      case '?':
        io::report_error("unknown option '" +
                         (optopt ? std::string("-") + char(optopt) : std::string(argv[optind - 1])) +
                         "'; see --help");
        valuesOk = false;
        break;
      case ':':
        io::report_error("option " + option_name(optopt) + " needs a value");
        valuesOk = false;
        break;
      case 'o': case 'r': case 'a': case 'l': case 'W': case 'j':
        // The value is read before valuesOk is tested, so every bad value is reported and not just
        // the first one.
        valuesOk = read_common_option(letter, optarg, common) && valuesOk;
        break;
      default: valuesOk = own(letter, optarg) && valuesOk; break;
    }
  }
  if (!valuesOk || (check && !check())) return CommandLine::badValue;
  // A plan request is answered only when every option value is valid, and the two input files are
  // not required for it.
  if (asksForPlan) return CommandLine::plan;
  if (argc - optind != 2) return CommandLine::wrongArguments;
  common.treeFile = argv[optind];
  common.bedFile = argv[optind + 1];
  return CommandLine::run;
}

// Every option of the program's table, then of the common one: its letter
// ("-" when it has a long name only), long name and whether it takes a value.
static void print_options(const Program& program) {
  std::cout << "#letter\tlong\tvalue\n";
  const auto print = [](const Flag& flag) {
    const bool letter = flag.letter < 256;
    std::cout << (letter ? std::string("-") + char(flag.letter) : std::string("-")) << "\t--"
              << flag.longName << "\t" << (flag.takesValue ? "value" : "none") << "\n";
  };
  for (const Flag& flag : program.ownFlags) print(flag);
  for (const Flag& flag : kCommonFlags) print(flag);
  std::cout << std::flush;
}

static void print_outputs(const Program& program) {
  std::cout << "#program\tkey\tfile\tkind\twritten\n";
  for (const outputs::OutputFile& output : *program.outputs)
    std::cout << program.name << "\t" << output.key << "\t" << output.file << "\t" << output.kind
              << "\t" << output.written << "\n";
  std::cout << std::flush;
}

// The positional arguments of --plan: tasks, bin size, then bins per chromosome.
static bool read_plan_number(const char* text, const std::string& what, int& value) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  // This is stricter than parse_integer: 0, negative numbers and numbers above INT_MAX are
  // refused.
  if (starts_a_number(text) && *end == '\0' && errno == 0 && number >= 1 && number <= INT_MAX) {
    value = (int)number;
    return true;
  }
  io::report_error("--plan: " + what + " ('" + text + "') must be a whole number of at least 1");
  return false;
}

static bool read_plan_query(int argc, char** argv, PlanQuery& query) {
  if (argc - optind < 3) {
    io::report_error("--plan takes the number of tasks, the bin size and at least one "
                     "chromosome size in bins");
    return false;
  }
  bool ok = read_plan_number(argv[optind], "the number of tasks", query.tasks);
  ok = read_plan_number(argv[optind + 1], "the bin size", query.binSize) && ok;
  // Every size is read even after a failure, so each bad value is reported.
  for (int i = optind + 2; i < argc; i++) {
    int bins = 0;
    ok = read_plan_number(argv[i], "a chromosome size in bins", bins) && ok;
    query.bins.push_back(bins);
  }
  return ok;
}

// For example, 1.5e6 bytes gives kPlanBaseMemoryMb + 2.
double plan_memory_mb(double bytes) { return kPlanBaseMemoryMb + std::ceil(bytes / 1e6); }

static int answer_plan(int argc, char** argv, run::CommonOptions& common, const Plan& plan) {
  // Without -j the plan assumes a single thread, whereas a run uses every available core.
  if (common.threads == 0) common.threads = 1;
  PlanQuery query;
  std::vector<PlanLine> lines;
  if (!read_plan_query(argc, argv, query) || !plan(query, lines)) return kCommandLineError;
  std::cout << "#bins\tminimum_bins\tmemory_mb\n";
  for (const PlanLine& line : lines) {
    char memory[400];  // the digits of any double
    std::snprintf(memory, sizeof memory, "%.0f", line.memoryMb);
    std::cout << line.bins << "\t" << line.minimumBins << "\t" << memory << "\n";
  }
  std::cout << std::flush;
  return 0;
}

void report_gsl_error(const char* reason, const char* file, int line, int gslErrno) {
  // Standard output is flushed first so that the error follows the progress lines already printed;
  // _Exit then ends the run without writing the completion marker.
  std::cout << std::flush;
  io::report_error(std::string("GSL: ") + reason + " (" + gsl_strerror(gslErrno) + "; " + file +
                   " line " + std::to_string(line) + ")");
  std::_Exit(1);
}

// The whole run, whose failures to allocate run_program reports.
static int run_unguarded(int argc, char** argv, const Program& program,
                         run::CommonOptions& common, const OwnOption& own,
                         const Analysis& analyse, const Plan& plan, const OptionsCheck& check) {
  // The clock starts before the command line is read, so the report covers the whole run.
  RunClock clock;
  switch (parse_command_line(argc, argv, program, own, common, check)) {
    case CommandLine::help: print_help(program.name, program.usage); return 0;
    case CommandLine::version: std::cout << version_text(program.name) << std::endl; return 0;
    case CommandLine::listOutputs: print_outputs(program); return 0;
    case CommandLine::listOptions: print_options(program); return 0;
    case CommandLine::plan: return answer_plan(argc, argv, common, plan);
    case CommandLine::wrongArguments:
      io::report_error("expected two files, a tree file and a bin file, not " +
                       std::to_string(argc - optind) + "; see --help");
      return kCommandLineError;
    case CommandLine::badValue: return kCommandLineError;
    case CommandLine::run: break;
  }
  // When -j is not given, every available core is used.
  if (common.threads == 0) common.threads = parallel::available_cores();
  arithmetic::keep_blas_single_threaded();
  std::cout << program.banner << std::endl;
  std::cout << "Reading in input files..." << std::endl;
  // The marker's path is fixed before the analysis runs, but the marker is written only when the
  // analysis ends with done.
  io::set_completion_marker(common.outputPrefix +
                            outputs::file_name(*program.outputs, outputs::kCompletionMarker.key));
  switch (analyse()) {
    case run::Outcome::failed: return 1;
    case run::Outcome::nothingToAnalyse: return kNothingToAnalyse;
    case run::Outcome::done: break;
  }
  io::write_completion_marker(version_text(program.name) + "\n");
  clock.print_report();
  // A finished analysis still exits with 1 when any output file could not be written.
  return exit_status_after_writing();
}

int run_program(int argc, char** argv, const Program& program, run::CommonOptions& common,
                const OwnOption& own, const Analysis& analyse, const Plan& plan,
                const OptionsCheck& check) {
  io::set_program_name(program.name);
  // option_name depends on current, so it is set before the command line is read.
  current = &program;
  // GSL's own handler aborts the process.
  gsl_set_error_handler(report_gsl_error);
  // Past a file size limit (ulimit -f) a write then fails with EFBIG, which
  // the writers report, instead of the signal ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return run_unguarded(argc, argv, program, common, own, analyse, plan, check);
  } catch (const std::bad_alloc&) {
    // Standard output is flushed so that earlier progress lines appear before the error.
    std::cout << std::flush;
    io::report_error("out of memory: the run needs more than the system or its limits (ulimit "
                     "-v, the cgroup) allow; use larger bins, fewer tasks or fewer threads (-j)");
    return 1;
  }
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

int thread_option(const char* value) {
  const int threads = parallel::parse_thread_count(value);
  if (threads == 0)
    io::report_error("the number of threads (" + option_name('j') + " " + value +
                     ") must be a whole number from 1 to 1024");
  // A return of 0 marks the value as refused, and the callers treat 0 as a failure.
  return threads;
}

int exit_status_after_writing() {
  const int failures = io::output_failures();
  if (failures == 0) return 0;
  // For example, 2 failures give "2 output files could not be written; the results are
  // incomplete".
  io::report_error(std::to_string(failures) + (failures == 1 ? " output file" : " output files") +
                   " could not be written; the results are incomplete");
  return 1;
}

void write_parameters_log(const run::CommonOptions& common, const Program& program,
                          const std::string& parametersLog) {
  // The log is written only with -l.
  if (!common.log) return;
  // The default seed goes unwritten, as every default does.
  const std::string seed = common.randomState == run::CommonOptions::kDefaultSeed
                               ? ""
                               : "seed = " + std::to_string(common.randomState) + "\n";
  // The weights line appears only when -W was given, and the version line always comes last.
  const std::string weights =
      common.weight.empty() ? "" : "balancing weights = " + common.weight + "\n";
  io::write_text(common.outputPrefix + outputs::file_name(*program.outputs, "parameters_log"),
                 parametersLog + seed + weights + "version = " + version_text(program.name) + "\n");
}

}  // namespace cli
