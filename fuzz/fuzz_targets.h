// What each fuzz harness does with one input file, shared with the unit test
// that replays the inputs that once failed.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_spmatrix.h>

#include "io.h"

namespace fuzz {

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

/// A contact file over a small chromosome: the region filter, then both matrix
/// readers through the region map it gives, as the programs use them. GSL's
/// error handler is left alone, so an index a reader gets wrong aborts.
/// Returns the first non-zero status, or −1 when a matrix got a non-finite value.
inline int run_contacts(const std::string& path) {
  constexpr int kBins = 8;
  int map[kBins];
  int N = 0;
  int status = io::map_nonzero_rows(kBins, map, {path}, N, 2, 0.2);
  if (status != 0 || N == 0) return status;

  bool finite = true;
  gsl_spmatrix* coo = gsl_spmatrix_alloc_nzmax(N, N, 4, GSL_SPMATRIX_COO);
  status = io::read_into_coo_matrix_within_distance(path, 3, coo, map, kBins);
  for (size_t k = 0; k < coo->nz; ++k) finite = finite && std::isfinite(coo->data[k]);
  gsl_spmatrix_free(coo);

  gsl_matrix* dense = gsl_matrix_calloc(N, N);
  if (status == 0) status = io::read_sparse_matrix_nonzero_rows_only(path, dense, map, kBins);
  for (size_t k = 0; k < static_cast<size_t>(N) * N; ++k)
    finite = finite && std::isfinite(dense->data[k]);
  gsl_matrix_free(dense);
  return finite ? status : -1;
}

}  // namespace fuzz
