// Alternating least squares updates without an explicit residual: R·v_j and
// Rᵀ·u_j of R = X − UᵀV are formed from X·v_j, Xᵀ·u_j and the small Gram
// products of the factors (see Workspace), where the residual form reads and
// writes an n × m matrix about 6k + 3 times per sweep.
#pragma once

#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

namespace hals {

/// Negative elements become 0; NaN compares false and is left as it is.
void clip_negatives(gsl_vector* x);

/// ||x||², as the square of the Euclidean norm.
double squared_norm(const gsl_vector* x);

/// Every row v_j of V is divided by its norm c and u_j of U multiplied by it:
/// UᵀV is unchanged and V leaves with unit-norm rows.
void normalize_and_scale(gsl_matrix* U, gsl_matrix* V);

/// PT = V·Xᵀ (k × n; row j is X·v_j). X is cut into fixed blocks of rows,
/// shared among nThreads threads: the result does not depend on their number.
void product_with_rows(const gsl_matrix* V, const gsl_matrix* X, gsl_matrix* PT, int nThreads);

/// y = Xᵀ·u + beta·y, in fixed blocks of columns of X shared among nThreads.
void transposed_product(const gsl_matrix* X, const gsl_vector* u, double beta, gsl_vector* y,
                        int nThreads);

/// What a sweep works from in place of the residual R = X − UᵀV (U k × n,
/// V k × m): PT = V·Xᵀ (row j is X·v_j) and the overlaps UUᵀ and VVᵀ of the
/// factors' rows. R·v_j = X·v_j − Σ_{l≠j} (v_l·v_j)·u_l and likewise for
/// Rᵀ·u_j, so a fit keeps no n × m matrix beside X and reads X about
/// k + k/4 times per sweep. X is borrowed.
class Workspace {
 public:
  Workspace(const gsl_matrix* X, size_t k, int nThreads);
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  /// PT and both overlaps for the current U and V.
  void refresh(const gsl_matrix* U, const gsl_matrix* V);
  /// refresh() unless nothing changed U or V since the last one.
  void refresh_if_stale(const gsl_matrix* U, const gsl_matrix* V);
  /// After a sweep: every row v_j of V divided by its norm c_j and u_j
  /// multiplied by it (UᵀV unchanged), the overlaps scaled to match, and PT
  /// for the new V, while X is still in the cache, so the objective that
  /// follows needs no pass over X.
  void finish_sweep(gsl_matrix* U, gsl_matrix* V);
  /// U or V were set from outside.
  void invalidate() { current_ = false; }

  /// u_j = X·v_j − Σ_{l≠j} (v_l·v_j)·u_l. Needs X·v_j of the last refresh:
  /// v_j does not change before its own step of the sweep.
  void u_numerator(size_t j, gsl_matrix* U) const;
  /// v_j = Xᵀ·u_j + beta·v_j − Σ_{l≠j} (u_l·u_j)·v_l.
  void v_numerator(size_t j, const gsl_matrix* U, gsl_matrix* V, double beta) const;
  /// After a step changed u_j (v_j): its overlaps with the other rows.
  void u_changed(size_t j, const gsl_matrix* U) { overlaps_of_row(U, j, uu_); }
  void v_changed(size_t j, const gsl_matrix* V) { overlaps_of_row(V, j, vv_); }
  double u_squared_norm(size_t j) const { return uu_[j * k_ + j]; }
  double v_squared_norm(size_t j) const { return vv_[j * k_ + j]; }

  /// ||X − UᵀV||² = ||X||² − 2·Σ_j u_j·(X·v_j) + Σ_jl (u_j·u_l)(v_j·v_l), for
  /// the U and V of the last refresh or finish_sweep.
  double residual_norm(const gsl_matrix* U) const;

 private:
  void overlaps_of_row(const gsl_matrix* A, size_t j, std::vector<double>& gram);
  /// x −= Σ_{l≠j} gram_lj·b_l over the rows b_l of B.
  void subtract_others(const std::vector<double>& gram, const gsl_matrix* B, size_t j,
                       double* x) const;

  const gsl_matrix* X_;
  size_t k_;
  int threads_;
  gsl_matrix* PT_;
  std::vector<double> uu_, vv_;
  std::vector<double> overlap_;  // one row of overlaps being computed
  double xNorm2_ = 0.0;
  bool current_ = false;
};

/// ||A − B||² over all elements (A and B of one shape).
double squared_difference(const gsl_matrix* A, const gsl_matrix* B);

}  // namespace hals
