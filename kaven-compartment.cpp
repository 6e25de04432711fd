// kaven-compartment: A/B compartments of every task and, for every pair of
// tasks, the regions that switch compartment.
//
// Parse → check the input → call compartments → test pairs → report.

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_statistics_double.h>
#include <gsl/gsl_vector.h>

#include "arithmetic.h"
#include "cli.h"
#include "gsl_handles.h"
#include "compartment_usage.h"
#include "io.h"
#include "kaven.h"
#include "leaf.h"
#include "parallel.h"
#include "utils.h"

namespace {

const char* const kProgramName = "kaven-compartment";
const double kPairwiseFdr = 0.05;

using handles::MatrixPtr;
using handles::VectorPtr;

struct Settings {
  int k = 2;
  std::string outputPrefix;
  int randomState = 1010;
  double alpha = 10000.0;
  bool inputAlreadyOE = false;
  bool outputUandV = false;
  bool log = false;
  int maxIter = 300;
  double tol = 1.0;
  int threads = 0;  // 0 until parsed: all cores
  std::string treeFile;
  std::string bedFile;
};

using cli::RunDescription;

struct RegionMap {
  std::vector<int> idx_map;
  int N = -1;
};

// Everything the fit needs from the contact files, one entry per task.
struct TaskMatrices {
  std::vector<MatrixPtr> corrMatrices;  // N × N, shifted row correlations
  MatrixPtr mean_OE_per_region;         // N × nTasks
};

enum class CommandLine { run, help, wrongArguments, badValue };

CommandLine parse_command_line(int argc, char** argv, Settings& settings) {
  int opt;
  while ((opt = getopt(argc, argv, "k:o:r:a:j:eulh")) != -1) {
    switch (opt) {
      case 'k': settings.k = atoi(optarg); break;
      case 'o': settings.outputPrefix = optarg; break;
      case 'r': settings.randomState = atoi(optarg); break;
      case 'a': settings.alpha = atof(optarg); break;
      case 'e': settings.inputAlreadyOE = true; break;
      case 'u': settings.outputUandV = true; break;
      case 'l': settings.log = true; break;
      case 'j':
        settings.threads = cli::thread_option(optarg);
        if (settings.threads == 0) return CommandLine::badValue;
        break;
      default: return CommandLine::help;  // 'h', or '?' after getopt's own message
    }
  }
  if (argc - optind != 2) return CommandLine::wrongArguments;
  settings.treeFile = argv[optind];
  settings.bedFile = argv[optind + 1];
  return CommandLine::run;
}

bool check_settings(const Settings& settings) {
  bool ok = true;
  if (settings.k < 1) {
    io::report_error("the number of clusters (-k) must be at least 1, not " +
                     std::to_string(settings.k));
    ok = false;
  }
  // atof gives NaN or infinity for such words; both would poison every update.
  if (!(settings.alpha >= 0.0) || std::isinf(settings.alpha)) {
    std::ostringstream value;
    value << settings.alpha;
    io::report_error("the tree weight (-a) must be a non-negative number, not " + value.str());
    ok = false;
  }
  return ok;
}

// Names the tasks whose contact file alone removes every bin: those without a
// single positive record. When there is none, the tasks' positive records
// simply never share a bin.
void explain_empty_region_map(const RunDescription& run) {
  std::vector<int> map(run.original_N);
  std::string emptyTasks;
  for (int t = 0; t < run.nTasks(); t++) {
    int keptByTask = 0;
    io::map_nonzero_rows(run.original_N, map.data(), {run.fileNames[t]}, keptByTask, run.original_N,
                         0.0);
    if (keptByTask == 0)
      emptyTasks += (emptyTasks.empty() ? "" : ", ") +
                    ("task '" + run.aliases[t] + "' (contact file '" + run.fileNames[t] + "')");
  }
  if (!emptyTasks.empty())
    io::report_error("no bin is left to analyse: no record with a positive value in " + emptyTasks);
  else
    io::report_error(
        "no bin is left to analyse: no bin has a record with a positive value "
        "in the contact file of every task");
}

// Keeps the bins that have a positive contact in every task.
bool filter_regions(const RunDescription& run, RegionMap& regions) {
  regions.idx_map.assign(run.original_N, -1);
  if (io::map_nonzero_rows(run.original_N, regions.idx_map.data(), run.fileNames, regions.N,
                           run.original_N, 0.0) != 0)
    return false;
  if (regions.N == 0) {
    explain_empty_region_map(run);
    return false;
  }
  return true;
}

bool check_clusters_against_regions(const Settings& settings, const RegionMap& regions) {
  if (settings.k <= regions.N) return true;
  io::report_error("the number of clusters (-k " + std::to_string(settings.k) +
                   ") exceeds the number of bins kept for the analysis (" +
                   std::to_string(regions.N) + ")");
  return false;
}

// Available memory in bytes, or a negative value when unknown. The variable
// KAVEN_AVAILABLE_MEMORY_BYTES overrides what the machine says (for tests).
double available_memory_bytes() {
  if (const char* forced = getenv("KAVEN_AVAILABLE_MEMORY_BYTES")) return atof(forced);
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kilobytes;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit)
    if (key == "MemAvailable:") return kilobytes * 1024.0;
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages < 0 || pageSize < 0) return -1.0;
  return (double)pages * (double)pageSize;
}

