// kaven-boundary: calls chromatin domain boundaries in every cell type of a
// tree and tests every pair of cell types for boundaries that differ.
//
// Parse options → read and check the run description → score sliding windows
// → call significant boundaries → test pairs → parameters.log and run report.

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_sort_vector.h>
#include <gsl/gsl_spmatrix.h>
#include <gsl/gsl_statistics_double.h>
#include <gsl/gsl_vector.h>

#include "boundary_usage.h"
#include "arithmetic.h"
#include "cli.h"
#include "gsl_handles.h"
#include "io.h"
#include "kaven.h"
#include "leaf.h"
#include "nmf.h"
#include "parallel.h"
#include "utils.h"

namespace {

const char* const kProgramName = "kaven-boundary";

// Windows narrower than this give too few bins per factorization to score.
const int kMinWindowBins = 100;
const int kResetStrideBins = 50;
const int kBackgroundMaxIter = 200;
const double kBackgroundTol = 1.0;
const double kPairwiseFdr = 0.05;

using Matrix = handles::MatrixPtr;
using Vector = handles::VectorPtr;
using Spmatrix = handles::SpmatrixPtr;

struct Options {
  int windowSize = 2000000;  // base pairs until converted, then bins
  int stepSize = 1000000;    // likewise
  int minK = 2;
  int maxK = 8;
  std::string outputPrefix;
  int randomState = 1010;
  double alpha = 1000000;
  double FDR = 0.05;
  double threshold = 0.5;
  bool outputBoundaryScore = false;
  bool outputPval = false;
  bool outputQval = false;  // accepted and recorded; no output depends on it
  bool log = false;
  int maxIter = 300;
  double tol = 1.0;
  int threads = 0;  // 0 until parsed: all cores
  std::string treeFile;
  std::string bedFile;
};

using cli::RunDescription;

// Kept regions: map[bin] = kept index or −1, N kept in all.
struct RegionMap {
  std::vector<int> map;
  int N = 0;
};

enum class ParseOutcome { run, helpShown, wrongArguments, badValue };

void print_line(const std::string& line) { std::cout << line << std::endl; }

ParseOutcome parse_options(int argc, char** argv, Options& opt) {
  int c;
  while ((c = getopt(argc, argv, "w:s:m:x:o:r:a:f:t:j:bpqlh")) != -1) {
    switch (c) {
      case 'w': opt.windowSize = atoi(optarg); break;
      case 's': opt.stepSize = atoi(optarg); break;
      case 'm': opt.minK = atoi(optarg); break;
      case 'x': opt.maxK = atoi(optarg); break;
      case 'o': opt.outputPrefix = optarg; break;
      case 'r': opt.randomState = atoi(optarg); break;
      case 'a': opt.alpha = atof(optarg); break;
      case 'f': opt.FDR = atof(optarg); break;
      case 't': opt.threshold = atof(optarg); break;
      case 'b': opt.outputBoundaryScore = true; break;
      case 'p': opt.outputPval = true; break;
      case 'q': opt.outputQval = true; break;
      case 'l': opt.log = true; break;
      case 'j':
        opt.threads = cli::thread_option(optarg);
        if (opt.threads == 0) return ParseOutcome::badValue;
        break;
      default:  // -h, an unknown option or a missing value (getopt has said which)
        return ParseOutcome::helpShown;
    }
  }
  if (argc - optind != 2) return ParseOutcome::wrongArguments;
  opt.treeFile = argv[optind];
  opt.bedFile = argv[optind + 1];
  return ParseOutcome::run;
}

// Window and stride from base pairs to bins, with the minimum window.
void convert_window_to_bins(Options& opt, int binSize) {
  opt.windowSize = opt.windowSize / binSize;
  opt.stepSize = opt.stepSize / binSize;
  if (opt.windowSize < kMinWindowBins) {
    print_line("The sliding window size was reset to required minimum of 100 bins/regions "
               "and the stride to 50.");
    opt.windowSize = kMinWindowBins;
    opt.stepSize = kResetStrideBins;
  }
}

bool check_component_range_and_alpha(const Options& opt) {
  bool ok = true;
  if (opt.minK < 1) {
    io::report_error("the smallest number of components (-m " + std::to_string(opt.minK) +
                     ") must be at least 1");
    ok = false;
  }
  if (opt.minK > opt.maxK) {
    io::report_error("the smallest number of components (-m " + std::to_string(opt.minK) +
                     ") exceeds the largest (-x " + std::to_string(opt.maxK) + ")");
    ok = false;
  }
  if (!(opt.alpha >= 0)) {
    std::ostringstream alpha;
    alpha << opt.alpha;
    io::report_error("the regularisation weight alpha (-a " + alpha.str() + ") must be 0 or more");
    ok = false;
  }
  return ok;
}

// The stride is checked in bins: a stride longer than the window would leave
// regions that no window covers.
bool check_stride(const Options& opt, int binSize) {
  const std::string bins = " bins (bin size " + std::to_string(binSize) + " bp)";
  if (opt.stepSize <= 0) {
    io::report_error("the stride (-s) is " + std::to_string(opt.stepSize) + bins +
                     "; it must be at least one bin");
    return false;
  }
  if (opt.stepSize > opt.windowSize) {
    io::report_error("the stride (-s) of " + std::to_string(opt.stepSize) + bins +
                     " exceeds the window (-w) of " + std::to_string(opt.windowSize) +
                     " bins; regions between windows would not be scored");
    return false;
  }
  return true;
}

// The filter's report, then the check that at least one whole window fits
// into the kept regions.
bool report_filter(const Options& opt, const RunDescription& run, const RegionMap& regions) {
  std::cout << "(Filtered out " << run.original_N - regions.N << "/" << run.original_N
            << " regions with fewer than half of neighbors with non-zero interactions within "
               "the specified window size in at least one of the input datasets.)"
            << std::endl;
  if (regions.N < opt.windowSize) {
    io::report_error("the region filter kept " + std::to_string(regions.N) + " of " +
                     std::to_string(run.original_N) + " regions, fewer than the window of " +
                     std::to_string(opt.windowSize) +
                     " bins holds; a smaller window (-w) or a lower threshold (-t) may help");
    return false;
  }
  return true;
}

#ifdef KAVEN_REFERENCE_ARITHMETIC

// Region filter with the window as radius; then every task's contacts closer
// than one window, as a CSR band matrix sized exactly for that band (no task
// matrix is ever held dense), the files read in parallel.
bool read_contacts(const Options& opt, RunDescription& run, RegionMap& regions,
                   std::vector<Spmatrix>& fullMatrices) {
  regions.map.assign(run.original_N, -1);
  if (io::map_nonzero_rows(run.original_N, regions.map.data(), run.fileNames, regions.N,
                           opt.windowSize, opt.threshold) != 0 ||
      !report_filter(opt, run, regions))
    return false;
  const size_t N = regions.N, w = opt.windowSize;
  const size_t nzmax = N + (w - 1) * (2 * N - w);  // cells with |row − column| < w
  fullMatrices.resize(run.nTasks());
  std::vector<char> readOk(run.nTasks(), 0);
  parallel::for_each_index(run.nTasks(), opt.threads, [&](int t) {
    Spmatrix triplet(gsl_spmatrix_alloc_nzmax(N, N, nzmax, GSL_SPMATRIX_COO));
    if (io::read_into_coo_matrix_within_distance(run.fileNames[t], opt.windowSize, triplet.get(),
                                                 regions.map.data(), run.original_N) != 0)
      return;
    fullMatrices[t].reset(gsl_spmatrix_alloc_nzmax(N, N, nzmax, GSL_SPMATRIX_CSR));
    gsl_spmatrix_csr(fullMatrices[t].get(), triplet.get());
    readOk[t] = 1;
  });
  return std::find(readOk.begin(), readOk.end(), 0) == readOk.end();
}

#else

// The same filter and band matrices with every file read once, all files at
// the same time, their messages printed in file order; the band matrices are
// built without the triplet form's search tree, which costs more than parsing
// on a whole chromosome.
bool read_contacts(const Options& opt, RunDescription& run, RegionMap& regions,
                   std::vector<Spmatrix>& fullMatrices) {
  std::vector<io::BandFile> files(run.nTasks());
  parallel::for_each_index(run.nTasks(), opt.threads, [&](int t) {
    files[t] = io::read_band_file(run.fileNames[t], run.original_N, opt.windowSize,
                                  opt.windowSize);
  });
  bool ok = true;
  std::vector<std::vector<double>> nonzero;
  for (io::BandFile& file : files) {
    io::print_messages(file);
    ok = ok && file.ok;
    nonzero.push_back(std::move(file.nonzero));
  }
  if (!ok) return false;
  regions.map.assign(run.original_N, -1);
  io::map_from_counts(run.original_N, regions.map.data(), regions.N, opt.windowSize,
                      opt.threshold, nonzero);
  if (!report_filter(opt, run, regions)) return false;

  fullMatrices.resize(run.nTasks());
  parallel::for_each_index(run.nTasks(), opt.threads, [&](int t) {
    fullMatrices[t].reset(io::band_matrix_csr(files[t].records, regions.map.data(), regions.N));
  });
  return true;
}

#endif

// Prints the next checkpoint once the share of factorizations done reaches it,
// at most one per call.
class Progress {
 public:
  explicit Progress(double totalFactorizations) : totalFactorizations_(totalFactorizations) {}
  void factorization_done() {
    cntFactorizations_++;
    if (next_ < kCount && cntFactorizations_ / totalFactorizations_ >= kCheckpoints[next_])
      utils::print_progress_bar(kCheckpoints[next_++]);
  }
  int count() const { return cntFactorizations_; }

