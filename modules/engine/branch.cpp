/*
 * Implements an inner tree node whose V is averaged from its neighbours' V, with no data-fit error
 * of its own.
 */
#include "branch.h"

#include <utility>

#include <gsl/gsl_matrix.h>


Branch::Branch(int k, double alpha, std::string alias) : Node(k, alpha, std::move(alias)) {
  isleaf = false;
}

void Branch::update() {
  gsl_matrix_memcpy(V.get(), parent->get_V());
  for (Node* child : children) gsl_matrix_add(V.get(), child->get_V());
  // The divisor counts the parent as well as the children: a parent with two children divides the
  // sum by 3.
  gsl_matrix_scale(V.get(), 1.0 / (children.size() + 1));
}

void Branch::calculate_objective(double& frobError, double& regError) {
  frobError = 0;
  regError = parent_pull();
}
