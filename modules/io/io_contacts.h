// Readers of contact files into the matrices of the analysis, through the
// region map of region_filter.h. Statuses as described in io.h. Each reads
// its files through contact_sources.h with the request of the run's coolers.
//
// Contact values: "nan", "inf", "-inf", "infinity" (any case, any sign) are
// read as non-finite values, and a record with one is left out by the filter
// and every reader alike, as if it were not listed. Negative values are
// stored by the readers but do not count for the filter.
#pragma once

#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_spmatrix.h>

#include "io_cooler.h"

namespace io {

/// A contact file read once for the boundary program: its records fewer than
/// max_dist bins from the diagonal, bins as in the file, in file order (a
/// record of the pair of the one before it folded into that one); when
/// asked, each record's raw count beside it (read_contact_counts); the
/// region filter's counts with the given radius (as map_nonzero_rows counts
/// them); and the messages of the reading, kept rather than printed so that
/// files read at the same time can be reported in order (print_messages).
struct BandFile {
  struct Record {
    int i, j;
    double value;
  };
  /// Appends a record, or gives its value to the last record when that is of
  /// the same pair (in either orientation): the later of two records of a
  /// cell wins, and a file of one pair repeated keeps one record. With
  /// withCount the record's count goes to counts alike.
  void keep(int i, int j, double value, double count = 0.0, bool withCount = false);
  std::vector<Record> records;
  std::vector<double> counts;  // empty unless asked for
  std::vector<double> nonzero;
  std::vector<double> coverage;  // the coverage rule's sums, with the same radius
  std::string messages;
  bool ok = false;  // false: unreadable, or a record outside 0 … n − 1
};
BandFile read_band_file(const CoolerRequest& coolers, const std::string& inputFile, int n,
                        int max_dist, int radius, bool withCounts = false);
void print_messages(const BandFile& band);

/// Stores every record of two kept bins fewer than max_dist bins apart at
/// (map[i], map[j]) and (map[j], map[i]) of the triplet matrix X (N × N).
/// n is the length of map. Returns 1 (after an error naming the file) when X
/// is not a square triplet matrix, 2 when the file cannot be read or a record
/// lies outside 0 … n − 1.
int read_into_coo_matrix_within_distance(const CoolerRequest& coolers, std::string inputFile,
                                         int max_dist, gsl_spmatrix* X, int* map, int n);

/// The band matrix of read_into_coo_matrix_within_distance, built straight
/// in compressed-row form (N × N) without the triplet form's search tree: the
/// same elements and values (a cell listed twice keeps the later value), each
/// row ordered by column. The caller frees it with gsl_spmatrix_free. Null
/// (after a message) when the file cannot be read or a record lies outside
/// 0 … n − 1.
gsl_spmatrix* read_band_matrix_csr(const CoolerRequest& coolers, const std::string& inputFile,
                                   int max_dist, int* map, int n, int N);

/// The band matrix of read_band_matrix_csr from records read before (bins as
/// in the file; map as there). Empties records.
gsl_spmatrix* band_matrix_csr(std::vector<BandFile::Record>& records, const int* map, int N);

/// The contacts between kept bins of one contact file, each pair once: raw
/// counts when the file is a cooler (also when -W balances its values),
/// else the values of the text file, whatever they are.
struct Depth {
  double contacts = 0.0;
  double rowSums = 0.0;  // the sum of the symmetric matrix: off-diagonal pairs twice
  bool rawCounts = false;
};

/// Stores every record of two kept bins at (map[i], map[j]) and (map[j], map[i])
/// of the dense N × N matrix X, and adds it to depth when one is given.
/// Non-zero for an unreadable file or a record outside 0 … n − 1.
int read_sparse_matrix_nonzero_rows_only(const CoolerRequest& coolers, std::string inputFile,
                                         gsl_matrix* X, int* map, int n, Depth* depth = nullptr);

}  // namespace io
