#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_blas.h>
#include <gtest/gtest.h>

#include "branch.h"
#include "leaf.h"
#include "node.h"
#include "root.h"
#include "test_support.h"

using namespace testing_support;
using Rows = std::vector<std::vector<double>>;

namespace {

// Nodes never free their matrices (the model does): the test keeps them in
// MatrixPtr and releases the residual that set_X allocates.
struct LeafWithParent {
  Root parent;
  Leaf leaf;
  MatrixPtr X, U, V, P;

  LeafWithParent(double alpha, const Rows& x, const Rows& u, const Rows& v, const Rows& p)
      : parent(u.size(), alpha, "root"),
        leaf(u.size(), alpha, "task"),
        X(make_matrix(x)),
        U(make_matrix(u)),
        V(make_matrix(v)),
        P(make_matrix(p)) {
    parent.set_initial_V(P.get());
    leaf.set_initial_V(V.get());
    leaf.set_initial_U(U.get());
    leaf.set_X(X.get());
    leaf.set_parent(&parent);
    parent.add_child(&leaf);
  }
  ~LeafWithParent() { gsl_matrix_free(leaf.get_R()); }
};

const Rows kX = {{3, 1, 0, 2}, {1, 4, 1, 0}, {0, 2, 5, 1}};
const Rows kU = {{1, 0.5, 0.2}, {0.3, 1, 0.8}};
const Rows kV = {{0.9, 0.4, 0.1, 0.5}, {0.2, 0.6, 0.9, 0.3}};
const Rows kP = {{0.8, 0.5, 0.2, 0.3}, {0.1, 0.7, 0.7, 0.1}};

Rows read_table(const std::string& path) {
  Rows rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    rows.emplace_back();
    for (double x; fields >> x;) rows.back().push_back(x);
  }
  return rows;
}

Rows transpose(const Rows& a) {
  Rows t(a[0].size(), std::vector<double>(a.size()));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[i].size(); ++j) t[j][i] = a[i][j];
  return t;
}

void expect_near_rows(const Rows& a, const Rows& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].size(), b[i].size());
    for (size_t j = 0; j < a[i].size(); ++j) EXPECT_NEAR(a[i][j], b[i][j], tol) << i << "," << j;
  }
}

}  // namespace

TEST(NodeLinks, ImpossibleLinksPrintTheirMessageAndChangeNothing) {
  Leaf leaf(2, 0.5, "a");
  Leaf other(2, 0.5, "b");
  Root root(2, 0.5, "r");
  StdoutCapture capture;
  leaf.add_child(&other);
  root.set_parent(&leaf);
  EXPECT_EQ(capture.finish(), "Leaf node can't have children.\nRoot node can't have a parent.\n");
  EXPECT_EQ(leaf.get_children(), nullptr);
  EXPECT_EQ(root.get_parent(), nullptr);
  EXPECT_TRUE(leaf.is_leaf());
  EXPECT_FALSE(root.is_leaf());
}

TEST(NodeLinks, BranchKeepsItsParentAndChildrenInInsertionOrder) {
  Root root(2, 0.5, "r");
  Branch branch(2, 0.5, "mid");
  Leaf a(2, 0.5, "a"), b(2, 0.5, "b");
  branch.set_parent(&root);
  branch.add_child(&b);
  branch.add_child(&a);
  EXPECT_EQ(branch.get_parent(), &root);
  ASSERT_NE(branch.get_children(), nullptr);
  EXPECT_EQ(*branch.get_children(), (std::vector<Node*>{&b, &a}));
  EXPECT_FALSE(branch.is_leaf());
  EXPECT_EQ(branch.get_alias(), "mid");
  EXPECT_EQ(branch.get_n_components(), 2);
  EXPECT_EQ(branch.get_alpha(), 0.5);
}

TEST(InnerNodes, BranchAndRootAverageTheirNeighbours) {
  auto P = make_matrix({{1, 2}, {3, 4}});
  auto C1 = make_matrix({{5, 6}, {7, 8}});
  auto C2 = make_matrix({{9, 10}, {11, 12}});
  auto C3 = make_matrix({{1, 0}, {1, 0}});
  MatrixPtr branchV(gsl_matrix_calloc(2, 2)), rootV(gsl_matrix_calloc(2, 2));
  Root parent(2, 0.5, "p"), root(2, 0.5, "r");
  Branch branch(2, 0.5, "b");
  Leaf l1(2, 0.5, "l1"), l2(2, 0.5, "l2"), l3(2, 0.5, "l3");
  parent.set_initial_V(P.get());
  l1.set_initial_V(C1.get());
  l2.set_initial_V(C2.get());
  l3.set_initial_V(C3.get());
  branch.set_initial_V(branchV.get());
  branch.set_parent(&parent);
  for (Leaf* l : {&l1, &l2, &l3}) branch.add_child(l);
  root.set_initial_V(rootV.get());
  root.add_child(&l1);
  root.add_child(&l2);

  branch.update();
  EXPECT_EQ(to_rows(branchV.get()), (Rows{{4, 4.5}, {5.5, 6}}));
  root.update();
  EXPECT_EQ(to_rows(rootV.get()), (Rows{{7, 8}, {9, 10}}));

  double frob = -1, reg = -1;
  branch.calculate_objective(frob, reg);
  EXPECT_EQ(frob, 0.0);
  EXPECT_EQ(reg, 0.5 * (9 + 6.25 + 6.25 + 4));
  root.calculate_objective(frob, reg);
  EXPECT_EQ(frob, 0.0);
  EXPECT_EQ(reg, 0.0);
}

