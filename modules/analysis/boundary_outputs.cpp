#include "boundary_outputs.h"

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
      {"condition_boundary_score", "condition_boundary_score.txt", "bin table", "--replicates"},
      {"condition_significant_boundaries", "condition_significant_boundaries.txt", "bin table",
       "--replicates"},
      {"condition_summits", "condition_significant_boundaries_summit_only.txt", "bin table",
       "--replicates"},
      {"replicate_agreement", "replicate_agreement.txt", "agreement table", "--replicates"},
      {"parameters_log", "parameters.log", "log", "--log"},
  };
  return files;
}

std::string file(const std::string& key) { return outputs::file_name(list(), key); }

std::string pair_file(const std::string& first, const std::string& second) {
  return outputs::file_name(list(), "pair", {{"first", first}, {"second", second}});
}

}  // namespace boundary_outputs
