#include "boundary_outputs.h"

#include "io_writers.h"

namespace boundary_outputs {

const std::vector<outputs::OutputFile>& list() {
  static const std::vector<outputs::OutputFile> files = {
      {"boundary_score", "boundary_score.txt", "bin table", "--scores"},
      {"background_score", "background_score.txt", "vector", "--scores"},
      {"significant_boundaries", "significant_boundaries.txt", "bin table", "always"},
      {"summits", "significant_boundaries_summit_only.txt", "bin table", "always"},
      {"pvalues", "boundary_pval.txt", "bin table", "--pvalues"},
      {"adjusted_pvalues", "boundary_adj_pval.txt", "bin table", "--pvalues"},
      {"pair", "{first}_vs_{second}_significantly_differential_boundary_regions.txt",
       "pair table", "always"},
      {"parameters_log", "parameters.log", "log", "--log"},
  };
  return files;
}

std::string file(const std::string& key) { return outputs::file_name(list(), key); }

std::string pair_file(const std::string& first, const std::string& second) {
  return outputs::file_name(list(), "pair", {{"first", first}, {"second", second}});
}

void write_scores(const std::string& prefix, const run::RunDescription& run,
                  const run::RegionMap& regions, const gsl_matrix* scores,
                  const gsl_vector* background) {
  outputs::write_bin_table(prefix, run, regions, run::task_header(run), file("boundary_score"),
                           scores);
  io::write_vector(prefix + file("background_score"), background);
}

void write_calls(const std::string& prefix, const run::RunDescription& run,
                 const run::RegionMap& regions, const boundary::Calls& calls, bool pvalues) {
  const std::string header = run::task_header(run);
  outputs::write_bin_table(prefix, run, regions, header, file("significant_boundaries"),
                           calls.significant.get());
  outputs::write_bin_table(prefix, run, regions, header, file("summits"), calls.summits.get());
  if (!pvalues) return;
  outputs::write_bin_table(prefix, run, regions, header, file("pvalues"), calls.pvalues.get());
  outputs::write_bin_table(prefix, run, regions, header, file("adjusted_pvalues"),
                           calls.adjustedPvalues.get());
}

}  // namespace boundary_outputs
