// kaven-compartment: A/B compartments of every task and, for every pair of
// tasks, the regions that switch compartment.
//
// Parse → check the input → call compartments → test pairs → report.

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "cli.h"
#include "compartment.h"
#include "compartment_usage.h"
#include "gsl_handles.h"
#include "io.h"
#include "kaven.h"

namespace {

using cli::RegionMap;
using cli::RunDescription;
using compartment::Options;

const cli::Program kProgram = {"kaven-compartment", kCompartmentUsage,
                               "[KAVEN in differential compartment analysis mode]", "k:eu"};

void read_option(Options& opt, int letter, const char* value) {
  switch (letter) {
    case 'k': opt.k = atoi(value); break;
    case 'e': opt.inputAlreadyOE = true; break;
    case 'u': opt.outputUandV = true; break;
  }
}

bool check_cluster_count(const Options& opt) {
  if (opt.k >= 1) return true;
  io::report_error("the number of clusters (-k) must be at least 1, not " +
                   std::to_string(opt.k));
  return false;
}

// Everything from the input files up to the region map, with every check
// made before the first result file is written.
bool prepare_run(const Options& opt, RunDescription& run, RegionMap& regions) {
  bool optionsOk = check_cluster_count(opt);
  optionsOk = cli::check_alpha(opt.alpha) && optionsOk;
  const bool filesOk = cli::read_run_description(opt.treeFile, opt.bedFile, run);
  // Before any contact file is read: the run must have somewhere to write.
  const bool outputOk = io::check_output_prefix(opt.outputPrefix) == 0;
  if (!optionsOk || !filesOk || !outputOk) return false;
  return compartment::filter_regions(run, regions) &&
         compartment::check_clusters_against_regions(opt.k, regions) &&
         compartment::check_memory(opt, run, regions);
}

std::string parameters_log(const Options& opt) {
  std::ostringstream log;
  log << "input matrices = " << (opt.inputAlreadyOE ? "O/E counts" : "raw counts") << "\n";
  log << "alpha = " << opt.alpha << "\n";
  return log.str();
}

// Everything after the command line: checks, task matrices, the fit, the
// cluster tables, pairs and parameters.log.
bool analyse(const Options& opt) {
  RunDescription run;
  RegionMap regions;
  compartment::TaskMatrices tasks;
  if (!prepare_run(opt, run, regions) ||
      !compartment::read_task_matrices(opt, run, regions, tasks))
    return false;

  KAVEN kaven(opt.alpha, opt.k, opt.maxIter, opt.tol, opt.randomState, false, false,
              opt.outputPrefix);
  kaven.set_threads(opt.threads);
  kaven.set_arithmetic(opt.arithmetic);
  if (!compartment::fit_model(kaven, run, tasks)) return false;
  if (opt.outputUandV) kaven.print_factors();
  const std::vector<gsl_matrix*> factors = compartment::task_factors(kaven, run.nTasks());
  handles::MatrixPtr clusters = compartment::assign_clusters(factors);
  compartment::write_cluster_tables(opt, run, regions, clusters.get(),
                                    tasks.meanOEPerRegion.get());
  tasks = compartment::TaskMatrices();  // nothing reads the fit's inputs any more

  compartment::test_pairs(opt, run, regions, factors, clusters.get());
  clusters.reset();
  cli::write_parameters_log(opt, parameters_log(opt));
  kaven.clean();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return cli::run_program(argc, argv, kProgram, read_option, analyse);
}
