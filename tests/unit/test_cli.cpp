// The command-line frame both programs share, run in this process on a
// program of the test's own whose analysis fails in the ways a long run may:
// each failure ends with one message and status 1, never a crash or a
// silent signal.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <getopt.h>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "boundary_outputs.h"
#include "cli.h"
#include "gsl_handles.h"
#include "io_writers.h"
#include "parallel.h"
#include "test_support.h"

namespace {

const cli::Program kProgram = {"kaven-test", "usage\n", "[test]", {}, &boundary_outputs::list()};

// run_program on "kaven-test t.tree b.bed" with `analyse` as the analysis.
int run(const std::function<run::Outcome()>& analyse) {
  std::string name = "kaven-test", tree = "t.tree", bins = "b.bed";
  char* argv[] = {name.data(), tree.data(), bins.data(), nullptr};
  optind = 0;  // getopt starts afresh
  run::CommonOptions common(1.0);
  return cli::run_program(
      3, argv, kProgram, common, [](int, const char*) { return false; }, analyse,
      [](const cli::PlanQuery&, std::vector<cli::PlanLine>&) { return false; });
}

struct Case {
  const char* what;
  std::function<void()> setUp;  // in the process that runs the program
  std::function<run::Outcome()> analyse;
  const char* message;  // a regular expression for all of standard error
};

TEST(RunProgram, FailuresOfALongRunEndWithOneMessageAndStatus1) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  testing_support::TempDir dir;
  const std::string big = dir.file("big.txt");
  const Case cases[] = {
      {"memory runs out in a helper thread", [] {},
       [] {
         const std::thread::id caller = std::this_thread::get_id();
         parallel::for_each_index(8, 4, [caller](int) {
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
           if (std::this_thread::get_id() != caller) throw std::bad_alloc();
         });
         return run::Outcome::done;
       },
       "^kaven-test: error: out of memory: the run needs more than the system or its limits "
       "\\(ulimit -v, the cgroup\\) allow; use larger bins, fewer tasks or fewer threads "
       "\\(-j\\)\n$"},
      {"GSL raises an error", [] {},
       [] {
         handles::MatrixPtr one(gsl_matrix_alloc(1, 1)), two(gsl_matrix_alloc(2, 2));
         gsl_matrix_memcpy(one.get(), two.get());
         return run::Outcome::done;
       },
       "^kaven-test: error: GSL: matrix sizes are different \\(matrix/vector sizes are not "
       "conformant; .+ line [0-9]+\\)\n$"},
      {"a result file meets the file size limit",
       [] {
         std::signal(SIGXFSZ, SIG_DFL);
         const rlimit small = {4096, 4096};
         setrlimit(RLIMIT_FSIZE, &small);
       },
       [big] {
         io::write_text(big, std::string(1 << 20, 'x'));
         return run::Outcome::done;
       },
       "^kaven-test: error: cannot write output file '.+/big.txt': File too large\n"
       "kaven-test: error: 1 output file could not be written; the results are incomplete\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          c.setUp();
          std::_Exit(run(c.analyse));
        },
        testing::ExitedWithCode(1), c.message);
  }
}

}  // namespace
