/*
 * Fits one task of the tree: update hands both block steps to hals::sweep over the products built
 * by set_X, and the V step adds a pull alpha·p_j toward the parent's row, so update and
 * calculate_objective need set_X and a linked parent first.
 */
#include "leaf.h"

#include <utility>


namespace {

// What a component the clipping wiped out restarts from.
const double kLiftOfZeroComponent = 0.001;

}  // namespace

Leaf::Leaf(int k, double alpha, std::string alias) : Node(k, alpha, std::move(alias)) {
  isleaf = true;
}

Leaf::~Leaf() = default;

void Leaf::update() {
  hals::sweep(
      *products, U.get(), V.get(), [this](size_t j) { update_kth_block_of_U(j); },
      [this](size_t j) { update_kth_block_of_V(j); });
}

void Leaf::update_kth_block_of_U(int k) {
  gsl_vector_view u = gsl_matrix_row(U.get(), k);
  const double s = products->v_squared_norm(k, V.get());
  products->u_numerator(k, 1.0, U.get(), V.get());
  // For positive s, clipping before dividing matches dividing first: numerator (2, −1) with
  // ||v_j||² = 4 gives (0.5, 0).
  hals::clip_negatives(&u.vector);
  gsl_vector_scale(&u.vector, 1.0 / s);
  hals::lift_if_zero(&u.vector, kLiftOfZeroComponent);
}

// Non-negative minimiser of ||R_j − u_j·vᵀ||² + alpha·||v − p_j||².
void Leaf::update_kth_block_of_V(int k) {
  gsl_vector_view v = gsl_matrix_row(V.get(), k);
  gsl_vector_view p = gsl_matrix_row(parent->get_V(), k);
  // The row starts as the parent's row, the p_j that the numerator weights by alpha.
  gsl_vector_memcpy(&v.vector, &p.vector);
  const double s = products->u_squared_norm(k, U.get());
  products->v_numerator(k, 1.0, U.get(), V.get(), alpha);
  hals::clip_negatives(&v.vector);
  // Example: alpha = 1, ||u_j||² = 3, numerator (8, −2) gives (2, 0).
  gsl_vector_scale(&v.vector, 1.0 / (alpha + s));
  hals::lift_if_zero(&v.vector, kLiftOfZeroComponent);
}

void Leaf::calculate_objective(double& frobError, double& regError) {
  frobError = products->residual_norm(U.get(), V.get());
  regError = parent_pull();
}

bool Leaf::add_child(Node*) { return false; }

std::vector<Node*>* Leaf::get_children() { return nullptr; }

gsl_matrix* Leaf::get_X() const { return X; }

void Leaf::set_X(gsl_matrix* input) {
  X = input;
  products = hals::make_products(arithmetic, X, n_components, threads);
}

gsl_matrix* Leaf::get_U() const { return U.get(); }

void Leaf::set_initial_U(gsl_matrix* initU) {
  U.reset(initU);
  // Values products may hold from the old U are stale; before set_X there is nothing to
  // invalidate.
  if (products) products->invalidate();
}

const gsl_matrix* Leaf::get_R() const { return products ? products->residual() : nullptr; }

void Leaf::set_threads(int n) { threads = n; }