TEST(LeafObjective, ResidualErrorAndPullTowardTheParent) {
  LeafWithParent t(0.3, {{2, 0, 1}, {2, 1, 2}}, {{1, 2}}, {{1, 0, 1}}, {{0, 0, 1}});
  double frob = -1, reg = -1;
  t.leaf.calculate_objective(frob, reg);
  EXPECT_EQ(to_rows(t.leaf.get_R()), (Rows{{1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(frob, 2.0);
  EXPECT_EQ(reg, 0.3);

  LeafWithParent free(0.0, {{2, 0, 1}, {2, 1, 2}}, {{1, 2}}, {{1, 0, 1}}, {{0, 0, 1}});
  free.leaf.calculate_objective(frob, reg);
  EXPECT_EQ(reg, 0.0);
}

TEST(LeafUpdate, KeepsResidualInStepWithUnitNormNonNegativeFactors) {
  LeafWithParent t(0.5, kX, kU, kV, kP);
  double frob, reg;
  t.leaf.calculate_objective(frob, reg);
  t.leaf.update();
  Rows kept = to_rows(t.leaf.get_R());
  t.leaf.calculate_objective(frob, reg);
  expect_near_rows(kept, to_rows(t.leaf.get_R()), 1e-12);
  for (const auto& row : to_rows(t.U.get()))
    for (double x : row) EXPECT_GE(x, 0.0);
  for (const auto& row : to_rows(t.V.get())) {
    double sq = 0;
    for (double x : row) {
      EXPECT_GE(x, 0.0);
      sq += x * x;
    }
    EXPECT_NEAR(std::sqrt(sq), 1.0, 1e-12);
  }
}

TEST(LeafUpdate, AlphaZeroIgnoresTheParentAndLargeAlphaFollowsIt) {
  LeafWithParent a(0.0, kX, kU, kV, kP);
  LeafWithParent b(0.0, kX, kU, kV, {{5, 0, 0, 1}, {0, 0, 3, 9}});
  for (LeafWithParent* t : {&a, &b}) {
    double frob, reg;
    t->leaf.calculate_objective(frob, reg);
    t->leaf.update();
  }
  EXPECT_EQ(to_rows(a.U.get()), to_rows(b.U.get()));
  EXPECT_EQ(to_rows(a.V.get()), to_rows(b.V.get()));

  // With an overwhelming pull each row of V becomes its parent's row, normalised.
  LeafWithParent pulled(1e12, kX, kU, kV, kP);
  double frob, reg;
  pulled.leaf.calculate_objective(frob, reg);
  pulled.leaf.update();
  Rows expected = kP;
  for (auto& row : expected) {
    double norm = 0;
    for (double x : row) norm += x * x;
    for (double& x : row) x /= std::sqrt(norm);
  }
  expect_near_rows(to_rows(pulled.V.get()), expected, 1e-9);
}

TEST(LeafUpdate, ComponentProjectedToZeroIsLiftedToOneThousandth) {
  // X = 0 with one component: R·v and Rᵀ·u vanish, and alpha = 0 drops the parent.
  LeafWithParent t(0.0, {{0, 0, 0}, {0, 0, 0}}, {{1, 2}}, {{1, 1, 1}}, {{1, 1, 1}});
  double frob, reg;
  t.leaf.calculate_objective(frob, reg);
  t.leaf.update();
  auto v = make_vector({0.001, 0.001, 0.001});
  double c = gsl_blas_dnrm2(v.get());
  EXPECT_EQ(to_rows(t.U.get()), (Rows{{0.001 * c, 0.001 * c}}));
  EXPECT_EQ(to_rows(t.V.get()), (Rows{{0.001 / c, 0.001 / c, 0.001 / c}}));
}

TEST(FactorFiles, LeafWritesTransposedVAndUWhileInnerNodesWriteOnlyV) {
  TempDir dir;
  const std::string prefix = dir.path() + "/out_";
  LeafWithParent t(0.5, kX, kU, kV, kP);
  t.leaf.write_factors_to_file(prefix);
  t.parent.write_factors_to_file(prefix);

  Rows v = read_table(prefix + "task_V.txt");
  Rows u = read_table(prefix + "task_U.txt");
  EXPECT_EQ(v, transpose(kV));  // m lines of k values
  EXPECT_EQ(u, transpose(kU));  // n lines of k values
  EXPECT_EQ(read_table(prefix + "root_V.txt"), transpose(kP));
  EXPECT_FALSE(file_exists(prefix + "root_U.txt"));

  Branch branch(2, 0.5, "mid");
  MatrixPtr bv = make_matrix(kV);
  branch.set_initial_V(bv.get());
  branch.write_factors_to_file(prefix);
  EXPECT_EQ(read_table(prefix + "mid_V.txt"), transpose(kV));
  EXPECT_FALSE(file_exists(prefix + "mid_U.txt"));
}
