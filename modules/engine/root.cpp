#include "root.h"

#include <iostream>
#include <utility>

#include <gsl/gsl_matrix.h>

Root::Root(int k, double alpha, std::string alias) : Node(k, alpha, std::move(alias)) {
  isleaf = false;
}

int Root::update() {
  gsl_matrix_set_zero(V.get());
  for (Node* child : children) gsl_matrix_add(V.get(), child->get_V());
  gsl_matrix_scale(V.get(), 1.0 / children.size());
  return 0;
}

int Root::calculate_objective(double& frobError, double& regError) {
  frobError = 0;
  regError = 0;
  return 0;
}

Node* Root::get_parent() const { return nullptr; }

void Root::set_parent(Node*) { std::cout << "Root node can't have a parent." << std::endl; }
