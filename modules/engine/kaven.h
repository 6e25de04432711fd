// Tree-guided multi-task non-negative matrix factorization.
#pragma once

#include <list>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "arithmetic.h"
#include "node.h"

/// The objective of every node after every iteration of a fit. columns
/// names, for every node but the root in tree order, its tie to its parent
/// (its alias), preceded for a leaf by its reconstruction error
/// ("<alias>-parent" follows the alias: the order the values have). Each row
/// holds those values, then the total objective and its fall since the
/// previous iteration.
struct FitTrace {
  std::vector<std::string> columns;
  std::vector<std::vector<double>> rows;
};

/// Fits every task X_t ≈ U_tᵀ·V_t while tying each node's V to its parent's V
/// with weight alpha. Owns its nodes and every node matrix from make_tree/fit
/// until clean or its destruction; borrows the task matrices for the
/// duration of the fit.
class KAVEN {
 public:
  /// With `trace`, the fit keeps every node's objective after every
  /// iteration (get_trace).
  KAVEN(double a, int k, int nitr, double t, int seed, bool verb, bool trace);
  ~KAVEN();
  KAVEN(const KAVEN&) = delete;
  KAVEN& operator=(const KAVEN&) = delete;

  /// Builds leaves (the first nLeaves records), branches and the root (last
  /// record) and links each node to the parent at position parentIds[i] − 1
  /// when that is above 0. Returns 0; non-zero, with nothing built, when the
  /// records break a rule of tree_shape::find_problems.
  int make_tree(std::vector<int>& parentIds, std::vector<std::string>& aliases, int nLeaves);
  /// fit(input, 0).
  void fit(std::vector<gsl_matrix*>& input);
  /// Initialises every node from one NMF fit of input[initTaskIdx], then runs
  /// block-coordinate descent until the objective falls by less than tol.
  void fit(std::vector<gsl_matrix*>& input, int initTaskIdx);
  /// Threads for the products with the task matrices (1 unless set); the
  /// results do not depend on it.
  void set_threads(int n);
  /// The arithmetic of the fit (the build's unless set).
  void set_arithmetic(arithmetic::Kind kind);
  /// Releases every node and node matrix; the model can build a tree again.
  void clean();
  /// The node list itself: leaves first (task i at position i), root last.
  std::vector<Node*>& get_tree();
  /// Total objective after every iteration.
  std::list<double>& get_errors();
  /// The objectives of the last fit, when the model was made to trace.
  const FitTrace& get_trace() const;

 private:
  int n_components;
  int max_iter;
  int random_state;
  bool verbose;
  bool tracing;
  double tol;
  double alpha;
  int threads = 1;
  arithmetic::Kind arithmetic = arithmetic::build_default();
  std::vector<Node*> tree;  // owned
  std::list<double> reconstruction_err_;
  FitTrace trace_;

  void init(std::vector<gsl_matrix*>& input, int initTaskIdx);
};
