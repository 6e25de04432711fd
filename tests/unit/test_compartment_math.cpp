/*
 * Unit tests for the compartment helpers. Each test builds small GSL matrices or vectors with the
 * test_support helpers, calls one function in the compartment namespace, and compares the result,
 * converted back to nested std::vectors, exactly or within a tolerance. The functions covered are
 * diagonal-wise scaling, row means, row correlation with zero and constant rows, column argmax,
 * and the choice of which of clusters 0 and 1 is compartment A. Cosine distances need the norms
 * from get_norm_by_row first, so the helper calls them in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "test_support.h"
#include "compartment_math.h"

using testing_support::make_matrix;
using testing_support::make_vector;
using testing_support::MatrixPtr;
using testing_support::Rows;
using testing_support::to_rows;
using testing_support::to_values;
using testing_support::Values;
using testing_support::VectorPtr;

namespace {

// ---- distancewise_normalization ----------------------------------------------

TEST(DistancewiseNormalization, DividesEveryDiagonalByItsMean) {
  // Worked numbers: the main diagonal 2, 4, 0 has mean 2 and becomes 1, 2, 0. The first
  // off-diagonal 1, 2 has mean 1.5 and becomes 2/3, 4/3 on both sides. The corner diagonal holds
  // only 0, so its mean is 0 and it stays 0 rather than becoming 0/0.
  MatrixPtr X = make_matrix({{2, 1, 0}, {1, 4, 2}, {0, 2, 0}});
  compartment::distancewise_normalization(X.get());
  EXPECT_EQ(to_rows(X.get()),
            (Rows{{1, 2.0 / 3, 0}, {2.0 / 3, 2, 4.0 / 3}, {0, 4.0 / 3, 0}}));
}

TEST(DistancewiseNormalization, ReadsTheUpperTriangleOnly) {
  // The lower triangle is overwritten where a diagonal is scaled and left
  // alone where the diagonal is all zero.
  MatrixPtr X = make_matrix({{1, 3, 0}, {9, 1, 1}, {7, 9, 1}});
  // Diagonal 0 reads 1, 1, 1 with mean 1. Diagonal 1 reads 3, 1 from above, mean 2, so it becomes
  // 1.5, 0.5 and is mirrored over the 9s below. Diagonal 2 reads only the upper 0, so the lower 7
  // survives.
  compartment::distancewise_normalization(X.get());
  EXPECT_EQ(to_rows(X.get()), (Rows{{1, 1.5, 0}, {1.5, 1, 0.5}, {7, 0.5, 1}}));
}

TEST(DistancewiseNormalization, SingleEntry) {
  MatrixPtr five = make_matrix({{5}});
  MatrixPtr zero = make_matrix({{0}});
  compartment::distancewise_normalization(five.get());
  compartment::distancewise_normalization(zero.get());
  // 5 divided by its mean 5 gives 1, and a zero mean leaves the 0 unchanged instead of producing
  // NaN.
  EXPECT_EQ(to_rows(five.get()), (Rows{{1}}));
  EXPECT_EQ(to_rows(zero.get()), (Rows{{0}}));
}

// ---- get_rowwise_mean ----------------------------------------------------------

TEST(RowwiseMean, MeanOfEveryRow) {
  MatrixPtr X = make_matrix({{1, 2, 3, 6}, {0, 0, 0, 0}, {-1, 1, 0.5, 0.5}});
  // The output is prefilled with 9 so that any entry left unwritten would show. Expected means:
  // 12/4 = 3, 0, and (−1 + 1 + 0.5 + 0.5)/4 = 0.25.
  VectorPtr mean = make_vector({9, 9, 9});
  compartment::get_rowwise_mean(X.get(), mean.get());
  EXPECT_EQ(to_values(mean.get()), (Values{3, 0, 0.25}));
}

// ---- get_rowwise_correlation ---------------------------------------------------

Rows correlate(const Rows& rows) {
  MatrixPtr X = make_matrix(rows);
  MatrixPtr C(gsl_matrix_alloc(rows.size(), rows.size()));
  gsl_matrix_set_all(C.get(), std::numeric_limits<double>::quiet_NaN());
  compartment::get_rowwise_correlation(X.get(), C.get());
  return to_rows(C.get());
}

TEST(RowwiseCorrelation, ZeroRowCorrelatesWithNothing) {
  // Rows 0 and 1 are proportional, so they correlate at 1 up to rounding, while the diagonal is
  // exactly 1. The all-zero row gets 0 everywhere in its row and column, its own diagonal
  // included.
  const Rows C = correlate({{1, 2, 3}, {2, 4, 6}, {0, 0, 0}});
  EXPECT_EQ(C[0][0], 1.0);
  EXPECT_EQ(C[1][1], 1.0);
  EXPECT_DOUBLE_EQ(C[0][1], 1.0);
  EXPECT_EQ(C[1][0], C[0][1]);
  EXPECT_EQ(C[0][2], 0.0);
  EXPECT_EQ(C[1][2], 0.0);
  EXPECT_EQ(C[2], (Values{0, 0, 0}));
}

TEST(RowwiseCorrelation, ZeroRowFirstClearsItsColumn) {
  // With the zero row first, its column must be cleared as well. Rows 1 and 2 run in opposite
  // directions and correlate at −1.
  const Rows C = correlate({{0, 0, 0}, {1, 2, 3}, {3, 2, 1}});
  EXPECT_EQ(C[0], (Values{0, 0, 0}));
  EXPECT_EQ(C[1][0], 0.0);
  EXPECT_EQ(C[2][0], 0.0);
  EXPECT_EQ(C[1][1], 1.0);
  EXPECT_EQ(C[2][2], 1.0);
  EXPECT_DOUBLE_EQ(C[1][2], -1.0);
  EXPECT_EQ(C[2][1], C[1][2]);
}

TEST(RowwiseCorrelation, ConstantRowCorrelatesWithNothingButItself) {
  // A constant row has zero variance but is not all zero, so it keeps 1 on its diagonal. This
  // differs from the all-zero row, whose diagonal is 0.
  const Rows C = correlate({{1, 2, 3}, {2, 2, 2}, {3, 2, 1}});
  EXPECT_EQ(C[1], (Values{0, 1, 0}));
  EXPECT_EQ(C[0][1], 0.0);
  EXPECT_EQ(C[2][1], 0.0);
  EXPECT_DOUBLE_EQ(C[0][2], -1.0);
  EXPECT_EQ(C[2][0], C[0][2]);
}

// ---- get_columnwise_max_idx ----------------------------------------------------

TEST(ColumnwiseMaxIdx, LowestRowOfTheMaximum) {
  // Column 0 has its maximum 0.7 at rows 1 and 2, and the lower index 1 wins. Column 1 is all zero
  // and gives 0. Column 2 peaks at row 0. The output is prefilled with −1 so unwritten entries
  // would show.
  MatrixPtr X = make_matrix({{0.2, 0, 0.9}, {0.7, 0, 0.1}, {0.7, 0, 0.3}});
  VectorPtr idx = make_vector({-1, -1, -1});
  compartment::get_columnwise_max_idx(X.get(), idx.get());
  EXPECT_EQ(to_values(idx.get()), (Values{1, 0, 0}));
}

// ---- map_cluster_to_compartment ------------------------------------------------

std::map<int, char> map_clusters(const Rows& clusters, const Rows& mean_oe) {
  MatrixPtr cluster_id = make_matrix(clusters);
  MatrixPtr oe = make_matrix(mean_oe);
  return compartment::map_cluster_to_compartment(cluster_id.get(), oe.get());
}

// Expected maps: the first has cluster 0 as A, the second has cluster 1 as A.
const std::map<int, char> kZeroIsA = {{0, 'A'}, {1, 'B'}};
const std::map<int, char> kZeroIsB = {{0, 'B'}, {1, 'A'}};

TEST(MapClusterToCompartment, HigherPooledMeanIsA) {
  // Pooled over both columns, cluster 0 holds 2, 1.5 and 1.1, a mean of about 1.53. Cluster 1
  // holds 1, 0.5 and 0.7, about 0.73, so cluster 0 is A. The second call swaps the labels and so
  // swaps the answer.
  EXPECT_EQ(map_clusters({{0, 1}, {1, 1}, {0, 0}}, {{2, 1}, {0.5, 0.7}, {1.5, 1.1}}), kZeroIsA);
  EXPECT_EQ(map_clusters({{1, 0}, {0, 0}, {1, 1}}, {{2, 1}, {0.5, 0.7}, {1.5, 1.1}}), kZeroIsB);
}

TEST(MapClusterToCompartment, EqualMeansMakeClusterOneA) {
  // Cluster 0 holds 1 and 2, cluster 1 holds 2 and 1, so both means are 1.5 and the tie goes to
  // cluster 1.
  EXPECT_EQ(map_clusters({{0, 1}, {1, 0}}, {{1, 2}, {1, 2}}), kZeroIsB);
}

TEST(MapClusterToCompartment, AMissingClusterMakesClusterOneA) {
  EXPECT_EQ(map_clusters({{0, 0}, {0, 0}}, {{5, 5}, {5, 5}}), kZeroIsB);
}

TEST(MapClusterToCompartment, OtherClusterNumbersTakeNoPart) {
  // The cells labelled 2 hold 100, yet they change nothing: cluster 0 has mean 1 against 0.5 for
  // cluster 1.
  EXPECT_EQ(map_clusters({{0, 2}, {1, 2}}, {{1, 100}, {0.5, 100}}), kZeroIsA);
}

TEST(MapClusterToCompartmentByTrack, HigherPooledTrackMeanIsAWithoutTheRegionsItLacks) {
  struct Case {
    const char* what;
    Rows clusters;
    std::vector<double> track;
    std::map<int, char> expected;
  };
  // Rows are regions and each row reads the track value at its index. In the first case, cluster 0
  // pools 0.5, 0.5 and 0.4 (about 0.47) against 0.3, 0.3 and 0.4 for cluster 1 (about 0.33). In
  // the third case, row 2 is NaN and is dropped, leaving 0.3 against 0.4.
  const std::vector<Case> cases = {
      {"cluster 0 holds the higher values", {{0, 0}, {1, 1}, {0, 1}}, {0.5, 0.3, 0.4}, kZeroIsA},
      {"the same clusters named the other way",
       {{1, 1}, {0, 0}, {1, 0}},
       {0.5, 0.3, 0.4},
       kZeroIsB},
      {"a region the track lacks takes no part",
       {{0, 0}, {1, 1}, {0, 0}},
       {0.3, 0.4, NAN},
       kZeroIsB},
      {"equal means make cluster 1 A", {{0, 1}, {1, 0}}, {0.4, 0.4}, kZeroIsB},
      {"a cluster without a value makes cluster 1 A", {{0, 1}, {1, 0}}, {NAN, NAN}, kZeroIsB},
  };
  for (const Case& c : cases) {
    // Labels any failure inside the loop with the case's description.
    SCOPED_TRACE(c.what);
    MatrixPtr clusters = make_matrix(c.clusters);
    EXPECT_EQ(compartment::map_cluster_to_compartment_by_track(clusters.get(), c.track), c.expected);
  }
}

// ---- get_norm_by_row and get_cosine_distance_by_row ----------------------------

Values cosine_by_row(const Rows& x_rows, const Rows& y_rows) {
  MatrixPtr X = make_matrix(x_rows);
  MatrixPtr Y = make_matrix(y_rows);
  // One entry per column of X, since the norms and distances are taken over matching columns.
  const size_t m = X->size2;
  VectorPtr x_norm(gsl_vector_alloc(m));
  VectorPtr y_norm(gsl_vector_alloc(m));
  VectorPtr dist(gsl_vector_alloc(m));
  compartment::get_norm_by_row(X.get(), x_norm.get());
  compartment::get_norm_by_row(Y.get(), y_norm.get());
  compartment::get_cosine_distance_by_row(X.get(), x_norm.get(), Y.get(), y_norm.get(), dist.get());
  return to_values(dist.get());
}

TEST(NormByRow, EuclideanNormOfEveryColumn) {
  MatrixPtr X = make_matrix({{3, 0, 1}, {4, 0, 0}});
  VectorPtr norm = make_vector({-1, -1, -1});
  compartment::get_norm_by_row(X.get(), norm.get());
  // Column norms: √(9 + 16) = 5, then 0, then 1. The −1 prefill shows every entry is written.
  EXPECT_EQ(to_values(norm.get()), (Values{5, 0, 1}));
}

TEST(CosineDistanceByRow, ComparesMatchingColumns) {
  // Columns: identical, proportional, orthogonal, zero in X, zero in Y.
  const Values dist = cosine_by_row({{0.3, 1, 1, 0, 2}, {0.7, 2, 0, 0, 1}, {0.1, 3, 0, 0, 0}},
                                    {{0.3, 2, 0, 1, 0}, {0.7, 4, 1, 1, 0}, {0.1, 6, 0, 1, 0}});
  // A zero column, whether in X or in Y, gives distance 0 rather than NaN. Orthogonal columns give
  // exactly 1.
  EXPECT_NEAR(dist[0], 0.0, 1e-15);
  EXPECT_NEAR(dist[1], 0.0, 1e-15);
  EXPECT_EQ(dist[2], 1.0);
  EXPECT_EQ(dist[3], 0.0);
  EXPECT_EQ(dist[4], 0.0);
}

}  // namespace
