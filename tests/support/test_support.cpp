/*
 * Builds GSL matrices and vectors from nested vectors and back, compares them element by element
 * into gtest assertion results, and runs programs in throwaway directories for the end-to-end
 * tests. TempDir underlies both Workspace and run_command, and StdoutCapture sends file descriptor
 * 1 into a temporary file from its constructor until finish. Golden checks go from run_example,
 * which runs a program on a copy of examples/ and evens out its outputs, through compare_files
 * into expect_golden. expect_golden turns each difference into a test failure and, when
 * regenerating, into a .new review copy.
 */
#include "test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

namespace testing_support {

MatrixPtr make_matrix(const Rows& rows) {
  const size_t n = rows.size();
  // The column count comes from the first row alone; at(j) throws std::out_of_range for a shorter
  // later row, and extra values in a longer row are dropped.
  const size_t m = n ? rows[0].size() : 0;
  MatrixPtr mat(gsl_matrix_calloc(n, m));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < m; ++j) gsl_matrix_set(mat.get(), i, j, rows[i].at(j));
  return mat;
}

VectorPtr make_vector(const Values& values) {
  VectorPtr v(gsl_vector_calloc(values.size()));
  for (size_t i = 0; i < values.size(); ++i) gsl_vector_set(v.get(), i, values[i]);
  return v;
}

Rows to_rows(const gsl_matrix* m) {
  Rows rows(m->size1, Values(m->size2));
  for (size_t i = 0; i < m->size1; ++i)
    for (size_t j = 0; j < m->size2; ++j) rows[i][j] = gsl_matrix_get(m, i, j);
  return rows;
}

Values to_values(const gsl_vector* v) {
  Values values(v->size);
  for (size_t i = 0; i < v->size; ++i) values[i] = gsl_vector_get(v, i);
  return values;
}

MatrixPtr two_block_matrix(size_t n, size_t m, double ripple) {
  MatrixPtr X(gsl_matrix_alloc(n, m));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < m; ++j) {
      // Row n/2 lies in both blocks: with n 4 and m 6, element (0, 0) is 3·2 + 0.1·0.3 = 6.03, and
      // element (3, 5) is 0.5·0.2 + 1.5·4 + 0.01·2 = 6.12.
      const double a = (i < n / 2 + 1 ? 3.0 : 0.5) * (j < m / 2 ? 2.0 : 0.2);
      const double b = (i >= n / 2 ? 1.5 : 0.1) * (j >= m / 3 ? 4.0 : 0.3);
      gsl_matrix_set(X.get(), i, j, a + b + ripple * ((i * 5 + j * 3) % 7));
    }
  return X;
}

// NaN matches only NaN and an infinity only itself; finite values may differ
// by the tolerance.
static bool elements_near(double x, double y, double relTol, double absTol) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  if (std::isinf(x) || std::isinf(y)) return x == y;
  // With relTol 0.01 and absTol 0, 100 and 100.5 are near, since the bound is 0.01·100.5 = 1.005.
  return std::fabs(x - y) <= absTol + relTol * std::max(std::fabs(x), std::fabs(y));
}

static std::string exact(double x) {
  std::ostringstream out;
  // Seventeen significant digits print a double so that it reads back to the same value, so two
  // values that differ only in the last bit still print differently.
  out << std::setprecision(17) << x;
  return out.str();
}

static ::testing::AssertionResult element_differs(const std::string& where, double x, double y) {
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << where << ": " << exact(x) << " against " << exact(y);
  // The difference is left out when either value is NaN or infinite, since it would then only be
  // NaN or infinite itself.
  if (std::isfinite(x) && std::isfinite(y)) failure << " (difference " << exact(x - y) << ")";
  return failure;
}

