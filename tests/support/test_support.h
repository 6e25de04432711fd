// Helpers shared by the unit and end-to-end tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "gsl_handles.h"

namespace testing_support {

using handles::MatrixPtr;
using handles::VectorPtr;

/// A matrix with the given rows (all rows must have the same length).
MatrixPtr make_matrix(const std::vector<std::vector<double>>& rows);
/// A vector with the given values.
VectorPtr make_vector(const std::vector<double>& values);
/// Rows of m as nested vectors, for readable comparisons.
std::vector<std::vector<double>> to_rows(const gsl_matrix* m);
std::vector<double> to_values(const gsl_vector* v);

/// Whole file as a string ("" when it cannot be read).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
/// Path of a file below tests/fixtures.
std::string fixture(const std::string& name);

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

using Files = std::map<std::string, std::string>;  // file name → content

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

}  // namespace testing_support
