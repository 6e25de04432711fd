// kaven-compartment: A/B compartments of every task and, for every pair of
// tasks, the regions that switch compartment.
//
// Parse → check the input → call compartments → test pairs → report.

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "calibration.h"
#include "cli.h"
#include "compartment.h"
#include "compartment_math.h"
#include "compartment_outputs.h"
#include "compartment_replicates.h"
#include "compartment_usage.h"
#include "gsl_handles.h"
#include "io.h"
#include "kaven.h"
#include "replicates.h"

namespace {

using run::RegionMap;
using run::RunDescription;
using compartment::Options;

const cli::Program kProgram = {"kaven-compartment",
                               kCompartmentUsage,
                               "[KAVEN in differential compartment analysis mode]",
                               {{"clusters", 'k', true},
                                {"observed-expected", 'e', false},
                                {"factors", 'u', false},
                                {"mode", 'c', true},
                                {"track", 'g', true},
                                {"trace", cli::kTrace, false},
                                {"pair-test", cli::kPairTest, true},
                                {"replicates", cli::kReplicates, false}},
                               &compartment_outputs::list()};

bool read_mode(Options& opt, const char* value) {
  opt.mode = compartment::find_mode(value);
  if (opt.mode) return true;
  io::report_error("unknown mode (" + cli::option_name('c') + " " + value + "); the modes are " +
                   compartment::mode_names());
  return false;
}

// The pair tests: the cosine distance of the factors against the bins that
// keep their cluster, or the moderated test of pseudo-replicates.
bool read_pair_test(Options& opt, const std::string& value) {
  opt.calibrated = value == "calibrated";
  if (opt.calibrated || value == "distance") return true;
  io::report_error("unknown pair test (--pair-test " + value +
                   "); the pair tests are distance and calibrated");
  return false;
}

bool read_option(Options& opt, int letter, const char* value) {
  switch (letter) {
    case 'k': return cli::parse_positive(value, letter, opt.k);
    case 'e': opt.inputAlreadyOE = true; return true;
    case 'u': opt.outputUandV = true; return true;
    case 'c': return read_mode(opt, value);
    case 'g': opt.trackFile = value; return true;
    case cli::kTrace: opt.trace = true; return true;
    case cli::kPairTest: return read_pair_test(opt, value);
    case cli::kReplicates: opt.replicates = true; return true;
  }
  return false;
}

// Both tests of replicates compare compartments A and B.
bool check_options(const Options& opt) {
  if (opt.replicates && opt.calibrated) {
    io::report_error(
        "--pair-test calibrated tests pseudo-replicates of each map; with --replicates the "
        "replicates themselves are tested: give one of the two");
    return false;
  }
  if ((!opt.replicates && !opt.calibrated) || opt.k == 2) return true;
  io::report_error(std::string(opt.replicates ? "--replicates" : "--pair-test calibrated") +
                   " tests compartments A and B and needs 2 clusters, not " +
                   cli::option_name('k') + " " + std::to_string(opt.k));
  return false;
}

// Everything from the input files up to the region map, with every check
// made before the first result file is written.
run::Outcome prepare_run(Options& opt, RunDescription& run, RegionMap& regions,
                         replicates::Conditions& conditions,
                         calibration::PseudoReplicateRun& pseudo,
                         std::vector<double>& trackPerRegion) {
  const bool filesOk =
      run::read_run_description(opt.treeFile, opt.bedFile, run, opt.weight) &&
      (!opt.replicates || replicates::read_conditions(run, opt.treeFile, conditions));
  // Before any contact file is read: the run must have somewhere to write.
  const bool outputOk = io::check_output_prefix(opt.outputPrefix) == 0;
  if (!filesOk || !outputOk) return run::Outcome::failed;
  if (opt.calibrated) pseudo = calibration::pseudo_replicate_run(run);
  const run::Outcome filtered = compartment::filter_regions(run, regions);
  if (filtered != run::Outcome::done) return filtered;
  if (!compartment::check_clusters_against_regions(opt.k, regions))
    return run::Outcome::nothingToAnalyse;
  const bool ok = (opt.trackFile.empty() ||
                   compartment::read_track_on_regions(opt, run, regions, trackPerRegion)) &&
                  compartment::check_memory(opt, opt.calibrated ? pseudo.run : run, regions);
  return ok ? run::Outcome::done : run::Outcome::failed;
}

// How A and B are told apart; empty for the default rule, which the default
// mode's outputs do not mention.
std::string naming_rule(const Options& opt) {
  if (opt.k != 2) return "";
  if (!opt.trackFile.empty()) return "the higher mean value of the track " + opt.trackFile;
  return opt.mode->namedBy;
}

std::string parameters_log(const Options& opt, const std::string& depthLines) {
  std::ostringstream log;
  log << "input matrices = "
      << (opt.inputAlreadyOE     ? "O/E counts"
          : opt.weight.empty() ? "raw counts"
                               : "balanced (weight column " + opt.weight + ")")
      << "\n";
  log << "alpha = " << opt.alpha << "\n";
  if (!compartment::is_default(*opt.mode)) log << "mode = " << opt.mode->name << "\n";
  if (!naming_rule(opt).empty()) log << "compartment A = " << naming_rule(opt) << "\n";
  if (opt.replicates) log << "replicates = moderated t\n";
  if (opt.calibrated) log << "pair test = calibrated\n";
  log << depthLines;
  return log.str();
}

// A and B of the two clusters (k = 2 only) by the rule of the run.
std::map<int, char> name_clusters(const Options& opt, const compartment::TaskMatrices& tasks,
                                  gsl_matrix* clusters, const std::vector<double>& trackPerRegion) {
  if (opt.k != 2) return {};
  if (!opt.trackFile.empty())
    return compartment::map_cluster_to_compartment_by_track(clusters, trackPerRegion);
  return compartment::map_cluster_to_compartment(clusters, opt.mode->naming_values(tasks));
}

// The fit's inputs: the maps, or with the calibrated test their
// pseudo-replicates (the maps' depths before and after thinning in depths).
bool read_inputs(const Options& opt, const RunDescription& run, RegionMap& regions,
                 compartment::TaskMatrices& tasks, calibration::Depths& depths) {
  if (!opt.calibrated) return compartment::read_task_matrices(opt, run, regions, tasks);
  if (!compartment::read_pseudo_replicate_matrices(opt, run, regions, depths, tasks))
    return false;
  std::cout << calibration::depth_lines(run.aliases, depths) << std::flush;
  return true;
}

// The depth warnings are of the maps as they are compared: after thinning.
void warn_about_calls(const Options& opt, const std::vector<std::string>& aliases,
                      const std::vector<double>& depthSums, const calibration::Depths& depths,
                      const gsl_matrix* clusters) {
  std::vector<double> compared = depthSums;
  for (size_t t = 0; t < depths.before.size(); t++) compared[t] *= depths.keep(t);
  for (const std::string& warning : compartment::call_warnings(opt, aliases, compared, clusters))
    io::report_warning(warning);
}

// Everything after the command line: checks, task matrices, the fit, the
// cluster tables, pairs and parameters.log.
run::Outcome analyse(Options& opt) {
  RunDescription run;
  RegionMap regions;
  compartment::TaskMatrices tasks;
  replicates::Conditions conditions;
  calibration::PseudoReplicateRun pseudo;
  std::vector<double> trackPerRegion;
  calibration::Depths depths;
  const run::Outcome prepared = prepare_run(opt, run, regions, conditions, pseudo, trackPerRegion);
  if (prepared != run::Outcome::done) return prepared;
  if (!read_inputs(opt, run, regions, tasks, depths)) return run::Outcome::failed;
  // With the calibrated test the fit is that of every map's pseudo-replicates.
  RunDescription& fitted = opt.calibrated ? pseudo.run : run;
  if (opt.calibrated && !opt.trackFile.empty() &&
      !compartment::read_track_on_regions(opt, run, regions, trackPerRegion))
    return run::Outcome::failed;

  KAVEN kaven(opt.alpha, opt.k, opt.maxIter, opt.tol, opt.randomState, false, opt.trace);
  kaven.set_threads(opt.threads);
  kaven.set_arithmetic(opt.arithmetic);
  if (!compartment::fit_model(kaven, fitted, tasks, opt.mode->start_task(tasks.contactSums)))
    return run::Outcome::failed;
  if (opt.trace) compartment_outputs::write_trace(opt.outputPrefix, kaven.get_trace());
  if (opt.outputUandV) compartment_outputs::write_factors(opt.outputPrefix, kaven.get_tree());
  const std::vector<gsl_matrix*> factors = compartment::task_factors(kaven, fitted.nTasks());
  handles::MatrixPtr clusters = opt.mode->assign_clusters(factors);
  if (!opt.calibrated) warn_about_calls(opt, run.aliases, tasks.depthSums, depths, clusters.get());
  if (opt.log)
    compartment_outputs::write_depth(opt.outputPrefix, run, regions.N, tasks.depthContacts,
                                     tasks.depthSums, tasks.depthValues);
  if (!naming_rule(opt).empty()) std::cout << "Compartment A: " << naming_rule(opt) << std::endl;
  const std::map<int, char> names = name_clusters(opt, tasks, clusters.get(), trackPerRegion);
  handles::MatrixPtr scores;
  if (opt.k == 2) scores = compartment::compartment_scores(factors, *opt.mode, names);

  if (opt.calibrated) {
    const std::vector<double> depthSums = tasks.depthSums;
    tasks = compartment::TaskMatrices();
    const handles::MatrixPtr cellTypeClusters = compartment_replicates::analyse_cell_types(
        opt, run, regions, pseudo.conditions, scores.get(), names);
    warn_about_calls(opt, run.aliases, depthSums, depths, cellTypeClusters.get());
  } else {
    compartment_outputs::write_clusters(opt.outputPrefix, run, regions, clusters.get(), names);
    if (scores) compartment_outputs::write_scores(opt.outputPrefix, run, regions, scores.get());
    tasks = compartment::TaskMatrices();  // nothing reads the fit's inputs any more
    if (opt.replicates)
      compartment_replicates::analyse_conditions(opt, run, regions, conditions, scores.get(),
                                                 clusters.get(), names);
    else
      compartment::test_pairs(opt, run, regions, factors, clusters.get());
  }
  clusters.reset();
  cli::write_parameters_log(
      opt, kProgram,
      parameters_log(opt, opt.calibrated ? calibration::depth_lines(run.aliases, depths) : ""));
  kaven.clean();
  return run::Outcome::done;
}

// The clusters and the memory of a run over each chromosome size, with a
// tree of 2 · tasks − 1 nodes (the most a tree of that many tasks has).
bool plan(Options& opt, const cli::PlanQuery& query, std::vector<cli::PlanLine>& lines) {
  for (int bins : query.bins) {
    // With the calibrated test the pseudo-replicates are leaves and the cell types inner nodes.
    const double fits = opt.calibrated ? double(query.tasks) * calibration::kPseudoReplicates : 0;
    const double bytes = compartment::estimated_memory_bytes(
        fits > 0 ? fits : query.tasks, 2.0 * query.tasks - 1 + fits, bins, opt.k, opt.arithmetic,
        *opt.mode);
    lines.push_back({bins, opt.k, cli::plan_memory_mb(bytes)});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return cli::run_program(argc, argv, kProgram, read_option, analyse, plan, check_options);
}