// Peak memory of the run: every task's N × N correlation matrix lives through
// the fit (while reading, beside one spare N × N matrix); with the reference
// arithmetic every leaf also keeps an N × N residual. The factors add k × N
// per node.
double estimated_memory_bytes(const RunDescription& run, const RegionMap& regions, int k) {
  const double N = regions.N, nTasks = run.nTasks(), nNodes = run.aliases.size();
#ifdef KAVEN_REFERENCE_ARITHMETIC
  const double squareMatrices = std::max(nTasks + 1.0, 2.0 * nTasks);
#else
  const double squareMatrices = nTasks + 1.0;
#endif
  const double vectors = k * (nNodes + nTasks) + 4.0 * nTasks + 8.0;
  return sizeof(double) * (squareMatrices * N * N + vectors * N);
}

std::string gigabytes(double bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.3g GB", bytes / 1e9);
  return text;
}

bool check_memory(const RunDescription& run, const RegionMap& regions, int k) {
  const double needed = estimated_memory_bytes(run, regions, k);
  const double available = available_memory_bytes();
  if (available < 0.0 || needed <= available) return true;
  io::report_error("the analysis of " + std::to_string(run.nTasks()) + " tasks over " +
                   std::to_string(regions.N) + " bins needs about " + gigabytes(needed) +
                   " of memory, but only " + gigabytes(available) +
                   " is available; use a coarser resolution (larger bins) to reduce the "
                   "number of bins");
  return false;
}

// Correlation of the rows of X into C; X is scratch space afterwards.
void correlate_rows(const Settings& settings, gsl_matrix* X, gsl_matrix* C) {
#ifdef KAVEN_REFERENCE_ARITHMETIC
  (void)settings;
  utils::get_rowwise_correlation(X, C);
#else
  utils::get_rowwise_correlation_overwriting(X, C, settings.threads);
#endif
}

// Reads every task's contacts over the kept bins and turns them into the
// factorization input: observed/expected (unless given so), then the row
// correlation shifted by 1 into [0, 2], which the non-negative fit accepts.
// The tasks are read at once, each into its own matrix; their correlations
// then take turns with one spare matrix, so at most tasks + 1 N × N matrices
// are alive.
bool read_task_matrices(const Settings& settings, const RunDescription& run, RegionMap& regions,
                        TaskMatrices& tasks) {
  const int N = regions.N, nTasks = run.nTasks();
  tasks.mean_OE_per_region.reset(gsl_matrix_alloc(N, nTasks));
  std::vector<MatrixPtr> OE(nTasks);
  std::vector<char> readOk(nTasks, 0);
  parallel::for_each_index(nTasks, settings.threads, [&](int t) {
    OE[t].reset(gsl_matrix_calloc(N, N));
    if (io::read_sparse_matrix_nonzero_rows_only(run.fileNames[t], OE[t].get(),
                                                 regions.idx_map.data(), run.original_N) != 0)
      return;
    if (!settings.inputAlreadyOE) utils::distancewise_normalization(OE[t].get());
    gsl_vector_view meanColumn = gsl_matrix_column(tasks.mean_OE_per_region.get(), t);
    utils::get_rowwise_mean(OE[t].get(), &meanColumn.vector);
    readOk[t] = 1;
  });
  for (int t = 0; t < nTasks; t++)
    if (!readOk[t]) return false;

  MatrixPtr spare(gsl_matrix_alloc(N, N));
  for (int t = 0; t < nTasks; t++) {
    correlate_rows(settings, OE[t].get(), spare.get());
    gsl_matrix_add_constant(spare.get(), 1.0);
    tasks.corrMatrices.push_back(std::move(spare));
    spare = std::move(OE[t]);
  }
  return true;
}

bool fit_model(KAVEN& kaven, RunDescription& run, TaskMatrices& tasks) {
  std::vector<gsl_matrix*> corrMatrices;
  for (auto& corr : tasks.corrMatrices) corrMatrices.push_back(corr.get());
  if (kaven.make_tree(run.parentIds, run.aliases, run.nTasks()) != 0) return false;
  kaven.fit(corrMatrices, 0);
  return true;
}