::testing::AssertionResult matrices_near(const gsl_matrix* a, const gsl_matrix* b, double relTol,
                                         double absTol) {
  // A shape mismatch fails before any element is read, so elements are read only from matrices of
  // equal shape.
  if (a->size1 != b->size1 || a->size2 != b->size2)
    return ::testing::AssertionFailure() << "shapes differ: " << a->size1 << " x " << a->size2
                                         << " against " << b->size1 << " x " << b->size2;
  // Elements are visited row by row, and the first one outside the tolerance ends the check, so
  // the failure names only that one.
  for (size_t i = 0; i < a->size1; ++i)
    for (size_t j = 0; j < a->size2; ++j) {
      const double x = gsl_matrix_get(a, i, j), y = gsl_matrix_get(b, i, j);
      if (!elements_near(x, y, relTol, absTol))
        return element_differs(
            "element (" + std::to_string(i) + ", " + std::to_string(j) + ")", x, y);
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult vectors_near(const gsl_vector* a, const gsl_vector* b, double relTol,
                                        double absTol) {
  if (a->size != b->size)
    return ::testing::AssertionFailure() << "sizes differ: " << a->size << " against " << b->size;
  for (size_t i = 0; i < a->size; ++i) {
    const double x = gsl_vector_get(a, i), y = gsl_vector_get(b, i);
    if (!elements_near(x, y, relTol, absTol))
      return element_differs("element " + std::to_string(i), x, y);
  }
  return ::testing::AssertionSuccess();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& content) {
  // The file is created or truncated; a failure to open it is not reported.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string fixture(const std::string& name) { return std::string(KAVEN_FIXTURES_DIR) + "/" + name; }

std::string usage_text(const std::string& program) {
  return read_file(std::string(KAVEN_SOURCE_DIR) + "/docs/" + program + ".usage.txt");
}

std::vector<std::string> listed_options(const std::string& listOptionsOutput) {
  std::vector<std::string> options;
  const std::vector<std::string> rows = split_lines(listOptionsOutput);
  // Row 0 is the header; each later row has the short option, or "-" when there is none, in field
  // 0 and the long option in field 1, so fields -w and --window give "-w, --window" and fields -
  // and --pair-test give "--pair-test".
  for (size_t k = 1; k < rows.size(); k++) {  // after the header
    const std::vector<std::string> fields = split_fields(rows[k]);
    options.push_back((fields[0] == "-" ? "" : fields[0] + ", ") + fields[1]);
  }
  return options;
}

bool help_names(const std::string& help, const std::string& option) {
  // The option must follow a line end and two blanks, so an option on the first line of the help
  // is not found; only its first such occurrence is checked.
  const size_t at = help.find("\n  " + option);
  if (at == std::string::npos) return false;
  // The character after the option decides: for --window, "--window N" matches but "--windows"
  // does not; at the very end of the text operator[] yields '\0', so the result is false.
  const char next = help[at + 3 + option.size()];
  return next == ' ' || next == '\n';
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each line end, so a final line end adds no empty line and empty text gives no
  // lines; a '\r' stays part of its line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  // "a", tab, tab, "b" gives "a", "" and "b", and an empty line gives one empty field.
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kaven-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the directory, which is why the pattern is a
  // mutable string.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

StdoutCapture::StdoutCapture() {
  // Flushing first sends text already buffered for the real standard output there, and not into
  // the capture file.
  std::fflush(stdout);
  char pattern[] = "/tmp/kaven-stdout-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("cannot capture standard output");
  tmp_path_ = pattern;
  // The original descriptor 1 is kept for finish to restore; after dup2 the temporary descriptor
  // can be closed because 1 refers to the same file.
  saved_fd_ = dup(1);
  dup2(fd, 1);
  close(fd);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
  // Only the first call restores descriptor 1 and reads the file; later calls, including the
  // destructor's, return the saved text.
  if (done_) return text_;
  done_ = true;
  // Both C stdio and std::cout are flushed before descriptor 1 is restored; otherwise their
  // buffered output would land on the real standard output instead of in the capture.
  std::fflush(stdout);
  std::cout.flush();
  dup2(saved_fd_, 1);
  close(saved_fd_);
  text_ = read_file(tmp_path_);
  std::remove(tmp_path_.c_str());
  return text_;
}

CommandResult run_command(const std::string& command, const std::string& cwd) {
  TempDir streams;
  const std::string out = streams.file("out"), err = streams.file("err");
  // The command runs in cwd, and its two streams go to files of a directory that is removed on
  // return, after both have been read.
  const std::string full = "cd '" + cwd + "' && " + command + " >'" + out + "' 2>'" + err + "'";
  CommandResult result;
  int raw = std::system(full.c_str());
  // std::system gives -1 when no shell could be started, and a process ended by a signal is not
  // WIFEXITED; both become -1, while a shell that cannot find the command exits normally with 127.
  result.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

static std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  // Only the top level is listed, and the names are sorted so that results do not depend on
  // directory order.
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Workspace::Workspace(std::string program, const std::string& inputDir)
    : program_(std::move(program)) {
  // dir_ is declared before program_, so it already exists here; each input entry, directories
  // included, is copied under its own name.
  if (!inputDir.empty())
    for (const auto& entry : std::filesystem::directory_iterator(inputDir))
      std::filesystem::copy(entry.path(), dir_.file(entry.path().filename().string()),
                            std::filesystem::copy_options::recursive);
  std::filesystem::create_directory(dir_.file("out"));
  // The listing is taken after out/ is created, so out counts among the inputs and new_files never
  // reports it.
  inputs_ = listing(dir_.path());
}

CommandResult Workspace::run(const std::string& arguments, const std::string& environment) const {
  // A leading NAME=value list sets those variables for this command only; the program path is
  // quoted, and the arguments are left for the shell to split.
  return run_command(environment + " '" + program_ + "' " + arguments, dir_.path());
}

std::string Workspace::read(const std::string& name) const { return read_file(dir_.file(name)); }

void Workspace::write(const std::string& name, const std::string& content) const {
  write_file(dir_.file(name), content);
}

std::vector<std::string> Workspace::outputs() const { return listing(dir_.file("out")); }

Files Workspace::out_contents() const { return read_dir(dir_.file("out")); }

std::vector<std::string> Workspace::new_files(const std::vector<std::string>& expected) const {
  std::vector<std::string> found;
  // Names are compared against the listing made at construction, at the top level only, so an
  // input file the program rewrote is not reported.
  for (const auto& name : listing(dir_.path()))
    if (std::find(inputs_.begin(), inputs_.end(), name) == inputs_.end() &&
        std::find(expected.begin(), expected.end(), name) == expected.end())
      found.push_back(name);
  return found;
}

bool parse_itr_line(const std::string& line, ItrLine& out) {
  const std::string head = "Itr ", mid = " error = ", tail = ", slope = ";
  // Both markers are searched from the start of the line; "Itr 12 error = 0.5, slope = -0.01"
  // gives number 12, error 0.5 and slope -0.01.
  size_t e = line.find(mid), s = line.find(tail);
  if (line.compare(0, head.size(), head) != 0 || e == std::string::npos || s == std::string::npos ||
      s < e)
    return false;
  out.number = line.substr(head.size(), e - head.size());
  out.error = line.substr(e + mid.size(), s - e - mid.size());
  out.slope = line.substr(s + tail.size());
  // A field left empty between two markers makes the line fail even when all three markers are
  // present.
  return !out.number.empty() && !out.error.empty() && !out.slope.empty();
}

std::string mask_report(const std::string& console) {
  const std::pair<std::string, std::string> reportLines[] = {
      {"Total time elapsed: ", " seconds"}, {"Memory usage: ", "MB"}};
  std::istringstream in(console);
  std::string masked;
  for (std::string line; std::getline(in, line);) {
    for (const auto& [prefix, suffix] : reportLines) {
      // A line must start with the prefix and hold at least one character between prefix and
      // suffix.
      if (line.size() <= prefix.size() + suffix.size() || line.rfind(prefix, 0) != 0) continue;
      const size_t end = line.size() - suffix.size();
      // The text between must be all digits: "Total time elapsed: 12 seconds" becomes "Total time
      // elapsed: # seconds", but "Memory usage: 3.5MB" stays as it is.
      if (line.compare(end, suffix.size(), suffix) == 0 &&
          line.find_first_not_of("0123456789", prefix.size()) == end)
        line = prefix + "#" + suffix;
    }
    // getline reaches eof only on a last line without a line end, so the text keeps its final line
    // end exactly when it had one.
    masked += line + (in.eof() ? "" : "\n");
  }
  return masked;
}

Files read_dir(const std::string& dir) {
  Files files;
  // A missing directory, or a path to a file, gives an empty map rather than an error.
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Review copies are skipped so that .new files from earlier runs never count as golden or
    // actual output.
    if (entry.path().extension() != ".new")
      files[entry.path().filename().string()] = read_file(entry.path().string());
  }
  return files;
}

// Where two texts first part, as "line N: expected '…', got '…'".
static std::string first_difference(const std::string& expected, const std::string& actual) {
  std::istringstream e(expected), a(actual);
  std::string le, la;
  for (int line = 1;; line++) {
    const bool moreE = (bool)std::getline(e, le), moreA = (bool)std::getline(a, la);
    // All lines are equal yet the texts differ, for example when only one of them ends in a line
    // end.
    if (!moreE && !moreA) return "differs in line endings or the final line end";
    // A text that runs out first shows <end> in place of its line.
    if (!moreE || !moreA || le != la)
      return "line " + std::to_string(line) + ": expected '" + (moreE ? le : "<end>") +
             "', got '" + (moreA ? la : "<end>") + "'";
  }
}

std::vector<std::string> compare_files(const Files& golden, const Files& actual) {
  std::vector<std::string> problems;
  // Missing and different golden files come first, in name order, then the actual files without a
  // golden copy.
  for (const auto& [name, content] : golden) {
    auto it = actual.find(name);
    if (it == actual.end())
      problems.push_back(name + ": not written");
    else if (it->second != content)
      problems.push_back(name + ": " + first_difference(content, it->second));
  }
  for (const auto& [name, content] : actual)
    if (!golden.count(name)) problems.push_back(name + ": written but has no golden copy");
  return problems;
}

bool regenerating_golden() {
  const char* flag = std::getenv("KAVEN_REGENERATE_GOLDEN");
  // Only the exact value 1 counts; any other value, or none, means compare only.
  return flag && std::string(flag) == "1";
}

void write_review_copies(const std::string& goldenDir, const Files& golden, const Files& actual) {
  std::filesystem::create_directories(goldenDir);
  for (const auto& [name, content] : actual) {
    auto it = golden.find(name);
    // Golden files that are missing from actual get no copy, and outputs equal to their golden
    // copy are not written.
    if (it == golden.end() || it->second != content)
      write_file(goldenDir + "/" + name + ".new", content);
  }
}

// The text without its last line when that line is "version = ...".
static std::string without_version_line(const std::string& log) {
  // Starting the search one character before the end skips the line end that closes the last line:
  // in "a = 1\nversion = x\n" it finds the end of the first line, and the result is "a = 1\n".
  const size_t start = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
  // With no earlier line end the whole text is the last line; empty or short text is returned
  // unchanged.
  const size_t lineStart = start == std::string::npos ? 0 : start + 1;
  if (log.compare(lineStart, 10, "version = ") != 0) return log;
  return log.substr(0, lineStart);
}

ExampleRun run_example(const std::string& program, const std::string& options) {
  Workspace ws(program, std::string(KAVEN_SOURCE_DIR) + "/examples");
  ExampleRun run;
  // The options come before the fixed output directory and inputs, which the copy of examples/
  // provides.
  run.result = ws.run(options + " -o out/ example.tree example.bed");
  run.files = ws.out_contents();
  // console.txt is added to the outputs, so golden directories hold the masked standard output as
  // well.
  run.files["console.txt"] = mask_report(run.result.out);
  const auto log = run.files.find("parameters.log");
  if (log != run.files.end()) log->second = without_version_line(log->second);
  return run;
}

void expect_golden(const std::string& goldenDir, const Files& actual) {
  const Files golden = read_dir(goldenDir);
  // An empty or missing golden directory fails but is still compared, so every output is reported
  // without a golden copy and, when regenerating, gets a .new copy.
  if (golden.empty()) ADD_FAILURE() << "no golden files in " << goldenDir;
  const std::vector<std::string> problems = compare_files(golden, actual);
  const bool regenerating = regenerating_golden();
  // Copies are written only when something differs, and the failures are still added, so a
  // regenerating run does not pass on changed outputs.
  if (regenerating && !problems.empty()) write_review_copies(goldenDir, golden, actual);
  for (const auto& problem : problems) ADD_FAILURE() << problem;
  if (!problems.empty() && !regenerating)
    ADD_FAILURE() << "run with KAVEN_REGENERATE_GOLDEN=1 to get the current outputs as .new files";
}

void split_counts(const Workspace& ws, const std::string& source,
                  const std::vector<std::string>& parts, unsigned long seed) {
  std::unique_ptr<gsl_rng, decltype(&gsl_rng_free)> rng(gsl_rng_alloc(gsl_rng_mt19937),
                                                        gsl_rng_free);
  // The same seed gives the same split on every run.
  gsl_rng_set(rng.get(), seed);
  std::ifstream in(source);
  std::vector<std::ostringstream> out(parts.size());
  long i, j;
  unsigned int count;
  // Reading stops at the first record that does not parse as two integers and a count; the records
  // after it are not split.
  while (in >> i >> j >> count) {
    unsigned int left = count;
    for (size_t p = 0; p < parts.size(); p++) {
      // Part p of P draws Binomial(left, 1/(P − p)) and the last part takes the rest, which is one
      // multinomial draw with equal shares; with 3 parts and count 10, a first share of 4 leaves
      // 6, split at one half, say into 3, which leaves 3 for the last part.
      const unsigned int share = p + 1 == parts.size()
                                     ? left
                                     : gsl_ran_binomial(rng.get(), 1.0 / (parts.size() - p), left);
      left -= share;
      // Every record reaches every part, with share 0 where none was drawn, so all parts list the
      // same pairs.
      out[p] << i << "\t" << j << "\t" << share << "\n";
    }
  }
  for (size_t p = 0; p < parts.size(); p++) ws.write(parts[p], out[p].str());
}

}  // namespace testing_support
