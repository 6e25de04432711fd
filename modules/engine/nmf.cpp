/*
 * Runs single-task HALS: fit borrows X, W and H, overwrites the factors by the chosen
 * initialisation and builds the products object. It then alternates sweeps and objective
 * evaluations until the error falls by less than tol or max_iter sweeps pass. products is released
 * before fit returns, so update and calculate_objective work only inside fit.
 */
#include "nmf.h"

#include <iostream>

#include "initialization.h"

namespace {

// What a component the clipping wiped out restarts from.
const double kLiftOfZeroComponent = 0.01;

}  // namespace

NMF::NMF(int k, init_method initMethod, int maxIter, int seed, bool verb, double termTol)
    : n_components(k),
      init(initMethod),
      max_iter(maxIter),
      random_state(seed),
      verbose(verb),
      tol(termTol) {}

int NMF::fit(gsl_matrix* inputmat, gsl_matrix* W, gsl_matrix* H) {
  X = inputmat;
  U = W;
  V = H;

  // Checked before initialisation, so a mismatched call leaves W and H untouched.
  if (static_cast<int>(U->size1) != n_components || static_cast<int>(V->size1) != n_components) {
    std::cout << "The first dimension of U and V (i.e. their number of rows) should equal the "
                 "number of components specified when instantiating NMF."
              << std::endl;
    return 1;
  }

  if (verbose) std::cout << "Initializing..." << std::endl;
  if (init == random_init)
    ::init::random(U, V, random_state);
  else
    ::init::nndsvd(X, U, V, random_state);
  // Built from the current arithmetic and thread count, so set_arithmetic and set_threads must
  // come before fit to take effect.
  products = hals::make_products(arithmetic, X, n_components, threads);

  double old_error = calculate_objective();
  for (int n_iter = 0; n_iter < max_iter; ++n_iter) {
    update();
    double error = calculate_objective();
    // Example: tol = 1, errors 10 then 9.5 give slope 0.5 < 1, so the loop stops after this sweep.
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

  products.reset();
  return 0;
}

void NMF::set_threads(int n) { threads = n; }

void NMF::set_arithmetic(arithmetic::Kind kind) { arithmetic = kind; }

void NMF::update_kth_block_of_U(int k) {
  gsl_vector_view u = gsl_matrix_row(U, k);
  const double s = products->v_squared_norm(k, V);
  // Here 1/s scales the numerator before clipping, which for positive s matches Leaf's
  // clip-then-divide.
  products->u_numerator(k, 1.0 / s, U, V);
  hals::clip_negatives(&u.vector);
  hals::lift_if_zero(&u.vector, kLiftOfZeroComponent);
}

void NMF::update_kth_block_of_V(int k) {
  gsl_vector_view v = gsl_matrix_row(V, k);
  const double s = products->u_squared_norm(k, U);
  // alpha 0 drops the parent term, leaving R_jᵀ·u_j alone.
  products->v_numerator(k, 1.0 / s, U, V, 0.0);
  hals::clip_negatives(&v.vector);
  hals::lift_if_zero(&v.vector, kLiftOfZeroComponent);
}

void NMF::update() {
  hals::sweep(
      *products, U, V, [this](size_t j) { update_kth_block_of_U(j); },
      [this](size_t j) { update_kth_block_of_V(j); });
}

double NMF::calculate_objective() {
  double error = products->residual_norm(U, V);
  reconstruction_err_.push_back(error);
  return error;
}
