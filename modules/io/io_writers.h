// Writers of the result tables (tab-separated, %g with six significant
// digits) and the check of the output location. Each returns 1, after a
// message naming the file and the reason, when the file cannot be created or
// a write or the closing fails (and counts it, see io::output_failures); 0
// otherwise.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

namespace io {

/// One line per row, every element followed by a tab.
int write_dense_matrix(std::string outputFile, const gsl_matrix* X);

/// One value per line.
int write_vector(std::string outputFile, const gsl_vector* x);

/// Bin table: "#chro\tstart\tend\t" + header, then one line per bin i < n with
/// its coordinates and row map[i] of X, or "N/A" cells for a removed bin.
int write_dense_matrix_with_bed_header_and_map(std::string outputFile, std::string chro,
                                               const std::vector<int>& coord, int binSize,
                                               std::string header, const gsl_matrix* X,
                                               const int* map, int n);

/// Compartment table: as the bin table, with the letter cid_to_ab gives for
/// each (truncated) cluster id; cells are preceded, not followed, by tabs.
int write_compartments_to_file(std::string outputFile, std::string chro,
                               const std::vector<int>& coord, int binSize, std::string header,
                               const gsl_matrix* X, std::map<int, char> cid_to_ab, const int* map,
                               int n);

/// Per-pair region list: bins with writeToFile and reject_null = 1, with
/// metric, pval and qval.
int write_significant_regions(std::string outputFile, std::string chro,
                              const std::vector<int>& coord, int binSize, const bool* writeToFile,
                              const gsl_vector* metric, const gsl_vector* pval, const gsl_vector* qval,
                              const gsl_vector* reject_null, const int* map, int n);

/// As write_significant_regions, plus an annotation column (sig_db_annotation).
int write_sigDB(std::string outputFile, std::string chro, const std::vector<int>& coord,
                int binSize, const bool* writeToFile, const gsl_vector* metric, const gsl_vector* pval,
                const gsl_vector* qval, const gsl_vector* reject_null, const int* map, int n,
                std::string alias, const int* loss);

/// Two changed bins at most this many bins apart (removed bins included) that
/// changed in opposite directions are read as one boundary that moved, not as
/// one lost and one gained.
constexpr int kShiftWindowBins = 5;

/// The annotation of the k-th of the bins write_sigDB lists (bins: their
/// indices in increasing order; losses: each one's loss, 0 when the boundary
/// is gained in task `alias`, 1 when it is lost there): "shifted" when its
/// predecessor or its successor in the list lies at most kShiftWindowBins away
/// with the other loss; otherwise "created in <alias>" for loss 0, "deleted in
/// <alias>" for loss 1, and "" for any other loss.
std::string sig_db_annotation(const std::vector<int>& bins, const std::vector<int>& losses,
                              size_t k, const std::string& alias);

/// Checks, before any work, that files named outputPrefix + "..." can be
/// created: the directory part of the prefix (up to the last '/'; "." when
/// there is none) must be a directory in which a file can be created, which is
/// tried with a temporary file that is removed again. Creates no directory.
/// Returns 1 after a message naming the directory and the reason, else 0.
int check_output_prefix(const std::string& outputPrefix);

/// Writes `text` as the whole content of outputFile; reports and returns 1
/// when the file cannot be created or written completely.
int write_text(std::string outputFile, const std::string& text);

}  // namespace io
