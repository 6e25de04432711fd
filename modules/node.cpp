/*
 * Holds what every node of the factor tree shares: an alias used in output names, the number of
 * components, the weight alpha, the factor V and the links to the parent and the children. None of
 * the matrices is owned by the node. parent_pull measures how far V is from the parent's V, and
 * that measure is the regularization part of a leaf's objective.
 */
#include "node.h"

#include <utility>

#include "hals.h"
#include "io.h"
#include "utils.h"

Node::Node(int k, double a, std::string name)
    : alias(std::move(name)), n_components(k), alpha(a) {}

// Node matrices are released by the model, not here.
Node::~Node() {}

Node* Node::get_parent() { return parent; }

void Node::set_parent(Node* p) { parent = p; }

// A pointer to the node's own vector is returned, so children added later are visible through it.
std::vector<Node*>* Node::get_children() { return &children; }

void Node::add_child(Node* child) { children.push_back(child); }

int Node::write_factors_to_file(std::string prefix) {
  // V is k × m; the copy written out is m × k, one row per column of the task.
  gsl_matrix* Vt = gsl_matrix_alloc(V->size2, V->size1);
  gsl_matrix_transpose_memcpy(Vt, V);
  io::write_dense_matrix(prefix + alias + "_V.txt", Vt);
  gsl_matrix_free(Vt);
  return 0;
}

int Node::get_n_components() { return n_components; }

void Node::set_n_components(int k) { n_components = k; }

double Node::get_alpha() { return alpha; }

void Node::set_alpha(double a) { alpha = a; }

bool Node::is_leaf() { return isleaf; }

std::string Node::get_alias() { return alias; }

gsl_matrix* Node::get_V() { return V; }

void Node::set_initial_V(gsl_matrix* initV) { V = initV; }

double Node::parent_pull() {
#ifdef KAVEN_REFERENCE_ARITHMETIC
  // Both V and the parent's V must have the same shape; the difference is formed in a temporary
  // copy so that neither factor is modified.
  gsl_matrix* T = gsl_matrix_alloc(V->size1, V->size2);
  gsl_matrix_memcpy(T, V);
  gsl_matrix_sub(T, parent->get_V());
  double pull = alpha * utils::get_frobenius_norm(T);
  gsl_matrix_free(T);
  return pull;
#else
  return alpha * hals::squared_difference(V, parent->get_V());
#endif
}
