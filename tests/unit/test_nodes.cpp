/*
 * Exercises the tree nodes on their own. Leaf, Branch and Root link through set_parent and
 * add_child, and take ownership of factors passed to set_initial_V and set_initial_U. A leaf
 * borrows its task matrix X and fits it as UᵀV while being pulled toward its parent's V with
 * weight alpha, whereas inner nodes average the V of their neighbours. Leaf cases run in both
 * arithmetics through a parameterised suite, and calculate_objective is called before each update;
 * in reference arithmetic that call fills the residual which update keeps in step. Factor files
 * from compartment_outputs are read back as whitespace tables.
 */
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_blas.h>
#include <gtest/gtest.h>

#include "branch.h"
#include "compartment_outputs.h"
#include "leaf.h"
#include "node.h"
#include "root.h"
#include "test_support.h"

using namespace testing_support;
using Rows = std::vector<std::vector<double>>;

namespace {

// A leaf under a root, in one arithmetic. The nodes own their factors; the
// task matrix X is borrowed, as the model borrows it.
struct LeafWithParent {
  // parent is declared before leaf, so it is constructed first and destroyed last.
  Root parent;
  Leaf leaf;
  // X is owned here; the leaf receives only its raw pointer.
  MatrixPtr X;

  // The component count is the row count of u. release hands each built matrix to the node, which
  // then owns it, and the links are set last, in both directions.
  LeafWithParent(double alpha, const Rows& x, const Rows& u, const Rows& v, const Rows& p,
                 arithmetic::Kind kind = arithmetic::build_default())
      : parent(u.size(), alpha, "root"), leaf(u.size(), alpha, "task"), X(make_matrix(x)) {
    parent.set_initial_V(make_matrix(p).release());
    leaf.set_arithmetic(kind);
    leaf.set_initial_V(make_matrix(v).release());
    leaf.set_X(X.get());
    leaf.set_initial_U(make_matrix(u).release());
    leaf.set_parent(&parent);
    parent.add_child(&leaf);
  }
  gsl_matrix* U() const { return leaf.get_U(); }
  gsl_matrix* V() const { return leaf.get_V(); }
};

// ||X − UᵀV||² summed over the definition.
double squared_residual(const gsl_matrix* X, const gsl_matrix* U, const gsl_matrix* V) {
  // Recomputes the residual entry by entry, independently of the nodes' arithmetic, with U as k×n
  // and V as k×m.
  double sum = 0;
  for (size_t i = 0; i < X->size1; ++i)
    for (size_t c = 0; c < X->size2; ++c) {
      double r = gsl_matrix_get(X, i, c);
      for (size_t l = 0; l < U->size1; ++l) r -= gsl_matrix_get(U, l, i) * gsl_matrix_get(V, l, c);
      sum += r * r;
    }
  return sum;
}

// The leaf's tests run in both arithmetics.
class LeafInEitherArithmetic : public ::testing::TestWithParam<arithmetic::Kind> {};

std::string arithmetic_name(const ::testing::TestParamInfo<arithmetic::Kind>& info) {
  return arithmetic::name(info.param);
}

// X is 3×4 with two components: U is 2×3, and V and the parent's P are 2×4.
const Rows kX = {{3, 1, 0, 2}, {1, 4, 1, 0}, {0, 2, 5, 1}};
const Rows kU = {{1, 0.5, 0.2}, {0.3, 1, 0.8}};
const Rows kV = {{0.9, 0.4, 0.1, 0.5}, {0.2, 0.6, 0.9, 0.3}};
const Rows kP = {{0.8, 0.5, 0.2, 0.3}, {0.1, 0.7, 0.7, 0.1}};

// Each line becomes one row of whitespace-separated numbers, so a line without numbers yields an
// empty row.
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

// The table must be non-empty and rectangular.
Rows transpose(const Rows& a) {
  Rows t(a[0].size(), std::vector<double>(a.size()));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[i].size(); ++j) t[j][i] = a[i][j];
  return t;
}

}  // namespace

