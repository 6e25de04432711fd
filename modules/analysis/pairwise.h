// The test both programs run on every pair of tasks: a region whose distance
// between the two tasks lies far above those of the regions that keep their
// state in both (the null sample) is called different.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gsl/gsl_vector.h>

#include "gsl_handles.h"

namespace pairwise {

/// False discovery rate of every pair test; no option changes it.
constexpr double kFdr = 0.05;

/// Why a pair cannot be tested; each program words it in its own terms.
enum class Problem {
  none,
  tooFewNullRegions,    // fewer than two regions keep their state
  nullNotFinite,        // the null sample's standard deviation is not finite
  nullWithoutSpread,    // the null sample's standard deviation is 0
  distanceNotFinite,    // a distance outside the null sample is not finite
};

/// What a null sample whose distances are all equal means.
enum class WithoutSpread {
  cannotCompare,  // the model is unusable: Problem::nullWithoutSpread, nothing is called
  pointMass,      // the null is the point at their common value (see test)
};

/// A program's wording of each problem.
struct Wording {
  const char* tooFewNullRegions;
  const char* nullNotFinite;
  const char* nullWithoutSpread;
  const char* distanceNotFinite;
};
/// The wording of problem ("" for Problem::none).
const char* describe(Problem problem, const Wording& wording);

/// The Gaussian null model: mean and sample standard deviation of the null
/// sample, and what keeps them from serving (Problem::none when they can).
/// The problems are checked in the order of the enumeration. With
/// WithoutSpread::pointMass a null sample without spread is no problem and
/// gives sd 0.
struct NullModel {
  double mean = 0.0;
  double sd = 0.0;
  Problem problem = Problem::none;
};
NullModel fit_null(const std::vector<double>& nullSample, const gsl_vector* distances,
                   WithoutSpread withoutSpread = WithoutSpread::cannotCompare);

/// The results of one pair over N regions; reused from pair to pair.
struct Result {
  explicit Result(size_t N);
  handles::VectorPtr pval, qval, reject;
  Problem problem = Problem::none;
  bool pointMassNull = false;  // tested against a null without spread
};

/// Tests every region r of distances (length N) against the null model of
/// the distances with inNull[r]: pval[r] = P(Z > distances[r]) for Z normal
/// with the model's mean and sd (one-sided), then Benjamini–Hochberg at kFdr
/// into qval and reject (1.0 where rejected). With a problem, pval, qval and
/// reject are all 0: nothing is called. A point-mass null (sd 0) is the limit
/// of that normal law: pval is 0 above the mean, 0.5 at it and 1 below it.
void test(const gsl_vector* distances, const std::vector<bool>& inNull, Result& result,
          WithoutSpread withoutSpread = WithoutSpread::cannotCompare);

/// Which regions a pair of boundary calls reports: `summit` every region that
/// passes the test and is a summit in one task only; `effect` those of them
/// that effect_filter keeps as well; `calibrated` the regions the moderated
/// test of the tasks' pseudo-replicates passes (calibration.h).
enum class Rule { summit, effect, calibrated };

/// The rule named text ("summit", "effect" or "calibrated"); false for any
/// other text.
bool parse_rule(const std::string& text, Rule& rule);

/// One task's boundary calls over the N regions: its scores, its summits (1.0
/// at a summit, else 0.0) and the weakest score it calls significant.
struct TaskCalls {
  const gsl_vector* score;
  const gsl_vector* summit;
  double weakest;
};

/// The weakest score among the regions with significant[r] == 1.0 (infinity
/// when there is none).
double weakest_significant(const gsl_vector* score, const gsl_vector* significant);

/// Regions either side of a summit within which a summit of the other task
/// makes the two the same boundary, moved by no more than its usual jitter.
constexpr int kEffectRadius = 2;
/// The score difference a kept region needs, as a share of the weakest
/// significant score of the task with the summit.
constexpr double kEffectShare = 0.5;

/// Of the regions that are a summit in exactly one of tasks a and b, keeps
/// those where the other task has no summit within kEffectRadius regions and
/// the two scores differ by at least kEffectShare times the weakest
/// significant score of the task with the summit: a boundary one task has and
/// the other lacks by a margin that counts against that task's own boundaries.
/// The bar is in the run's own units, whatever the scale of the scores.
std::vector<bool> effect_filter(const TaskCalls& a, const TaskCalls& b);

/// The regions that are a summit (1.0) in one of summitA and summitB with no
/// summit of the other within kEffectRadius regions: a boundary one has and
/// the other lacks, not one moved by a bin or two.
std::vector<bool> lone_summits(const gsl_vector* summitA, const gsl_vector* summitB);

}  // namespace pairwise
