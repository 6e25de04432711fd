/*
 * Fits a single task by HALS non-negative matrix factorization, X ≈ UᵀV, in one call to fit. fit
 * checks the row counts, initializes U and V by NNDSVD or at random, and then alternates update
 * and calculate_objective until the error stops falling by at least tol or max_iter sweeps have
 * run. The state used by update, either the residual R in the reference build or the workspace in
 * the default build, exists only during fit and is released before fit returns.
 * KAVEN_REFERENCE_ARITHMETIC selects the build at compile time.
 */
#include "nmf.h"

#include <iostream>

#include <gsl/gsl_blas.h>

#include "hals.h"
#include "initialization.h"
#include "utils.h"


NMF::NMF(int k, init_method initMethod, int maxIter, int seed, bool verb, double termTol)
    : n_components(k),
      init(initMethod),
      max_iter(maxIter),
      random_state(seed),
      verbose(verb),
      tol(termTol) {}

NMF::~NMF() {}

int NMF::fit(gsl_matrix* inputmat, gsl_matrix* W, gsl_matrix* H) {
  X = inputmat;
  U = W;
  V = H;

  // Only the row counts are checked; the column counts of W and H have to match X as n and m
  // already.
  if (static_cast<int>(U->size1) != n_components || static_cast<int>(V->size1) != n_components) {
    std::cout << "The first dimension of U and V (i.e. their number of rows) should equal the "
                 "number of components specified when instantiating NMF."
              << std::endl;
    return 1;
  }
#ifdef KAVEN_REFERENCE_ARITHMETIC
  // This happens after the shape check, so an early return leaves nothing allocated.
  R = gsl_matrix_alloc(X->size1, X->size2);
#endif

  if (verbose) std::cout << "Initializing..." << std::endl;
  if (init == random_init)
    ::init::random(U, V, random_state);
  else
    ::init::nndsvd(X, U, V, random_state);
#ifndef KAVEN_REFERENCE_ARITHMETIC
  // The workspace is built after initialization, so it starts from the initial U and V.
  workspace = std::make_unique<hals::Workspace>(X, n_components, threads);
#endif

  // The initial error is recorded, and in the reference build it also fills R with X − UᵀV, which
  // the first update needs.
  double old_error = calculate_objective();
  for (int n_iter = 0; n_iter < max_iter; ++n_iter) {
    update();
    double error = calculate_objective();
    double slope = old_error - error;
    if (verbose)
      std::cout << "Itr " << n_iter + 1 << " error = " << error << ", slope = " << slope
                << std::endl;
    // Strict test: a rising error (negative slope) also stops the loop.
    if (slope < tol) {
      if (verbose) std::cout << "Converged at iteration " << n_iter + 1 << std::endl;
      break;
    }
    old_error = error;
  }

  // After fit returns, U and V hold the result, and neither R nor the workspace remains for later
  // calls.
  gsl_matrix_free(R);
  R = nullptr;
  workspace.reset();
  return 0;
}

void NMF::set_threads(int n) { threads = n; }

#ifdef KAVEN_REFERENCE_ARITHMETIC

int NMF::update_kth_block_of_U(int k) {
  gsl_vector_view u = gsl_matrix_row(U, k);
  gsl_vector_view v = gsl_matrix_row(V, k);
  double s = hals::squared_norm(&v.vector);
  // The division by ||v_k||² is folded into dgemv's scale factor.
  gsl_blas_dgemv(CblasNoTrans, 1.0 / s, R, &v.vector, 0.0, &u.vector);
  hals::clip_negatives(&u.vector);
  // An all-zero row is replaced by 0.01 so that the next step, which divides by this row's squared
  // norm, never divides by 0.
  if (gsl_vector_isnull(&u.vector)) gsl_vector_set_all(&u.vector, 0.01);
  return 0;
}

int NMF::update_kth_block_of_V(int k) {
  gsl_vector_view u = gsl_matrix_row(U, k);
  gsl_vector_view v = gsl_matrix_row(V, k);
  double s = hals::squared_norm(&u.vector);
  gsl_blas_dgemv(CblasTrans, 1.0 / s, R, &u.vector, 0.0, &v.vector);
  hals::clip_negatives(&v.vector);
  if (gsl_vector_isnull(&v.vector)) gsl_vector_set_all(&v.vector, 0.01);
  return 0;
}

int NMF::update() {
  for (int j = 0; j < n_components; ++j) {
    gsl_vector_view u = gsl_matrix_row(U, j);
    gsl_vector_view v = gsl_matrix_row(V, j);
    // Work on the residual with component j added back, then take the new
    // component out again so R stays X − UᵀV.
    gsl_blas_dger(1.0, &u.vector, &v.vector, R);
    update_kth_block_of_U(j);
    update_kth_block_of_V(j);
    // R again equals X − UᵀV, now with the new component j.
    gsl_blas_dger(-1.0, &u.vector, &v.vector, R);
  }
  normalize_and_scale();
  return 0;
}

#else

// The sweep above with R·v_j and Rᵀ·u_j formed by the workspace, which also
// normalizes the factors at the end and prepares the objective and the next
// sweep.
int NMF::update() {
  workspace->refresh_if_stale(U, V);
  for (int j = 0; j < n_components; ++j) {
    gsl_vector_view u = gsl_matrix_row(U, j);
    gsl_vector_view v = gsl_matrix_row(V, j);
    double s = workspace->v_squared_norm(j);
    workspace->u_numerator(j, U);
    // Dividing before the clip gives the same result as clipping first, since s is positive.
    gsl_vector_scale(&u.vector, 1.0 / s);
    hals::clip_negatives(&u.vector);
    if (gsl_vector_isnull(&u.vector)) gsl_vector_set_all(&u.vector, 0.01);
    // The workspace is told about the new u_j before the V step reads it.
    workspace->u_changed(j, U);

    s = workspace->u_squared_norm(j);
    // Passing alpha = 0 means there is no parent term: the numerator is Rᵀ·u_j alone.
    workspace->v_numerator(j, U, V, 0.0);
    gsl_vector_scale(&v.vector, 1.0 / s);
    hals::clip_negatives(&v.vector);
    if (gsl_vector_isnull(&v.vector)) gsl_vector_set_all(&v.vector, 0.01);
    workspace->v_changed(j, V);
  }
  workspace->finish_sweep(U, V);
  return 0;
}

#endif

int NMF::normalize_and_scale() {
  hals::normalize_and_scale(U, V);
  return 0;
}

double NMF::calculate_objective() {
#ifdef KAVEN_REFERENCE_ARITHMETIC
  gsl_matrix_memcpy(R, X);
  gsl_blas_dgemm(CblasTrans, CblasNoTrans, -1.0, U, V, 1.0, R);
  double error = utils::get_frobenius_norm(R);
#else
  workspace->refresh_if_stale(U, V);
  double error = workspace->residual_norm(U);
#endif
  reconstruction_err_.push_back(error);
  return error;
}
