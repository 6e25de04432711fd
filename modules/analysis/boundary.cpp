#include "boundary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>

#include <gsl/gsl_sort_vector.h>
#include <gsl/gsl_spmatrix.h>

#include "arithmetic.h"
#include "boundary_outputs.h"
#include "boundary_statistics.h"
#include "calibration.h"
#include "fdr.h"
#include "io.h"
#include "outputs.h"
#include "kaven.h"
#include "leaf.h"
#include "nmf.h"
#include "pairwise.h"
#include "parallel.h"

namespace boundary {

namespace {

using run::RegionMap;
using run::RunDescription;
using handles::MatrixPtr;
using handles::SpmatrixPtr;
using handles::VectorPtr;

const int kBackgroundMaxIter = 200;
const double kBackgroundTol = 1.0;

const pairwise::Wording kPairProblems = {
    "fewer than two regions are a summit in neither cell type",
    "the score differences of the regions that are a summit in neither cell type are not finite",
    "the score differences of the regions that are a summit in neither cell type do not vary",
    "some score differences are not finite"};

// The share of neighbours the filter asks for, as its report words it: the
// default threshold keeps its historical wording.
std::string filter_wording(double threshold) {
  if (threshold == 0.5) return "fewer than half";
  char percent[32];
  std::snprintf(percent, sizeof percent, "%g%%", threshold * 100);
  return std::string("at most ") + percent;
}

// What may let more bins through: a smaller window while it is above its
// floor, a lower threshold while it is above 0.
std::string filter_hint(const Options& opt) {
  const bool canShrink = opt.windowSize > kMinWindowBins;
  const bool byNeighbours = opt.filterRule == io::FilterRule::neighbours;
  const bool canLower = byNeighbours && opt.threshold > 0;
  if (canShrink && canLower) return "a smaller window (-w) or a lower threshold (-t) may help";
  if (canShrink) return "a smaller window (-w) may help";
  const std::string floor =
      "the window is at its minimum of " + std::to_string(kMinWindowBins) + " bins";
  if (canLower) return floor + "; a lower threshold (-t) may help, or leave the chromosome out";
  if (!byNeighbours) return floor + ": leave the chromosome out";
  return floor + " and the threshold (-t) at 0: leave the chromosome out";
}

// What a bin lacks that the filter removes, as its report words it.
std::string filter_cause(const Options& opt) {
  if (opt.filterRule == io::FilterRule::coverage)
    return "contacts within the specified window size far below the typical bin's";
  return filter_wording(opt.threshold) +
         " of neighbors with non-zero interactions within the specified window size";
}

// Per task, the bins it keeps alone, as "alias kept" pairs.
std::string kept_by_task(const RunDescription& run, const RegionMap& regions) {
  std::string text;
  for (size_t t = 0; t < regions.keptByTask.size(); t++)
    text += (t ? ", " : "") + run.aliases[t] + " " + std::to_string(regions.keptByTask[t]);
  return text;
}

// The stretches of removed bins with kept bins on both sides, as [first, last].
std::vector<std::pair<int, int>> inner_gaps(const RegionMap& regions) {
  std::vector<std::pair<int, int>> gaps;
  int lastKept = -1;
  for (int bin = 0; bin < (int)regions.map.size(); bin++) {
    if (regions.map[bin] < 0) continue;
    if (lastKept >= 0 && bin > lastKept + 1) gaps.push_back({lastKept + 1, bin - 1});
    lastKept = bin;
  }
  return gaps;
}

// Windows run across a gap as if its two sides touched: a boundary called at
// its edge may be the gap itself. Says so, naming the largest gap.
void warn_about_gaps(const RunDescription& run, const RegionMap& regions) {
  const std::vector<std::pair<int, int>> gaps = inner_gaps(regions);
  if (gaps.empty()) return;
  const auto largest = *std::max_element(gaps.begin(), gaps.end(), [](auto a, auto b) {
    return a.second - a.first < b.second - b.first;
  });
  io::report_warning(
      std::to_string(gaps.size()) + " stretch" + (gaps.size() > 1 ? "es" : "") +
      " of removed bins inside " + run.chro + " (the largest bins " +
      std::to_string(largest.first) + "-" + std::to_string(largest.second) + ", " + run.chro +
      ":" + std::to_string(run.coords[largest.first]) + "-" +
      std::to_string(run.ends[largest.second]) +
      "): windows run across them as if their sides touched, so a boundary called at the edge "
      "of one may be the gap, not a domain's");
}

// The filter's report and, when it removed much of the chromosome, a warning
// that says why; then the check that at least one whole window fits into the
// kept regions.
bool report_filter(const Options& opt, const RunDescription& run, const RegionMap& regions) {
  const int removed = run.original_N - regions.N;
  std::cout << "(Filtered out " << removed << "/" << run.original_N << " regions with "
            << filter_cause(opt) << " in at least one of the input datasets.)" << std::endl;
  if (removed > kMostRemovedShare * run.original_N) {
    std::string warning = "the region filter removed " + std::to_string(removed) + " of " +
                          std::to_string(run.original_N) + " bins (" +
                          std::to_string(100 * removed / run.original_N) + " %), with " +
                          filter_cause(opt) + " in at least one map";
    if (!regions.keptByTask.empty()) warning += " (bins each map keeps: " + kept_by_task(run, regions) + ")";
    if (opt.filterRule == io::FilterRule::neighbours)
      warning += "; at ordinary depth far-off pairs are empty by chance: --filter-rule coverage "
                 "removes only bins without coverage";
    io::report_warning(warning + "; they are not analysed");
  }
  warn_about_gaps(run, regions);
  if (regions.N < opt.windowSize) {
    io::report_error("the region filter kept " + std::to_string(regions.N) + " of " +
                     std::to_string(run.original_N) + " regions, fewer than the window of " +
                     std::to_string(opt.windowSize) + " bins holds; " + filter_hint(opt));
    return false;
  }
  return true;
}

// Every file read by the filter, then again into a triplet matrix sized
// exactly for the band (no task matrix is ever held dense), in parallel.
run::Outcome read_contacts_twice(const Options& opt, RunDescription& run, RegionMap& regions,
                                 std::vector<SpmatrixPtr>& bandMatrices) {
  regions.map.assign(run.original_N, -1);
  if (io::map_nonzero_rows(run.coolers, run.original_N, regions.map.data(), run.fileNames,
                           regions.N, opt.windowSize, opt.threshold) != 0)
    return run::Outcome::failed;
  if (!report_filter(opt, run, regions)) return run::Outcome::nothingToAnalyse;
  const size_t N = regions.N, w = opt.windowSize;
  const size_t nzmax = N + (w - 1) * (2 * N - w);  // cells with |row − column| < w
  bandMatrices.resize(run.nTasks());
  std::vector<char> readOk(run.nTasks(), 0);
  parallel::for_each_index(run.nTasks(), opt.threads, [&](int t) {
    SpmatrixPtr triplet(gsl_spmatrix_alloc_nzmax(N, N, nzmax, GSL_SPMATRIX_COO));
    if (io::read_into_coo_matrix_within_distance(run.coolers, run.fileNames[t], opt.windowSize,
                                                 triplet.get(), regions.map.data(),
                                                 run.original_N) != 0)
      return;
    bandMatrices[t].reset(gsl_spmatrix_alloc_nzmax(N, N, nzmax, GSL_SPMATRIX_CSR));
    gsl_spmatrix_csr(bandMatrices[t].get(), triplet.get());
    readOk[t] = 1;
  });
  return std::find(readOk.begin(), readOk.end(), 0) == readOk.end() ? run::Outcome::done
                                                                     : run::Outcome::failed;
}

// Every file read once, all files at the same time, their messages printed in
// file order.
bool read_band_files(const Options& opt, const RunDescription& run,
                     std::vector<io::BandFile>& files, bool withCounts) {
  files.resize(run.nTasks());
  parallel::for_each_index(run.nTasks(), opt.threads, [&](int t) {
    files[t] = io::read_band_file(run.coolers, run.fileNames[t], run.original_N, opt.windowSize,
                                  opt.windowSize, withCounts);
  });
  // A file named for two tasks says the same twice: once is enough.
  bool ok = true;
  std::set<std::string> said;
  for (io::BandFile& file : files) {
    if (said.insert(file.messages).second) io::print_messages(file);
    ok = ok && file.ok;
  }
  return ok;
}

// The region map of the run's filter rule over `tasks` (counts or coverage
// sums per task).
int map_by_rule(const Options& opt, int n, std::vector<int>& map,
                const std::vector<std::vector<double>>& tasks) {
  int N = 0;
  map.assign(n, -1);
  if (opt.filterRule == io::FilterRule::coverage)
    io::map_from_coverage(n, map.data(), N, tasks);
  else
    io::map_from_counts(n, map.data(), N, opt.windowSize, opt.threshold, tasks);
  return N;
}

// The region filter over the counts of every file read, and the bins each
// file alone keeps.
bool filter_band_files(const Options& opt, const RunDescription& run, RegionMap& regions,
                       std::vector<io::BandFile>& files) {
  std::vector<std::vector<double>> perTask;
  for (io::BandFile& file : files)
    perTask.push_back(std::move(opt.filterRule == io::FilterRule::coverage ? file.coverage
                                                                           : file.nonzero));
  regions.N = map_by_rule(opt, run.original_N, regions.map, perTask);
  std::vector<int> alone;
  regions.keptByTask.clear();
  for (const std::vector<double>& task : perTask)
    regions.keptByTask.push_back(map_by_rule(opt, run.original_N, alone, {task}));
  return report_filter(opt, run, regions);
}

// The band matrices are built without the triplet form's search tree, which
// costs more than parsing on a whole chromosome.
run::Outcome read_contacts_once(const Options& opt, RunDescription& run, RegionMap& regions,
                                std::vector<SpmatrixPtr>& bandMatrices) {
  std::vector<io::BandFile> files;
  if (!read_band_files(opt, run, files, false)) return run::Outcome::failed;
  if (!filter_band_files(opt, run, regions, files)) return run::Outcome::nothingToAnalyse;
  bandMatrices.resize(run.nTasks());
  parallel::for_each_index(run.nTasks(), opt.threads, [&](int t) {
    bandMatrices[t].reset(io::band_matrix_csr(files[t].records, regions.map.data(), regions.N));
  });
  return run::Outcome::done;
}

// Prints the next checkpoint once the share of factorizations done reaches it,
// at most one per call.
class Progress {
 public:
  explicit Progress(double totalFactorizations) : totalFactorizations_(totalFactorizations) {}
  void factorization_done() {
    cntFactorizations_++;
    if (next_ < kCount && cntFactorizations_ / totalFactorizations_ >= kCheckpoints[next_])
      io::print_progress_bar(kCheckpoints[next_++]);
  }

