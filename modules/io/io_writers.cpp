#include "io_writers.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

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

// Creates outputFile and lets `write` fill it. The data go to a temporary
// file renamed to outputFile once complete, so that a failed or killed run
// never leaves a cut file under the final name. A file that cannot be created
// or written completely (a full disk shows only when the data are flushed, at
// the latest on closing) is reported and counted; returns 0 or 1.
template <typename Write>
int write_text_file(const std::string& outputFile, Write write) {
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

void write_coordinates(std::ofstream& out, const std::string& chro, const std::vector<int>& coord,
                       int binSize, int i, const char* separator) {
  out << chro << "\t" << coord[i] << "\t" << coord[i] + binSize << separator;
}

bool selected(const int* map, const bool* writeToFile, const gsl_vector* reject_null, int i) {
  return map[i] >= 0 && writeToFile[map[i]] && gsl_vector_get(reject_null, map[i]) == 1.0;
}

void write_region_fields(std::ofstream& out, const std::string& chro,
                         const std::vector<int>& coord, int binSize, const gsl_vector* metric,
                         const gsl_vector* pval, const gsl_vector* qval, const int* map, int i) {
  write_coordinates(out, chro, coord, binSize, i, "\t");
  out << gsl_vector_get(metric, map[i]) << "\t" << gsl_vector_get(pval, map[i]) << "\t"
      << gsl_vector_get(qval, map[i]) << "\t";
}

std::string change_of(int loss, const std::string& alias) {
  if (loss == 0) return "created in " + alias;
  if (loss == 1) return "deleted in " + alias;
  return "";
}

// Bins a and b of the list (a before b) form a shift.
bool form_shift(const std::vector<int>& bins, const std::vector<int>& losses, size_t a,
                size_t b) {
  return bins[b] - bins[a] <= kShiftWindowBins && losses[a] != losses[b];
}

}  // namespace

int write_dense_matrix(std::string outputFile, const gsl_matrix* X) {
  return write_text_file(outputFile, [&](std::ofstream& out) {
    for (size_t r = 0; r < X->size1; ++r) {
      for (size_t c = 0; c < X->size2; ++c) out << gsl_matrix_get(X, r, c) << "\t";
      out << std::endl;
    }
  });
}

int write_vector(std::string outputFile, const gsl_vector* x) {
  return write_text_file(outputFile, [&](std::ofstream& out) {
    for (size_t i = 0; i < x->size; ++i) out << gsl_vector_get(x, i) << std::endl;
  });
}

int write_dense_matrix_with_bed_header_and_map(std::string outputFile, std::string chro,
                                               const std::vector<int>& coord, int binSize,
                                               std::string header, const gsl_matrix* X, const int* map,
                                               int n) {
  return write_text_file(outputFile, [&](std::ofstream& out) {
    out << "#chro\tstart\tend\t" << header << std::endl;
    for (int i = 0; i < n; ++i) {
      write_coordinates(out, chro, coord, binSize, i, "\t");
      for (size_t j = 0; j < X->size2; ++j) {
        if (map[i] < 0)
          out << "N/A\t";
        else
          out << gsl_matrix_get(X, map[i], j) << "\t";
      }
      out << std::endl;
    }
  });
}

int write_compartments_to_file(std::string outputFile, std::string chro,
                               const std::vector<int>& coord, int binSize, std::string header,
                               const gsl_matrix* X, std::map<int, char> cid_to_ab, const int* map, int n) {
  return write_text_file(outputFile, [&](std::ofstream& out) {
    out << "#chro\tstart\tend\t" << header << std::endl;
    for (int i = 0; i < n; ++i) {
      write_coordinates(out, chro, coord, binSize, i, "");
      for (size_t j = 0; j < X->size2; ++j) {
        if (map[i] < 0) {
          out << "\tN/A";
          continue;
        }
        const int cid = static_cast<int>(gsl_matrix_get(X, map[i], j));
        const auto label = cid_to_ab.find(cid);
        // An id without a label is written as the id itself, so nothing is lost.
        if (label != cid_to_ab.end())
          out << "\t" << label->second;
        else
          out << "\t" << cid;
      }
      out << std::endl;
    }
  });
}

int write_significant_regions(std::string outputFile, std::string chro, const std::vector<int>& coord,
                              int binSize, const bool* writeToFile, const gsl_vector* metric,
                              const gsl_vector* pval, const gsl_vector* qval, const gsl_vector* reject_null,
                              const int* map, int n) {
  return write_text_file(outputFile, [&](std::ofstream& out) {
    out << "#chro\tstart\tend\t|diff|\tpval\tpadj" << std::endl;
    for (int i = 0; i < n; ++i) {
      if (!selected(map, writeToFile, reject_null, i)) continue;
      write_region_fields(out, chro, coord, binSize, metric, pval, qval, map, i);
      out << std::endl;
    }
  });
}

std::string sig_db_annotation(const std::vector<int>& bins, const std::vector<int>& losses,
                              size_t k, const std::string& alias) {
  const bool withNext = k + 1 < bins.size() && form_shift(bins, losses, k, k + 1);
  const bool withPrevious = k > 0 && form_shift(bins, losses, k - 1, k);
  return withNext || withPrevious ? "shifted" : change_of(losses[k], alias);
}

int write_sigDB(std::string outputFile, std::string chro, const std::vector<int>& coord, int binSize,
                const bool* writeToFile, const gsl_vector* metric, const gsl_vector* pval, const gsl_vector* qval,
                const gsl_vector* reject_null, const int* map, int n, std::string alias, const int* loss) {
  std::vector<int> bins, losses;
  for (int i = 0; i < n; ++i) {
    if (!selected(map, writeToFile, reject_null, i)) continue;
    bins.push_back(i);
    losses.push_back(loss[map[i]]);
  }
  return write_text_file(outputFile, [&](std::ofstream& out) {
    out << "#chro\tstart\tend\t|diff|\tpval\tpadj\tannotation" << std::endl;
    for (size_t k = 0; k < bins.size(); ++k) {
      write_region_fields(out, chro, coord, binSize, metric, pval, qval, map, bins[k]);
      out << sig_db_annotation(bins, losses, k, alias) << std::endl;
    }
  });
}

int write_text(std::string outputFile, const std::string& text) {
  return write_text_file(outputFile, [&](std::ofstream& out) { out << text << std::flush; });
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
