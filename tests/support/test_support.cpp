#include "test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

MatrixPtr make_matrix(const std::vector<std::vector<double>>& rows) {
  const size_t n = rows.size();
  const size_t m = n ? rows[0].size() : 0;
  MatrixPtr mat(gsl_matrix_calloc(n, m));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < m; ++j) gsl_matrix_set(mat.get(), i, j, rows[i].at(j));
  return mat;
}

VectorPtr make_vector(const std::vector<double>& values) {
  VectorPtr v(gsl_vector_calloc(values.size()));
  for (size_t i = 0; i < values.size(); ++i) gsl_vector_set(v.get(), i, values[i]);
  return v;
}

std::vector<std::vector<double>> to_rows(const gsl_matrix* m) {
  std::vector<std::vector<double>> rows(m->size1, std::vector<double>(m->size2));
  for (size_t i = 0; i < m->size1; ++i)
    for (size_t j = 0; j < m->size2; ++j) rows[i][j] = gsl_matrix_get(m, i, j);
  return rows;
}

std::vector<double> to_values(const gsl_vector* v) {
  std::vector<double> values(v->size);
  for (size_t i = 0; i < v->size; ++i) values[i] = gsl_vector_get(v, i);
  return values;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string fixture(const std::string& name) { return std::string(KAVEN_FIXTURES_DIR) + "/" + name; }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kaven-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  char pattern[] = "/tmp/kaven-stdout-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("cannot capture standard output");
  tmp_path_ = pattern;
  saved_fd_ = dup(1);
  dup2(fd, 1);
  close(fd);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
  if (done_) return text_;
  done_ = true;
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
  const std::string full = "cd '" + cwd + "' && " + command + " >'" + out + "' 2>'" + err + "'";
  CommandResult result;
  int raw = std::system(full.c_str());
  result.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

bool parse_itr_line(const std::string& line, ItrLine& out) {
  const std::string head = "Itr ", mid = " error = ", tail = ", slope = ";
  size_t e = line.find(mid), s = line.find(tail);
  if (line.compare(0, head.size(), head) != 0 || e == std::string::npos || s == std::string::npos ||
      s < e)
    return false;
  out.number = line.substr(head.size(), e - head.size());
  out.error = line.substr(e + mid.size(), s - e - mid.size());
  out.slope = line.substr(s + tail.size());
  return !out.number.empty() && !out.error.empty() && !out.slope.empty();
}

std::string mask_report(const std::string& console) {
  const std::pair<std::string, std::string> reportLines[] = {
      {"Total time elapsed: ", " seconds"}, {"Memory usage: ", "MB"}};
  std::istringstream in(console);
  std::string masked;
  for (std::string line; std::getline(in, line);) {
    for (const auto& [prefix, suffix] : reportLines) {
      if (line.size() <= prefix.size() + suffix.size() || line.rfind(prefix, 0) != 0) continue;
      const size_t end = line.size() - suffix.size();
      if (line.compare(end, suffix.size(), suffix) == 0 &&
          line.find_first_not_of("0123456789", prefix.size()) == end)
        line = prefix + "#" + suffix;
    }
    masked += line + (in.eof() ? "" : "\n");
  }
  return masked;
}

Files read_dir(const std::string& dir) {
  Files files;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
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
    if (!moreE && !moreA) return "differs in line endings or the final line end";
    if (!moreE || !moreA || le != la)
      return "line " + std::to_string(line) + ": expected '" + (moreE ? le : "<end>") +
             "', got '" + (moreA ? la : "<end>") + "'";
  }
}

std::vector<std::string> compare_files(const Files& golden, const Files& actual) {
  std::vector<std::string> problems;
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
  return flag && std::string(flag) == "1";
}

void write_review_copies(const std::string& goldenDir, const Files& golden, const Files& actual) {
  std::filesystem::create_directories(goldenDir);
  for (const auto& [name, content] : actual) {
    auto it = golden.find(name);
    if (it == golden.end() || it->second != content)
      write_file(goldenDir + "/" + name + ".new", content);
  }
}

}  // namespace testing_support
