// The hierarchical alternating least squares (HALS) sweep shared by the
// single-task solver (NMF) and the tree's leaves (Leaf), and the two ways of
// forming what it reads of the residual R = X − UᵀV:
//   ExplicitResidual keeps R itself (the reference arithmetic);
//   Workspace forms R·v_j and Rᵀ·u_j from X·v_j, Xᵀ·u_j and the small
//   overlaps of the factors, where keeping R reads and writes an n × m matrix
//   about 6k + 3 times per sweep (the fast arithmetic).
// make_products picks one by arithmetic::Kind.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "arithmetic.h"
#include "gsl_handles.h"

namespace hals {

/// Sum of the squares of all elements of X (the squared Frobenius norm; no
/// square root), accumulated row by row: the error measure of every fit.
double get_frobenius_norm(gsl_matrix* X);

/// Negative elements become 0; NaN compares false and is left as it is.
void clip_negatives(gsl_vector* x);

/// ||x||², as the square of the Euclidean norm.
double squared_norm(const gsl_vector* x);

/// An all-zero x (a component the clipping wiped out) becomes floor
/// everywhere, so that the component can come back.
void lift_if_zero(gsl_vector* x, double floor);

/// Every row v_j of V is divided by its norm c and u_j of U multiplied by it:
/// UᵀV is unchanged and V leaves with unit-norm rows.
void normalize_and_scale(gsl_matrix* U, gsl_matrix* V);

/// PT = V·Xᵀ (k × n; row j is X·v_j). X is cut into fixed blocks of rows,
/// shared among nThreads threads: the result does not depend on their number.
void product_with_rows(const gsl_matrix* V, const gsl_matrix* X, gsl_matrix* PT, int nThreads);

/// y = Xᵀ·u + beta·y, in fixed blocks of columns of X shared among nThreads.
void transposed_product(const gsl_matrix* X, const gsl_vector* u, double beta, gsl_vector* y,
                        int nThreads);

/// What a sweep reads of the residual R = X − UᵀV of one factorization
/// (X n × m, borrowed; U k × n, V k × m). While the sweep is at component j
/// it reads R_j = R + u_j·v_jᵀ, the residual without component j.
class Products {
 public:
  virtual ~Products() = default;

  /// Before a sweep: brings what the sweep reads up to date with U and V.
  virtual void begin_sweep(const gsl_matrix* U, const gsl_matrix* V) = 0;
  /// The sweep reaches component j (it leaves it with end_component).
  virtual void begin_component(size_t j, const gsl_matrix* U, const gsl_matrix* V) = 0;
  virtual void end_component(size_t j, const gsl_matrix* U, const gsl_matrix* V) = 0;
  /// ||u_j||² and ||v_j||² of the current factors.
  virtual double u_squared_norm(size_t j, const gsl_matrix* U) const = 0;
  virtual double v_squared_norm(size_t j, const gsl_matrix* V) const = 0;
  /// u_j = scale·R_j·v_j.
  virtual void u_numerator(size_t j, double scale, gsl_matrix* U, const gsl_matrix* V) = 0;
  /// v_j = scale·R_jᵀ·u_j + beta·v_j.
  virtual void v_numerator(size_t j, double scale, const gsl_matrix* U, gsl_matrix* V,
                           double beta) = 0;
  /// A step of the sweep has just written u_j (v_j).
  virtual void u_changed(size_t j, const gsl_matrix* U) = 0;
  virtual void v_changed(size_t j, const gsl_matrix* V) = 0;
  /// After the last component: every row v_j of V to unit norm, its norm
  /// moved into u_j (UᵀV unchanged).
  virtual void finish_sweep(gsl_matrix* U, gsl_matrix* V) = 0;
  /// ||X − UᵀV||² of the current factors.
  virtual double residual_norm(const gsl_matrix* U, const gsl_matrix* V) = 0;
  /// U or V were set from outside the sweep.
  virtual void invalidate() = 0;
  /// R as of the last residual_norm, or null when R is never formed.
  virtual const gsl_matrix* residual() const = 0;
};

/// The products of the arithmetic `kind` for X with k components, the
/// products with X split among nThreads threads where the arithmetic can.
std::unique_ptr<Products> make_products(arithmetic::Kind kind, const gsl_matrix* X, size_t k,
                                        int nThreads);

/// One step of a sweep for component j, the rule of the model being fitted.
using BlockStep = std::function<void(size_t j)>;

/// One sweep over the components in order: for each j, uStep(j) writes u_j
/// from R_j·v_j, then vStep(j) writes v_j from R_jᵀ·u_j, seeing the new u_j;
/// then the rows of V go to unit norm.
void sweep(Products& products, gsl_matrix* U, gsl_matrix* V, const BlockStep& uStep,
           const BlockStep& vStep);

/// The reference arithmetic: R itself, n × m, kept in step with every change
/// of a component by rank-one updates and computed afresh by every
/// residual_norm (its contents are undefined before the first).
class ExplicitResidual : public Products {
 public:
  explicit ExplicitResidual(const gsl_matrix* X);

