// The command-line frame both programs share: their option tables, the
// readers of option values, help, version, the list of outputs, the plan
// query, the run report and the exit status.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>

#include <functional>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "arithmetic.h"
#include "outputs.h"
#include "run.h"

namespace cli {

/// One option of a program: its long name, its letter (or a code above 255
/// for an option with a long name only), and whether it takes a value.
struct Flag {
  const char* longName;
  int letter;
  bool takesValue;
};

/// Codes of the options that have a long name only.
enum LongOnly : int {
  kListOutputs = 256,
  kPlan,
  kTrace,
  kPairTest,
  kReplicates,
  kFilterRule,
  kListOptions
};

/// What a program tells run_program about itself.
struct Program {
  const char* name;                       // in front of every message
  const char* usage;                      // the built-in help text
  const char* banner;                     // first line of standard output
  std::vector<Flag> ownFlags;             // its own options
  const std::vector<outputs::OutputFile>* outputs;  // every file it may write
};

/// Exit statuses besides 0 (success) and 1 (bad input, a file that cannot be
/// read or written).
constexpr int kCommandLineError = 2;
constexpr int kNothingToAnalyse = 3;

/// Takes one of the program's own options with its value (getopt's optarg;
/// null for an option that takes none). False, after a message naming the
/// option, refuses the value: the command line ends with status 2.
using OwnOption = std::function<bool(int letter, const char* value)>;

/// What a program does once its command line is read: checks and reads the
/// inputs and writes the results.
using Analysis = std::function<run::Outcome()>;

/// The question of --plan: the number of tasks, the bin size in base pairs
/// and chromosome sizes in bins.
struct PlanQuery {
  int tasks = 0;
  int binSize = 0;
  std::vector<int> bins;
};

/// One line of the answer to --plan.
struct PlanLine {
  int bins;
  int minimumBins;  // fewest bins the run needs (fewer: exit status 3)
  double memoryMb;  // an upper estimate of the run's peak memory, a whole number
};

/// Checks the options together, once all are read (a combination of options
/// that no single value shows to be wrong); false after a message: the
/// command line ends with status 2.
using OptionsCheck = std::function<bool()>;

/// Answers --plan with the options as read (threads 1 unless given); false,
/// after a message, when the options do not fit the bin size.
using Plan = std::function<bool(const PlanQuery& query, std::vector<PlanLine>& lines)>;

/// Memory beside the program's own estimate that a plan adds (libraries,
/// stacks, the program itself).
constexpr double kPlanBaseMemoryMb = 200;

/// The memory_mb of a plan line for a run estimated to need `bytes`: whole
/// megabytes, rounded up, with kPlanBaseMemoryMb. A double, as the estimate
/// of a huge query exceeds every integer type.
double plan_memory_mb(double bytes);

/// Reports a GSL error (its reason, GSL's name of the error, where GSL
/// raised it) as one error message and ends the process with status 1:
/// the GSL error handler of both programs.
[[noreturn]] void report_gsl_error(const char* reason, const char* file, int line, int gslErrno);

/// A program from its command line to its exit status. Installs
/// report_gsl_error as GSL's error handler and ignores SIGXFSZ (past a file
/// size limit a write fails and is reported). Names the program in
/// messages and reads the command line: the common options into `common`,
/// the program's own through `own`. Prints the help when asked for (-h), the
/// version (-V), the list of outputs (--list-outputs) or the plan (--plan)
/// and ends with 0; an unknown option, a missing or refused value or a
/// number of files other than two ends with status 2. Otherwise settles the
/// thread count, prints the banner, runs `analyse`, and ends with the run
/// report and the exit status of exit_status_after_writing (1 when the
/// analysis failed, 3 when it found nothing to analyse). Running out of
/// memory (std::bad_alloc) ends it with one message and status 1. `check`,
/// when given, checks the options before a run or a plan.
int run_program(int argc, char** argv, const Program& program, run::CommonOptions& common,
                const OwnOption& own, const Analysis& analyse, const Plan& plan,
                const OptionsCheck& check = {});

/// The same for a program whose options are an Options (a CommonOptions with
/// the program's own), default-constructed here: readOption(opt, letter,
/// value) takes each own option, analyse(opt) is the analysis and
/// plan(opt, query, lines) answers --plan and check(opt), when given, checks
/// the options together.
template <class Options, class Analyse, class PlanRun>
int run_program(int argc, char** argv, const Program& program,
                bool (*readOption)(Options&, int, const char*), Analyse analyse,
                PlanRun plan, bool (*check)(const Options&) = nullptr) {
  Options opt;
  const OwnOption own = [&](int letter, const char* value) {
    return readOption(opt, letter, value);
  };
  OptionsCheck checkOptions;
  if (check) checkOptions = [&] { return check(opt); };
  return run_program(
      argc, argv, program, opt, own, [&] { return analyse(opt); },
      [&](const PlanQuery& query, std::vector<PlanLine>& lines) {
        return plan(opt, query, lines);
      },
      checkOptions);
}

/// Readers of option values: each parses the whole text as its type and
/// checks its range; false after a message naming the option (letter and
/// long name, from `program`) and the value.
/// A whole number of at least 1.
bool parse_positive(const char* text, int letter, int& value);
/// Any whole number that fits an int.
bool parse_integer(const char* text, int letter, int& value);
/// A number from 0 to 1.
bool parse_fraction(const char* text, int letter, double& value);
/// A finite number of at least 0.
bool parse_non_negative(const char* text, int letter, double& value);
/// A length in base pairs: a whole number of at least 1, written plainly or
/// in exponent notation (2e6, 2.5e5) when that denotes a whole number.
bool parse_base_pairs(const char* text, int letter, int& value);

/// The options as messages name them: "-w/--window" (or "--plan").
std::string option_name(int letter);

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

/// The value of -j: a whole number of at least 1, or 0 after an error message.
int thread_option(const char* value);

/// 0 when every output file was written; otherwise, after a message saying
/// how many were not (each was reported when it failed), 1.
int exit_status_after_writing();

/// "<program> <version>", the version being the project's (CMakeLists.txt):
/// what --version prints.
std::string version_text(const std::string& programName);

/// Writes parametersLog as parameters.log when the run asked for it (-l),
/// then "seed = <seed>" with a seed other than the default (-r), "balancing
/// weights = <column>" with -W, and last "version = <program> <version>".
void write_parameters_log(const run::CommonOptions& common, const Program& program,
                          const std::string& parametersLog);

}  // namespace cli
