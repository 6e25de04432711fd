#pragma once

#include "node.h"

/// An inner node: V is the plain average of its parent's V and its children's V.
class Branch : public Node {
 public:
  Branch(int k, double alpha, std::string alias);
  /// V = (V_parent + Σ V_child) / (children + 1).
  void update() override;
  /// frobError = 0; regError = alpha·||V − V_parent||².
  void calculate_objective(double& frobError, double& regError) override;
};
