/*
 * Names and writes the boundary run's output files. Every file name is looked up in the one list
 * that list() holds, through outputs::file_name, so the score, call and pair writers share its
 * keys. A pair file labels each bin it lists by comparing that bin with its neighbours in the
 * list: a nearby neighbour with the opposite loss marks a shifted boundary, and a lone bin is
 * marked as created or deleted.
 */
#include "boundary_outputs.h"

#include "io_writers.h"

namespace boundary_outputs {

const std::vector<outputs::OutputFile>& list() {
  // Built once on first call and shared by every name lookup, so its keys and templates must match
  // those passed to file and pair_file.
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
      outputs::kCompletionMarker,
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
  outputs::write_bin_table(prefix + file("boundary_score"), run::bins(run), regions,
                           run::task_header(run), scores);
  io::write_vector(prefix + file("background_score"), background);
}

void write_calls(const std::string& prefix, const run::RunDescription& run,
                 const run::RegionMap& regions, const boundary::Calls& calls, bool pvalues) {
  const run::Bins bins = run::bins(run);
  const std::string header = run::task_header(run);
  // Every call writes to the same bins, regions and task header; only the key and the matrix
  // differ.
  const auto write = [&](const std::string& key, const handles::MatrixPtr& X) {
    outputs::write_bin_table(prefix + file(key), bins, regions, header, X.get());
  };
  write("significant_boundaries", calls.significant);
  write("summits", calls.summits);
  // The significance and summit tables are always written, but the two p-value tables are written
  // only on request.
  if (!pvalues) return;
  write("pvalues", calls.pvalues);
  write("adjusted_pvalues", calls.adjustedPvalues);
}

namespace {

std::string change_of(int loss, const std::string& alias) {
  if (loss == 0) return "created in " + alias;
  if (loss == 1) return "deleted in " + alias;
  return "";
}

// Bins a and b of the list (a before b) form a shift.
bool form_shift(const std::vector<int>& bins, const std::vector<int>& losses, size_t a,
                size_t b) {
  // The distance is measured in bin indices, so removed bins between the two still count toward
  // kShiftWindowBins.
  return bins[b] - bins[a] <= kShiftWindowBins && losses[a] != losses[b];
}

}  // namespace

std::string annotation(const std::vector<int>& bins, const std::vector<int>& losses, size_t k,
                       const std::string& alias) {
  // Only list neighbours are compared, so a bin can be shifted through either one. For example,
  // bins {10, 13, 30} with losses {0, 1, 1} give "shifted", "shifted" and "deleted in alias": 13 −
  // 10 = 3 ≤ 5 with differing losses, but 30 − 13 = 17.
  const bool withNext = k + 1 < bins.size() && form_shift(bins, losses, k, k + 1);
  const bool withPrevious = k > 0 && form_shift(bins, losses, k - 1, k);
  return withNext || withPrevious ? "shifted" : change_of(losses[k], alias);
}

int write_pair(const std::string& file, const run::Bins& bins, const run::RegionMap& regions,
               const outputs::PairRows& rows, const std::vector<int>& losses,
               const std::string& alias) {
  const std::vector<int> listed = outputs::listed_bins(regions, rows);
  std::vector<int> listedLosses;
  // losses is indexed by kept region, not by bin, so each listed bin is translated through
  // regions.map first.
  for (int bin : listed) listedLosses.push_back(losses[regions.map[bin]]);
  std::vector<std::string> annotations;
  for (size_t k = 0; k < listed.size(); ++k)
    annotations.push_back(annotation(listed, listedLosses, k, alias));
  return outputs::write_pair_table(file, bins, regions, rows, &annotations);
}

}  // namespace boundary_outputs
