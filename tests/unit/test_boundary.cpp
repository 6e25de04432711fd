/*
 * Tests where sliding windows start, and how a score matrix is turned into p-values, significant
 * calls and summits against one background. Also tests that reading the fixture's contacts with
 * either arithmetic gives the same regions, band matrices and console output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gsl/gsl_spmatrix.h>

#include "arithmetic.h"
#include "boundary.h"
#include "run.h"
#include "test_support.h"

namespace {

// ---- window_corners ------------------------------------------------------------

TEST(WindowCorners, OneEveryStrideWithTheLastMovedBackToTheEnd) {
  struct Case {
    const char* what;
    int N, w, step;
    std::vector<int> corners;
  };
  // In the expected lists each corner is one stride on, and a corner past N − w is pulled back to
  // N − w: with N 11, w 4 and stride 3 the corner 9 becomes 7, and with N 12, w 4 and stride 2 the
  // corner 10 becomes a second 8.
  const std::vector<Case> cases = {
      {"last window moved back", 11, 4, 3, {0, 3, 6, 7}},
      {"last window moved back onto the one before", 12, 4, 2, {0, 2, 4, 6, 8, 8}},
      {"stride of one", 5, 3, 1, {0, 1, 2, 2}},
      {"stride == w, windows tile the regions", 12, 4, 4, {0, 4, 8}},
      {"stride == w, last window overlaps", 10, 4, 4, {0, 4, 6}},
      {"N == w, stride == w: one window", 5, 5, 5, {0}},
      {"N == w, shorter stride: the one window twice", 5, 5, 2, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(boundary::window_corners(c.N, c.w, c.step), c.corners);
  }
}

// ---- call_significant_boundaries -----------------------------------------------

// Four regions, two columns, against the background {0.1, 0.2, 0.3, 0.4}: p is
// the share of the background at least as high as the score.
TEST(CallSignificantBoundaries, EveryColumnAgainstOneBackgroundLeavingTheInputsAlone) {
  auto scores =
      testing_support::make_matrix({{0.5, 0.05}, {0.45, 0.05}, {0.05, 0.5}, {0.35, 0.05}});
  auto background = testing_support::make_vector({0.3, 0.1, 0.4, 0.2});
  const boundary::Calls calls =
      boundary::call_significant_boundaries(scores.get(), background.get(), 0.05);
  using Rows = std::vector<std::vector<double>>;
  using testing_support::to_rows;
  // Column 0's 0.35 has only 0.4 of the background at or above it, so p is 1/4; 0.5 and 0.45
  // exceed all of it, giving p 0, and 0.05 lies below all of it, giving p 1.
  EXPECT_EQ(to_rows(calls.pvalues.get()), (Rows{{0, 1}, {0, 1}, {1, 0}, {0.25, 1}}));
  EXPECT_EQ(to_rows(calls.significant.get()), (Rows{{1, 0}, {1, 0}, {0, 1}, {0, 0}}));
  // Regions 0 and 1 are both significant in column 0, but only the higher score, 0.5, is expected
  // as a summit.
  EXPECT_EQ(to_rows(calls.summits.get()), (Rows{{1, 0}, {0, 0}, {0, 1}, {0, 0}}));
  EXPECT_EQ(calls.adjustedPvalues->size1, 4u);
  // The background is sorted in a copy: the caller's stays as it was.
  EXPECT_EQ(testing_support::to_values(background.get()),
            (std::vector<double>{0.3, 0.1, 0.4, 0.2}));

  // Any score matrix on the same regions, e.g. a mean of columns, is called
  // against the same background.
  auto mean = testing_support::make_matrix({{0.275}, {0.25}, {0.275}, {0.2}});
  const boundary::Calls meanCalls =
      boundary::call_significant_boundaries(mean.get(), background.get(), 0.05);
  // Equal values count: 0.2 has 0.2, 0.3 and 0.4 at or above it, so p is 0.75.
  EXPECT_EQ(to_rows(meanCalls.pvalues.get()), (Rows{{0.5}, {0.5}, {0.5}, {0.75}}));
}

// ---- read_contacts -------------------------------------------------------------

// The e2e fixture's 200 bins with contact files named by their full path.
run::RunDescription fixture_run() {
  const std::string dir = testing_support::fixture("e2e/boundary/");
  run::RunDescription run;
  EXPECT_TRUE(run::read_run_description(dir + "tiny.tree", dir + "tiny.bed", run));
  // Each contact file name gets the fixture directory in front, so the files open wherever the
  // test runs.
  for (std::string& name : run.fileNames) name = dir + name;
  return run;
}

struct Contacts {
  run::RegionMap regions;
  std::vector<handles::SpmatrixPtr> bands;
  std::string console;
};

Contacts read_with(arithmetic::Kind kind) {
  boundary::Options opt;
  opt.arithmetic = kind;
  opt.windowSize = 100;
  opt.threads = 2;
  run::RunDescription run = fixture_run();
  Contacts contacts;
  // Standard output is captured so the two arithmetics' console output can be compared; finish
  // restores it before the contacts are returned.
  testing_support::StdoutCapture capture;
  EXPECT_EQ(boundary::read_contacts(opt, run, contacts.regions, contacts.bands),
            run::Outcome::done);
  contacts.console = capture.finish();
  return contacts;
}

TEST(ReadContacts, BothArithmeticsKeepTheSameRegionsAndBandMatrices) {
  const Contacts reference = read_with(arithmetic::Kind::reference);
  const Contacts fast = read_with(arithmetic::Kind::fast);
  EXPECT_EQ(reference.regions.N, 198);  // bins 60 and 61 have no contact in one task
  EXPECT_EQ(fast.regions.map, reference.regions.map);
  EXPECT_EQ(fast.console, reference.console);
  // ASSERT ends the test before the loop could index past a shorter vector.
  ASSERT_EQ(fast.bands.size(), 3u);
  ASSERT_EQ(reference.bands.size(), 3u);
  for (size_t t = 0; t < fast.bands.size(); t++) {
    SCOPED_TRACE(t);
    ASSERT_EQ(fast.bands[t]->size1, 198u);
    EXPECT_GT(gsl_spmatrix_nnz(fast.bands[t].get()), 0u);
    // gsl_spmatrix_equal compares exactly, so the two arithmetics must agree to the last bit, not
    // within a tolerance.
    EXPECT_TRUE(gsl_spmatrix_equal(fast.bands[t].get(), reference.bands[t].get()));
  }
}

}  // namespace
