/*
 * Prepares and runs the compartment analysis of one run's tasks. filter_regions keeps the bins
 * that have a positive record in every task's contact file. The cluster count and a memory
 * estimate are then checked against the kept bins and against what the machine, the address-space
 * limit and the cgroups leave. read_task_matrices, or read_pseudo_replicate_matrices for the
 * calibrated pair test (which may shrink the regions further), fill TaskMatrices with each map's
 * coverage, depth figures, observed/expected row means and correlation matrices. fit_model fits
 * the tree over those correlations, and task_factors, compartment_scores, call_warnings and
 * test_pairs read the fitted leaves' factors and the cluster table.
 */
#include "compartment.h"

#include <sys/resource.h>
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

#include <gsl/gsl_vector.h>

#include "calibration.h"
#include "compartment_math.h"
#include "compartment_outputs.h"
#include "io.h"
#include "outputs.h"
#include "kaven.h"
#include "leaf.h"
#include "pairwise.h"
#include "parallel.h"

namespace compartment {

namespace {

using run::RegionMap;
using run::RunDescription;
using handles::MatrixPtr;
using handles::VectorPtr;

// The four phrases pairwise::describe picks from when a test fails, worded for bins that keep or
// switch cluster.
const pairwise::Wording kPairProblems = {
    "fewer than two bins keep their cluster in both tasks",
    "the distances of the bins that keep their cluster are not finite",
    "the bins that keep their cluster all lie at the same distance",
    "some distances are not finite"};

// Names the tasks whose contact file alone removes every bin: those without a
// single positive record. When there is none, the tasks' positive records
// simply never share a bin.
void explain_empty_region_map(const RunDescription& run) {
  // Each task is mapped alone, with only its own file, so keptByTask counts the bins that file
  // keeps by itself.
  std::vector<int> map(run.original_N);
  std::string emptyTasks;
  for (int t = 0; t < run.nTasks(); t++) {
    int keptByTask = 0;
    io::map_nonzero_rows(run.coolers, run.original_N, map.data(), {run.fileNames[t]}, keptByTask,
                         run.original_N, 0.0);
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

// Decimal gigabytes to three significant digits: 2.5e9 bytes gives 2.5 GB.
std::string gigabytes(double bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.3g GB", bytes / 1e9);
  return text;
}

// Correlation of the rows of X into C; X is scratch space afterwards.
void correlate_rows(arithmetic::Kind kind, int threads, gsl_matrix* X, gsl_matrix* C) {
  // The reference arithmetic takes no thread count; the other kind does.
  if (kind == arithmetic::Kind::reference)
    get_rowwise_correlation(X, C);
  else
    get_rowwise_correlation_overwriting(X, C, threads);
}

// Row sums of the raw contacts: the task's total and every region's share of
// it relative to the mean region (column t of relativeCoverage).
void record_coverage(const gsl_matrix* contacts, int t, TaskMatrices& tasks) {
  const size_t N = contacts->size1;
  std::vector<double> rowSums(N, 0.0);
  double total = 0.0;
  for (size_t r = 0; r < N; r++) {
    for (size_t c = 0; c < N; c++) rowSums[r] += gsl_matrix_get(contacts, r, c);
    total += rowSums[r];
  }
  tasks.contactSums[t] = total;
  // Example: row sums 2 and 6 give a total of 8 and a mean of 4, so the relative coverages are 0.5
  // and 1.5. The total counts both triangles, and a map with no contacts gets 0 in every region.
  const double meanRowSum = total / N;
  for (size_t r = 0; r < N; r++)
    gsl_matrix_set(tasks.relativeCoverage.get(), r, t,
                   meanRowSum > 0.0 ? rowSums[r] / meanRowSum : 0.0);
}

}  // namespace

// Bins that are not kept map to −1 and kept ones to 0 … N − 1. A failing read returns failed, and
// when no bin is kept the cause is explained per task before nothingToAnalyse is returned.
run::Outcome filter_regions(const RunDescription& run, RegionMap& regions) {
  regions.map.assign(run.original_N, -1);
  if (io::map_nonzero_rows(run.coolers, run.original_N, regions.map.data(), run.fileNames,
                           regions.N, run.original_N, 0.0) != 0)
    return run::Outcome::failed;
  if (regions.N == 0) {
    explain_empty_region_map(run);
    return run::Outcome::nothingToAnalyse;
  }
  return run::Outcome::done;
}

// k equal to regions.N still passes.
bool check_clusters_against_regions(int k, const RegionMap& regions) {
  if (k <= regions.N) return true;
  io::report_error("the number of clusters (-k " + std::to_string(k) +
                   ") exceeds the number of bins kept for the analysis (" +
                   std::to_string(regions.N) + ")");
  return false;
}

// Of the arithmetic, only whether it is the reference kind reaches the mode's estimate.
double estimated_memory_bytes(double nTasks, double nNodes, double N, int k, arithmetic::Kind kind,
                              const Mode& mode) {
  return mode.memory_bytes({nTasks, nNodes, N, k, kind == arithmetic::Kind::reference});
}

namespace {

// What the machine has free: MemAvailable, else its physical memory.
double machine_memory_bytes() {
  // KAVEN_AVAILABLE_MEMORY_BYTES overrides every reading, parsed with atof.
  if (const char* forced = getenv("KAVEN_AVAILABLE_MEMORY_BYTES")) return atof(forced);
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kilobytes;
  std::string unit;
  // /proc/meminfo is read as key, number and unit triples, in kilobytes, until MemAvailable is
  // found.
  while (meminfo >> key >> kilobytes >> unit)
    if (key == "MemAvailable:") return kilobytes * 1024.0;
  // Without MemAvailable, the whole physical memory is used; the result is −1 when sysconf cannot
  // tell.
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages < 0 || pageSize < 0) return -1.0;
  return (double)pages * (double)pageSize;
}

// The number a cgroup file holds, or -1 ("max", missing, anything else).
double cgroup_number(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  // Only a plain string of digits counts: "max", an empty or missing file, or any other text gives
  // −1.
  if (!(in >> text) || text.find_first_not_of("0123456789") != std::string::npos) return -1.0;
  return std::strtod(text.c_str(), nullptr);
}

// The smaller of two figures, either negative when unknown.
double smaller_known(double a, double b) {
  // Example: (−1, 5) gives 5; when both are negative the result is b, still unknown.
  if (a < 0.0) return b;
  if (b < 0.0) return a;
  return std::min(a, b);
}

// A cgroup hierarchy under the cgroup root: its folder, the controllers its
// line of /proc/self/cgroup names, the files of its limit and usage.
struct Hierarchy {
  const char* folder;
  const char* controllers;
  const char* limit;
  const char* usage;
};

// Under cgroup v2 the membership line names no controllers and the limit files sit in the root's
// own folder. Under v1 the memory controller's files sit under /memory.
const Hierarchy kUnified = {"", "", "memory.max", "memory.current"};
const Hierarchy kMemoryV1 = {"/memory", "memory", "memory.limit_in_bytes", "memory.usage_in_bytes"};

// The process's cgroup in `hierarchy` ("/a/b", "" for its root) by the line
// "<id>:<controllers>:<path>" of the membership file; "" when none says.
std::string own_cgroup(const std::string& membership, const Hierarchy& hierarchy) {
  std::ifstream in(membership);
  std::string line;
  while (std::getline(in, line)) {
    // Lines whose controllers field differs, or whose path does not start with /, are skipped.
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (second == std::string::npos ||
        line.compare(first + 1, second - first - 1, hierarchy.controllers) != 0 ||
        line.compare(second + 1, 1, "/") != 0)
      continue;
    // Trailing slashes are dropped, so the root "/" becomes "" and "/a/b/" becomes "/a/b".
    std::string path = line.substr(second + 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
  }
  return "";
}

// What a cgroup's limit leaves beside its usage; -1 without a limit.
double left_under_limit(const std::string& folder, const Hierarchy& hierarchy) {
  const double limit = cgroup_number(folder + "/" + hierarchy.limit);
  if (limit < 0.0) return -1.0;
  // A usage that cannot be read counts as 0, and a usage beyond the limit leaves 0 rather than a
  // negative figure.
  return std::max(0.0, limit - std::max(0.0, cgroup_number(folder + "/" + hierarchy.usage)));
}

// The smallest of what the limits of the process's cgroup and every cgroup
// above it leave.
double left_in_hierarchy(const std::string& root, const std::string& membership,
                         const Hierarchy& hierarchy) {
  // Example: "/a/b" checks /a/b, then /a, then the root "", where the loop stops. The smallest
  // known remainder wins, and the result is −1 if no level has a limit.
  std::string path = own_cgroup(membership, hierarchy);
  double smallest = -1.0;
  for (;;) {
    smallest = smaller_known(smallest, left_under_limit(root + hierarchy.folder + path, hierarchy));
    if (path.empty()) return smallest;
    path.erase(path.rfind('/'));
  }
}

}  // namespace

// The tighter of the v2 and v1 hierarchies, or −1 when neither has a limit.
double cgroup_memory_bytes(const std::string& root, const std::string& membership) {
  return smaller_known(left_in_hierarchy(root, membership, kUnified),
                       left_in_hierarchy(root, membership, kMemoryV1));
}

// Returns −1 without an address-space limit, so this figure then sets no bound.
double address_space_bytes() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1.0;
  // The process has mapped some of it already.
  std::ifstream statm("/proc/self/statm");
  double pages = 0.0;
  // The first field of statm is the process's total size in pages; an unreadable file leaves 0
  // used.
  statm >> pages;
  const double used = pages * (double)sysconf(_SC_PAGE_SIZE);
  return std::max(0.0, (double)limit.rlim_cur - used);
}

// The smallest known of the three figures, or −1 only when none is known.
double available_memory_bytes() {
  return smaller_known(smaller_known(machine_memory_bytes(), address_space_bytes()),
                       cgroup_memory_bytes());
}

bool check_memory(const Options& opt, const RunDescription& run, const RegionMap& regions) {
  const double needed = estimated_memory_bytes(run.nTasks(), (int)run.aliases.size(), regions.N,
                                               opt.k, opt.arithmetic, *opt.mode);
  const double available = available_memory_bytes();
  // An unknown budget lets the run go on, and a need equal to the budget passes.
  if (available < 0.0 || needed <= available) return true;
  io::report_error("the analysis of " + std::to_string(run.nTasks()) + " tasks over " +
                   std::to_string(regions.N) + " bins needs about " + gigabytes(needed) +
                   " of memory, but only " + gigabytes(available) +
                   " is available; use a coarser resolution (larger bins) to reduce the "
                   "number of bins");
  return false;
}

bool read_track_on_regions(const Options& opt, const RunDescription& run,
                           const RegionMap& regions, std::vector<double>& trackPerRegion) {
  std::vector<double> perBin;
  if (io::read_track(opt.trackFile, run.chro, run.coords, run.binSize, perBin) != 0) return false;
  // Regions start as NaN, so a region the track gives no value stays NaN.
  trackPerRegion.assign(regions.N, NAN);
  int covered = 0;
  for (int bin = 0; bin < run.original_N; bin++) {
    const int r = regions.map[bin];
    if (r < 0 || std::isnan(perBin[bin])) continue;
    trackPerRegion[r] = perBin[bin];
    covered++;
  }
  // At least half the kept regions must have a value. With 101 regions, 51 covered pass (102 ≥
  // 101) and 50 fail.
  if (2 * covered >= regions.N) return true;
  io::report_error("track file '" + opt.trackFile + "' has values for " +
                   std::to_string(covered) + " of the " + std::to_string(regions.N) +
                   " bins kept for the analysis; at least half are needed to tell A from B");
  return false;
}

namespace {

// Observed/expected of task t's contacts (in place), with the coverage and
// row means the modes and the naming rules read.
void normalise_task(const Options& opt, int t, gsl_matrix* contacts, TaskMatrices& tasks) {
  // Coverage is taken before the distance normalisation changes the values, so it reflects the
  // contacts as read.
  record_coverage(contacts, t, tasks);
  if (!opt.inputAlreadyOE) distancewise_normalization(contacts);
  gsl_vector_view meanColumn = gsl_matrix_column(tasks.meanOEPerRegion.get(), t);
  get_rowwise_mean(contacts, &meanColumn.vector);
}

// Both tables are N × nTasks, one column per fitted map.
void allocate_task_matrices(int N, int nTasks, TaskMatrices& tasks) {
  tasks.meanOEPerRegion.reset(gsl_matrix_alloc(N, nTasks));
  tasks.relativeCoverage.reset(gsl_matrix_alloc(N, nTasks));
  tasks.contactSums.assign(nTasks, 0.0);
}

// The correlations take turns with one spare matrix, which the mode's input
// may take (handing over the task's contacts instead).
void correlate_tasks(const Options& opt, std::vector<MatrixPtr>& OE, TaskMatrices& tasks) {
  // OE must not be empty, since its first matrix gives N.
  const size_t N = OE.front()->size1;
  MatrixPtr spare(gsl_matrix_alloc(N, N));
  for (MatrixPtr& contacts : OE) {
    correlate_rows(opt.arithmetic, opt.threads, contacts.get(), spare.get());
    tasks.corrMatrices.push_back(opt.mode->make_input(spare, contacts));
  }
}

// Task t's records between kept bins, each with its raw count.
bool read_counted_records(const RunDescription& run, const RegionMap& regions, int t,
                          calibration::CountedRecords& map) {
  // Bins i and j are the run's original bins; here the region map only filters them.
  return io::read_contact_counts(run.coolers, run.fileNames[t], run.original_N,
                                 [&](int i, int j, double value, double count) {
                                   if (regions.map[i] < 0 || regions.map[j] < 0) return;
                                   map.records.push_back({i, j, value});
                                   map.counts.push_back(count);
                                 });
}

// Leaves out the kept bins that some pseudo-replicate has no contact in: a
// row of zeros has no correlation. Returns how many were left out.
int drop_empty_rows(const std::vector<std::vector<io::BandFile::Record>>& replicates,
                    RegionMap& regions) {
  // Example: map 0, −1, 1, 2, with the third bin uncovered in one replicate, becomes 0, −1, −1, 1
  // with N = 2, and 1 is returned.
  const size_t n = regions.map.size();
  std::vector<char> empty(n, 0);
  for (const auto& records : replicates) {
    std::vector<char> covered(n, 0);
    for (const io::BandFile::Record& r : records) covered[r.i] = covered[r.j] = 1;
    // A bin counts as empty when any one pseudo-replicate has no record touching it.
    for (size_t bin = 0; bin < n; bin++) empty[bin] = empty[bin] || !covered[bin];
  }
  int dropped = 0;
  regions.N = 0;
  for (size_t bin = 0; bin < n; bin++) {
    if (regions.map[bin] < 0) continue;
    dropped += empty[bin];
    regions.map[bin] = empty[bin] ? -1 : regions.N++;
  }
  return dropped;
}

}  // namespace

// The tasks are read at once, each into its own matrix.
bool read_task_matrices(const Options& opt, const RunDescription& run, RegionMap& regions,
                        TaskMatrices& tasks) {
  // depthSums, depthContacts and depthValues are sized here, beside the tables that
  // allocate_task_matrices sizes.
  const int N = regions.N, nTasks = run.nTasks();
  allocate_task_matrices(N, nTasks, tasks);
  tasks.depthSums.assign(nTasks, 0.0);
  tasks.depthContacts.assign(nTasks, 0.0);
  tasks.depthValues.assign(nTasks, "");
  std::vector<MatrixPtr> OE(nTasks);
  std::vector<char> readOk(nTasks, 0);
  // Each index writes only its own slots of OE and readOk and its own per-task entries of tasks.
  parallel::for_each_index(nTasks, opt.threads, [&](int t) {
    OE[t].reset(gsl_matrix_calloc(N, N));
    io::Depth depth;
    // A failed read leaves readOk[t] at 0, which fails the whole read once every task is done.
    if (io::read_sparse_matrix_nonzero_rows_only(run.coolers, run.fileNames[t], OE[t].get(),
                                                 regions.map.data(), run.original_N, &depth) != 0)
      return;
    record_coverage(OE[t].get(), t, tasks);
    // Balanced values say nothing of the depth; a cooler's raw counts do.
    const bool balanced = depth.rawCounts && !opt.weight.empty();
    // With raw counts and a weight given, the cooler's raw row sums stand for the depth; otherwise
    // the sum of the values as read does.
    tasks.depthSums[t] = balanced ? depth.rowSums : tasks.contactSums[t];
    tasks.depthContacts[t] = depth.contacts;
    tasks.depthValues[t] = opt.inputAlreadyOE ? "observed/expected values"
                           : depth.rawCounts    ? "raw counts"
                                                : "contact values";
    normalise_task(opt, t, OE[t].get(), tasks);
    readOk[t] = 1;
  });
  // Correlation starts only once every task has been read.
  for (int t = 0; t < nTasks; t++)
    if (!readOk[t]) return false;
  correlate_tasks(opt, OE, tasks);
  return true;
}

// Each map is read, checked, thinned to the shallowest depth and split into kPseudoReplicates
// maps. Bins empty in any pseudo-replicate are then left out, shrinking regions, and every
// pseudo-replicate is normalised and correlated as a task would be.
bool read_pseudo_replicate_matrices(const Options& opt, const RunDescription& run,
                                    RegionMap& regions, calibration::Depths& depths,
                                    TaskMatrices& tasks) {
  const int nTasks = run.nTasks(), R = calibration::kPseudoReplicates;
  std::vector<calibration::CountedRecords> maps(nTasks);
  std::vector<char> readOk(nTasks, 0);
  parallel::for_each_index(nTasks, opt.threads, [&](int t) {
    readOk[t] = read_counted_records(run, regions, t, maps[t]);
  });
  bool ok = true;
  std::vector<double> before;
  // Every map's count problem is reported before the read fails, not only the first one found.
  for (int t = 0; t < nTasks; t++) {
    const std::string problem =
        readOk[t] ? calibration::check_counts(maps[t], run.fileNames[t]) : "";
    if (!problem.empty()) io::report_error(problem);
    ok = ok && readOk[t] && problem.empty();
    before.push_back(calibration::depth(maps[t], regions.map));
  }
  if (!ok) return false;
  depths = calibration::common_depth(before);
  // The maps' own depths, for depth.txt and the depth warning.
  std::vector<double> rowSums(nTasks, 0.0);
  // Depth is taken as a row-sum total, so an off-diagonal record counts in both rows. For example,
  // (3, 5) with count 4 adds 8, and (3, 3) with count 4 adds 4.
  for (int t = 0; t < nTasks; t++)
    for (size_t k = 0; k < maps[t].records.size(); k++)
      rowSums[t] += maps[t].counts[k] * (maps[t].records[k].i == maps[t].records[k].j ? 1 : 2);

  std::vector<std::vector<io::BandFile::Record>> replicates(nTasks * R);
  parallel::for_each_index(nTasks, opt.threads, [&](int t) {
    // The seed randomState + t gives every map its own reproducible stream.
    auto split = calibration::split(maps[t], depths.keep(t), R, opt.randomState + t);
    // The counted records are freed once split.
    maps[t] = {};
    for (int k = 0; k < R; k++) replicates[t * R + k] = std::move(split[k]);
  });
  const int keptBefore = regions.N;
  if (const int dropped = drop_empty_rows(replicates, regions))
    std::cout << "(Left out " << dropped << "/" << keptBefore
              << " kept regions without a contact in a pseudo-replicate of some map.)"
              << std::endl;
  // check_clusters_against_regions reports its own error, so only the empty case is reported here.
  if (regions.N < 2 || !check_clusters_against_regions(opt.k, regions)) {
    if (regions.N < 2) io::report_error("no bin is left to analyse in the pseudo-replicates");
    return false;
  }

  const int N = regions.N, fits = nTasks * R;
  allocate_task_matrices(N, fits, tasks);
  // The depth figures stay per map (nTasks entries), while the tables have one column per
  // pseudo-replicate.
  tasks.depthSums = rowSums;
  tasks.depthContacts = before;
  // The label follows whether the file names a cooler.
  for (int t = 0; t < nTasks; t++)
    tasks.depthValues.push_back(io::names_cooler(run.fileNames[t]) ? "raw counts" : "contact values");
  std::vector<MatrixPtr> OE(fits);
  parallel::for_each_index(fits, opt.threads, [&](int p) {
    OE[p].reset(gsl_matrix_calloc(N, N));
    for (const io::BandFile::Record& r : replicates[p]) {
      const int i = regions.map[r.i], j = regions.map[r.j];
      if (i < 0 || j < 0) continue;  // a bin left out for another replicate
      // Both triangles are set, so each pseudo-replicate's matrix is symmetric.
      gsl_matrix_set(OE[p].get(), i, j, r.value);
      gsl_matrix_set(OE[p].get(), j, i, r.value);
    }
    replicates[p] = {};
    // The records are freed as soon as they are in the matrix.
    normalise_task(opt, p, OE[p].get(), tasks);
  });
  correlate_tasks(opt, OE, tasks);
  return true;
}

// A tree that cannot be built returns false before fitting; startTask is handed to fit unchanged.
bool fit_model(KAVEN& kaven, RunDescription& run, TaskMatrices& tasks, int startTask) {
  std::vector<gsl_matrix*> corrMatrices;
  for (auto& corr : tasks.corrMatrices) corrMatrices.push_back(corr.get());
  if (kaven.make_tree(run.parentIds, run.aliases, run.nTasks()) != 0) return false;
  kaven.fit(corrMatrices, startTask);
  return true;
}

// The first nTasks nodes of the tree are cast to Leaf, so they must be the tasks' leaves; each U
// is read from its leaf.
std::vector<gsl_matrix*> task_factors(KAVEN& kaven, int nTasks) {
  std::vector<gsl_matrix*> factors;
  for (int t = 0; t < nTasks; t++)
    factors.push_back(static_cast<Leaf*>(kaven.get_tree()[t])->get_U());
  return factors;
}

MatrixPtr compartment_scores(const std::vector<gsl_matrix*>& factors, const Mode& mode,
                             const std::map<int, char>& names) {
  const int nTasks = (int)factors.size(), N = (int)factors[0]->size2;
  // a is the factor row clustered as A (row 0 when cluster 0 is named 'A', else row 1), and b is
  // the other.
  const int a = names.at(0) == 'A' ? 0 : 1, b = 1 - a;
  const std::vector<double> offset = mode.loading_offsets(factors);
  // scale is the mean, over tasks and regions, of the sum of rows 0 and 1 of each factor; a
  // non-positive or NaN mean falls back to 1.
  double scale = 0.0;
  for (gsl_matrix* U : factors)
    for (int r = 0; r < N; r++) scale += gsl_matrix_get(U, 0, r) + gsl_matrix_get(U, 1, r);
  scale /= double(N) * nTasks;
  if (!(scale > 0.0)) scale = 1.0;
  MatrixPtr scores(gsl_matrix_alloc(N, nTasks));
  for (int t = 0; t < nTasks; t++)
    for (int r = 0; r < N; r++) {
      const double loadingA = gsl_matrix_get(factors[t], a, r) - offset[a];
      const double loadingB = gsl_matrix_get(factors[t], b, r) - offset[b];
      // Example: an A loading of 0.6, a B loading of 0.2, offsets of 0 and a scale of 0.4 give
      // (0.6 − 0.2) / 0.4 = 1. Positive scores lean to A.
      gsl_matrix_set(scores.get(), r, t, (loadingA - loadingB) / scale);
    }
  return scores;
}

namespace {

// The longest stretch of kept bins of column t in one cluster, as [first, last].
std::pair<int, int> longest_stretch(const gsl_matrix* clusters, size_t t) {
  std::pair<int, int> longest{0, 0};
  int first = 0;
  // r runs one past the last bin so that the final stretch is closed too.
  for (int r = 1; r <= (int)clusters->size1; r++) {
    if (r < (int)clusters->size1 &&
        gsl_matrix_get(clusters, r, t) == gsl_matrix_get(clusters, first, t))
      continue;
    // Only a strictly longer stretch replaces the current one, so the earliest of equal stretches
    // wins; labels 0, 0, 1, 1, 1 give {2, 4}.
    if (r - 1 - first > longest.second - longest.first) longest = {first, r - 1};
    first = r;
  }
  return longest;
}

}  // namespace

std::vector<std::string> call_warnings(const Options& opt, const std::vector<std::string>& aliases,
                                       const std::vector<double>& contactSums,
                                       const gsl_matrix* clusters) {
  const int N = (int)clusters->size1;
  std::vector<std::string> warnings;
  for (size_t t = 0; t < clusters->size2; t++) {
    // Clusters are counted per task column; the percentages below are truncated by integer
    // division.
    std::map<int, int> binsPerCluster;
    for (int r = 0; r < N; r++) binsPerCluster[(int)gsl_matrix_get(clusters, r, t)]++;
    const auto largest = std::max_element(
        binsPerCluster.begin(), binsPerCluster.end(),
        [](const auto& a, const auto& b) { return a.second < b.second; });
    if (opt.k >= 2 && largest->second > 0.8 * N)
      warnings.push_back(aliases[t] + ": " + std::to_string(100 * largest->second / N) +
                         " % of bins in cluster " + std::to_string(largest->first) +
                         "; the clusters may not separate compartments in this map" +
                         opt.mode->oneClusterHint);
    // Across a centromere the strongest pattern is often the split between the
    // arms: one label over an arm-sized stretch is that, not a compartment.
    const auto [first, last] = longest_stretch(clusters, t);
    if (opt.k == 2 && N >= kLeastBinsForArmWarning &&
        last - first + 1 > kMostShareOfOneStretch * N)
      warnings.push_back(aliases[t] + ": kept bins " + std::to_string(first) + "-" +
                         std::to_string(last) + " (" +
                         std::to_string(100 * (last - first + 1) / N) +
                         " % of them) are all in cluster " +
                         std::to_string((int)gsl_matrix_get(clusters, first, t)) +
                         ": a chromosome arm rather than compartments? Analyse the arms apart "
                         "(the workflow's arms: setting)");
    // Observed/expected values given with -e say nothing of the depth.
    const double contactsPerBin = contactSums[t] / N;
    if (!opt.inputAlreadyOE && contactsPerBin < kMinContactsPerBin) {
      char depth[96];
      snprintf(depth, sizeof depth, "%.3g contacts per kept bin, fewer than the %.0f",
               contactsPerBin, kMinContactsPerBin);
      warnings.push_back(aliases[t] + ": " + depth +
                         " a map needs for reproducible compartment calls; its calls may not "
                         "mean anything");
    }
  }
  return warnings;
}

void test_pairs(const Options& opt, RunDescription& run, RegionMap& regions,
                const std::vector<gsl_matrix*>& factors, gsl_matrix* clusters) {
  const int N = regions.N, nTasks = run.nTasks();
  std::vector<VectorPtr> norms;
  for (int t = 0; t < nTasks; t++) {
    norms.emplace_back(gsl_vector_alloc(N));
    // The row norms of each factor are computed once and reused by every pair the factor takes
    // part in.
    get_norm_by_row(factors[t], norms[t].get());
  }
  VectorPtr dist(gsl_vector_alloc(N));
  std::vector<bool> keepsCluster(N);
  std::vector<bool> writeToFile(N);
  const run::Bins bins = run::bins(run);
  pairwise::Result test(N);
  const pairwise::WithoutSpread withoutSpread = opt.mode->nullWithoutSpread;

  // Every unordered pair i < j is tested once, so 4 tasks give 6 pair files.
  for (int i = 0; i < nTasks - 1; i++) {
    for (int j = i + 1; j < nTasks; j++) {
      get_cosine_distance_by_row(factors[i], norms[i].get(), factors[j], norms[j].get(),
                                        dist.get());
      // The regions that switch cluster are the candidates; the others are the null sample.
      for (int r = 0; r < N; r++) {
        keepsCluster[r] = gsl_matrix_get(clusters, r, i) == gsl_matrix_get(clusters, r, j);
        writeToFile[r] = !keepsCluster[r];
      }
      pairwise::test(dist.get(), keepsCluster, test, withoutSpread);
      const std::string fileName =
          opt.outputPrefix + compartment_outputs::pair_file(run.aliases[i], run.aliases[j]);
      // A null of one repeated distance is announced, but it does not stop the test.
      if (test.pointMassNull)
        std::cout << "Tasks '" << run.aliases[i] << "' and '" << run.aliases[j]
                  << "': the bins that keep their cluster all lie at the same distance; "
                     "a switching bin is called when it lies farther apart."
                  << std::endl;
      if (test.problem != pairwise::Problem::none)
        io::report_warning("tasks '" + run.aliases[i] + "' and '" + run.aliases[j] +
                           "' cannot be compared: " +
                           pairwise::describe(test.problem, kPairProblems) + "; " + fileName +
                           " lists no region");
      // The table is written even when the test fails, so every pair has its file; in that case
      // the file lists no region.
      outputs::write_pair_table(fileName, bins, regions, {writeToFile, dist.get(), test});
    }
  }
}

}  // namespace compartment