TEST(NodeLinks, ImpossibleLinksAreRefusedAndChangeNothing) {
  Leaf leaf(2, 0.5, "a");
  Leaf other(2, 0.5, "b");
  Root root(2, 0.5, "r");
  Branch branch(2, 0.5, "b");
  StdoutCapture capture;
  // A leaf takes no children and a root no parent, so both calls return false.
  EXPECT_FALSE(leaf.add_child(&other));
  EXPECT_FALSE(root.set_parent(&leaf));
  EXPECT_TRUE(branch.set_parent(&root));
  EXPECT_TRUE(root.add_child(&branch));
  // Refusals print nothing, and the nodes keep no child list and no parent.
  EXPECT_EQ(capture.finish(), "") << "a refusal prints nothing";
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
  Root parent(2, 0.5, "p"), root(2, 0.5, "r");
  Branch branch(2, 0.5, "b");
  Leaf l1(2, 0.5, "l1"), l2(2, 0.5, "l2"), l3(2, 0.5, "l3");
  parent.set_initial_V(make_matrix({{1, 2}, {3, 4}}).release());
  l1.set_initial_V(make_matrix({{5, 6}, {7, 8}}).release());
  l2.set_initial_V(make_matrix({{9, 10}, {11, 12}}).release());
  l3.set_initial_V(make_matrix({{1, 0}, {1, 0}}).release());
  branch.set_initial_V(gsl_matrix_calloc(2, 2));
  branch.set_parent(&parent);
  for (Leaf* l : {&l1, &l2, &l3}) branch.add_child(l);
  root.set_initial_V(gsl_matrix_calloc(2, 2));
  root.add_child(&l1);
  root.add_child(&l2);

  // The branch averages its parent and three children, e.g. (1 + 5 + 9 + 1) / 4 = 4 for the first
  // entry.
  branch.update();
  EXPECT_EQ(to_rows(branch.get_V()), (Rows{{4, 4.5}, {5.5, 6}}));
  // The root has no parent, so it averages only its children l1 and l2, e.g. (5 + 9) / 2 = 7.
  root.update();
  EXPECT_EQ(to_rows(root.get_V()), (Rows{{7, 8}, {9, 10}}));

  double frob = -1, reg = -1;
  branch.calculate_objective(frob, reg);
  EXPECT_EQ(frob, 0.0);
  // Inner nodes fit no data, so frob is 0. reg is alpha times the squared distance to the parent's
  // V: differences 3, 2.5, 2.5 and 2 give 0.5 × 25.5.
  EXPECT_EQ(reg, 0.5 * (9 + 6.25 + 6.25 + 4));
  root.calculate_objective(frob, reg);
  EXPECT_EQ(frob, 0.0);
  // The root has no parent to be pulled toward, so both terms are 0.
  EXPECT_EQ(reg, 0.0);
}

TEST_P(LeafInEitherArithmetic, ObjectiveIsTheResidualErrorAndThePullTowardTheParent) {
  // With one component, UᵀV has rows 1·(1,0,1) and 2·(1,0,1), so the residual is (1,0,0),(0,1,0)
  // and frob is 2. V − P is (1,0,0), so reg is 0.3 × 1.
  LeafWithParent t(0.3, {{2, 0, 1}, {2, 1, 2}}, {{1, 2}}, {{1, 0, 1}}, {{0, 0, 1}}, GetParam());
  double frob = -1, reg = -1;
  t.leaf.calculate_objective(frob, reg);
  EXPECT_EQ(frob, 2.0);
  EXPECT_EQ(reg, 0.3);
  // Only the reference arithmetic keeps an explicit residual matrix; the fast one holds none.
  if (GetParam() == arithmetic::Kind::reference)
    EXPECT_EQ(to_rows(t.leaf.get_R()), (Rows{{1, 0, 0}, {0, 1, 0}}));
  else
    EXPECT_EQ(t.leaf.get_R(), nullptr);

  LeafWithParent free(0.0, {{2, 0, 1}, {2, 1, 2}}, {{1, 2}}, {{1, 0, 1}}, {{0, 0, 1}}, GetParam());
  free.leaf.calculate_objective(frob, reg);
  EXPECT_EQ(reg, 0.0);
}

