// Helpers shared by the unit and end-to-end tests.
#pragma once

#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>
#include <gtest/gtest.h>

#include "arithmetic.h"
#include "gsl_handles.h"

namespace testing_support {

using handles::MatrixPtr;
using handles::VectorPtr;

using Values = std::vector<double>;
using Rows = std::vector<Values>;

/// A matrix with the given rows (all rows must have the same length).
MatrixPtr make_matrix(const Rows& rows);
/// A vector with the given values.
VectorPtr make_vector(const Values& values);
/// Rows of m as nested vectors, for readable comparisons.
Rows to_rows(const gsl_matrix* m);
Values to_values(const gsl_vector* v);

/// An n × m non-negative matrix of rank about 2: two overlapping blocks, plus
/// ripple · ((5i + 3j) mod 7) so that no two tasks built with different
/// ripples are the same. Deterministic.
MatrixPtr two_block_matrix(size_t n, size_t m, double ripple = 0.01);

/// Success when a and b have the same shape and every pair of elements is
/// near: |x − y| ≤ absTol + relTol · max(|x|, |y|). NaN is near NaN only, and
/// an infinity only the same infinity. The failure names the first element
/// that differs and both values.
::testing::AssertionResult matrices_near(const gsl_matrix* a, const gsl_matrix* b, double relTol,
                                         double absTol);
/// The same for vectors.
::testing::AssertionResult vectors_near(const gsl_vector* a, const gsl_vector* b, double relTol,
                                        double absTol);

/// Whole file as a string ("" when it cannot be read).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
/// Path of a file below tests/fixtures.
std::string fixture(const std::string& name);
/// The help text of a program as docs/<program>.usage.txt holds it.
std::string usage_text(const std::string& program);

/// The options a program's --list-options printed (its output), each as its
/// help introduces it: "-w, --window", or "--pair-test" without a letter.
std::vector<std::string> listed_options(const std::string& listOptionsOutput);
/// Whether a help text introduces `option` at the start of one of its lines,
/// followed by a blank or the line's end.
bool help_names(const std::string& help, const std::string& option);

/// Lines of a text without their line ends.
std::vector<std::string> split_lines(const std::string& text);
/// Tab-separated fields of a line; every tab separates two fields, so a line
/// that ends in a tab has an empty last field.
std::vector<std::string> split_fields(const std::string& line);

/// A fresh directory, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Captures everything a code block writes to standard output (file descriptor 1).
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  /// Stops capturing (idempotent) and returns what was written.
  std::string finish();

 private:
  int saved_fd_ = -1;
  std::string tmp_path_;
  std::string text_;
  bool done_ = false;
};

struct CommandResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};
/// Runs `command` through /bin/sh in directory `cwd`, capturing both streams.
CommandResult run_command(const std::string& command, const std::string& cwd);

using Files = std::map<std::string, std::string>;  // file name → content

/// A temporary working directory for one program: a copy of the files of
/// inputDir (none when it is empty) and an empty out/ for the results.
class Workspace {
 public:
  explicit Workspace(std::string program, const std::string& inputDir = "");
  /// Runs the program with `arguments` in the directory; `environment`
  /// ("NAME=value ...") is set for that run only.
  CommandResult run(const std::string& arguments, const std::string& environment = "") const;

  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& content) const;
  /// Content of out/<name>.
  std::string read_out(const std::string& name) const { return read("out/" + name); }
  /// Names of the files in out/, sorted.
  std::vector<std::string> outputs() const;
  /// Every file of out/ with its content.
  Files out_contents() const;
  /// Files in the directory, sorted, other than the copied inputs, out/ and `expected`.
  std::vector<std::string> new_files(const std::vector<std::string>& expected = {}) const;

 private:
  TempDir dir_;
  std::string program_;
  std::vector<std::string> inputs_;
};

/// Splits every record's count of the contact file `source` (i j count)
/// among `parts` files in the workspace, each count binomially with equal
/// shares (a multinomial draw), the generator seeded by `seed`: replicates,
/// halves or thinned copies of one map.
void split_counts(const Workspace& ws, const std::string& source,
                  const std::vector<std::string>& parts, unsigned long seed);

/// One progress line of a verbose fit, "Itr <n> error = <e>, slope = <s>".
struct ItrLine {
  std::string number, error, slope;
};
/// Splits such a line into its three numbers; false when the line has another shape.
bool parse_itr_line(const std::string& line, ItrLine& out);

/// Standard output of a program with the two numbers of its run report
/// ("Total time elapsed: N seconds", "Memory usage: NMB") replaced by '#'.
std::string mask_report(const std::string& console);

// ---- Golden outputs ----------------------------------------------------------

/// Every file of a directory except review copies (*.new); none when the
/// directory does not exist.
Files read_dir(const std::string& dir);
/// One message per file that is missing, unexpected or different (naming the
/// first differing line); empty when the two sets are equal.
std::vector<std::string> compare_files(const Files& golden, const Files& actual);
/// True when KAVEN_REGENERATE_GOLDEN=1: tests then write review copies.
bool regenerating_golden();
/// Writes every actual file that differs from its golden copy, or has none, as
/// <goldenDir>/<name>.new. Golden files themselves are never overwritten.
void write_review_copies(const std::string& goldenDir, const Files& golden, const Files& actual);

/// The bundled example run as a user would: `program options -o out/
/// example.tree example.bed` in a copy of examples/.
struct ExampleRun {
  CommandResult result;
  /// Every output file, and console.txt: standard output with the run report
  /// masked. parameters.log comes without its last line, the program's
  /// version, which changes with every release and not with the results.
  Files files;
};
ExampleRun run_example(const std::string& program, const std::string& options);

/// Adds a test failure for every file of `actual` that is missing from,
/// unexpected in or different from the golden copies in goldenDir. With
/// KAVEN_REGENERATE_GOLDEN=1 it writes review copies of the differing files.
void expect_golden(const std::string& goldenDir, const Files& actual);

}  // namespace testing_support

namespace arithmetic {
/// Test names and messages show an arithmetic by its name.
inline void PrintTo(Kind kind, std::ostream* out) { *out << name(kind); }
}  // namespace arithmetic
