/*
 * Builds result file names by filling {name} placeholders from a program's output list, and writes
 * the tab-separated tables both programs produce over a run's bins. Each table writer walks every
 * bin in order and maps it through regions.map to a kept region, which is negative for a filtered
 * bin. It then reads that region's row of a matrix, or entry of a vector. The pair table first
 * selects its bins with listed_bins, so its lines follow increasing bin order. Every writer hands
 * a lambda to io::write_file and returns its status.
 */
#include "outputs.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "io_writers.h"

namespace outputs {

namespace {

// One pass from left to right: a value that itself holds "{second}" stays as it is.
std::string fill_placeholders(const std::string& pattern,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  // "{first}_vs_{second}.bed" with first=A and second=B gives "A_vs_B.bed". A placeholder with no
  // given value, such as {alias} here, is copied with its braces. Text after the last complete {…}
  // is appended at the end.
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

namespace {

void write_coordinates(std::ostream& out, const run::Bins& bins, int bin, const char* separator) {
  out << bins.chromosome << "\t" << bins.starts[bin] << "\t" << bins.starts[bin] + bins.size
      << separator;
}

}  // namespace

int write_bin_table(const std::string& file, const run::Bins& bins, const run::RegionMap& regions,
                    const std::string& header, const gsl_matrix* X) {
  return io::write_file(file, [&](std::ostream& out) {
    out << "#chro\tstart\tend\t" << header << std::endl;
    for (int bin = 0; bin < bins.count(); ++bin) {
      write_coordinates(out, bins, bin, "\t");
      // The region indexes rows of X, so X needs one row per kept region; a negative region marks
      // a filtered bin.
      const int region = regions.map[bin];
      for (size_t j = 0; j < X->size2; ++j) {
        if (region < 0)
          out << "N/A";
        else
          io::write_number(out, gsl_matrix_get(X, region, j));
        out << "\t";
      }
      out << std::endl;
    }
  });
}

int write_compartment_table(const std::string& file, const run::Bins& bins,
                            const run::RegionMap& regions, const std::string& header,
                            const gsl_matrix* clusters, const std::map<int, char>& names) {
  return io::write_file(file, [&](std::ostream& out) {
    out << "#chro\tstart\tend\t" << header << std::endl;
    for (int bin = 0; bin < bins.count(); ++bin) {
      write_coordinates(out, bins, bin, "");
      const int region = regions.map[bin];
      for (size_t j = 0; j < clusters->size2; ++j) {
        // A filtered bin becomes NaN so that it shares the N/A path with non-finite ids. A finite
        // id is truncated toward zero, so 2.7 looks up name 2.
        const double id = region < 0 ? NAN : gsl_matrix_get(clusters, region, j);
        if (!std::isfinite(id)) {
          out << "\tN/A";
          continue;
        }
        const int cluster = static_cast<int>(id);
        const auto name = names.find(cluster);
        // An id without a name is written as the id itself, so nothing is lost.
        if (name != names.end())
          out << "\t" << name->second;
        else
          out << "\t" << cluster;
      }
      out << std::endl;
    }
  });
}

std::vector<int> listed_bins(const run::RegionMap& regions, const PairRows& rows) {
  std::vector<int> listed;
  for (int bin = 0; bin < (int)regions.map.size(); ++bin) {
    const int region = regions.map[bin];
    // candidates and reject are indexed by region, not by bin, and only an exact 1.0 in reject
    // counts.
    if (region >= 0 && rows.candidates[region] &&
        gsl_vector_get(rows.test.reject.get(), region) == 1.0)
      listed.push_back(bin);
  }
  return listed;
}

int write_pair_table(const std::string& file, const run::Bins& bins,
                     const run::RegionMap& regions, const PairRows& rows,
                     const std::vector<std::string>* annotations) {
  // Listing first fixes the order, increasing bin, that annotations[k] must follow; annotations
  // needs an entry for every listed bin.
  const std::vector<int> listed = listed_bins(regions, rows);
  return io::write_file(file, [&](std::ostream& out) {
    out << "#chro\tstart\tend\t|diff|\tpval\tpadj" << (annotations ? "\tannotation" : "")
        << std::endl;
    for (size_t k = 0; k < listed.size(); ++k) {
      const int region = regions.map[listed[k]];
      write_coordinates(out, bins, listed[k], "\t");
      const gsl_vector* columns[] = {rows.distance, rows.test.pval.get(), rows.test.qval.get()};
      for (const gsl_vector* column : columns) {
        io::write_number(out, gsl_vector_get(column, region));
        out << "\t";
      }
      if (annotations) out << (*annotations)[k];
      out << std::endl;
    }
  });
}

}  // namespace outputs
