// Single-task non-negative matrix factorization by hierarchical alternating
// least squares (the sweep of hals.h), in either arithmetic.
#pragma once

#include <list>
#include <memory>

#include <gsl/gsl_matrix.h>

#include "arithmetic.h"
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

  /// Factorises inputmat into W (k × n, becomes U) and H (k × m, becomes V),
  /// overwriting both. Borrows all three. Returns 0 after a fit, 1 (with a
  /// message on standard output) when W or H does not have k rows.
  int fit(gsl_matrix* inputmat, gsl_matrix* W, gsl_matrix* H);
  /// Threads for the products with X (1 unless set).
  void set_threads(int n);
  /// The arithmetic of the updates (the build's unless set).
  void set_arithmetic(arithmetic::Kind kind);

 private:
  gsl_matrix* X = nullptr;
  gsl_matrix* U = nullptr;
  gsl_matrix* V = nullptr;
  std::unique_ptr<hals::Products> products;  // what the sweep reads of X − UᵀV, during fit
  int threads = 1;
  arithmetic::Kind arithmetic = arithmetic::build_default();

  /// u_j = max(0, (1/||v_j||²)·R_j·v_j); an all-zero u_j becomes 0.01.
  void update_kth_block_of_U(int k);
  /// v_j = max(0, (1/||u_j||²)·R_jᵀ·u_j); an all-zero v_j becomes 0.01.
  void update_kth_block_of_V(int k);
  /// One sweep over all components; the rows of V leave with unit norm.
  void update();
  /// ||X − Uᵀ·V||², appended and returned.
  double calculate_objective();
};
