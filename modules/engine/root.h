#pragma once

#include "node.h"

/// The root: V is the plain average of its children's V; it has no parent.
class Root : public Node {
 public:
  Root(int k, double alpha, std::string alias);
  /// V = Σ V_child / children.
  int update() override;
  /// Both terms are 0.
  int calculate_objective(double& frobError, double& regError) override;
  /// Always null.
  Node* get_parent() const override;
  /// Prints "Root node can't have a parent." and keeps no parent.
  void set_parent(Node* p) override;
};