gsl_matrix* task_factor(KAVEN& kaven, int t) {
  return static_cast<Leaf*>(kaven.get_tree()[t])->get_U();
}

// Entry (r, t): the component with the largest loading of region r in task t.
MatrixPtr assign_clusters(KAVEN& kaven, int N, int nTasks) {
  MatrixPtr maxDimClusters(gsl_matrix_alloc(N, nTasks));
  for (int t = 0; t < nTasks; t++) {
    gsl_vector_view column = gsl_matrix_column(maxDimClusters.get(), t);
    utils::get_columnwise_max_idx(task_factor(kaven, t), &column.vector);
  }
  return maxDimClusters;
}

std::string task_header(const RunDescription& run) {
  std::string header = run.aliases[0];
  for (int t = 1; t < run.nTasks(); t++) header += "\t" + run.aliases[t];
  return header;
}

void write_cluster_tables(const Settings& settings, RunDescription& run, RegionMap& regions,
                          gsl_matrix* maxDimClusters, gsl_matrix* mean_OE_per_region) {
  const std::string header = task_header(run);
  io::write_dense_matrix_with_bed_header_and_map(
      settings.outputPrefix + "cluster_assignment.txt", run.chro, run.coords, run.binSize, header,
      maxDimClusters, regions.idx_map.data(), run.original_N);
  if (settings.k != 2) return;
  std::map<int, char> cid_to_ab =
      utils::map_cluster_to_compartment(maxDimClusters, mean_OE_per_region);
  io::write_compartments_to_file(settings.outputPrefix + "compartment_assignment.txt", run.chro,
                                 run.coords, run.binSize, header, maxDimClusters, cid_to_ab,
                                 regions.idx_map.data(), run.original_N);
}

// Splits the regions of the pair (i, j): those that switch cluster are the
// candidates (writeToFile); the distances of the others, in region order, are
// the null sample.
void split_regions(gsl_matrix* maxDimClusters, int i, int j, gsl_vector* dist, bool* writeToFile,
                   std::vector<double>& distances_in_consistent_regions) {
  distances_in_consistent_regions.clear();
  for (size_t r = 0; r < dist->size; r++) {
    const bool consistent =
        gsl_matrix_get(maxDimClusters, r, i) == gsl_matrix_get(maxDimClusters, r, j);
    if (consistent) distances_in_consistent_regions.push_back(gsl_vector_get(dist, r));
    writeToFile[r] = !consistent;
  }
}

// Mean and sample standard deviation of the null sample. Returns why they
// cannot serve as a normal model of the distances, or "" when they can.
std::string fit_null_model(std::vector<double>& sample, gsl_vector* dist, double& mean,
                           double& std) {
  const int count_consistent_regions = (int)sample.size();
  if (count_consistent_regions < 2) return "fewer than two bins keep their cluster in both tasks";
  mean = gsl_stats_mean(sample.data(), 1, count_consistent_regions);
  std = gsl_stats_sd_m(sample.data(), 1, count_consistent_regions, mean);
  if (!std::isfinite(std))
    return "the distances of the bins that keep their cluster are not finite";
  if (std == 0.0) return "the bins that keep their cluster all lie at the same distance";
  for (size_t r = 0; r < dist->size; r++)
    if (!std::isfinite(gsl_vector_get(dist, r))) return "some distances are not finite";
  return "";
}

// One-sided p-value of every region against the normal null model, then the
// false discovery rate over all regions.
void test_regions(gsl_vector* dist, double mean, double std, gsl_vector* pval, gsl_vector* qval,
                  gsl_vector* reject_null) {
  for (size_t r = 0; r < dist->size; r++)
    gsl_vector_set(pval, r, gsl_cdf_gaussian_Q(gsl_vector_get(dist, r) - mean, std));
  utils::correct_for_fdr(pval, kPairwiseFdr, qval, reject_null);
}

