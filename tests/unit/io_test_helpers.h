// What the io tests share: each reader called on a file, with its results and
// everything it printed on standard error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gsl/gsl_spmatrix.h>

#include "io.h"
#include "test_support.h"

namespace io_testing {

/// The request of a run without coolers: the readers read text files only.
inline const io::CoolerRequest kTextOnly{};

template <typename Call>
std::string stderr_of(Call call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

struct Metadata {
  int status = -1;
  int binsize = -7;  // sentinel: read_metadata must leave it alone without a bin 0
  int n = -1;        // the callers' preset
  std::vector<int> coords;
  std::string chro;
  std::string err;
};

inline Metadata read_metadata_file(const std::string& path) {
  Metadata m;
  m.err = stderr_of([&] { m.status = io::read_metadata(path, m.binsize, m.n, m.coords, m.chro); });
  return m;
}

inline Metadata read_metadata_text(const testing_support::TempDir& dir, const std::string& text) {
  testing_support::write_file(dir.file("bins.bed"), text);
  return read_metadata_file(dir.file("bins.bed"));
}

struct Tree : io::TreeRecords {
  int status = -1;
  std::string err;
};

inline Tree read_tree_file(const std::string& path) {
  Tree t;
  t.err = stderr_of([&] { t.status = io::read_tree(path, t); });
  return t;
}

inline Tree read_tree_text(const testing_support::TempDir& dir, const std::string& text) {
  testing_support::write_file(dir.file("tasks.tree"), text);
  return read_tree_file(dir.file("tasks.tree"));
}

struct RegionMap {
  int status = -1;
  std::vector<int> map;
  int N = -1;
  std::string err;
};

inline RegionMap region_map(int n, const std::vector<std::string>& files, int radius,
                            double threshold) {
  RegionMap r;
  r.map.assign(n, -9);
  r.err = stderr_of(
      [&] { r.status = io::map_nonzero_rows(kTextOnly, n, r.map.data(), files, r.N, radius, threshold); });
  return r;
}

/// A triplet matrix to read into, freed at the end of its scope.
struct Triplets {
  gsl_spmatrix* m;
  explicit Triplets(size_t rows, size_t cols)
      : m(gsl_spmatrix_alloc_nzmax(rows, cols, 4, GSL_SPMATRIX_COO)) {}
  ~Triplets() { gsl_spmatrix_free(m); }
  Triplets(const Triplets&) = delete;
  Triplets& operator=(const Triplets&) = delete;
  std::vector<std::vector<double>> dense() const {
    std::vector<std::vector<double>> rows(m->size1, std::vector<double>(m->size2, 0.0));
    for (size_t k = 0; k < m->nz; ++k) rows[m->i[k]][m->p[k]] = m->data[k];
    return rows;
  }
};

}  // namespace io_testing
