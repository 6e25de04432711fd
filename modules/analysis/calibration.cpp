/*
 * Builds the pseudo-replicate form of a run for the calibrated pair test, and the per-map steps
 * that feed it. These steps measure each map's depth over kept bins, thin every map to the
 * shallowest depth, check that the counts are whole and fit an unsigned int, split each map
 * multinomially with a seed, and format the depth report lines. check_counts must pass before
 * split, which casts each count to unsigned int, and common_depth supplies the keep share that
 * split takes.
 */
#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include "io_text.h"

namespace calibration {

namespace {

// The most contacts one record may hold: gsl_ran_multinomial counts them in
// an unsigned int.
constexpr double kMostContacts = 4294967295.0;

// Up to 15 significant digits, so whole counts print without a decimal part.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

PseudoReplicateRun pseudo_replicate_run(const run::RunDescription& run, int replicates) {
  PseudoReplicateRun pseudo{run, {}};
  run::RunDescription& fitted = pseudo.run;
  // Example: 2 tasks and 2 replicates give 4 leaves, A_pseudo1, A_pseudo2, B_pseudo1 and
  // B_pseudo2, with parents 5, 5, 6, 6. These are the positions of A and B once the original nodes
  // are appended, and conditions 0 and 1 hold tasks {0, 1} and {2, 3}.
  const int nTasks = run.nTasks(), leaves = nTasks * replicates;
  fitted.aliases.clear();
  fitted.parentIds.clear();
  fitted.fileNames.clear();
  pseudo.conditions.replicates.resize(nTasks);
  for (int t = 0; t < nTasks; t++)
    for (int k = 0; k < replicates; k++) {
      fitted.aliases.push_back(run.aliases[t] + "_pseudo" + std::to_string(k + 1));
      // Parents are 1-based record positions; the cell type's record follows the leaves.
      fitted.parentIds.push_back(leaves + t + 1);
      fitted.fileNames.push_back(run.fileNames[t]);
      pseudo.conditions.replicates[t].push_back(t * replicates + k);
      pseudo.conditions.conditionOfTask.push_back(t);
    }
  for (size_t node = 0; node < run.aliases.size(); node++) {
    fitted.aliases.push_back(run.aliases[node]);
    // The original nodes shift by the number of leaves prepended, while 0 (no parent) stays 0.
    fitted.parentIds.push_back(run.parentIds[node] == 0 ? 0 : run.parentIds[node] + leaves);
  }
  // The condition names are the first nTasks aliases, those of the tasks.
  pseudo.conditions.names.assign(run.aliases.begin(), run.aliases.begin() + nTasks);
  return pseudo;
}

double depth(const CountedRecords& map, const std::vector<int>& regionMap) {
  double contacts = 0.0;
  for (size_t k = 0; k < map.records.size(); k++)
    if (regionMap[map.records[k].i] >= 0 && regionMap[map.records[k].j] >= 0)
      contacts += map.counts[k];
  return contacts;
}

Depths common_depth(const std::vector<double>& before) {
  // An empty list gives empty before and after.
  const double shallowest = before.empty() ? 0.0 : *std::min_element(before.begin(), before.end());
  return {before, std::vector<double>(before.size(), shallowest)};
}

// Example: 200 contacts thinned to a shallowest 50 keep each contact with probability 0.25.
double Depths::keep(int t) const { return before[t] > 0.0 ? after[t] / before[t] : 1.0; }

std::string check_counts(const CountedRecords& map, const std::string& fileName) {
  for (size_t k = 0; k < map.counts.size(); k++) {
    const double count = map.counts[k];
    // A NaN fails count >= 0, so it is reported like a negative or fractional count.
    if (count >= 0.0 && count <= kMostContacts && count == std::floor(count)) continue;
    const io::BandFile::Record& record = map.records[k];
    return "contact file " + io::text::quoted(fileName) + ": the record of bins " +
           std::to_string(record.i) + " and " + std::to_string(record.j) + " holds " +
           number(count) +
           ", not a whole number of contacts; --pair-test calibrated splits raw counts (give "
           "raw counts, or a cooler with -W for balanced values)";
  }
  return "";
}

std::vector<std::vector<io::BandFile::Record>> split(const CountedRecords& map, double keep,
                                                     int replicates, unsigned long seed) {
  // The generator is named, not taken from the environment: the split is a
  // property of the run's seed alone.
  gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, seed);
  // There are replicates + 1 categories, the last one for the dropped contacts. keep 0.25 over 2
  // replicates gives shares 0.125, 0.125 and 0.75.
  std::vector<double> share(replicates + 1, keep / replicates);
  share[replicates] = 1.0 - keep;
  std::vector<unsigned int> drawn(replicates + 1);
  std::vector<std::vector<io::BandFile::Record>> split(replicates);
  for (size_t k = 0; k < map.records.size(); k++) {
    const double count = map.counts[k];
    // Records without a positive count reach no replicate.
    if (count <= 0.0) continue;
    gsl_ran_multinomial(rng, replicates + 1, (unsigned int)count, share.data(), drawn.data());
    const io::BandFile::Record& record = map.records[k];
    // A record of count 8 drawn as 1, 2, 5 keeps value·1/8 and value·2/8 in the two replicates.
    // The 5 dropped contacts go nowhere.
    for (int r = 0; r < replicates; r++)
      if (drawn[r] > 0) split[r].push_back({record.i, record.j, record.value * drawn[r] / count});
  }
  gsl_rng_free(rng);
  return split;
}

std::string depth_lines(const std::vector<std::string>& aliases, const Depths& depths) {
  std::string lines;
  for (size_t t = 0; t < depths.before.size(); t++)
    lines += "depth of " + aliases[t] + " = " + number(depths.before[t]) + " contacts, " +
             number(depths.after[t]) + " after thinning to the shallowest map\n";
  return lines;
}

}  // namespace calibration
