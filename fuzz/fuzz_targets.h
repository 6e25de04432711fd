// What each fuzz harness does with one input file, shared with the unit test
// that replays the inputs that once failed.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_spmatrix.h>

#include "io.h"

namespace fuzz {

/// The request of a run without coolers: the harnesses feed text files.
inline const io::CoolerRequest kTextOnly{};

/// Statuses of run_contacts that make a harness fail (a reader's own status is
/// never negative).
constexpr int kNonFiniteValue = -1;   // a matrix got a non-finite value
constexpr int kReadersDisagree = -2;  // the band reader differs from the others

/// Reads a metadata file, then checks what was read. Returns the first non-zero status.
inline int run_metadata(const std::string& path) {
  int binsize = 0;
  int n = -1;
  std::vector<int> coords;
  std::string chro;
  const int status = io::read_metadata(path, binsize, n, coords, chro);
  return status ? status : io::validate_metadata(path, binsize, n, coords, chro);
}

/// Reads a tree file, then checks what was read. Returns the first non-zero status.
inline int run_tree(const std::string& path) {
  io::TreeRecords tree;
  const int status = io::read_tree(path, tree);
  return status ? status : io::validate_tree(path, tree);
}

namespace detail {

// The N × N matrix of a triplet or compressed-row matrix, by rows.
inline std::vector<double> dense_of(const gsl_spmatrix* X, int N) {
  std::vector<double> cells(static_cast<size_t>(N) * N, 0.0);
  if (GSL_SPMATRIX_ISCOO(X)) {
    for (size_t k = 0; k < X->nz; ++k) cells[X->i[k] * N + X->p[k]] = X->data[k];
  } else {
    for (int r = 0; r < N; ++r)
      for (int k = X->p[r]; k < X->p[r + 1]; ++k) cells[r * N + X->i[k]] = X->data[k];
  }
  return cells;
}

}  // namespace detail

/// A contact file over a small chromosome, read every way the programs read
/// one: the region filter, then the triplet and dense readers through the
/// region map it gives; and the boundary program's single reading
/// (read_band_file, map_from_counts, band_matrix_csr), which must give the
/// same status, region map and band matrix as the filter and the triplet
/// reader. GSL's error handler is left alone, so an index a reader gets wrong
/// aborts. Returns the first non-zero status of the readers, or one of the
/// negative statuses above.
inline int run_contacts(const std::string& path) {
  constexpr int kBins = 8, kRadius = 2, kMaxDist = 3;
  constexpr double kThreshold = 0.2;
  int map[kBins];
  int N = 0;
  int status = io::map_nonzero_rows(kTextOnly, kBins, map, {path}, N, kRadius, kThreshold);

  io::BandFile band = io::read_band_file(kTextOnly, path, kBins, kMaxDist, kRadius);
  if (band.ok != (status == 0)) return kReadersDisagree;
  if (status != 0) return status;
  int bandMap[kBins];
  int bandN = 0;
  io::map_from_counts(kBins, bandMap, bandN, kRadius, kThreshold, {band.nonzero});
  if (bandN != N || !std::equal(map, map + kBins, bandMap)) return kReadersDisagree;
  if (N == 0) return 0;

  gsl_spmatrix* coo = gsl_spmatrix_alloc_nzmax(N, N, 4, GSL_SPMATRIX_COO);
  status =
      io::read_into_coo_matrix_within_distance(kTextOnly, path, kMaxDist, coo, map, kBins);
  gsl_spmatrix* csr = io::band_matrix_csr(band.records, map, N);
  const std::vector<double> cells = detail::dense_of(coo, N);
  const bool bandAgrees = csr->nz == coo->nz && detail::dense_of(csr, N) == cells;
  bool finite = std::all_of(coo->data, coo->data + coo->nz, [](double v) { return std::isfinite(v); });
  gsl_spmatrix_free(csr);
  gsl_spmatrix_free(coo);

  gsl_matrix* dense = gsl_matrix_calloc(N, N);
  if (status == 0)
    status = io::read_sparse_matrix_nonzero_rows_only(kTextOnly, path, dense, map, kBins);
  finite = finite && std::all_of(dense->data, dense->data + static_cast<size_t>(N) * N,
                                 [](double v) { return std::isfinite(v); });
  gsl_matrix_free(dense);
  if (!finite) return kNonFiniteValue;
  return bandAgrees ? status : kReadersDisagree;
}

}  // namespace fuzz
