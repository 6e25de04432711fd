/*
 * Turns the records that read_contact_counts or read_contact_file deliver into the analysis's
 * structures: a kept band with filter counts for the boundary program, a triplet or compressed-row
 * band matrix, or a dense matrix with depth totals. Every reader passes a callback, and each one
 * except read_band_file drops bins whose map entry is negative. The band readers also pass
 * max_dist − 1 (or more) as the farthest distance, so a cooler skips far pairs before balancing
 * them. read_band_matrix_csr and band_matrix_csr share BandFile::keep, so in the compressed-row
 * path a repeated cell keeps its later value, as in the triplet reader.
 */
#include "io_contacts.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "contact_sources.h"
#include "io_diagnostics.h"
#include "io_text.h"
#include "region_filter.h"

namespace io {

// Only the record just before is compared. A pair repeated after other records is appended again,
// and band_matrix_csr later keeps the last one of each cell. counts stays parallel to records only
// while every call passes the same withCount.
void BandFile::keep(int i, int j, double value, double count, bool withCount) {
  if (!records.empty()) {
    Record& last = records.back();
    // Example: (5, 3) arriving after (3, 5) is the same symmetric cell; the kept record keeps the
    // first orientation and takes the new value.
    if ((last.i == i && last.j == j) || (last.i == j && last.j == i)) {
      last.value = value;
      if (withCount) counts.back() = count;
      return;
    }
  }
  records.push_back({i, j, value});
  if (withCount) counts.push_back(count);
}

BandFile read_band_file(const CoolerRequest& coolers, const std::string& inputFile, int n,
                        int max_dist, int radius, bool withCounts) {
  BandFile band;
  // A negative n gives empty per-bin vectors rather than a negative size.
  band.nonzero.assign(std::max(n, 0), 0.0);
  band.coverage.assign(std::max(n, 0), 0.0);
  // Messages made during the reading go to band.messages, as BandFile describes, for
  // print_messages to show later in order.
  KeepMessages keep(band.messages);
  text::UnusualValues unusual;
  band.ok = read_contact_counts(
      coolers, inputFile, n,
      [&](int i, int j, double val, double count) {
        // The filter and coverage see every delivered record before the max_dist cut, so they
        // count pairs up to radius apart even when radius is not below max_dist.
        count_for_filter(i, j, val, radius, band.nonzero);
        add_coverage(i, j, count, radius, band.coverage);
        if (std::abs(j - i) < max_dist) band.keep(i, j, val, count, withCounts);
      },
      &unusual, std::max(max_dist - 1, radius));
  // Unusual-value warnings are given only for a file read to its end.
  if (band.ok) text::warn_about(inputFile, unusual);
  return band;
}

void print_messages(const BandFile& band) {
  if (band.messages.empty()) return;
  // Standard output is flushed first so that what was printed before the messages appears before
  // them when both streams share a terminal.
  std::cout.flush();
  std::cerr << band.messages << std::flush;
}

int read_into_coo_matrix_within_distance(const CoolerRequest& coolers, std::string inputFile,
                                         int max_dist, gsl_spmatrix* X, int* map, int n) {
  // Checked before anything is read, because gsl_spmatrix_set below needs a triplet matrix and the
  // mirrored writes need equal sizes.
  if (!GSL_SPMATRIX_ISCOO(X) || X->size1 != X->size2) {
    report_error("cannot read contact file " + text::quoted(inputFile) +
                 ": the matrix to read it into is not a square triplet (COO) matrix");
    return 1;
  }
  const bool ok = read_contact_file(
      coolers, inputFile, n,
      [&](int i, int j, double val) {
        // The cut is strict: max_dist 1 keeps only the diagonal.
        if (std::abs(j - i) >= max_dist) return;
        const int new_i = map[i];
        const int new_j = map[j];
        // A negative map entry marks a bin left out; a record is stored only when both of its bins
        // are kept.
        if (new_i >= 0 && new_j >= 0) {
          // For i == j both calls set the same cell; a later record of a cell replaces the earlier
          // one.
          gsl_spmatrix_set(X, new_i, new_j, val);
          gsl_spmatrix_set(X, new_j, new_i, val);
        }
      },
      nullptr, std::max(max_dist - 1, 0));
  // 2 keeps a read failure apart from 1, the wrong matrix.
  return ok ? 0 : 2;
}

gsl_spmatrix* read_band_matrix_csr(const CoolerRequest& coolers, const std::string& inputFile,
                                   int max_dist, int* map, int n, int N) {
  BandFile band;
  band.ok = read_contact_file(
      coolers, inputFile, n,
      [&](int i, int j, double val) {
        // Unmapped bins are kept here and dropped in band_matrix_csr, which maps every record.
        if (std::abs(j - i) < max_dist) band.keep(i, j, val);
      },
      nullptr, std::max(max_dist - 1, 0));
  return band.ok ? band_matrix_csr(band.records, map, N) : nullptr;
}

gsl_spmatrix* band_matrix_csr(std::vector<BandFile::Record>& records, const int* map, int N) {
  // Kept records, mapped, in file order: of two records setting one cell the
  // later wins, as it replaces there in the triplet reader.
  size_t kept = 0;
  // Filters and maps in place: kept never passes the loop's position, so no second vector is
  // needed.
  for (const BandFile::Record& r : records)
    if (map[r.i] >= 0 && map[r.j] >= 0) records[kept++] = {map[r.i], map[r.j], r.value};
  records.resize(kept);

  // Each record fills its cell and the mirror cell. Place the cells row by
  // row keeping record order, then order each (short) row by column, stably,
  // and keep the last entry of every cell, compacting in place.
  std::vector<size_t> next(static_cast<size_t>(N) + 1, 0);
  // next[r + 1] counts the cells of row r; a diagonal record fills one cell, so it counts once.
  for (const BandFile::Record& e : records) {
    next[e.i + 1]++;
    if (e.j != e.i) next[e.j + 1]++;
  }
  // Prefix sums turn the counts into row starts. Example with N = 2 and records (0, 1), (1, 1):
  // the counts [0, 1, 2] become [0, 1, 3], so row 0 holds cell 0 and row 1 holds cells 1 and 2.
  for (int r = 0; r < N; r++) next[r + 1] += next[r];
  // The starts are copied because place advances next[row] to the start of the following row.
  const std::vector<size_t> rowStart(next);
  // Asks for at least one element even when no record is kept.
  gsl_spmatrix* X = gsl_spmatrix_alloc_nzmax(N, N, std::max<size_t>(next[N], 1), GSL_SPMATRIX_CSR);
  auto place = [&](int row, int column, double value) {
    X->i[next[row]] = column;
    X->data[next[row]++] = value;
  };
  for (const BandFile::Record& e : records) {
    place(e.i, e.j, e.value);
    if (e.j != e.i) place(e.j, e.i, e.value);
  }
  records = {};

  std::vector<std::pair<int, double>> cells;
  size_t nz = 0;
  for (int r = 0; r < N; r++) {
    const size_t first = rowStart[r], last = rowStart[r + 1];
    // Files written row by row give rows that are already in order.
    if (!std::is_sorted(X->i + first, X->i + last)) {
      cells.clear();
      for (size_t c = first; c < last; c++) cells.emplace_back(X->i[c], X->data[c]);
      // A stable sort keeps file order within a column, so the later record of a cell stays last.
      std::stable_sort(cells.begin(), cells.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t c = first; c < last; c++) {
        X->i[c] = cells[c - first].first;
        X->data[c] = cells[c - first].second;
      }
    }
    // nz never passes first, so compacting in place writes only over cells already read.
    X->p[r] = static_cast<int>(nz);
    for (size_t c = first; c < last; c++) {
      // Only the last of a run of equal columns is copied. Example: columns 2, 2, 5 with values a,
      // b, c keep (2, b) and (5, c).
      if (c + 1 != last && X->i[c + 1] == X->i[c]) continue;
      X->i[nz] = X->i[c];
      X->data[nz] = X->data[c];
      nz++;
    }
  }
  // p[N] closes the last row, and nz tells GSL how many elements are in use.
  X->p[N] = static_cast<int>(nz);
  X->nz = nz;
  return X;
}

int read_sparse_matrix_nonzero_rows_only(const CoolerRequest& coolers, std::string inputFile,
                                         gsl_matrix* X, int* map, int n, Depth* depth) {
  // Reset even when the read fails; rawCounts is true only for a cooler.
  if (depth) *depth = Depth{0.0, 0.0, source_of(inputFile) == ContactSource::cooler};
  // No farthest is given, so every pair of the file arrives.
  const bool ok = read_contact_counts(coolers, inputFile, n, [&](int i, int j, double val,
                                                                 double count) {
    // The map is checked before depth is touched, so depth counts only kept bins.
    if (map[i] < 0 || map[j] < 0) return;
    gsl_matrix_set(X, map[i], map[j], val);
    gsl_matrix_set(X, map[j], map[i], val);
    if (!depth) return;
    depth->contacts += count;
    // Example: records (2, 2) with count 4 and (2, 3) with count 1 give contacts 5 and rowSums 6.
    depth->rowSums += i == j ? count : 2 * count;
  });
  return ok ? 0 : 2;
}

}  // namespace io