  void begin_sweep(const gsl_matrix*, const gsl_matrix*) override {}
  void begin_component(size_t j, const gsl_matrix* U, const gsl_matrix* V) override;
  void end_component(size_t j, const gsl_matrix* U, const gsl_matrix* V) override;
  double u_squared_norm(size_t j, const gsl_matrix* U) const override;
  double v_squared_norm(size_t j, const gsl_matrix* V) const override;
  void u_numerator(size_t j, double scale, gsl_matrix* U, const gsl_matrix* V) override;
  void v_numerator(size_t j, double scale, const gsl_matrix* U, gsl_matrix* V,
                   double beta) override;
  void u_changed(size_t, const gsl_matrix*) override {}
  void v_changed(size_t, const gsl_matrix*) override {}
  void finish_sweep(gsl_matrix* U, gsl_matrix* V) override;
  double residual_norm(const gsl_matrix* U, const gsl_matrix* V) override;
  void invalidate() override {}
  const gsl_matrix* residual() const override { return R_.get(); }

 private:
  const gsl_matrix* X_;
  handles::MatrixPtr R_;
};

/// The fast arithmetic: in place of R, PT = V·Xᵀ (row j is X·v_j) and the
/// overlaps UUᵀ and VVᵀ of the factors' rows. R_j·v_j = X·v_j −
/// Σ_{l≠j} (v_l·v_j)·u_l and likewise for R_jᵀ·u_j, so a fit keeps no n × m
/// matrix beside X and reads X about k + k/4 times per sweep.
class Workspace : public Products {
 public:
  Workspace(const gsl_matrix* X, size_t k, int nThreads);
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  /// PT and both overlaps for the current U and V.
  void refresh(const gsl_matrix* U, const gsl_matrix* V);
  /// refresh() unless nothing changed U or V since the last one.
  void begin_sweep(const gsl_matrix* U, const gsl_matrix* V) override;
  void begin_component(size_t, const gsl_matrix*, const gsl_matrix*) override {}
  void end_component(size_t, const gsl_matrix*, const gsl_matrix*) override {}
  /// After a sweep: the rows normalised as the interface says, the overlaps
  /// scaled to match, and PT for the new V, while X is still in the cache,
  /// so the objective that follows needs no pass over X.
  void finish_sweep(gsl_matrix* U, gsl_matrix* V) override;
  void invalidate() override { current_ = false; }

  /// u_j = scale·(X·v_j − Σ_{l≠j} (v_l·v_j)·u_l). Needs X·v_j of the last
  /// refresh: v_j does not change before its own step of the sweep.
  void u_numerator(size_t j, double scale, gsl_matrix* U, const gsl_matrix* V) override;
  /// v_j = scale·(Xᵀ·u_j + beta·v_j − Σ_{l≠j} (u_l·u_j)·v_l); the fits use
  /// beta = 0 with a scale, or a scale of 1.
  void v_numerator(size_t j, double scale, const gsl_matrix* U, gsl_matrix* V,
                   double beta) override;
  void u_changed(size_t j, const gsl_matrix* U) override { overlaps_of_row(U, j, uu_); }
  void v_changed(size_t j, const gsl_matrix* V) override { overlaps_of_row(V, j, vv_); }
  double u_squared_norm(size_t j, const gsl_matrix*) const override { return uu_[j * k_ + j]; }
  double v_squared_norm(size_t j, const gsl_matrix*) const override { return vv_[j * k_ + j]; }

  /// ||X − UᵀV||² = ||X||² − 2·Σ_j u_j·(X·v_j) + Σ_jl (u_j·u_l)(v_j·v_l),
  /// refreshing first when U or V were set from outside.
  double residual_norm(const gsl_matrix* U, const gsl_matrix* V) override;
  const gsl_matrix* residual() const override { return nullptr; }

 private:
  void overlaps_of_row(const gsl_matrix* A, size_t j, std::vector<double>& gram);
  /// x −= Σ_{l≠j} gram_lj·b_l over the rows b_l of B.
  void subtract_others(const std::vector<double>& gram, const gsl_matrix* B, size_t j,
                       double* x) const;

  const gsl_matrix* X_;
  size_t k_;
  int threads_;
  handles::MatrixPtr PT_;
  std::vector<double> uu_, vv_;
  std::vector<double> overlap_;  // one row of overlaps being computed
  double xNorm2_ = 0.0;
  bool current_ = false;
};

/// ||A − B||² over all elements (A and B of one shape): the reference
/// arithmetic forms A − B and sums its squares row by row
/// (get_frobenius_norm), the fast one sums without the temporary.
double squared_difference(const gsl_matrix* A, const gsl_matrix* B, arithmetic::Kind kind);

}  // namespace hals
