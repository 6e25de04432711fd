/*
 * The root holds no data: update sets its V to the mean of its children's V, and both its
 * objective terms are zero.
 */
#include "root.h"

#include <utility>

#include <gsl/gsl_matrix.h>

Root::Root(int k, double alpha, std::string alias) : Node(k, alpha, std::move(alias)) {
  isleaf = false;
}

void Root::update() {
  // Zeroed first because the sum is built in place.
  gsl_matrix_set_zero(V.get());
  for (Node* child : children) gsl_matrix_add(V.get(), child->get_V());
  gsl_matrix_scale(V.get(), 1.0 / children.size());
}

void Root::calculate_objective(double& frobError, double& regError) {
  frobError = 0;
  regError = 0;
}

Node* Root::get_parent() const { return nullptr; }

bool Root::set_parent(Node*) { return false; }
