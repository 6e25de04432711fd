#include "io_writers.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "io_diagnostics.h"
#include "io_text.h"

namespace io {

using text::quoted;

namespace {

// A hidden name beside `target`, unique in this run, for writing it: the
// rename into place then stays within one file system.
std::string temporary_beside(const std::string& target) {
  static std::atomic<unsigned> written{0};
  const size_t base = target.rfind('/') + 1;  // 0 when there is no folder part
  return target.substr(0, base) + "." + target.substr(base) + ".part-" +
         std::to_string(getpid()) + "-" + std::to_string(written++);
}

// Only a new or regular file is replaced by a rename; anything else (a device,
// a pipe, a link) is written where it is.
bool replace_by_rename(const std::string& target) {
  struct stat info;
  return lstat(target.c_str(), &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode);
}

}  // namespace

void write_number(std::ostream& out, double value) {
  if (std::isfinite(value))
    out << value;
  else
    out << "N/A";
}

std::string number_text(double value, const char* format) {
  if (!std::isfinite(value)) return "N/A";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

namespace {

// The completion marker of the run, and whether it is still to be removed.
std::string completionMarker;
std::atomic<bool> markerToRemove{false};

}  // namespace

void set_completion_marker(const std::string& path) {
  completionMarker = path;
  markerToRemove = true;
}

int write_completion_marker(const std::string& text) {
  if (completionMarker.empty() || output_failures() > 0) return 1;
  return write_text(completionMarker, text);
}

// The data go to a temporary file renamed to outputFile once complete, so
// that a failed or killed run never leaves a cut file under the final name. A
// full disk shows only when the data are flushed, at the latest on closing.
int write_file(const std::string& outputFile, const std::function<void(std::ostream&)>& write) {
  // From the first result file on, the prefix no longer holds a finished run.
  if (markerToRemove.exchange(false)) std::remove(completionMarker.c_str());
  const std::string path =
      replace_by_rename(outputFile) ? temporary_beside(outputFile) : outputFile;
  std::ofstream out(path);
  if (!out.is_open()) {
    const int openErrno = errno;
    count_output_failure();
    report_error("cannot create output file " + quoted(outputFile) + ": " +
                 std::strerror(openErrno));
    return 1;
  }
  errno = 0;
  write(out);
  out.close();
  int writeErrno = errno;
  bool failed = out.fail();
  if (!failed && path != outputFile && std::rename(path.c_str(), outputFile.c_str()) != 0) {
    writeErrno = errno;
    failed = true;
  }
  if (!failed) return 0;
  if (path != outputFile) std::remove(path.c_str());
  count_output_failure();
  report_error("cannot write output file " + quoted(outputFile) + ": " +
               (writeErrno ? std::strerror(writeErrno) : "write error"));
  return 1;
}

int write_dense_matrix(std::string outputFile, const gsl_matrix* X) {
  return write_file(outputFile, [&](std::ostream& out) {
    for (size_t r = 0; r < X->size1; ++r) {
      for (size_t c = 0; c < X->size2; ++c) {
        write_number(out, gsl_matrix_get(X, r, c));
        out << "\t";
      }
      out << std::endl;
    }
  });
}

int write_vector(std::string outputFile, const gsl_vector* x) {
  return write_file(outputFile, [&](std::ostream& out) {
    for (size_t i = 0; i < x->size; ++i) {
      write_number(out, gsl_vector_get(x, i));
      out << std::endl;
    }
  });
}

int write_text(std::string outputFile, const std::string& text) {
  return write_file(outputFile, [&](std::ostream& out) { out << text << std::flush; });
}

int check_output_prefix(const std::string& outputPrefix) {
  const size_t slash = outputPrefix.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0              ? "/"
                                                          : outputPrefix.substr(0, slash);
  int problem = 0;
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) {
    problem = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    problem = ENOTDIR;
  } else {
    // Permissions alone do not tell (read-only mounts, access lists): try it.
    std::string probe = directory + "/.kaven-probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
      problem = errno;
    } else {
      close(fd);
      unlink(probe.c_str());
    }
  }
  if (problem == 0) return 0;
  report_error("cannot create files in output directory " + quoted(directory) + " (prefix " +
               quoted(outputPrefix) + "): " + std::strerror(problem));
  return 1;
}

}  // namespace io
