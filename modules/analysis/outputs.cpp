#include "outputs.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "io_writers.h"

namespace outputs {

namespace {

// One pass from left to right: a value that itself holds "{second}" stays as it is.
std::string fill_placeholders(const std::string& pattern,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  std::string name;
  size_t at = 0;
  while (at < pattern.size()) {
    const size_t open = pattern.find('{', at), close = pattern.find('}', open);
    if (open == std::string::npos || close == std::string::npos) break;
    name += pattern.substr(at, open - at);
    const std::string placeholder = pattern.substr(open + 1, close - open - 1);
    bool known = false;
    for (const auto& [key, value] : values)
      if (key == placeholder) {
        name += value;
        known = true;
        break;
      }
    if (!known) name += pattern.substr(open, close - open + 1);
    at = close + 1;
  }
  return name + pattern.substr(std::min(at, pattern.size()));
}

}  // namespace

std::string file_name(const std::vector<OutputFile>& list, const std::string& key,
                      const std::vector<std::pair<std::string, std::string>>& values) {
  for (const OutputFile& output : list)
    if (key == output.key) return fill_placeholders(output.file, values);
  throw std::out_of_range("no output named " + key);
}

void write_bin_table(const std::string& outputPrefix, const run::RunDescription& run,
                     const run::RegionMap& regions, const std::string& header,
                     const std::string& name, const gsl_matrix* X) {
  io::write_dense_matrix_with_bed_header_and_map(outputPrefix + name, run.chro, run.coords,
                                                 run.binSize, header, X, regions.map.data(),
                                                 run.original_N);
}

}  // namespace outputs
