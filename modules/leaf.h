#pragma once

#include <memory>

#include "hals.h"
#include "node.h"

/// A task: X (n × m, borrowed) ≈ Uᵀ·V with U k × n, and the residual R.
class Leaf : public Node {
 public:
  Leaf(int k, double alpha, std::string alias);
  ~Leaf() override;

  /// One HALS sweep over the components on R (which must hold X − UᵀV), with
  /// the V step pulled toward the parent; then rows of V to unit norm.
  int update() override;
  /// Recomputes R = X − UᵀV; frobError = ||R||², regError = alpha·||V − V_parent||².
  int calculate_objective(double& frobError, double& regError) override;
  /// Prints "Leaf node can't have children." and keeps nothing.
  void add_child(Node* child) override;
  /// Always null: a leaf has no children.
  std::vector<Node*>* get_children() override;
  /// Writes Vᵀ to prefix + alias + "_V.txt", then Uᵀ (n × k) to prefix + alias + "_U.txt".
  int write_factors_to_file(std::string prefix) override;

  gsl_matrix* get_X();
  /// Borrows input as X and allocates R with its shape (reference arithmetic)
  /// or the workspace that stands in for it.
  void set_X(gsl_matrix* input);
  /// The leaf's own U, not a copy.
  gsl_matrix* get_U();
  /// Takes ownership of initU as U.
  void set_initial_U(gsl_matrix* initU);
  /// R of the last calculate_objective (owned by the leaf); null when the
  /// updates work without a residual (the default, fast arithmetic).
  gsl_matrix* get_R();
  /// Threads for the products with X (1 unless set).
  void set_threads(int n);

 private:
  gsl_matrix* X = nullptr;
  gsl_matrix* U = nullptr;
  gsl_matrix* R = nullptr;
  std::unique_ptr<hals::Workspace> workspace;  // fast arithmetic: in place of R
  int threads = 1;

  /// u_j = max(0, R·v_j) / ||v_j||²; an all-zero u_j becomes 0.001.
  int update_kth_block_of_U(int k);
  /// v_j = max(0, Rᵀ·u_j + alpha·p_j) / (alpha + ||u_j||²); all-zero → 0.001.
  int update_kth_block_of_V(int k);
  int normalize_and_scale();
};
