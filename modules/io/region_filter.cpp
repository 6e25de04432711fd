#include "region_filter.h"

#include <algorithm>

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

}  // namespace io
