/*
 * Tests the Benjamini–Hochberg step on GSL vectors. The run_fdr helper prefills the q and reject
 * vectors with −1 so that any entry the function skips would show. The expected q-values are each
 * p-value's rank-based critical value, rate·(rank + 1)/n, mapped back to input order. Rejection
 * flags are 1 or 0. Further tests cover strided column views and the variant limited to chosen
 * entries.
 */
#include <gtest/gtest.h>

#include "fdr.h"
#include "test_support.h"

using testing_support::make_matrix;
using testing_support::make_vector;
using testing_support::MatrixPtr;
using testing_support::to_values;
using testing_support::Values;
using testing_support::VectorPtr;

namespace {

struct FdrResult {
  Values qval;
  Values reject;
};

FdrResult run_fdr(const Values& pvals, double rate) {
  VectorPtr p = make_vector(pvals);
  VectorPtr q = make_vector(Values(pvals.size(), -1.0));
  VectorPtr reject = make_vector(Values(pvals.size(), -1.0));
  fdr::benjamini_hochberg(p.get(), rate, q.get(), reject.get());
  return {to_values(q.get()), to_values(reject.get())};
}

TEST(BenjaminiHochberg, CriticalValuesByRankAndTheCutOff) {
  // Sorted, the p-values are 0.01, 0.03, 0.04, 0.5, with critical values 0.0125, 0.025, 0.0375,
  // 0.05. Only 0.01 lies below its critical value, so only it is rejected.
  const FdrResult result = run_fdr({0.01, 0.04, 0.03, 0.5}, 0.05);
  // Ranks 0, 2, 1, 3.
  const Values expected_q = {0.0125, 0.0375, 0.025, 0.05};
  for (size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(result.qval[i], expected_q[i]) << i;
  EXPECT_EQ(result.reject, (Values{1, 0, 0, 0}));
}

TEST(BenjaminiHochberg, PvalueAtItsCriticalValueIsNotRejected) {
  // With n = 2, the first critical value is 0.05·1/2 = 0.025. A p-value equal to its critical
  // value fails, so the comparison is strict.
  const FdrResult result = run_fdr({0.025, 0.2}, 0.05);
  EXPECT_EQ(result.qval, (Values{0.025, 0.05}));
  EXPECT_EQ(result.reject, (Values{0, 0}));
}

TEST(BenjaminiHochberg, RejectsEverythingUpToTheLargestPassingPvalue) {
  // 0.03 fails its own critical value (0.025) but lies below the cut-off 0.035.
  const FdrResult result = run_fdr({0.035, 0.03, 0.001, 0.9}, 0.05);
  EXPECT_EQ(result.reject, (Values{1, 1, 1, 0}));
}

TEST(BenjaminiHochberg, WorksOnColumnViews) {
  // The column views have stride 3, so the function must step by the view's stride. Its writes
  // land in columns 1 and 2 of the table.
  MatrixPtr table = make_matrix({{0.01, -1, -1}, {0.04, -1, -1}, {0.03, -1, -1}, {0.5, -1, -1}});
  gsl_vector_view p = gsl_matrix_column(table.get(), 0);
  gsl_vector_view q = gsl_matrix_column(table.get(), 1);
  gsl_vector_view reject = gsl_matrix_column(table.get(), 2);
  fdr::benjamini_hochberg(&p.vector, 0.05, &q.vector, &reject.vector);
  EXPECT_EQ(gsl_matrix_get(table.get(), 2, 1), 0.025);
  EXPECT_EQ(to_values(&reject.vector), (Values{1, 0, 0, 0}));
}

// The rule over a chosen few: 0.04 passes alone (critical value 0.05) where
// among all four it would not (0.0125); the others are left at 0.
TEST(BenjaminiHochberg, AmongAChosenFewTheirCountSetsTheCriticalValues) {
  const VectorPtr p = make_vector({0.5, 0.04, 0.9, 0.8});
  // q and reject are left uninitialised, so the zeros expected for entries not chosen show that
  // those entries are written too.
  VectorPtr q(gsl_vector_alloc(4)), reject(gsl_vector_alloc(4));
  fdr::benjamini_hochberg_among(p.get(), {false, true, false, false}, 0.05, q.get(), reject.get());
  EXPECT_EQ(to_values(q.get()), (Values{0, 0.05, 0, 0}));
  EXPECT_EQ(to_values(reject.get()), (Values{0, 1, 0, 0}));
  // The same p-values judged among all four reject nothing.
  EXPECT_EQ(run_fdr({0.5, 0.04, 0.9, 0.8}, 0.05).reject, (Values{0, 0, 0, 0}));
  // With nothing chosen, every flag comes out 0.
  fdr::benjamini_hochberg_among(p.get(), {false, false, false, false}, 0.05, q.get(), reject.get());
  EXPECT_EQ(to_values(reject.get()), (Values{0, 0, 0, 0}));
}

}  // namespace
