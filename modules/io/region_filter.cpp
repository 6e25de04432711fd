#include "region_filter.h"

#include <algorithm>
#include <cmath>

#include "contact_sources.h"
#include "io_text.h"

namespace io {

int map_nonzero_rows(const CoolerRequest& coolers, int n, int* map,
                     std::vector<std::string> filenames, int& N, int radius, double threshold) {
  // Per task one count per bin: the whole memory the filter needs, whatever
  // the size of the contact files.
  std::vector<std::vector<double>> nonzero(filenames.size(),
                                           std::vector<double>(std::max(n, 0), 0.0));
  for (size_t t = 0; t < filenames.size(); ++t) {
    text::UnusualValues unusual;
    const bool ok = read_contact_file(
        coolers, filenames[t], n,
        [&](int i, int j, double cnt) { count_for_filter(i, j, cnt, radius, nonzero[t]); },
        &unusual, radius);
    if (!ok) return 1;
    // The filter reads every contact file first, so it speaks for the readers too.
    text::warn_about(filenames[t], unusual);
  }
  map_from_counts(n, map, N, radius, threshold, nonzero);
  return 0;
}

void map_from_counts(int n, int* map, int& N, int radius, double threshold,
                     const std::vector<std::vector<double>>& nonzero) {
  int new_idx = 0;
  for (int i = 0; i < n; ++i) {
    const int numNeighbors = std::min(radius, n - 1 - i) + std::min(i, radius) + 1;
    map[i] = new_idx;
    for (const std::vector<double>& task : nonzero) {
      if (threshold >= task[i] / numNeighbors) {
        map[i] = -1;
        break;
      }
    }
    if (map[i] >= 0) new_idx++;
  }
  N = new_idx;
}

bool parse_filter_rule(const std::string& text, FilterRule& rule) {
  if (text == "neighbours")
    rule = FilterRule::neighbours;
  else if (text == "coverage")
    rule = FilterRule::coverage;
  else
    return false;
  return true;
}

namespace {

double median(std::vector<double> values) {
  const size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + half, values.end());
  if (values.size() % 2 == 1) return values[half];
  return 0.5 * (values[half] + *std::max_element(values.begin(), values.begin() + half));
}

// The least log coverage a bin of one task may have: the lower of the robust
// low-outlier bound of the task's positive coverages and the least share of
// their median (+infinity when it has none).
double least_log_coverage(const std::vector<double>& coverage) {
  std::vector<double> logs;
  for (double c : coverage)
    if (c > 0) logs.push_back(std::log(c));
  if (logs.empty()) return INFINITY;
  const double centre = median(logs);
  std::vector<double> deviations;
  for (double l : logs) deviations.push_back(std::fabs(l - centre));
  return std::min(centre - kCoverageOutlierDeviations * 1.4826 * median(deviations),
                  centre + std::log(kCoverageLeastShare));
}

}  // namespace

void map_from_coverage(int n, int* map, int& N,
                       const std::vector<std::vector<double>>& coverage) {
  std::vector<double> least;
  for (const std::vector<double>& task : coverage) least.push_back(least_log_coverage(task));
  N = 0;
  for (int i = 0; i < n; ++i) {
    bool kept = true;
    for (size_t t = 0; t < coverage.size() && kept; ++t)
      kept = coverage[t][i] > 0 && std::log(coverage[t][i]) >= least[t];
    map[i] = kept ? N++ : -1;
  }
}

}  // namespace io
