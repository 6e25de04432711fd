// kaven-boundary: calls chromatin domain boundaries in every cell type of a
// tree and tests every pair of cell types for boundaries that differ.
//
// Parse options → read and check the run description → score sliding windows
// → call significant boundaries → test pairs → parameters.log and run report.

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "boundary_usage.h"
#include "boundary.h"
#include "boundary_outputs.h"
#include "boundary_replicates.h"
#include "calibration.h"
#include "cli.h"
#include "gsl_handles.h"
#include "io.h"
#include "pairwise.h"
#include "replicates.h"

namespace {

using boundary::Options;
using run::RegionMap;
using run::RunDescription;
using handles::MatrixPtr;
using handles::SpmatrixPtr;
using handles::VectorPtr;

const cli::Program kProgram = {"kaven-boundary",
                               kBoundaryUsage,
                               "[KAVEN in differential boundary analysis mode]",
                               {{"window", 'w', true},
                                {"stride", 's', true},
                                {"min-k", 'm', true},
                                {"max-k", 'x', true},
                                {"fdr", 'f', true},
                                {"filter", 't', true},
                                {"scores", 'b', false},
                                {"pvalues", 'p', false},
                                {"qvalues", 'q', false},
                                {"pair-test", cli::kPairTest, true},
                                {"filter-rule", cli::kFilterRule, true},
                                {"replicates", cli::kReplicates, false}},
                               &boundary_outputs::list()};

bool read_option(Options& opt, int letter, const char* value) {
  switch (letter) {
    case 'w': return cli::parse_base_pairs(value, letter, opt.windowSize);
    case 's': return cli::parse_base_pairs(value, letter, opt.stepSize);
    case 'm': return cli::parse_positive(value, letter, opt.minK);
    case 'x': return cli::parse_positive(value, letter, opt.maxK);
    case 'f': return cli::parse_fraction(value, letter, opt.FDR);
    case 't': return cli::parse_fraction(value, letter, opt.threshold);
    case 'b': opt.outputBoundaryScore = true; return true;
    case 'p': opt.outputPval = true; return true;
    case 'q': opt.outputQval = true; return true;
    case cli::kPairTest:
      opt.pairTestText = value;
      if (pairwise::parse_rule(opt.pairTestText, opt.pairTest)) return true;
      io::report_error("unknown pair test (--pair-test " + opt.pairTestText +
                       "); the pair tests are summit, effect and calibrated");
      return false;
    case cli::kFilterRule:
      opt.filterRuleText = value;
      if (io::parse_filter_rule(opt.filterRuleText, opt.filterRule)) return true;
      io::report_error("unknown region filter rule (--filter-rule " + opt.filterRuleText +
                       "); the rules are neighbours and coverage");
      return false;
    case cli::kReplicates: opt.replicates = true; return true;
  }
  return false;
}

bool calibrated(const Options& opt) { return opt.pairTest == pairwise::Rule::calibrated; }

// Window and stride from base pairs to bins, with the minimum window; true
// when the window was reset to it.
bool convert_window_to_bins(Options& opt, int binSize) {
  opt.windowSize = opt.windowSize / binSize;
  opt.stepSize = opt.stepSize / binSize;
  if (opt.windowSize >= boundary::kMinWindowBins) return false;
  opt.windowSize = boundary::kMinWindowBins;
  opt.stepSize = boundary::kResetStrideBins;
  return true;
}

bool check_component_range(const Options& opt) {
  bool ok = true;
  if (opt.replicates && calibrated(opt)) {
    io::report_error(
        "--pair-test calibrated tests pseudo-replicates of each map; with --replicates the "
        "replicates themselves are tested: give one of the two");
    ok = false;
  }
  if (opt.minK > opt.maxK) {
    io::report_error("the smallest number of components (-m " + std::to_string(opt.minK) +
                     ") exceeds the largest (-x " + std::to_string(opt.maxK) + ")");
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

// Bins coarser than this cannot tell domains apart (most are 0.1-2 Mb long):
// what the program calls there are not domain boundaries.
constexpr int kCoarsestDomainBinSize = 200000;

void warn_about_bin_size(int binSize) {
  if (binSize <= kCoarsestDomainBinSize) return;
  io::report_warning("bins of " + std::to_string(binSize) + " bp are coarser than the " +
                     std::to_string(kCoarsestDomainBinSize) +
                     " bp at which domains (most 0.1-2 Mb long) can be told apart: the "
                     "boundaries called are not those of domains; use bins of 10-50 kb");
}

// Every check made before a contact file is read: a long run must not end
// with nowhere to put its results.
bool prepare_run(Options& opt, RunDescription& run, replicates::Conditions& conditions) {
  bool ok = run::read_run_description(opt.treeFile, opt.bedFile, run, opt.weight) &&
            (!opt.replicates || replicates::read_conditions(run, opt.treeFile, conditions));
  ok = check_component_range(opt) && ok;
  if (run.binSize > 0) {
    warn_about_bin_size(run.binSize);
    if (convert_window_to_bins(opt, run.binSize))
      std::cout << "The sliding window size was reset to required minimum of 100 bins/regions "
                   "and the stride to 50."
                << std::endl;
    ok = check_stride(opt, run.binSize) && ok;
  }
  return io::check_output_prefix(opt.outputPrefix) == 0 && ok;
}

// The filter's rule and what it kept, overall and of each map alone (the
// default rule's runs leave them out, as they always have).
std::string filter_lines(const Options& opt, const RunDescription& run, const RegionMap& regions) {
  if (opt.filterRule == io::FilterRule::neighbours) return "";
  const std::string of = " of " + std::to_string(run.original_N) + "\n";
  std::string lines = "region filter = " + opt.filterRuleText + "\n";
  lines += "kept bins = " + std::to_string(regions.N) + of;
  for (size_t t = 0; t < regions.keptByTask.size(); t++)
    lines += "kept bins of " + run.aliases[t] + " = " + std::to_string(regions.keptByTask[t]) + of;
  return lines;
}

std::string parameters_log(const Options& opt, int binSize, const std::string& runLines) {
  std::ostringstream out;
  // In 64 bits: after the reset the window is 100 bins whatever the bin size.
  out << "alpha = " << opt.alpha << "\n";
  out << "FDR = " << opt.FDR << "\n";
  out << "window size = " << (long long)binSize * opt.windowSize << "\n";
  out << "step size = " << (long long)binSize * opt.stepSize << "\n";
  out << "min k = " << opt.minK << "\n";
  out << "max k = " << opt.maxK << "\n";
  if (opt.pairTest != pairwise::Rule::summit) out << "pair test = " << opt.pairTestText << "\n";
  if (opt.replicates) out << "replicates = moderated t\n";
  out << runLines;
  return out.str();
}

// Everything after the command line: checks, contacts, scores, boundary
// calls, pairs and parameters.log.
run::Outcome analyse(Options& opt) {
  RunDescription run;
  RegionMap regions;
  std::vector<SpmatrixPtr> bandMatrices;
  replicates::Conditions conditions;
  if (!prepare_run(opt, run, conditions)) return run::Outcome::failed;
  calibration::Depths depths;
  const run::Outcome read =
      calibrated(opt) ? boundary::read_pseudo_replicates(opt, run, regions, bandMatrices, depths)
                      : boundary::read_contacts(opt, run, regions, bandMatrices);
  if (read != run::Outcome::done) return read;
  // With the calibrated test the fits are those of every map's pseudo-replicates.
  calibration::PseudoReplicateRun pseudo;
  std::string depthLines;
  if (calibrated(opt)) {
    pseudo = calibration::pseudo_replicate_run(run);
    depthLines = calibration::depth_lines(run.aliases, depths);
    std::cout << depthLines << std::flush;
  }
  RunDescription& fitted = calibrated(opt) ? pseudo.run : run;

  const int N = regions.N;
  MatrixPtr boundaryScore(gsl_matrix_calloc(N, fitted.nTasks()));
  VectorPtr backgroundScore(gsl_vector_calloc(N));
  boundary::score_windows(opt, fitted, N, bandMatrices, boundaryScore.get(),
                          backgroundScore.get());
  if (opt.outputBoundaryScore && !calibrated(opt))
    boundary_outputs::write_scores(opt.outputPrefix, run, regions, boundaryScore.get(),
                                   backgroundScore.get());

  std::cout << "Testing for significant boundaries..." << std::endl;
  if (calibrated(opt)) {
    boundary_replicates::analyse_cell_types(opt, run, regions, pseudo.conditions,
                                            boundaryScore.get(), backgroundScore.get());
  } else {
    const boundary::Calls calls = boundary::call_significant_boundaries(
        boundaryScore.get(), backgroundScore.get(), opt.FDR);
    boundary_outputs::write_calls(opt.outputPrefix, run, regions, calls, opt.outputPval);
    if (opt.replicates)
      boundary_replicates::analyse_conditions(opt, run, regions, conditions, boundaryScore.get(),
                                              backgroundScore.get(), calls);
    else
      boundary::test_pairs(opt, run, regions, boundaryScore.get(), calls.significant.get(),
                           calls.summits.get());
  }
  cli::write_parameters_log(
      opt, kProgram, parameters_log(opt, run.binSize, filter_lines(opt, run, regions) + depthLines));
  return run::Outcome::done;
}

// Upper estimate of a run's peak memory in bytes over a chromosome of n bins:
// every task's contacts within one window, as the sparse band (value and
// column index) plus what reading holds beside it (records or a triplet
// matrix with its search tree), and per thread a batch of dense windows of
// every task and the background, and the fits that run on them.
double estimated_memory_bytes(const Options& opt, double tasks, int n) {
  const double w = std::min(opt.windowSize, n), band = n + (w - 1) * (2.0 * n - w);
  const double sparse = tasks * band * (12.0 + 48.0);
  const double windows = boundary::windows_per_thread(tasks) * (tasks + 1.0);
  const double fits = 2.0 * tasks + 3.0;
  const double dense = 8.0 * w * w * opt.threads * (windows + fits);
  return sparse + dense + 8.0 * n * (3.0 * tasks + 4.0);
}

// The window in bins and the memory for each chromosome size.
bool plan(Options& opt, const cli::PlanQuery& query, std::vector<cli::PlanLine>& lines) {
  convert_window_to_bins(opt, query.binSize);
  if (!check_component_range(opt) || !check_stride(opt, query.binSize)) return false;
  for (int bins : query.bins) {
    const double fits =
        calibrated(opt) ? double(query.tasks) * calibration::kPseudoReplicates : query.tasks;
    const double bytes = estimated_memory_bytes(opt, fits, bins);
    lines.push_back({bins, opt.windowSize, cli::plan_memory_mb(bytes)});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return cli::run_program(argc, argv, kProgram, read_option, analyse, plan);
}
