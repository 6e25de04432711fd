#pragma once

#include <memory>

#include "hals.h"
#include "node.h"

/// A task: X (n × m, borrowed) ≈ Uᵀ·V with U k × n, V pulled toward the
/// parent's V.
class Leaf : public Node {
 public:
  Leaf(int k, double alpha, std::string alias);
  ~Leaf() override;

  /// One HALS sweep over the components (hals::sweep) with the V step pulled
  /// toward the parent; the rows of V leave with unit norm. Needs X, U, V
  /// and the parent's V.
  void update() override;
  /// frobError = ||X − UᵀV||², regError = alpha·||V − V_parent||².
  void calculate_objective(double& frobError, double& regError) override;
  /// Refuses: a leaf has no children.
  bool add_child(Node* child) override;
  /// Always null: a leaf has no children.
  std::vector<Node*>* get_children() override;

  gsl_matrix* get_X() const;
  /// Borrows input as X and sets up what the updates read of the residual
  /// X − UᵀV in the leaf's arithmetic (set_arithmetic and set_threads come
  /// first).
  void set_X(gsl_matrix* input);
  /// The leaf's own U, not a copy.
  gsl_matrix* get_U() const;
  /// Takes ownership of initU as U (freeing the U it had).
  void set_initial_U(gsl_matrix* initU);
  /// The residual X − UᵀV as of the last calculate_objective with the
  /// reference arithmetic, which keeps it; null with the fast one.
  const gsl_matrix* get_R() const;
  /// Threads for the products with X (1 unless set).
  void set_threads(int n);

 private:
  gsl_matrix* X = nullptr;
  handles::MatrixPtr U;
  std::unique_ptr<hals::Products> products;
  int threads = 1;

  /// u_j = max(0, R_j·v_j) / ||v_j||²; an all-zero u_j becomes 0.001.
  void update_kth_block_of_U(int k);
  /// v_j = max(0, R_jᵀ·u_j + alpha·p_j) / (alpha + ||u_j||²) with p_j the
  /// parent's row; an all-zero v_j becomes 0.001.
  void update_kth_block_of_V(int k);
};
