// The boundary pipeline: the region filter and band matrices, the scoring of
// sliding windows by joint factorizations, the boundary calls of every task
// and the pairwise test of boundaries that differ.
#pragma once

#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "calibration.h"
#include "region_filter.h"
#include "run.h"
#include "gsl_handles.h"
#include "pairwise.h"

namespace boundary {

/// Windows narrower than this give too few bins per factorization to score.
constexpr int kMinWindowBins = 100;
/// The stride that goes with a window reset to kMinWindowBins.
constexpr int kResetStrideBins = 50;
/// The share of a chromosome's bins the region filter may remove before the
/// run warns that much of it is not analysed.
constexpr double kMostRemovedShare = 0.25;
/// Windows a thread gets per batch: enough that few threads wait for the last
/// fit of a batch, few enough that the batch's dense windows stay small.
constexpr int kWindowsPerThreadPerBatch = 16;
/// The dense matrices of a thread's batch (a window is one per task and the
/// background's): the windows of kWindowsPerThreadPerBatch for three tasks,
/// fewer windows when more tasks are fitted (the pseudo-replicates of
/// --pair-test calibrated), so that memory does not grow with them.
constexpr int kMatricesPerThreadPerBatch = 4 * kWindowsPerThreadPerBatch;

/// Windows a thread gets per batch with `tasks` tasks (at least 1).
int windows_per_thread(double tasks);

struct Options : run::CommonOptions {
  Options() : run::CommonOptions(1000000) {}
  int windowSize = 2000000;  // base pairs until converted, then bins
  int stepSize = 1000000;    // likewise
  int minK = 2;
  int maxK = 8;
  double FDR = 0.05;
  double threshold = 0.5;
  bool outputBoundaryScore = false;
  bool outputPval = false;
  bool outputQval = false;  // accepted and recorded; no output depends on it
  std::string pairTestText = "summit";
  pairwise::Rule pairTest = pairwise::Rule::summit;
  std::string filterRuleText = "neighbours";
  io::FilterRule filterRule = io::FilterRule::neighbours;
};

/// Region filter with the window as radius, by opt.filterRule (prints its
/// report, warns when it removes more than kMostRemovedShare of the bins, and
/// refuses a run where fewer regions than one window are kept); then every task's
/// contacts closer than one window as an N × N CSR band matrix, N = regions.N.
/// The reference arithmetic reads each file twice (filter, then matrix); the
/// fast one reads every file once, all files at the same time. Both give the
/// same matrices. Fails after a message; nothingToAnalyse when the filter
/// keeps fewer regions than one window.
run::Outcome read_contacts(const Options& opt, run::RunDescription& run, run::RegionMap& regions,
                           std::vector<handles::SpmatrixPtr>& bandMatrices);

/// --pair-test calibrated: the region filter of read_contacts over the maps,
/// then, in place of the maps, the band matrices of their pseudo-replicates
/// (calibration.h), every map thinned to the depth of the shallowest first;
/// matrix t · kPseudoReplicates + k is map t's replicate k, the order of the
/// leaves of calibration::pseudo_replicate_run. The depths of the maps
/// before and after thinning in `depths`. Fails after a message, also when a
/// map's counts are not whole numbers.
run::Outcome read_pseudo_replicates(const Options& opt, run::RunDescription& run,
                                    run::RegionMap& regions,
                                    std::vector<handles::SpmatrixPtr>& bandMatrices,
                                    calibration::Depths& depths);

/// The upper corners of the windows of w bins over N in sliding order: one
/// every step, the last moved back to end at the last region, even if it
/// repeats one. Needs w ≤ N.
std::vector<int> window_corners(int N, int w, int step);

/// Slides the window along the diagonal and accumulates, per region (row) of
/// boundaryScore (N × tasks) and of backgroundScore (N, both zero on entry),
/// the boundary scores of every task and of the background; both end as
/// means over the factorizations that covered the region. Prints the
/// progress bar. Frees bandMatrices. The results do not depend on
/// opt.threads.
void score_windows(const Options& opt, run::RunDescription& run, int N,
                   std::vector<handles::SpmatrixPtr>& bandMatrices, gsl_matrix* boundaryScore,
                   gsl_vector* backgroundScore);

/// The boundary calls of the columns of a score matrix, each N × columns.
struct Calls {
  handles::MatrixPtr pvalues;          // empirical p-values against the background
  handles::MatrixPtr adjustedPvalues;  // the false discovery rate rule's critical values
  handles::MatrixPtr significant;      // 1.0 where the rule rejects the null, else 0.0
  handles::MatrixPtr summits;          // 1.0 at the summit of every run of significant regions
};

/// Per column of scores (N × columns; a task, or any score on the same
/// regions): empirical p-values against the background scores (length N, in
/// any order), the false discovery rate rule at `falseDiscoveryRate`, one
/// summit per run of significant regions. Reads its arguments only.
Calls call_significant_boundaries(const gsl_matrix* scores, const gsl_vector* background,
                                  double falseDiscoveryRate);

/// Tests every pair of tasks for regions that are a summit in one task only
/// and whose score difference lies far above those of the regions that are a
/// summit in neither (with opt.pairTest effect, also kept by
/// pairwise::effect_filter, which reads the significant regions of
/// rejectNull), and writes one file per pair (a warning and the header only
/// when the pair cannot be tested).
void test_pairs(const Options& opt, run::RunDescription& run, run::RegionMap& regions,
                gsl_matrix* boundaryScore, gsl_matrix* rejectNull, gsl_matrix* summitOnly);

}  // namespace boundary
