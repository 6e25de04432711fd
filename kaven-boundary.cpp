// kaven-boundary: calls chromatin domain boundaries in every cell type of a
// tree and tests every pair of cell types for boundaries that differ.
//
// Parse options → read and check the run description → score sliding windows
// → call significant boundaries → test pairs → parameters.log and run report.

#include <getopt.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "boundary_usage.h"
#include "boundary.h"
#include "cli.h"
#include "gsl_handles.h"
#include "io.h"
#include "pairwise.h"

namespace {

using boundary::Options;
using cli::RegionMap;
using cli::RunDescription;
using handles::MatrixPtr;
using handles::SpmatrixPtr;
using handles::VectorPtr;

// The value getopt_long gives --pair-test: no option letter has it.
const int kPairTestOption = 256;
const option kLongOptions[] = {{"pair-test", required_argument, nullptr, kPairTestOption},
                               {nullptr, 0, nullptr, 0}};

const cli::Program kProgram = {"kaven-boundary", kBoundaryUsage,
                               "[KAVEN in differential boundary analysis mode]",
                               "w:s:m:x:f:t:bpq", kLongOptions};

void read_option(Options& opt, int letter, const char* value) {
  switch (letter) {
    case 'w': opt.windowSize = atoi(value); break;
    case 's': opt.stepSize = atoi(value); break;
    case 'm': opt.minK = atoi(value); break;
    case 'x': opt.maxK = atoi(value); break;
    case 'f': opt.FDR = atof(value); break;
    case 't': opt.threshold = atof(value); break;
    case 'b': opt.outputBoundaryScore = true; break;
    case 'p': opt.outputPval = true; break;
    case 'q': opt.outputQval = true; break;
    case kPairTestOption: opt.pairTestText = value; break;
  }
}

bool check_pair_test(Options& opt) {
  if (pairwise::parse_rule(opt.pairTestText, opt.pairTest)) return true;
  io::report_error("unknown pair test (--pair-test " + opt.pairTestText +
                   "); the pair tests are summit and effect");
  return false;
}

// Window and stride from base pairs to bins, with the minimum window.
void convert_window_to_bins(Options& opt, int binSize) {
  opt.windowSize = opt.windowSize / binSize;
  opt.stepSize = opt.stepSize / binSize;
  if (opt.windowSize < boundary::kMinWindowBins) {
    std::cout << "The sliding window size was reset to required minimum of 100 bins/regions "
                 "and the stride to 50."
              << std::endl;
    opt.windowSize = boundary::kMinWindowBins;
    opt.stepSize = boundary::kResetStrideBins;
  }
}

bool check_component_range(const Options& opt) {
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

// Every check made before a contact file is read: a long run must not end
// with nowhere to put its results.
bool prepare_run(Options& opt, RunDescription& run) {
  bool ok = cli::read_run_description(opt.treeFile, opt.bedFile, run, opt.weight);
  ok = check_component_range(opt) && ok;
  ok = check_pair_test(opt) && ok;
  ok = cli::check_alpha(opt.alpha) && ok;
  if (run.binSize > 0) {
    convert_window_to_bins(opt, run.binSize);
    ok = check_stride(opt, run.binSize) && ok;
  }
  return io::check_output_prefix(opt.outputPrefix) == 0 && ok;
}

std::string parameters_log(const Options& opt, int binSize) {
  std::ostringstream out;
  // In 64 bits: after the reset the window is 100 bins whatever the bin size.
  out << "alpha = " << opt.alpha << "\n";
  out << "FDR = " << opt.FDR << "\n";
  out << "window size = " << (long long)binSize * opt.windowSize << "\n";
  out << "step size = " << (long long)binSize * opt.stepSize << "\n";
  out << "min k = " << opt.minK << "\n";
  out << "max k = " << opt.maxK << "\n";
  if (opt.pairTest != pairwise::Rule::summit) out << "pair test = " << opt.pairTestText << "\n";
  return out.str();
}

// Everything after the command line: checks, contacts, scores, boundary
// calls, pairs and parameters.log.
bool analyse(Options& opt) {
  RunDescription run;
  RegionMap regions;
  std::vector<SpmatrixPtr> bandMatrices;
  if (!prepare_run(opt, run) || !boundary::read_contacts(opt, run, regions, bandMatrices))
    return false;

  const int N = regions.N;
  MatrixPtr boundaryScore(gsl_matrix_calloc(N, run.nTasks()));
  VectorPtr backgroundScore(gsl_vector_calloc(N));
  boundary::score_windows(opt, run, N, bandMatrices, boundaryScore.get(), backgroundScore.get());
  const std::string header = cli::task_header(run);
  if (opt.outputBoundaryScore) {
    cli::write_bin_table(opt.outputPrefix, run, regions, header, "boundary_score.txt",
                         boundaryScore.get());
    io::write_vector(opt.outputPrefix + "background_score.txt", backgroundScore.get());
  }

  MatrixPtr rejectNull(gsl_matrix_alloc(N, run.nTasks()));
  MatrixPtr summitOnly(gsl_matrix_calloc(N, run.nTasks()));
  boundary::call_significant_boundaries(opt, run, regions, header, boundaryScore.get(),
                                        backgroundScore, rejectNull.get(), summitOnly.get());
  boundary::test_pairs(opt, run, regions, boundaryScore.get(), rejectNull.get(), summitOnly.get());
  cli::write_parameters_log(opt, kProgram, parameters_log(opt, run.binSize));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return cli::run_program(argc, argv, kProgram, read_option, analyse);
}
