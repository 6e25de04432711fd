/*
 * Writes every file of kaven-compartment, each named by looking its key up in the table that
 * list() builds. outputs::file_name fills placeholders such as {alias}, {first} and {second}.
 * Cluster and score matrices (N × tasks) go out as bin tables through the outputs writers. Factors
 * are transposed before being written as dense matrices. depth.txt and track.log are assembled in
 * a string stream and written in one call. Every writer puts the caller's prefix in front of the
 * name it looks up.
 */
#include "compartment_outputs.h"

#include <sstream>

#include "gsl_handles.h"
#include "io_writers.h"
#include "leaf.h"

namespace compartment_outputs {

// compartment_assignment.txt and compartment_score.txt are written with two
// clusters only (the default).
const std::vector<outputs::OutputFile>& list() {
  // Built once, on the first call, and shared by every later lookup; the last field of each entry
  // says when that file is written.
  static const std::vector<outputs::OutputFile> files = {
      {"clusters", "cluster_assignment.txt", "bin table", "always"},
      // Written with two clusters only, the default.
      {"compartments", "compartment_assignment.txt", "compartment table", "--clusters 2"},
      {"score", "compartment_score.txt", "bin table", "--clusters 2"},
      {"pair", "{first}_vs_{second}_significantly_differential_compartmental_regions.txt",
       "pair table", "always"},
      {"factor_U", "{alias}_U.txt", "factor", "--factors"},
      {"factor_V", "{alias}_V.txt", "factor", "--factors"},
      {"trace", "track.log", "log", "--trace"},
      {"condition_score", "condition_compartment_score.txt", "bin table", "--replicates"},
      {"condition_clusters", "condition_cluster_assignment.txt", "bin table", "--replicates"},
      {"condition_compartments", "condition_compartment_assignment.txt", "compartment table",
       "--replicates"},
      {"replicate_agreement", "replicate_agreement.txt", "agreement table", "--replicates"},
      {"parameters_log", "parameters.log", "log", "--log"},
      outputs::kCompletionMarker,
      {"depth", "depth.txt", "depth table", "--log"},
  };
  return files;
}

namespace {

// Copies M into a new size2 × size1 matrix, so a factor held as k × n is written as n × k, one
// line per column of M; the copy is freed when Mt goes out of scope.
void write_transposed(const std::string& fileName, const gsl_matrix* M) {
  handles::MatrixPtr Mt(gsl_matrix_alloc(M->size2, M->size1));
  gsl_matrix_transpose_memcpy(Mt.get(), M);
  io::write_dense_matrix(fileName, Mt.get());
}

}  // namespace

void write_clusters(const std::string& prefix, const run::RunDescription& run,
                    const run::RegionMap& regions, const gsl_matrix* clusters,
                    const std::map<int, char>& names) {
  const run::Bins bins = run::bins(run);
  const std::string header = run::task_header(run);
  outputs::write_bin_table(prefix + file("clusters"), bins, regions, header, clusters);
  // An empty map (no A/B naming) leaves only the table of cluster ids.
  if (names.empty()) return;
  outputs::write_compartment_table(prefix + file("compartments"), bins, regions, header, clusters,
                                   names);
}

void write_scores(const std::string& prefix, const run::RunDescription& run,
                  const run::RegionMap& regions, const gsl_matrix* scores) {
  outputs::write_bin_table(prefix + file("score"), run::bins(run), regions, run::task_header(run),
                           scores);
}

void write_depth(const std::string& prefix, const run::RunDescription& run, int keptBins,
                 const std::vector<double>& contacts, const std::vector<double>& rowSums,
                 const std::vector<std::string>& counted) {
  std::ostringstream text;
  text << "#task\tkept_bins\tcontacts\tcontacts_per_kept_bin\tcounted\n";
  // One line per task, all sharing keptBins; contacts keep 15 significant digits, and the per-bin
  // figure is rowSums[t] / keptBins, e.g. 2000 / 400 = 5.
  for (int t = 0; t < run.nTasks(); t++) {
    text << run.aliases[t] << "\t" << keptBins << "\t" << io::number_text(contacts[t], "%.15g")
         << "\t" << io::number_text(rowSums[t] / keptBins) << "\t" << counted[t] << "\n";
  }
  io::write_text(prefix + file("depth"), text.str());
}

void write_factors(const std::string& prefix, const std::vector<Node*>& tree) {
  for (const Node* node : tree) {
    const std::vector<std::pair<std::string, std::string>> alias = {{"alias", node->get_alias()}};
    write_transposed(prefix + outputs::file_name(list(), "factor_V", alias), node->get_V());
    // Every node has a V, but only leaves have a U, so the cast to Leaf follows the is_leaf check.
    if (node->is_leaf())
      write_transposed(prefix + outputs::file_name(list(), "factor_U", alias),
                       static_cast<const Leaf*>(node)->get_U());
  }
}

// Every field but the last of a line is followed by a tab, as the header is.
void write_trace(const std::string& prefix, const FitTrace& trace) {
  std::ostringstream text;
  text << "Itr\t";
  for (const std::string& column : trace.columns) text << column << "\t";
  text << "total\tslope\n";
  // Rows are numbered from 1, and each value is written after a tab, so a row has no trailing tab.
  for (size_t i = 0; i < trace.rows.size(); i++) {
    text << i + 1;
    for (double value : trace.rows[i]) {
      text << "\t";
      io::write_number(text, value);
    }
    text << "\n";
  }
  io::write_text(prefix + file("trace"), text.str());
}

// For keys whose name has no placeholders, as file_name is given none.
std::string file(const std::string& key) { return outputs::file_name(list(), key); }

std::string pair_file(const std::string& first, const std::string& second) {
  // first "X" and second "Y" give "X_vs_Y_significantly_differential_compartmental_regions.txt".
  return outputs::file_name(list(), "pair", {{"first", first}, {"second", second}});
}

}  // namespace compartment_outputs
