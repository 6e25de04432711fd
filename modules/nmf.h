// Single-task non-negative matrix factorization by hierarchical alternating
// least squares on an explicitly kept residual.
#pragma once

#include <list>
#include <memory>

#include <gsl/gsl_matrix.h>

#include "hals.h"

enum init_method { nndsvd_init = 0, random_init = 1 };

/// Factorises X (n × m) ≈ Uᵀ·V with U k × n and V k × m, components as rows.
class NMF {
 public:
  int n_components;
  init_method init;
  int max_iter;
  int random_state;
  bool verbose;
  double tol;
  /// Every error computed by fit, the initial one first; never cleared.
  std::list<double> reconstruction_err_;

  NMF(int k, init_method initMethod, int maxIter, int seed, bool verb, double termTol);
  ~NMF();

  /// Factorises inputmat into W (k × n, becomes U) and H (k × m, becomes V),
  /// overwriting both. Borrows all three. Returns 0 after a fit, 1 (with a
  /// message on standard output) when W or H does not have k rows.
  int fit(gsl_matrix* inputmat, gsl_matrix* W, gsl_matrix* H);
  /// Threads for the products with X (1 unless set).
  void set_threads(int n);

 private:
  gsl_matrix* X = nullptr;
  gsl_matrix* U = nullptr;
  gsl_matrix* V = nullptr;
  gsl_matrix* R = nullptr;   // reference arithmetic: X − UᵀV
  std::unique_ptr<hals::Workspace> workspace;  // fast arithmetic: in place of R
  int threads = 1;

  /// u_j = max(0, R·v_j / ||v_j||²); an all-zero u_j becomes 0.01.
  int update_kth_block_of_U(int k);
  /// v_j = max(0, Rᵀ·u_j / ||u_j||²); an all-zero v_j becomes 0.01.
  int update_kth_block_of_V(int k);
  /// One sweep over all components, then normalize_and_scale.
  int update();
  /// Rows of V to unit norm, the scale moved into U.
  int normalize_and_scale();
  /// ||X − Uᵀ·V||², appended and returned (with the reference arithmetic R
  /// holds X − Uᵀ·V afterwards).
  double calculate_objective();
};
