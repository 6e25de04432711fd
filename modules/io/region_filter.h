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

/// The rules of kaven-boundary's region filter. `neighbours`: the share of a
/// bin's neighbours within the window it has a positive record with
/// (map_from_counts). `coverage`: a bin's contacts within the window against
/// those of the chromosome's typical bin (map_from_coverage), which keeps the
/// same bins of a map at any depth and window, where the share of neighbours
/// falls with depth as far-off pairs are empty by chance.
enum class FilterRule { neighbours, coverage };

/// The rule named text ("neighbours" or "coverage"); false for any other text.
bool parse_filter_rule(const std::string& text, FilterRule& rule);

/// A bin's coverage counts as none when its logarithm lies this many robust
/// standard deviations (1.4826 × the median absolute deviation) below the
/// median of the bins with contacts, where the bins vary as visibility and
/// sampling make them vary...
constexpr double kCoverageOutlierDeviations = 5.0;
/// ... and when it is below this share of the median as well: on a deep map
/// of even coverage the deviations are small, and a bin of half the typical
/// coverage still holds plenty of data.
constexpr double kCoverageLeastShare = 0.2;

/// The coverage rule's sum for one record (i, j, cnt): both of its bins gain
/// a positive count when the record lies within `radius` of the diagonal
/// (a record on the diagonal once).
inline void add_coverage(int i, int j, double cnt, int radius, std::vector<double>& coverage) {
  if (std::abs(j - i) > radius || !(cnt > 0)) return;
  coverage[i] += cnt;
  if (j != i) coverage[j] += cnt;
}

/// Region map over n bins by the coverage rule: a bin is kept only when, in
/// every task, its coverage (coverage[t][i], from add_coverage) is positive
/// and not a low outlier of the task's positive coverages (see
/// kCoverageOutlierDeviations and kCoverageLeastShare).
void map_from_coverage(int n, int* map, int& N,
                       const std::vector<std::vector<double>>& coverage);

}  // namespace io