 private:
  static constexpr int kCount = 9;
  static constexpr double kCheckpoints[kCount] = {0.01, 0.05, 0.09, 0.15, 0.31,
                                                  0.47, 0.63, 0.80, 0.96};
  double totalFactorizations_;
  int cntFactorizations_ = 0;
  int next_ = 0;
};

// One window's dense matrices: every task's, then the background (their mean,
// shuffled within each distance).
struct Window {
  int upperCorner = 0;
  std::vector<MatrixPtr> tasks;
  MatrixPtr background;
};

void extract_window(const RunDescription& run, std::vector<SpmatrixPtr>& bandMatrices, int w,
                    const ShuffleGenerator& shuffle, Window& window) {
  std::vector<gsl_matrix*> submatrices;
  for (int t = 0; t < run.nTasks(); t++) {
    window.tasks.emplace_back(gsl_matrix_alloc(w, w));
    submatrices.push_back(window.tasks.back().get());
    get_csr_submatrix(bandMatrices[t].get(), submatrices[t], window.upperCorner,
                             window.upperCorner + w);
  }
  window.background.reset(gsl_matrix_alloc(w, w));
  get_elementwise_mean(submatrices, window.background.get());
  shuffle_by_distance(window.background.get(), shuffle);
}

// Row t of scores: the cosine distances of task t's profiles after one joint
// factorization of the window; row nTasks: those of the background's own.
void score_window(const Options& opt, RunDescription& run, Window& window, int k,
                  int initTaskIdx, gsl_matrix* scores) {
  std::vector<gsl_matrix*> submatrices;
  for (MatrixPtr& m : window.tasks) submatrices.push_back(m.get());
  KAVEN model(opt.alpha, k, opt.maxIter, opt.tol, opt.randomState, false, false);
  model.set_arithmetic(opt.arithmetic);
  model.make_tree(run.parentIds, run.aliases, run.nTasks());
  model.fit(submatrices, initTaskIdx);
  for (int t = 0; t < run.nTasks(); t++) {
    gsl_matrix* U = static_cast<Leaf*>(model.get_tree()[t])->get_U();
    gsl_vector_view row = gsl_matrix_row(scores, t);
    get_cosine_distance_to_upstream_neighbor(U, &row.vector);
  }
  model.clean();

  MatrixPtr bg_U(gsl_matrix_calloc(k, opt.windowSize));
  MatrixPtr bg_V(gsl_matrix_calloc(k, opt.windowSize));
  NMF nmf(k, nndsvd_init, kBackgroundMaxIter, opt.randomState, false, kBackgroundTol);
  nmf.set_arithmetic(opt.arithmetic);
  nmf.fit(window.background.get(), bg_U.get(), bg_V.get());
  gsl_vector_view row = gsl_matrix_row(scores, run.nTasks());
  get_cosine_distance_to_upstream_neighbor(bg_U.get(), &row.vector);
}

// Buffers of the pairwise test, reused for every pair.
struct PairBuffers {
  explicit PairBuffers(int N)
      : dist(gsl_vector_alloc(N)), loss(N), inNull(N), writeToFile(N), test(N) {}
  VectorPtr dist;
  std::vector<int> loss;
  std::vector<bool> inNull;
  std::vector<bool> writeToFile;
  pairwise::Result test;
};

// The effect rule's choice among the regions of b.writeToFile.
void keep_effects(gsl_matrix* boundaryScore, gsl_matrix* rejectNull, gsl_matrix* summitOnly,
                  int i, int j, PairBuffers& b) {
  const int tasks[2] = {i, j};
  pairwise::TaskCalls calls[2];
  gsl_vector_view score[2], summit[2];
  for (int k = 0; k < 2; k++) {
    score[k] = gsl_matrix_column(boundaryScore, tasks[k]);
    summit[k] = gsl_matrix_column(summitOnly, tasks[k]);
    gsl_vector_view significant = gsl_matrix_column(rejectNull, tasks[k]);
    calls[k] = {&score[k].vector, &summit[k].vector,
                pairwise::weakest_significant(&score[k].vector, &significant.vector)};
  }
  const std::vector<bool> keep = pairwise::effect_filter(calls[0], calls[1]);
  for (int r = 0; r < (int)keep.size(); r++) b.writeToFile[r] = b.writeToFile[r] && keep[r];
}

void test_pair(const Options& opt, RunDescription& run, RegionMap& regions,
               gsl_matrix* boundaryScore, gsl_matrix* rejectNull, gsl_matrix* summitOnly,
               int i, int j, PairBuffers& b) {
  for (int r = 0; r < regions.N; r++) {
    const double d = gsl_matrix_get(boundaryScore, r, i) - gsl_matrix_get(boundaryScore, r, j);
    gsl_vector_set(b.dist.get(), r, d < 0 ? -d : d);
    b.loss[r] = d < 0 ? 0 : 1;
    const double summitI = gsl_matrix_get(summitOnly, r, i);
    const double summitJ = gsl_matrix_get(summitOnly, r, j);
    b.inNull[r] = summitI == 0 && summitJ == 0;
    b.writeToFile[r] = summitI != summitJ;
  }
  pairwise::test(b.dist.get(), b.inNull, b.test);
  if (opt.pairTest == pairwise::Rule::effect)
    keep_effects(boundaryScore, rejectNull, summitOnly, i, j, b);
  const std::string fileName =
      opt.outputPrefix + boundary_outputs::pair_file(run.aliases[i], run.aliases[j]);
  if (b.test.problem != pairwise::Problem::none)
    io::report_warning(run.aliases[i] + " vs " + run.aliases[j] +
                       ": no differential boundary test, " +
                       pairwise::describe(b.test.problem, kPairProblems) + "; " + fileName +
                       " holds the header only");
  boundary_outputs::write_pair(fileName, run::bins(run), regions,
                               {b.writeToFile, b.dist.get(), b.test}, b.loss, run.aliases[j]);
}

}  // namespace

run::Outcome read_contacts(const Options& opt, RunDescription& run, RegionMap& regions,
                           std::vector<SpmatrixPtr>& bandMatrices) {
  // The coverage rule sums contacts as the files are read once; either way
  // the band matrices are the same.
  if (opt.arithmetic == arithmetic::Kind::reference &&
      opt.filterRule == io::FilterRule::neighbours)
    return read_contacts_twice(opt, run, regions, bandMatrices);
  return read_contacts_once(opt, run, regions, bandMatrices);
}

run::Outcome read_pseudo_replicates(const Options& opt, RunDescription& run,
                                    RegionMap& regions,
                                    std::vector<SpmatrixPtr>& bandMatrices,
                                    calibration::Depths& depths) {
  std::vector<io::BandFile> files;
  if (!read_band_files(opt, run, files, true)) return run::Outcome::failed;
  const int nTasks = run.nTasks(), R = calibration::kPseudoReplicates;
  std::vector<calibration::CountedRecords> maps(nTasks);
  bool ok = true;
  for (int t = 0; t < nTasks; t++) {
    maps[t] = {std::move(files[t].records), std::move(files[t].counts)};
    const std::string problem = calibration::check_counts(maps[t], run.fileNames[t]);
    if (!problem.empty()) io::report_error(problem);
    ok = ok && problem.empty();
  }
  if (!ok) return run::Outcome::failed;
  if (!filter_band_files(opt, run, regions, files)) return run::Outcome::nothingToAnalyse;
  std::vector<double> before;
  for (const calibration::CountedRecords& map : maps)
    before.push_back(calibration::depth(map, regions.map));
  depths = calibration::common_depth(before);
  bandMatrices.resize(nTasks * R);
  parallel::for_each_index(nTasks, opt.threads, [&](int t) {
    auto replicates = calibration::split(maps[t], depths.keep(t), R, opt.randomState + t);
    maps[t] = {};
    for (int k = 0; k < R; k++)
      bandMatrices[t * R + k].reset(
          io::band_matrix_csr(replicates[k], regions.map.data(), regions.N));
  });
  return run::Outcome::done;
}

int windows_per_thread(double tasks) {
  const double windows = std::floor(kMatricesPerThreadPerBatch / (tasks + 1.0));
  return (int)std::max(1.0, std::min<double>(kWindowsPerThreadPerBatch, windows));
}

std::vector<int> window_corners(int N, int w, int step) {
  std::vector<int> corners;
  for (int i = 0; i < N; i += step) {
    if (i + w > N) {
      corners.push_back(N - w);
      break;
    }
    corners.push_back(i);
  }
  return corners;
}

// Every (window, k) factorization is independent: a batch of windows is
// factorised on all threads, then the scores are added in sliding order, so
// sums and the progress bar are those of a run on one thread.
void score_windows(const Options& opt, RunDescription& run, int N,
                   std::vector<SpmatrixPtr>& bandMatrices, gsl_matrix* boundaryScore,
                   gsl_vector* backgroundScore) {
  const int w = opt.windowSize, nK = opt.maxK - opt.minK + 1;
  VectorPtr numFactorizations(gsl_vector_calloc(N));
  Progress progress((double)((N / opt.stepSize) * nK));
  const std::vector<int> corners = window_corners(N, w, opt.stepSize);
  const int batchSize = windows_per_thread(run.nTasks()) * opt.threads;
  const ShuffleGenerator shuffle = shuffle_generator_from_environment();
  std::cout << "Performing KAVEN..." << std::endl;

  for (size_t first = 0; first < corners.size(); first += batchSize) {
    const int nWindows = std::min<int>(batchSize, corners.size() - first);
    std::vector<Window> windows(nWindows);
    parallel::for_each_index(nWindows, opt.threads, [&](int b) {
      windows[b].upperCorner = corners[first + b];
      extract_window(run, bandMatrices, w, shuffle, windows[b]);
    });
    std::vector<MatrixPtr> scores(nWindows * nK);
    // Largest k first, so that the batch does not end on one long fit.
    parallel::for_each_index(nWindows * nK, opt.threads, [&](int i) {
      const int b = i % nWindows, kIdx = nK - 1 - i / nWindows, job = b * nK + kIdx;
      const int k = opt.minK + kIdx;
      // The task that seeds the fit rotates with the factorizations done before.
      const int done = (int)(first + b) * nK + (k - opt.minK);
      scores[job].reset(gsl_matrix_alloc(run.nTasks() + 1, w));
      score_window(opt, run, windows[b], k, done % run.nTasks(), scores[job].get());
    });
    for (int job = 0; job < nWindows * nK; job++) {
      const int corner = windows[job / nK].upperCorner;
      for (int t = 0; t < run.nTasks(); t++) {
        gsl_vector_view column = gsl_matrix_subcolumn(boundaryScore, t, corner, w);
        gsl_vector_view row = gsl_matrix_row(scores[job].get(), t);
        gsl_vector_add(&column.vector, &row.vector);
      }
      gsl_vector_view bgRows = gsl_vector_subvector(backgroundScore, corner, w);
      gsl_vector_view bgRow = gsl_matrix_row(scores[job].get(), run.nTasks());
      gsl_vector_add(&bgRows.vector, &bgRow.vector);
      gsl_vector_view countRows = gsl_vector_subvector(numFactorizations.get(), corner, w);
      gsl_vector_add_constant(&countRows.vector, 1.0);
      progress.factorization_done();
    }
  }
  bandMatrices.clear();

  gsl_vector_div(backgroundScore, numFactorizations.get());
  for (int r = 0; r < N; r++) {
    const int c = (int)gsl_vector_get(numFactorizations.get(), r);
    gsl_vector_set(numFactorizations.get(), r, c == 0 ? 1.0 : 1.0 / c);
  }
  gsl_matrix_scale_rows(boundaryScore, numFactorizations.get());
}

Calls call_significant_boundaries(const gsl_matrix* scores, const gsl_vector* background,
                                  double falseDiscoveryRate) {
  const size_t N = scores->size1, columns = scores->size2;
  VectorPtr sortedBackground(gsl_vector_alloc(background->size));
  gsl_vector_memcpy(sortedBackground.get(), background);
  gsl_sort_vector(sortedBackground.get());
  Calls calls{MatrixPtr(gsl_matrix_alloc(N, columns)), MatrixPtr(gsl_matrix_alloc(N, columns)),
              MatrixPtr(gsl_matrix_alloc(N, columns)), MatrixPtr(gsl_matrix_calloc(N, columns))};
  for (size_t t = 0; t < columns; t++) {
    gsl_vector_const_view score = gsl_matrix_const_column(scores, t);
    gsl_vector_view pval = gsl_matrix_column(calls.pvalues.get(), t);
    gsl_vector_view qval = gsl_matrix_column(calls.adjustedPvalues.get(), t);
    gsl_vector_view reject = gsl_matrix_column(calls.significant.get(), t);
    gsl_vector_view summit = gsl_matrix_column(calls.summits.get(), t);
    get_empirical_pval(&score.vector, sortedBackground.get(), &pval.vector);
    fdr::benjamini_hochberg(&pval.vector, falseDiscoveryRate, &qval.vector, &reject.vector);
    pick_summit(&reject.vector, &score.vector, &summit.vector);
  }
  return calls;
}

void test_pairs(const Options& opt, RunDescription& run, RegionMap& regions,
                gsl_matrix* boundaryScore, gsl_matrix* rejectNull, gsl_matrix* summitOnly) {
  PairBuffers buffers(regions.N);
  for (int i = 0; i < run.nTasks(); i++)
    for (int j = i + 1; j < run.nTasks(); j++)
      test_pair(opt, run, regions, boundaryScore, rejectNull, summitOnly, i, j, buffers);
}

}  // namespace boundary