TEST_P(LeafInEitherArithmetic, UpdateLeavesUnitNormNonNegativeFactorsAndAnObjectiveInStep) {
  LeafWithParent t(0.5, kX, kU, kV, kP, GetParam());
  double frob, reg;
  t.leaf.calculate_objective(frob, reg);
  t.leaf.update();
  t.leaf.calculate_objective(frob, reg);
  // After update, calculate_objective must report the residual of the new factors.
  EXPECT_NEAR(frob, squared_residual(t.X.get(), t.U(), t.V()), 1e-12);
  for (const auto& row : to_rows(t.U()))
    for (double x : row) EXPECT_GE(x, 0.0);
  for (const auto& row : to_rows(t.V())) {
    double sq = 0;
    for (double x : row) {
      EXPECT_GE(x, 0.0);
      sq += x * x;
    }
    EXPECT_NEAR(std::sqrt(sq), 1.0, 1e-12);
  }
}

// The explicit residual is kept in step by rank-one updates during the sweep;
// afterwards it is the residual of the new factors.
TEST(LeafUpdate, ReferenceArithmeticKeepsItsResidualInStep) {
  LeafWithParent t(0.5, kX, kU, kV, kP, arithmetic::Kind::reference);
  double frob, reg;
  t.leaf.calculate_objective(frob, reg);
  t.leaf.update();
  MatrixPtr kept(gsl_matrix_alloc(kX.size(), kX[0].size()));
  gsl_matrix_memcpy(kept.get(), t.leaf.get_R());
  t.leaf.calculate_objective(frob, reg);
  // The residual carried through update by rank-one steps must match the one recomputed from the
  // new factors.
  EXPECT_TRUE(matrices_near(kept.get(), t.leaf.get_R(), 0.0, 1e-12));
}

TEST(LeafUpdate, BothArithmeticsTakeTheSameSteps) {
  LeafWithParent reference(0.5, kX, kU, kV, kP, arithmetic::Kind::reference);
  LeafWithParent fast(0.5, kX, kU, kV, kP, arithmetic::Kind::fast);
  for (int sweep = 0; sweep < 5; ++sweep) {
    double frobR, regR, frobF, regF;
    reference.leaf.calculate_objective(frobR, regR);
    fast.leaf.calculate_objective(frobF, regF);
    // The tolerances scale with 1 + value, so a zero term still compares.
    EXPECT_NEAR(frobR, frobF, 1e-12 * (1 + frobR));
    EXPECT_NEAR(regR, regF, 1e-12 * (1 + regR));
    reference.leaf.update();
    fast.leaf.update();
    EXPECT_TRUE(matrices_near(reference.U(), fast.U(), 0.0, 1e-12));
    EXPECT_TRUE(matrices_near(reference.V(), fast.V(), 0.0, 1e-12));
  }
}

