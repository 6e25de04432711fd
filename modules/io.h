// Readers of the run description and contact files, the region filter, and
// the writers of every result table.
//
// Statuses: 0 on success. A reader that cannot open its file, or meets a
// record that does not belong to the run, prints a message on standard error
// naming the file and the record and returns a non-zero status. A writer that
// cannot create or completely write its file says so and returns non-zero.
//
// Every input file may start with a UTF-8 byte-order mark and have Windows
// line ends; metadata, tree and contact files may be gzip-compressed
// (recognised by their content, not their name).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_spmatrix.h>
#include <gsl/gsl_vector.h>

namespace io {

/// Name put in front of every message on standard error ("kaven" by default).
void set_program_name(const std::string& name);
/// Prints "<program>: error: <message>" on standard error (standard output is flushed first).
void report_error(const std::string& message);
/// Prints "<program>: warning: <message>" on standard error.
void report_warning(const std::string& message);

// ---- Run description -----------------------------------------------------

/// Prints the help text file line by line on standard output. A file that
/// cannot be opened prints nothing. Returns 0.
int print_usage(std::string inputFile);

/// Reads the metadata file (records: chromosome, start, end, index). The
/// record with index 0 sets chro and binsize = end − start; every record
/// appends its start to coords and sets n to its index; n is incremented once
/// at the end. Reading stops at the first record that does not parse (with a
/// warning when anything but white space follows). Returns 1 when the file
/// cannot be read.
int read_metadata(std::string inputFile, int& binsize, int& n,
                  std::vector<int>& coords, std::string& chro);

/// Reads the tree file (records: id, parent position, alias, contact file or
/// "N/A"). Returns 1 when the file cannot be read.
int read_tree(std::string inputFile, std::vector<int>& parentIds,
              std::vector<std::string>& aliases, std::vector<std::string>& fileNames);

/// Checks what read_metadata produced: at least one record, indices 0, 1, 2,
/// … in order, a record with index 0 and a positive bin width. Reports every
/// problem and returns non-zero when there is one.
int validate_metadata(const std::string& inputFile, int binsize, int n,
                      const std::vector<int>& coords, const std::string& chro);

/// Checks what read_tree produced: not empty, leaves first, then inner nodes,
/// exactly one root last with parent 0, parents in range and never a leaf,
/// aliases unique. Reports every problem and returns non-zero when there is one.
int validate_tree(const std::string& inputFile, const std::vector<int>& parentIds,
                  const std::vector<std::string>& aliases,
                  const std::vector<std::string>& fileNames);

// ---- Contact files and the region filter ---------------------------------

// Contact values: "nan", "inf", "-inf", "infinity" (any case, any sign) are
// read as non-finite values, and a record with one is left out by the filter
// and both readers alike, as if it were not listed. Negative values are
// stored by the readers but do not count for the filter.

/// Region map over n bins from all contact files: a bin is kept only when, in
/// every task, its count of positive records within `radius` bins exceeds
/// threshold × (bins within radius). map[i] = kept index or −1; N = kept count.
/// Returns non-zero (with a message) for an unreadable file or a record whose
/// bin lies outside 0 … n − 1. Warns once per file that holds non-finite or
/// negative values, with their counts (the readers below, which read the same
/// files afterwards, do not repeat it).
int map_nonzero_rows(int n, int* map, std::vector<std::string> filenames, int& N,
                     int radius, double threshold);

/// The decision of map_nonzero_rows from the counts of every task
/// (nonzero[t][i]: positive records of task t within radius of bin i).
void map_from_counts(int n, int* map, int& N, int radius, double threshold,
                     const std::vector<std::vector<double>>& nonzero);

/// A contact file read once for the boundary program: its records fewer than
/// max_dist bins from the diagonal, bins as in the file, in file order; the
/// region filter's counts with the given radius (as map_nonzero_rows counts
/// them); and the messages of the reading, kept rather than printed so that
/// files read at the same time can be reported in order (print_messages).
struct BandFile {
  struct Record {
    int i, j;
    double value;
  };
  std::vector<Record> records;
  std::vector<double> nonzero;
  std::string messages;
  bool ok = false;  // false: unreadable, or a record outside 0 … n − 1
};
BandFile read_band_file(const std::string& inputFile, int n, int max_dist, int radius);
void print_messages(const BandFile& band);

/// Stores every record of two kept bins fewer than max_dist bins apart at
/// (map[i], map[j]) and (map[j], map[i]) of the triplet matrix X (N × N).
/// n is the length of map. Returns 1 when X is not a square triplet matrix
/// (message on standard output), 2 when the file cannot be read or a record
/// lies outside 0 … n − 1.
int read_into_coo_matrix_within_distance(std::string inputFile, int max_dist,
                                         gsl_spmatrix* X, int* map, int n);

/// The band matrix of read_into_coo_matrix_within_distance, built straight
/// in compressed-row form (N × N) without the triplet form's search tree: the
/// same elements and values (a cell listed twice keeps the later value), each
/// row ordered by column. The caller frees it with gsl_spmatrix_free. Null
/// (after a message) when the file cannot be read or a record lies outside
/// 0 … n − 1.
gsl_spmatrix* read_band_matrix_csr(const std::string& inputFile, int max_dist, int* map, int n,
                                  int N);

/// The band matrix of read_band_matrix_csr from records read before (bins as
/// in the file; map as there). Empties records.
gsl_spmatrix* band_matrix_csr(std::vector<BandFile::Record>& records, const int* map, int N);

/// Stores every record of two kept bins at (map[i], map[j]) and (map[j], map[i])
/// of the dense N × N matrix X. Non-zero for an unreadable file or a record
/// outside 0 … n − 1.
int read_sparse_matrix_nonzero_rows_only(std::string inputFile, gsl_matrix* X,
                                         int* map, int n);

// ---- Writers (tab-separated, %g with six significant digits) --------------
// Each returns 1, after a message naming the file and the reason, when the file
// cannot be created or a write or the closing fails; 0 otherwise.

/// One line per row, every element followed by a tab.
int write_dense_matrix(std::string outputFile, gsl_matrix* X);

/// One value per line.
int write_vector(std::string outputFile, gsl_vector* x);

/// Bin table: "#chro\tstart\tend\t" + header, then one line per bin i < n with
/// its coordinates and row map[i] of X, or "N/A" cells for a removed bin.
int write_dense_matrix_with_bed_header_and_map(std::string outputFile, std::string chro,
                                               std::vector<int>& coord, int binSize,
                                               std::string header, gsl_matrix* X,
                                               int* map, int n);

/// Compartment table: as the bin table, with the letter cid_to_ab gives for
/// each (truncated) cluster id; cells are preceded, not followed, by tabs.
int write_compartments_to_file(std::string outputFile, std::string chro,
                               std::vector<int>& coord, int binSize, std::string header,
                               gsl_matrix* X, std::map<int, char> cid_to_ab, int* map,
                               int n);

/// Per-pair region list: bins with writeToFile and reject_null = 1, with
/// metric, pval and qval.
int write_significant_regions(std::string outputFile, std::string chro,
                              std::vector<int>& coord, int binSize, bool* writeToFile,
                              gsl_vector* metric, gsl_vector* pval, gsl_vector* qval,
                              gsl_vector* reject_null, int* map, int n);

/// As write_significant_regions, plus an annotation column: "shifted" for
/// nearby opposite changes, else "created in "/"deleted in " + alias by loss.
int write_sigDB(std::string outputFile, std::string chro, std::vector<int>& coord,
                int binSize, bool* writeToFile, gsl_vector* metric, gsl_vector* pval,
                gsl_vector* qval, gsl_vector* reject_null, int* map, int n,
                std::string alias, int* loss);

// ---- Output location -------------------------------------------------------

/// Checks, before any work, that files named outputPrefix + "..." can be
/// created: the directory part of the prefix (up to the last '/'; "." when
/// there is none) must be a directory in which a file can be created, which is
/// tried with a temporary file that is removed again. Creates no directory.
/// Returns 1 after a message naming the directory and the reason, else 0.
int check_output_prefix(const std::string& outputPrefix);

/// Writes `text` as the whole content of outputFile; reports and returns 1
/// when the file cannot be created or written completely.
int write_text(std::string outputFile, const std::string& text);

/// How many output files this process has failed to create or write so far,
/// so that a program can end with a failure status after trying the rest.
int output_failures();

}  // namespace io
