#pragma once

#include "node.h"

/// The root: V is the plain average of its children's V; it has no parent.
class Root : public Node {
 public:
  Root(int k, double alpha, std::string alias);
  /// V = Σ V_child / children.
  void update() override;
  /// Both terms are 0.
  void calculate_objective(double& frobError, double& regError) override;
  /// Always null.
  Node* get_parent() const override;
  /// Refuses: the root has no parent.
  bool set_parent(Node* p) override;
};
