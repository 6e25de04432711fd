// The test both programs run on every pair of tasks: a region whose distance
// between the two tasks lies far above those of the regions that keep their
// state in both (the null sample) is called different.
#pragma once

#include <cstddef>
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

}  // namespace pairwise
