// The region filter: which bins of the chromosome have enough contacts near
// the diagonal, in every task, to be analysed.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "io_cooler.h"

namespace io {

/// Region map over n bins from all contact files: a bin is kept only when, in
/// every task, its count of positive records within `radius` bins exceeds
/// threshold × (bins within radius). map[i] = kept index or −1; N = kept count.
/// Returns non-zero (with a message) for an unreadable file or a record whose
/// bin lies outside 0 … n − 1. Warns once per file that holds non-finite or
/// negative values, with their counts (the contact readers of io_contacts.h,
/// which read the same files afterwards, do not repeat it).
int map_nonzero_rows(const CoolerRequest& coolers, int n, int* map,
                     std::vector<std::string> filenames, int& N, int radius, double threshold);

/// The decision of map_nonzero_rows from the counts of every task
/// (nonzero[t][i]: positive records of task t within radius of bin i).
void map_from_counts(int n, int* map, int& N, int radius, double threshold,
                     const std::vector<std::vector<double>>& nonzero);

/// The filter's count for one record (i, j, cnt): both of its bins gain one
/// when the record is positive and lies within `radius` of the diagonal.
inline void count_for_filter(int i, int j, double cnt, int radius,
                             std::vector<double>& nonzero) {
  if (std::abs(j - i) <= radius && cnt > 0) {
    nonzero[i] += 1;
    nonzero[j] += 1;
  }
}

}  // namespace io
