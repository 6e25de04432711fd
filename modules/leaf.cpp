/*
 * Implements a task's node of the factor tree, fitting X ≈ UᵀV by the same HALS sweep as NMF
 * except that each row of V is pulled toward the matching row of the parent's V with weight alpha.
 * The arithmetic is chosen at compile time: the reference build keeps an explicit residual R,
 * which calculate_objective must fill before update can use it, and the default build delegates
 * the products to a hals::Workspace created by set_X. X is borrowed from the caller, U is handed
 * in through set_initial_U, and V together with the parent's V comes from Node.
 */
#include "leaf.h"

#include <iostream>
#include <utility>

#include <gsl/gsl_blas.h>

#include "hals.h"
#include "io.h"
#include "utils.h"


Leaf::Leaf(int k, double alpha, std::string alias) : Node(k, alpha, std::move(alias)) {
  isleaf = true;
}

Leaf::~Leaf() = default;

#ifdef KAVEN_REFERENCE_ARITHMETIC

int Leaf::update() {
  for (int j = 0; j < n_components; ++j) {
    gsl_vector_view u = gsl_matrix_row(U, j);
    gsl_vector_view v = gsl_matrix_row(V, j);
    // Component j is added back into R, so R becomes X minus every component but j; the component
    // is removed again once both of its factor rows have been replaced.
    gsl_blas_dger(1.0, &u.vector, &v.vector, R);
    update_kth_block_of_U(j);
    update_kth_block_of_V(j);
    gsl_blas_dger(-1.0, &u.vector, &v.vector, R);
  }
  normalize_and_scale();
  return 0;
}

int Leaf::update_kth_block_of_U(int k) {
  gsl_vector_view u = gsl_matrix_row(U, k);
  gsl_vector_view v = gsl_matrix_row(V, k);
  double s = hals::squared_norm(&v.vector);
  gsl_blas_dgemv(CblasNoTrans, 1.0, R, &v.vector, 0.0, &u.vector);
  hals::clip_negatives(&u.vector);
  // ||v_j||² is positive, so scaling after the clip gives the same result as scaling before it.
  gsl_vector_scale(&u.vector, 1.0 / s);
  // A component that is all zero would leave ||u_j||² at 0 for the V step and for later sweeps, so
  // it is revived with a small constant.
  if (gsl_vector_isnull(&u.vector)) gsl_vector_add_constant(&u.vector, 0.001);
  return 0;
}

// Non-negative minimiser of ||R_j − u_j·vᵀ||² + alpha·||v − p_j||².
int Leaf::update_kth_block_of_V(int k) {
  gsl_vector_view u = gsl_matrix_row(U, k);
  gsl_vector_view v = gsl_matrix_row(V, k);
  gsl_vector_view p = gsl_matrix_row(parent->get_V(), k);
  // The parent's row is copied into v first so that dgemv, with beta = alpha, yields Rᵀ·u_j +
  // alpha·p_j in one step; with alpha 0 this is the plain HALS step.
  gsl_vector_memcpy(&v.vector, &p.vector);
  double s = hals::squared_norm(&u.vector);
  gsl_blas_dgemv(CblasTrans, 1.0, R, &u.vector, alpha, &v.vector);
  hals::clip_negatives(&v.vector);
  gsl_vector_scale(&v.vector, 1.0 / (alpha + s));
  if (gsl_vector_isnull(&v.vector)) gsl_vector_add_constant(&v.vector, 0.001);
  return 0;
}

#else

// The sweep above with R·v_j and Rᵀ·u_j formed by the workspace, which also
// normalizes the factors at the end and prepares the objective and the next
// sweep.
int Leaf::update() {
  // Cached products from an earlier U or V must not be used, so the workspace is brought up to
  // date before the sweep begins.
  workspace->refresh_if_stale(U, V);
  for (int j = 0; j < n_components; ++j) {
    gsl_vector_view u = gsl_matrix_row(U, j);
    gsl_vector_view v = gsl_matrix_row(V, j);
    double s = workspace->v_squared_norm(j);
    workspace->u_numerator(j, U);
    hals::clip_negatives(&u.vector);
    gsl_vector_scale(&u.vector, 1.0 / s);
    if (gsl_vector_isnull(&u.vector)) gsl_vector_add_constant(&u.vector, 0.001);
    // The workspace learns of the new u_j before the V step, whose numerator and squared norm
    // depend on it.
    workspace->u_changed(j, U);

    gsl_vector_view p = gsl_matrix_row(parent->get_V(), j);
    // As in the reference step, the copied parent row becomes the alpha-weighted term that
    // v_numerator adds.
    gsl_vector_memcpy(&v.vector, &p.vector);
    s = workspace->u_squared_norm(j);
    workspace->v_numerator(j, U, V, alpha);
    hals::clip_negatives(&v.vector);
    gsl_vector_scale(&v.vector, 1.0 / (alpha + s));
    if (gsl_vector_isnull(&v.vector)) gsl_vector_add_constant(&v.vector, 0.001);
    workspace->v_changed(j, V);
  }
  workspace->finish_sweep(U, V);
  return 0;
}

#endif

int Leaf::normalize_and_scale() {
  hals::normalize_and_scale(U, V);
  return 0;
}

int Leaf::calculate_objective(double& frobError, double& regError) {
#ifdef KAVEN_REFERENCE_ARITHMETIC
  // R is rebuilt from X here, which is what the reference update relies on.
  gsl_matrix_memcpy(R, X);
  gsl_blas_dgemm(CblasTrans, CblasNoTrans, -1.0, U, V, 1.0, R);
  frobError = utils::get_frobenius_norm(R);
#else
  workspace->refresh_if_stale(U, V);
  frobError = workspace->residual_norm(U);
#endif

  // parent_pull requires the parent to be set.
  regError = parent_pull();
  return 0;
}

// The child is neither stored nor owned.
void Leaf::add_child(Node*) { std::cout << "Leaf node can't have children." << std::endl; }

std::vector<Node*>* Leaf::get_children() { return nullptr; }

int Leaf::write_factors_to_file(std::string prefix) {
  Node::write_factors_to_file(prefix);
  // U is k × n; the copy written out is n × k, one row per bin.
  gsl_matrix* Ut = gsl_matrix_alloc(U->size2, U->size1);
  gsl_matrix_transpose_memcpy(Ut, U);
  io::write_dense_matrix(prefix + alias + "_U.txt", Ut);
  gsl_matrix_free(Ut);
  return 0;
}

gsl_matrix* Leaf::get_X() { return X; }

void Leaf::set_X(gsl_matrix* input) {
  X = input;
#ifdef KAVEN_REFERENCE_ARITHMETIC
  R = gsl_matrix_alloc(X->size1, X->size2);
#else
  // Each call builds a new workspace from X, so the thread count has to be set before set_X.
  workspace = std::make_unique<hals::Workspace>(X, n_components, threads);
#endif
}

gsl_matrix* Leaf::get_U() { return U; }

void Leaf::set_initial_U(gsl_matrix* initU) {
  U = initU;
  // The workspace is marked stale so that quantities computed from the previous U are not reused.
  if (workspace) workspace->invalidate();
}

gsl_matrix* Leaf::get_R() { return R; }

void Leaf::set_threads(int n) { threads = n; }