 private:
  static constexpr int kCount = 9;
  static constexpr double kCheckpoints[kCount] = {0.01, 0.05, 0.09, 0.15, 0.31,
                                                  0.47, 0.63, 0.80, 0.96};
  double totalFactorizations_;
  int cntFactorizations_ = 0;
  int next_ = 0;
};

// The upper corners of the windows in sliding order: one every stride, the
// last moved back to end at the last region, even if it repeats one.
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

// One window's dense matrices: every task's, then the background (their mean,
// shuffled within each distance).
struct Window {
  int upperCorner = 0;
  std::vector<Matrix> tasks;
  Matrix background;
};

void extract_window(const RunDescription& run, std::vector<Spmatrix>& fullMatrices, int w,
                    Window& window) {
  std::vector<gsl_matrix*> submatrices;
  for (int t = 0; t < run.nTasks(); t++) {
    window.tasks.emplace_back(gsl_matrix_alloc(w, w));
    submatrices.push_back(window.tasks.back().get());
    utils::get_csr_submatrix(fullMatrices[t].get(), submatrices[t], window.upperCorner,
                             window.upperCorner + w);
  }
  window.background.reset(gsl_matrix_alloc(w, w));
  utils::get_elementwise_mean(submatrices, window.background.get());
  utils::shuffle_by_distance(window.background.get());
}

// Row t of scores: the cosine distances of task t's profiles after one joint
// factorization of the window; row nTasks: those of the background's own.
void score_window(const Options& opt, RunDescription& run, Window& window, int k,
                  int initTaskIdx, gsl_matrix* scores) {
  std::vector<gsl_matrix*> submatrices;
  for (Matrix& m : window.tasks) submatrices.push_back(m.get());
  KAVEN model(opt.alpha, k, opt.maxIter, opt.tol, opt.randomState, false, false,
              opt.outputPrefix);
  model.make_tree(run.parentIds, run.aliases, run.nTasks());
  model.fit(submatrices, initTaskIdx);
  for (int t = 0; t < run.nTasks(); t++) {
    gsl_matrix* U = static_cast<Leaf*>(model.get_tree()[t])->get_U();
    gsl_vector_view row = gsl_matrix_row(scores, t);
    utils::get_cosine_distance_to_upstream_neighbor(U, &row.vector);
  }
  model.clean();

  Matrix bg_U(gsl_matrix_calloc(k, opt.windowSize));
  Matrix bg_V(gsl_matrix_calloc(k, opt.windowSize));
  NMF nmf(k, nndsvd_init, kBackgroundMaxIter, opt.randomState, false, kBackgroundTol);
  nmf.fit(window.background.get(), bg_U.get(), bg_V.get());
  gsl_vector_view row = gsl_matrix_row(scores, run.nTasks());
  utils::get_cosine_distance_to_upstream_neighbor(bg_U.get(), &row.vector);
}

// Slides the window along the diagonal and accumulates, per region, the
// boundary scores of every task and the background score; both end as means
// over the factorizations that covered the region. Frees fullMatrices.
//
// Every (window, k) factorization is independent: a batch of windows is
// factorised on all threads, then the scores are added in sliding order, so
// sums and the progress bar are those of a run on one thread.
void score_windows(const Options& opt, RunDescription& run, int N,
                   std::vector<Spmatrix>& fullMatrices, gsl_matrix* boundaryScore,
                   gsl_vector* backgroundScore) {
  const int w = opt.windowSize, nK = opt.maxK - opt.minK + 1;
  Vector numFactorizations(gsl_vector_calloc(N));
  Progress progress((double)((N / opt.stepSize) * nK));
  const std::vector<int> corners = window_corners(N, w, opt.stepSize);
  const int batchSize = 16 * opt.threads;
  print_line("Performing KAVEN...");

  for (size_t first = 0; first < corners.size(); first += batchSize) {
    const int nWindows = std::min<int>(batchSize, corners.size() - first);
    std::vector<Window> windows(nWindows);
    parallel::for_each_index(nWindows, opt.threads, [&](int b) {
      windows[b].upperCorner = corners[first + b];
      extract_window(run, fullMatrices, w, windows[b]);
    });
    std::vector<Matrix> scores(nWindows * nK);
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
  fullMatrices.clear();

  gsl_vector_div(backgroundScore, numFactorizations.get());
  for (int r = 0; r < N; r++) {
    const int c = (int)gsl_vector_get(numFactorizations.get(), r);
    gsl_vector_set(numFactorizations.get(), r, c == 0 ? 1.0 : 1.0 / c);
  }
  gsl_matrix_scale_rows(boundaryScore, numFactorizations.get());
}

std::string task_header(const RunDescription& run) {
  std::string header = run.aliases[0];
  for (int t = 1; t < run.nTasks(); t++) header += "\t" + run.aliases[t];
  return header;
}

void write_bin_table(const Options& opt, RunDescription& run, RegionMap& regions,
                     const std::string& header, const std::string& name, gsl_matrix* X) {
  io::write_dense_matrix_with_bed_header_and_map(opt.outputPrefix + name, run.chro, run.coords,
                                                 run.binSize, header, X, regions.map.data(),
                                                 run.original_N);
}

// Per task: empirical p-values against the pooled background, the false
// discovery rate rule, one summit per run of significant regions. Sorts and
// then frees backgroundScore.
void call_significant_boundaries(const Options& opt, RunDescription& run, RegionMap& regions,
                                 const std::string& header, gsl_matrix* boundaryScore,
                                 Vector& backgroundScore, gsl_matrix* rejectNull,
                                 gsl_matrix* summit_only) {
  print_line("Testing for significant boundaries...");
  const int N = regions.N;
  Matrix Pvals(gsl_matrix_alloc(N, run.nTasks()));
  Matrix Qvals(gsl_matrix_alloc(N, run.nTasks()));
  gsl_sort_vector(backgroundScore.get());
  for (int t = 0; t < run.nTasks(); t++) {
    gsl_vector_view score = gsl_matrix_column(boundaryScore, t);
    gsl_vector_view pval = gsl_matrix_column(Pvals.get(), t);
    gsl_vector_view qval = gsl_matrix_column(Qvals.get(), t);
    gsl_vector_view reject = gsl_matrix_column(rejectNull, t);
    gsl_vector_view summit = gsl_matrix_column(summit_only, t);
    utils::get_empirical_pval(&score.vector, backgroundScore.get(), &pval.vector);
    utils::correct_for_fdr(&pval.vector, opt.FDR, &qval.vector, &reject.vector);
    utils::pick_summit(&reject.vector, &score.vector, &summit.vector);
  }
  backgroundScore.reset();

  write_bin_table(opt, run, regions, header, "significant_boundaries.txt", rejectNull);
  write_bin_table(opt, run, regions, header, "significant_boundaries_summit_only.txt",
                  summit_only);
  if (opt.outputPval) {
    write_bin_table(opt, run, regions, header, "boundary_pval.txt", Pvals.get());
    write_bin_table(opt, run, regions, header, "boundary_adj_pval.txt", Qvals.get());
  }
}

// Buffers of the pairwise test, reused for every pair.
struct PairBuffers {
  Vector dist, pval, qval, reject_null;
  std::vector<int> loss;
  std::vector<double> distances_in_consistent_regions;
  std::unique_ptr<bool[]> writeToFile;

  explicit PairBuffers(int N)
      : dist(gsl_vector_alloc(N)),
        pval(gsl_vector_alloc(N)),
        qval(gsl_vector_alloc(N)),
        reject_null(gsl_vector_alloc(N)),
        loss(N),
        distances_in_consistent_regions(N),
        writeToFile(new bool[N]) {}
};

// Tests tasks i and j for regions whose boundary strength differs more than
// between regions that are a summit in neither task, and writes the pair's file.
void test_pair(const Options& opt, RunDescription& run, RegionMap& regions,
               gsl_matrix* boundaryScore, gsl_matrix* summit_only, int i, int j,
               PairBuffers& b) {
  const int N = regions.N;
  int count_consistent_regions = 0;
  for (int r = 0; r < N; r++) {
    const double d = gsl_matrix_get(boundaryScore, r, i) - gsl_matrix_get(boundaryScore, r, j);
    gsl_vector_set(b.dist.get(), r, d < 0 ? -d : d);
    b.loss[r] = d < 0 ? 0 : 1;
    const bool summitI = gsl_matrix_get(summit_only, r, i) != 0;
    const bool summitJ = gsl_matrix_get(summit_only, r, j) != 0;
    if (!summitI && !summitJ)
      b.distances_in_consistent_regions[count_consistent_regions++] = gsl_vector_get(b.dist.get(), r);
    b.writeToFile[r] = gsl_matrix_get(summit_only, r, i) != gsl_matrix_get(summit_only, r, j);
  }
  const std::string pairName = run.aliases[i] + "_vs_" + run.aliases[j];
  const std::string fileName =
      opt.outputPrefix + pairName + "_significantly_differential_boundary_regions.txt";

  std::string problem;
  double mean = 0, sd = 0;
  if (count_consistent_regions < 2) {
    problem = "fewer than two regions are a summit in neither cell type";
  } else {
    const double* data = b.distances_in_consistent_regions.data();
    mean = gsl_stats_mean(data, 1, count_consistent_regions);
    sd = gsl_stats_sd_m(data, 1, count_consistent_regions, mean);
    if (!(sd > 0) || !std::isfinite(sd))
      problem = "the score differences of the regions that are a summit in neither cell type "
                "do not vary";
  }
  if (!problem.empty()) {
    // No null distribution to test against: the file lists no region.
    io::report_warning(run.aliases[i] + " vs " + run.aliases[j] +
                       ": no differential boundary test, " + problem + "; " + fileName +
                       " holds the header only");
    for (int r = 0; r < N; r++) b.writeToFile[r] = false;
    gsl_vector_set_zero(b.pval.get());
    gsl_vector_set_zero(b.qval.get());
    gsl_vector_set_zero(b.reject_null.get());
  } else {
    for (int r = 0; r < N; r++)
      gsl_vector_set(b.pval.get(), r, gsl_cdf_gaussian_Q(gsl_vector_get(b.dist.get(), r) - mean, sd));
    utils::correct_for_fdr(b.pval.get(), kPairwiseFdr, b.qval.get(), b.reject_null.get());
  }
  io::write_sigDB(fileName, run.chro, run.coords, run.binSize, b.writeToFile.get(), b.dist.get(),
                  b.pval.get(), b.qval.get(), b.reject_null.get(), regions.map.data(),
                  run.original_N, run.aliases[j], b.loss.data());
}

void test_all_pairs(const Options& opt, RunDescription& run, RegionMap& regions,
                    gsl_matrix* boundaryScore, gsl_matrix* summit_only) {
  PairBuffers buffers(regions.N);
  for (int i = 0; i < run.nTasks(); i++)
    for (int j = i + 1; j < run.nTasks(); j++)
      test_pair(opt, run, regions, boundaryScore, summit_only, i, j, buffers);
}

void write_parameters_log(const Options& opt, int binSize) {
  std::ostringstream out;
  // In 64 bits: after the reset the window is 100 bins whatever the bin size.
  out << "alpha = " << opt.alpha << "\n";
  out << "FDR = " << opt.FDR << "\n";
  out << "window size = " << (long long)binSize * opt.windowSize << "\n";
  out << "step size = " << (long long)binSize * opt.stepSize << "\n";
  out << "min k = " << opt.minK << "\n";
  out << "max k = " << opt.maxK << "\n";
  io::write_text(opt.outputPrefix + "parameters.log", out.str());
}

}  // namespace

int main(int argc, char** argv) {
  cli::RunClock clock;
  io::set_program_name(kProgramName);

  Options opt;
  switch (parse_options(argc, argv, opt)) {
    case ParseOutcome::helpShown:
      cli::print_help(kProgramName, kBoundaryUsage);
      return 0;
    case ParseOutcome::wrongArguments:
      cli::print_help(kProgramName, kBoundaryUsage);
      return 1;
    case ParseOutcome::badValue:
      return 1;
    case ParseOutcome::run:
      break;
  }
  if (opt.threads == 0) opt.threads = parallel::available_cores();
  arithmetic::keep_blas_single_threaded();

  print_line("[KAVEN in differential boundary analysis mode]");
  print_line("Reading in input files...");
  RunDescription run;
  bool ok = cli::read_run_description(opt.treeFile, opt.bedFile, run);
  ok = check_component_range_and_alpha(opt) && ok;
  if (run.binSize > 0) {
    convert_window_to_bins(opt, run.binSize);
    ok = check_stride(opt, run.binSize) && ok;
  }
  // Before any contact file is read: a long run must not end with nowhere to
  // put its results.
  ok = io::check_output_prefix(opt.outputPrefix) == 0 && ok;
  if (!ok) return 1;

  RegionMap regions;
  std::vector<Spmatrix> fullMatrices;
  if (!read_contacts(opt, run, regions, fullMatrices)) return 1;

  const int N = regions.N;
  Matrix boundaryScore(gsl_matrix_calloc(N, run.nTasks()));
  Vector backgroundScore(gsl_vector_calloc(N));
  score_windows(opt, run, N, fullMatrices, boundaryScore.get(), backgroundScore.get());
  const std::string header = task_header(run);
  if (opt.outputBoundaryScore) {
    write_bin_table(opt, run, regions, header, "boundary_score.txt", boundaryScore.get());
    io::write_vector(opt.outputPrefix + "background_score.txt", backgroundScore.get());
  }

  Matrix rejectNull(gsl_matrix_alloc(N, run.nTasks()));
  Matrix summit_only(gsl_matrix_calloc(N, run.nTasks()));
  call_significant_boundaries(opt, run, regions, header, boundaryScore.get(), backgroundScore,
                              rejectNull.get(), summit_only.get());
  test_all_pairs(opt, run, regions, boundaryScore.get(), summit_only.get());

  if (opt.log) write_parameters_log(opt, run.binSize);
  clock.print_report();
  return cli::exit_status_after_writing();
}