// Tests every pair of tasks for regions that switch cluster with an unusually
// large change of loadings, and writes one file per pair.
void test_pairs(const Settings& settings, RunDescription& run, RegionMap& regions, KAVEN& kaven,
                gsl_matrix* maxDimClusters) {
  const int N = regions.N, nTasks = run.nTasks();
  std::vector<gsl_matrix*> factors;
  std::vector<VectorPtr> norms;
  for (int t = 0; t < nTasks; t++) {
    factors.push_back(task_factor(kaven, t));
    norms.emplace_back(gsl_vector_alloc(N));
    utils::get_norm_by_row(factors[t], norms[t].get());
  }
  VectorPtr dist(gsl_vector_alloc(N)), pval(gsl_vector_alloc(N)), qval(gsl_vector_alloc(N)),
      reject_null(gsl_vector_alloc(N));
  std::unique_ptr<bool[]> writeToFile(new bool[N]);
  std::vector<double> distances_in_consistent_regions;
  distances_in_consistent_regions.reserve(N);

  for (int i = 0; i < nTasks - 1; i++) {
    for (int j = i + 1; j < nTasks; j++) {
      utils::get_cosine_distance_by_row(factors[i], norms[i].get(), factors[j], norms[j].get(),
                                        dist.get());
      split_regions(maxDimClusters, i, j, dist.get(), writeToFile.get(),
                    distances_in_consistent_regions);
      const std::string pairFileName = settings.outputPrefix + run.aliases[i] + "_vs_" +
                                       run.aliases[j] +
                                       "_significantly_differential_compartmental_regions";
      double mean = 0.0, std = 0.0;
      const std::string problem =
          fit_null_model(distances_in_consistent_regions, dist.get(), mean, std);
      if (problem.empty()) {
        test_regions(dist.get(), mean, std, pval.get(), qval.get(), reject_null.get());
      } else {
        // Without a null model nothing is rejected: the file lists no region.
        io::report_warning("tasks '" + run.aliases[i] + "' and '" + run.aliases[j] +
                           "' cannot be compared: " + problem + "; " + pairFileName +
                           ".txt lists no region");
        gsl_vector_set_zero(pval.get());
        gsl_vector_set_zero(qval.get());
        gsl_vector_set_zero(reject_null.get());
      }
      io::write_significant_regions(pairFileName + ".txt", run.chro, run.coords, run.binSize,
                                    writeToFile.get(), dist.get(), pval.get(), qval.get(),
                                    reject_null.get(), regions.idx_map.data(), run.original_N);
    }
  }
}

void write_parameters_log(const Settings& settings) {
  std::ostringstream log;
  log << "input matrices = " << (settings.inputAlreadyOE ? "O/E counts" : "raw counts") << "\n";
  log << "alpha = " << settings.alpha << "\n";
  io::write_text(settings.outputPrefix + "parameters.log", log.str());
}

// Everything from the input files up to the region map, with every check
// made before the first result file is written.
bool prepare_run(const Settings& settings, RunDescription& run, RegionMap& regions) {
  const bool settingsOk = check_settings(settings);
  const bool filesOk = cli::read_run_description(settings.treeFile, settings.bedFile, run);
  // Before any contact file is read: the run must have somewhere to write.
  const bool outputOk = io::check_output_prefix(settings.outputPrefix) == 0;
  if (!settingsOk || !filesOk || !outputOk) return false;
  return filter_regions(run, regions) && check_clusters_against_regions(settings, regions) &&
         check_memory(run, regions, settings.k);
}

}  // namespace

int main(int argc, char** argv) {
  cli::RunClock clock;
  io::set_program_name(kProgramName);

  Settings settings;
  switch (parse_command_line(argc, argv, settings)) {
    case CommandLine::help: cli::print_help(kProgramName, kCompartmentUsage); return 0;
    case CommandLine::wrongArguments: cli::print_help(kProgramName, kCompartmentUsage); return 1;
    case CommandLine::badValue: return 1;
    case CommandLine::run: break;
  }
  if (settings.threads == 0) settings.threads = parallel::available_cores();
  arithmetic::keep_blas_single_threaded();

  std::cout << "[KAVEN in differential compartment analysis mode]" << std::endl;
  std::cout << "Reading in input files..." << std::endl;

  RunDescription run;
  RegionMap regions;
  TaskMatrices tasks;
  if (!prepare_run(settings, run, regions) || !read_task_matrices(settings, run, regions, tasks))
    return 1;

  KAVEN kaven(settings.alpha, settings.k, settings.maxIter, settings.tol, settings.randomState,
              false, false, settings.outputPrefix);
  kaven.set_threads(settings.threads);
  if (!fit_model(kaven, run, tasks)) return 1;
  if (settings.outputUandV) kaven.print_factors();
  MatrixPtr maxDimClusters = assign_clusters(kaven, regions.N, run.nTasks());
  write_cluster_tables(settings, run, regions, maxDimClusters.get(),
                       tasks.mean_OE_per_region.get());
  tasks = TaskMatrices();  // nothing reads the fit's inputs any more

  test_pairs(settings, run, regions, kaven, maxDimClusters.get());
  maxDimClusters.reset();

  if (settings.log) write_parameters_log(settings);
  clock.print_report();
  kaven.clean();
  return cli::exit_status_after_writing();
}
