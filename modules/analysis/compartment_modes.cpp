#include "compartment_modes.h"

#include <algorithm>
#include <utility>

#include "compartment.h"
#include "compartment_math.h"

namespace compartment {

namespace {

// shift: C + 1 takes C's own matrix; the task's contacts take the next
// task's correlations.
handles::MatrixPtr shifted_input(handles::MatrixPtr& correlations, handles::MatrixPtr& contacts) {
  gsl_matrix_add_constant(correlations.get(), 1.0);
  handles::MatrixPtr input = std::move(correlations);
  correlations = std::move(contacts);
  return input;
}

// split: the contacts are freed before the N × 2N input is made.
handles::MatrixPtr split_input_of(handles::MatrixPtr& correlations, handles::MatrixPtr& contacts) {
  contacts.reset();
  return split_input(correlations.get());
}

// Every task's N × N correlation matrix lives through the fit (while reading,
// beside one spare N × N matrix); with the reference arithmetic every leaf
// also keeps an N × N residual. The factors add k × N per node.
double shift_memory_bytes(const MemoryQuery& q) {
  const double squareMatrices =
      q.reference ? std::max(q.tasks + 1.0, 2.0 * q.tasks) : q.tasks + 1.0;
  const double vectors = q.k * (q.nodes + q.tasks) + 4.0 * q.tasks + 8.0;
  return sizeof(double) * (squareMatrices * q.N * q.N + vectors * q.N);
}

// Every input and residual is N × 2N (while reading: the inputs made so far,
// the contacts still to be turned into inputs and one spare N × N matrix),
// and so is every V.
double split_memory_bytes(const MemoryQuery& q) {
  const double squareMatrices =
      q.reference ? std::max(2.0 * q.tasks + 1.0, 4.0 * q.tasks) : 2.0 * q.tasks + 1.0;
  const double vectors = q.k * (2.0 * q.nodes + q.tasks) + 5.0 * q.tasks + 8.0;
  return sizeof(double) * (squareMatrices * q.N * q.N + vectors * q.N);
}

int first_task(const std::vector<double>&) { return 0; }

std::vector<double> no_offsets(const std::vector<gsl_matrix*>& factors) {
  return std::vector<double>(factors[0]->size1, 0.0);
}

const gsl_matrix* mean_observed_expected(const TaskMatrices& tasks) {
  return tasks.meanOEPerRegion.get();
}

const gsl_matrix* relative_coverage(const TaskMatrices& tasks) {
  return tasks.relativeCoverage.get();
}

}  // namespace

const Mode kShift = {
    "shift",
    "shifted by 1 into [0, 2]; every bin goes to the\n"
    "component with its largest loading, and the cluster\n"
    "with the higher mean observed/expected value is A",
    shifted_input,
    shift_memory_bytes,
    first_task,
    assign_clusters,
    no_offsets,
    mean_observed_expected,
    "",
    pairwise::WithoutSpread::cannotCompare,
    "; try -c split",
};

// Split mode's loadings are exactly sparse on clear maps: every bin that
// keeps its cluster then lies at distance 0, and that point is the null.
const Mode kSplit = {
    "split",
    "centred on each bin's mean correlation and split into\n"
    "its positive and negative parts; the deepest cell type\n"
    "starts the fit, every bin goes to the component whose\n"
    "loading is highest above that component's mean, and the\n"
    "cluster with the higher mean relative coverage (a bin's\n"
    "contacts over the map's mean per bin) is A. Use it for\n"
    "whole chromosomes at moderate depth, where weak\n"
    "compartments leave shift with meaningless clusters",
    split_input_of,
    split_memory_bytes,
    start_task,
    assign_centred_clusters,
    mean_loadings,
    relative_coverage,
    "the higher mean relative coverage",
    pairwise::WithoutSpread::pointMass,
    "",
};

const std::vector<const Mode*>& modes() {
  static const std::vector<const Mode*> all = {&kShift, &kSplit};
  return all;
}

const Mode* find_mode(const std::string& name) {
  for (const Mode* mode : modes())
    if (name == mode->name) return mode;
  return nullptr;
}

std::string mode_names() {
  std::string names;
  for (size_t i = 0; i < modes().size(); i++) {
    if (i > 0) names += i + 1 == modes().size() ? " and " : ", ";
    names += modes()[i]->name;
  }
  return names;
}

// The names in a column of their own, as wide as the longest name and two
// spaces; every mode's help lines beside its name.
std::string mode_help() {
  const std::string indent(13, ' ');  // the column of every option's text
  size_t width = 0;
  for (const Mode* mode : modes()) width = std::max(width, std::string(mode->name).size() + 2);
  std::string help = indent + "how the correlations become the input of the fit, and how\n" +
                     indent + "clusters are assigned and named (default " +
                     modes().front()->name + "):\n";
  for (const Mode* mode : modes()) {
    std::string name = mode->name;
    name.resize(width, ' ');
    const std::string text = mode->help;
    for (size_t at = 0; at <= text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      help += indent + "  " + (at == 0 ? name : std::string(width, ' ')) +
              text.substr(at, end - at) + "\n";
      at = end + 1;
    }
  }
  return help;
}

handles::MatrixPtr split_input(const gsl_matrix* C) {
  const size_t N = C->size1;
  handles::MatrixPtr X(gsl_matrix_alloc(N, 2 * N));
  for (size_t j = 0; j < N; j++) {
    double mean = 0.0;
    for (size_t i = 0; i < N; i++) mean += gsl_matrix_get(C, i, j);
    mean /= N;
    for (size_t i = 0; i < N; i++) {
      const double centred = gsl_matrix_get(C, i, j) - mean;
      gsl_matrix_set(X.get(), i, j, std::max(centred, 0.0));
      gsl_matrix_set(X.get(), i, N + j, std::max(-centred, 0.0));
    }
  }
  return X;
}

int start_task(const std::vector<double>& contactSums) {
  return (int)(std::max_element(contactSums.begin(), contactSums.end()) - contactSums.begin());
}

handles::MatrixPtr assign_clusters(const std::vector<gsl_matrix*>& factors) {
  const int nTasks = (int)factors.size(), N = (int)factors[0]->size2;
  handles::MatrixPtr clusters(gsl_matrix_alloc(N, nTasks));
  for (int t = 0; t < nTasks; t++) {
    gsl_vector_view column = gsl_matrix_column(clusters.get(), t);
    get_columnwise_max_idx(factors[t], &column.vector);
  }
  return clusters;
}

std::vector<double> mean_loadings(const std::vector<gsl_matrix*>& factors) {
  const int nTasks = (int)factors.size(), k = (int)factors[0]->size1, N = (int)factors[0]->size2;
  std::vector<double> meanLoading(k, 0.0);
  for (int j = 0; j < k; j++) {
    for (gsl_matrix* U : factors)
      for (int r = 0; r < N; r++) meanLoading[j] += gsl_matrix_get(U, j, r);
    meanLoading[j] /= double(N) * nTasks;
  }
  return meanLoading;
}

handles::MatrixPtr assign_centred_clusters(const std::vector<gsl_matrix*>& factors) {
  const int nTasks = (int)factors.size(), k = (int)factors[0]->size1, N = (int)factors[0]->size2;
  const std::vector<double> meanLoading = mean_loadings(factors);
  handles::MatrixPtr clusters(gsl_matrix_alloc(N, nTasks));
  for (int t = 0; t < nTasks; t++)
    for (int r = 0; r < N; r++) {
      int best = 0;
      for (int j = 1; j < k; j++)
        if (gsl_matrix_get(factors[t], j, r) - meanLoading[j] >
            gsl_matrix_get(factors[t], best, r) - meanLoading[best])
          best = j;
      gsl_matrix_set(clusters.get(), r, t, best);
    }
  return clusters;
}

}  // namespace compartment
