#include "kaven.h"

#include <iostream>
#include <utility>

#include "branch.h"
#include "leaf.h"
#include "nmf.h"
#include "root.h"
#include "tree_shape.h"

KAVEN::KAVEN(double a, int k, int nitr, double t, int seed, bool verb, bool trace)
    : n_components(k),
      max_iter(nitr),
      random_state(seed),
      verbose(verb),
      tracing(trace),
      tol(t),
      alpha(a) {}

KAVEN::~KAVEN() { clean(); }

namespace {

// The single-task fit that gives every node its starting factors: a rough
// start is enough, the tree fit refines it.
const int kInitialFitMaxIter = 100;
const double kInitialFitTol = 1.0;

gsl_matrix* copy_of(const gsl_matrix* A) {
  gsl_matrix* copy = gsl_matrix_alloc(A->size1, A->size2);
  gsl_matrix_memcpy(copy, A);
  return copy;
}

}  // namespace

int KAVEN::make_tree(std::vector<int>& parentIds, std::vector<std::string>& aliases,
                     int nLeaves) {
  // The links below index the node list by parent position, and every
  // update reads a parent's or a child's V.
  if (!tree_shape::find_problems(parentIds, aliases, nLeaves).empty()) return 1;
  int nNodes = parentIds.size();
  for (int i = 0; i < nLeaves; ++i) tree.push_back(new Leaf(n_components, alpha, aliases[i]));
  for (int i = nLeaves; i <= nNodes - 2; ++i)
    tree.push_back(new Branch(n_components, alpha, aliases[i]));
  tree.push_back(new Root(n_components, alpha, aliases[nNodes - 1]));
  // Position 0 is a leaf and never a parent, so p = 0 (the root's record) links nothing.
  for (int i = 0; i < nNodes; ++i) {
    int p = parentIds[i] - 1;
    if (p > 0) {
      // The shape was checked above: every parent can take its child.
      tree[i]->set_parent(tree[p]);
      tree[p]->add_child(tree[i]);
    }
  }
  return 0;
}

void KAVEN::fit(std::vector<gsl_matrix*>& input) { fit(input, 0); }

void KAVEN::init(std::vector<gsl_matrix*>& input, int initTaskIdx) {
  size_t nLeaves = input.size();
  size_t n = input[initTaskIdx]->size1;
  size_t m = input[initTaskIdx]->size2;
  handles::MatrixPtr U1(gsl_matrix_calloc(n_components, n));
  handles::MatrixPtr V1(gsl_matrix_calloc(n_components, m));
  NMF nmf(n_components, nndsvd_init, kInitialFitMaxIter, random_state, false, kInitialFitTol);
  nmf.set_threads(threads);
  nmf.set_arithmetic(arithmetic);
  nmf.fit(input[initTaskIdx], U1.get(), V1.get());

  // Every node starts from its own copy of the same single-task factors.
  for (size_t i = 0; i < tree.size(); ++i) {
    tree[i]->set_arithmetic(arithmetic);
    tree[i]->set_initial_V(copy_of(V1.get()));
    if (i < nLeaves) {
      Leaf* leaf = static_cast<Leaf*>(tree[i]);
      leaf->set_threads(threads);
      leaf->set_X(input[i]);
      leaf->set_initial_U(copy_of(U1.get()));
    }
  }
}

void KAVEN::fit(std::vector<gsl_matrix*>& input, int initTaskIdx) {
  init(input, initTaskIdx);

  // Also brings every leaf's residual up to date before the first update.
  double old_error = 0;
  for (Node* node : tree) {
    double frobError, regError;
    node->calculate_objective(frobError, regError);
    old_error = old_error + (frobError + regError);
  }

  trace_ = FitTrace();
  if (tracing)
    for (Node* node : tree) {
      if (node->get_parent() == nullptr) continue;
      trace_.columns.push_back(node->get_alias());
      if (node->is_leaf()) trace_.columns.push_back(node->get_alias() + "-parent");
    }

  for (int n_iter = 0; n_iter < max_iter; ++n_iter) {
    for (Node* node : tree) node->update();

    double error = 0;
    std::vector<double> traced;
    for (Node* node : tree) {
      double frobError, regError;
      node->calculate_objective(frobError, regError);
      error = error + (frobError + regError);
      if (tracing && node->get_parent() != nullptr) {
        if (node->is_leaf()) traced.push_back(frobError);
        traced.push_back(regError);
      }
    }
    reconstruction_err_.push_back(error);
    double slope = old_error - error;
    if (verbose)
      std::cout << "Itr " << n_iter + 1 << " error = " << error << ", slope = " << slope
                << std::endl;
    if (tracing) {
      traced.push_back(error);
      traced.push_back(slope);
      trace_.rows.push_back(std::move(traced));
    }
    // Strict test: a rising objective (negative slope) also stops the loop.
    if (slope < tol) {
      if (verbose) std::cout << "Converged at iteration " << n_iter << std::endl;
      break;
    }
    old_error = error;
  }
}

void KAVEN::set_threads(int n) { threads = n; }

void KAVEN::set_arithmetic(arithmetic::Kind kind) { arithmetic = kind; }

void KAVEN::clean() {
  for (Node* node : tree) delete node;
  tree.clear();
}

std::vector<Node*>& KAVEN::get_tree() { return tree; }

std::list<double>& KAVEN::get_errors() { return reconstruction_err_; }

const FitTrace& KAVEN::get_trace() const { return trace_; }