TEST_P(LeafInEitherArithmetic, AlphaZeroIgnoresTheParentAndLargeAlphaFollowsIt) {
  LeafWithParent a(0.0, kX, kU, kV, kP, GetParam());
  LeafWithParent b(0.0, kX, kU, kV, {{5, 0, 0, 1}, {0, 0, 3, 9}}, GetParam());
  for (LeafWithParent* t : {&a, &b}) {
    double frob, reg;
    t->leaf.calculate_objective(frob, reg);
    t->leaf.update();
  }
  // With alpha 0 the parent's V has no effect, so two leaves that differ only in it end up
  // identical.
  EXPECT_EQ(to_rows(a.U()), to_rows(b.U()));
  EXPECT_EQ(to_rows(a.V()), to_rows(b.V()));

  // With an overwhelming pull each row of V becomes its parent's row, normalised.
  LeafWithParent pulled(1e12, kX, kU, kV, kP, GetParam());
  double frob, reg;
  pulled.leaf.calculate_objective(frob, reg);
  pulled.leaf.update();
  Rows expected = kP;
  // Each parent row is scaled to unit norm, e.g. the first by √1.02.
  for (auto& row : expected) {
    double norm = 0;
    for (double x : row) norm += x * x;
    for (double& x : row) x /= std::sqrt(norm);
  }
  EXPECT_TRUE(matrices_near(pulled.V(), make_matrix(expected).get(), 0.0, 1e-9));
}

TEST_P(LeafInEitherArithmetic, ComponentProjectedToZeroIsLiftedToOneThousandth) {
  // X = 0 with one component: R·v and Rᵀ·u vanish, and alpha = 0 drops the parent.
  LeafWithParent t(0.0, {{0, 0, 0}, {0, 0, 0}}, {{1, 2}}, {{1, 1, 1}}, {{1, 1, 1}}, GetParam());
  double frob, reg;
  t.leaf.calculate_objective(frob, reg);
  t.leaf.update();
  auto lifted = make_vector({0.001, 0.001, 0.001});
  const double c = gsl_blas_dnrm2(lifted.get());
  // Every entry projects to zero and is lifted to 0.001. Normalising V divides it by c = 0.001·√3,
  // and U is multiplied by c, so the product keeps its value and V's entries become 1/√3.
  const Rows u = {{0.001 * c, 0.001 * c}}, v = {{0.001 / c, 0.001 / c, 0.001 / c}};
  if (GetParam() == arithmetic::Kind::reference) {  // normalised by the same dnrm2
    EXPECT_EQ(to_rows(t.U()), u);
    EXPECT_EQ(to_rows(t.V()), v);
  } else {
    // The fast arithmetic may compute the norm differently, so its result is compared within
    // tolerance.
    EXPECT_TRUE(matrices_near(t.U(), make_matrix(u).get(), 0.0, 1e-18));
    EXPECT_TRUE(matrices_near(t.V(), make_matrix(v).get(), 0.0, 1e-15));
  }
}

// Each instance is named after its arithmetic.
INSTANTIATE_TEST_SUITE_P(Arithmetics, LeafInEitherArithmetic,
                         ::testing::Values(arithmetic::Kind::reference, arithmetic::Kind::fast),
                         arithmetic_name);

TEST(FactorFiles, LeafWritesTransposedVAndUWhileInnerNodesWriteOnlyV) {
  TempDir dir;
  const std::string prefix = dir.path() + "/out_";
  LeafWithParent t(0.5, kX, kU, kV, kP);
  // File names are the prefix, then the alias, then _V.txt or _U.txt; here the leaf is "task" and
  // the root "root".
  compartment_outputs::write_factors(prefix, {&t.leaf, &t.parent});

  Rows v = read_table(prefix + "task_V.txt");
  Rows u = read_table(prefix + "task_U.txt");
  EXPECT_EQ(v, transpose(kV));  // m lines of k values
  EXPECT_EQ(u, transpose(kU));  // n lines of k values
  EXPECT_EQ(read_table(prefix + "root_V.txt"), transpose(kP));
  // Inner nodes write no U file.
  EXPECT_FALSE(file_exists(prefix + "root_U.txt"));

  Branch branch(2, 0.5, "mid");
  branch.set_initial_V(make_matrix(kV).release());
  compartment_outputs::write_factors(prefix, {&branch});
  EXPECT_EQ(read_table(prefix + "mid_V.txt"), transpose(kV));
  EXPECT_FALSE(file_exists(prefix + "mid_U.txt"));
}
