/*
 * Branch is a non-leaf Node: update sets its V to the mean of its parent's V and its children's V,
 * dividing by children + 1 (3 for two children). Its objective has no fit term, only alpha times
 * utils::get_frobenius_norm of V minus the parent's V.
 */
#include "branch.h"

#include <utility>

#include <gsl/gsl_matrix.h>

#include "utils.h"

Branch::Branch(int k, double alpha, std::string alias) : Node(k, alpha, std::move(alias)) {
  isleaf = false;
}

int Branch::update() {
  gsl_matrix_memcpy(V, parent->get_V());
  for (Node* child : children) gsl_matrix_add(V, child->get_V());
  gsl_matrix_scale(V, 1.0 / (children.size() + 1));
  return 0;
}

int Branch::calculate_objective(double& frobError, double& regError) {
  frobError = 0;
  gsl_matrix* T = gsl_matrix_alloc(V->size1, V->size2);
  gsl_matrix_memcpy(T, V);
  gsl_matrix_sub(T, parent->get_V());
  regError = alpha * utils::get_frobenius_norm(T);
  gsl_matrix_free(T);
  return 0;
}
