#include "hals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gsl/gsl_blas.h>

#include "parallel.h"

namespace hals {

namespace {

// The products with X and the dot products below are the hot loops of a
// fit. They are written with four-lane vectors of doubles and compiled twice
// where the compiler can, once more for processors with AVX2 (picked when the
// program loads). That copy fuses products and sums, so the last bits of a
// result depend on the processor, as OpenBLAS's kernels do; on one machine
// they never change.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAVEN_WITH_AVX2_COPY __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KAVEN_WITH_AVX2_COPY
#endif

// Vectors pass between functions here only inside inlined code, where the
// note that their calling convention differs with and without AVX is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));

inline __attribute__((always_inline)) Lanes load(const double* p) {
  Lanes x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

inline double lane_sum(const Lanes& s) { return (s[0] + s[2]) + (s[1] + s[3]); }

// Σ a_i·b_i over two vectors of lanes (two, so that the sums do not wait for
// each other), then the elements past the last multiple of eight.
KAVEN_WITH_AVX2_COPY double dot(const double* a, const double* b, size_t n) {
  const size_t n8 = n - n % 8;
  Lanes sum0 = {}, sum1 = {};
  for (size_t i = 0; i < n8; i += 8) {
    sum0 += load(a + i) * load(b + i);
    sum1 += load(a + i + 4) * load(b + i + 4);
  }
  double total = lane_sum(sum0 + sum1);
  for (size_t i = n8; i < n; ++i) total += a[i] * b[i];
  return total;
}

// Rows or columns of X per piece of work; fixed, so that every piece is the
// same computation whatever the number of threads.
const size_t kBlock = 512;

int block_count(size_t n) { return static_cast<int>((n + kBlock - 1) / kBlock); }

// y_g[i + r] = X_{i+r} · v_g for G vectors v_g and R rows of X from row i,
// reading those rows once. Each dot product sums lane l over columns l,
// l + 4, …, then the lanes, then the columns past the last multiple of four:
// the same order for every row, R and G, so a result does not depend on its
// neighbours. G·R sums run side by side, so that none waits for another.
template <int G, int R>
inline __attribute__((always_inline)) void dot_row_block(const double* X, size_t ldx, size_t m,
                                                        const double* const* v,
                                                        double* const* y, size_t i) {
  const size_t m4 = m - m % 4;
  Lanes sum[R][G] = {};
  for (size_t c = 0; c < m4; c += 4) {
    Lanes x[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) x[r] = load(X + (i + r) * ldx + c);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      const Lanes w = load(v[g] + c);
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) sum[r][g] += x[r] * w;
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    const double* xr = X + (i + r) * ldx;
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      double d = lane_sum(sum[r][g]);
      for (size_t c = m4; c < m; ++c) d += xr[c] * v[g][c];
      y[g][i + r] = d;
    }
  }
}

template <int G, int R>
inline __attribute__((always_inline)) void dot_rows(const double* X, size_t ldx, size_t rows,
                                                   size_t m, const double* const* v,
                                                   double* const* y) {
  size_t i = 0;
  for (; i + R <= rows; i += R) dot_row_block<G, R>(X, ldx, m, v, y, i);
  for (; i < rows; ++i) dot_row_block<G, 1>(X, ldx, m, v, y, i);
}

KAVEN_WITH_AVX2_COPY void dot_rows_4(const double* X, size_t ldx, size_t rows, size_t m,
                                     const double* const* v, double* const* y) {
  dot_rows<4, 2>(X, ldx, rows, m, v, y);
}

KAVEN_WITH_AVX2_COPY void dot_rows_2(const double* X, size_t ldx, size_t rows, size_t m,
                                     const double* const* v, double* const* y) {
  dot_rows<2, 4>(X, ldx, rows, m, v, y);
}

KAVEN_WITH_AVX2_COPY void dot_rows_1(const double* X, size_t ldx, size_t rows, size_t m,
                                     const double* const* v, double* const* y) {
  dot_rows<1, 4>(X, ldx, rows, m, v, y);
}

// out[l·ldo + i] = X_i · v_l for every row v_l of V and the rows X_i of a
// rows × m block: up to four components per pass over the block.
void rows_times_components(const double* X, size_t ldx, size_t rows, size_t m,
                           const gsl_matrix* V, double* out, size_t ldo) {
  const size_t k = V->size1;
  for (size_t j = 0; j < k;) {
    const double* v[4];
    double* y[4];
    const size_t group = k - j >= 4 ? 4 : k - j >= 2 ? 2 : 1;
    for (size_t g = 0; g < group; ++g) {
      v[g] = V->data + (j + g) * V->tda;
      y[g] = out + (j + g) * ldo;
    }
    if (group == 4)
      dot_rows_4(X, ldx, rows, m, v, y);
    else if (group == 2)
      dot_rows_2(X, ldx, rows, m, v, y);
    else
      dot_rows_1(X, ldx, rows, m, v, y);
    j += group;
  }
}

// y = beta·y + Σ_i u_i·X_i over the rows of a rows × m block (y = Xᵀu when
// beta is 0; y is then not read), four rows at a time, in row order.
KAVEN_WITH_AVX2_COPY void add_weighted_rows(const double* X, size_t ldx, size_t rows, size_t m,
                                            const double* u, double beta, double* y) {
  for (size_t c = 0; c < m; ++c) y[c] = beta == 0.0 ? 0.0 : beta * y[c];
  const size_t m4 = m - m % 4;
  size_t i = 0;
  for (; i + 4 <= rows; i += 4) {
    const double* r0 = X + i * ldx;
    const double *r1 = r0 + ldx, *r2 = r1 + ldx, *r3 = r2 + ldx;
    const double a0 = u[i], a1 = u[i + 1], a2 = u[i + 2], a3 = u[i + 3];
    for (size_t c = 0; c < m4; c += 4) {
      Lanes sum = load(y + c);
      sum += ((a0 * load(r0 + c) + a1 * load(r1 + c)) + a2 * load(r2 + c)) + a3 * load(r3 + c);
      std::memcpy(y + c, &sum, sizeof sum);
    }
    for (size_t c = m4; c < m; ++c)
      y[c] += ((a0 * r0[c] + a1 * r1[c]) + a2 * r2[c]) + a3 * r3[c];
  }
  for (; i < rows; ++i) {
    const double* r0 = X + i * ldx;
    for (size_t c = 0; c < m; ++c) y[c] += u[i] * r0[c];
  }
}

#pragma GCC diagnostic pop

const double* row(const gsl_matrix* A, size_t r) { return A->data + r * A->tda; }

}  // namespace

double get_frobenius_norm(gsl_matrix* X) {
  double total = 0.0;
  const handles::VectorPtr work(gsl_vector_alloc(X->size2));
  for (size_t r = 0; r < X->size1; ++r) {
    gsl_vector_view row = gsl_matrix_row(X, r);
    gsl_vector_memcpy(work.get(), &row.vector);
    gsl_vector_mul(work.get(), &row.vector);
    total += gsl_blas_dasum(work.get());
  }
  return total;
}

// Written without a branch: the signs of a fresh update are close to random,
// and a mispredicted branch per element would cost more than the loop.
void clip_negatives(gsl_vector* x) {
  double* data = x->data;
  if (x->stride == 1) {
    for (size_t i = 0; i < x->size; ++i) data[i] = data[i] < 0.0 ? 0.0 : data[i];
    return;
  }
  for (size_t i = 0; i < x->size; ++i) {
    double& element = data[i * x->stride];
    element = element < 0.0 ? 0.0 : element;
  }
}

double squared_norm(const gsl_vector* x) {
  double norm = gsl_blas_dnrm2(x);
  return norm * norm;
}

void lift_if_zero(gsl_vector* x, double floor) {
  if (gsl_vector_isnull(x)) gsl_vector_set_all(x, floor);
}

void normalize_and_scale(gsl_matrix* U, gsl_matrix* V) {
  for (size_t j = 0; j < V->size1; ++j) {
    gsl_vector_view u = gsl_matrix_row(U, j);
    gsl_vector_view v = gsl_matrix_row(V, j);
    double c = gsl_blas_dnrm2(&v.vector);
    for (size_t i = 0; i < v.vector.size; ++i)
      gsl_vector_set(&v.vector, i, gsl_vector_get(&v.vector, i) / c);
    gsl_vector_scale(&u.vector, c);
  }
}

void product_with_rows(const gsl_matrix* V, const gsl_matrix* X, gsl_matrix* PT, int nThreads) {
  const size_t n = X->size1;
  parallel::for_each_index(block_count(n), nThreads, [&](int b) {
    const size_t r0 = b * kBlock, rows = std::min(kBlock, n - r0);
    rows_times_components(X->data + r0 * X->tda, X->tda, rows, X->size2, V, PT->data + r0,
                          PT->tda);
  });
}

void transposed_product(const gsl_matrix* X, const gsl_vector* u, double beta, gsl_vector* y,
                        int nThreads) {
  const size_t m = X->size2;
  if (u->stride != 1 || y->stride != 1) {
    gsl_blas_dgemv(CblasTrans, 1.0, X, u, beta, y);
    return;
  }
  parallel::for_each_index(block_count(m), nThreads, [&](int b) {
    const size_t c0 = b * kBlock, columns = std::min(kBlock, m - c0);
    add_weighted_rows(X->data + c0, X->tda, X->size1, columns, u->data, beta, y->data + c0);
  });
}

std::unique_ptr<Products> make_products(arithmetic::Kind kind, const gsl_matrix* X, size_t k,
                                        int nThreads) {
  if (kind == arithmetic::Kind::reference) return std::make_unique<ExplicitResidual>(X);
  return std::make_unique<Workspace>(X, k, nThreads);
}

void sweep(Products& products, gsl_matrix* U, gsl_matrix* V, const BlockStep& uStep,
           const BlockStep& vStep) {
  products.begin_sweep(U, V);
  for (size_t j = 0; j < V->size1; ++j) {
    products.begin_component(j, U, V);
    uStep(j);
    products.u_changed(j, U);
    vStep(j);
    products.v_changed(j, V);
    products.end_component(j, U, V);
  }
  products.finish_sweep(U, V);
}

// ---- ExplicitResidual --------------------------------------------------------

ExplicitResidual::ExplicitResidual(const gsl_matrix* X)
    : X_(X), R_(gsl_matrix_alloc(X->size1, X->size2)) {}

// R = R + u_j·v_jᵀ: component j is added back while its steps run.
void ExplicitResidual::begin_component(size_t j, const gsl_matrix* U, const gsl_matrix* V) {
  gsl_vector_const_view u = gsl_matrix_const_row(U, j);
  gsl_vector_const_view v = gsl_matrix_const_row(V, j);
  gsl_blas_dger(1.0, &u.vector, &v.vector, R_.get());
}

// R = R − u_j·v_jᵀ with the new rows, so that R is X − UᵀV again.
void ExplicitResidual::end_component(size_t j, const gsl_matrix* U, const gsl_matrix* V) {
  gsl_vector_const_view u = gsl_matrix_const_row(U, j);
  gsl_vector_const_view v = gsl_matrix_const_row(V, j);
  gsl_blas_dger(-1.0, &u.vector, &v.vector, R_.get());
}

double ExplicitResidual::u_squared_norm(size_t j, const gsl_matrix* U) const {
  gsl_vector_const_view u = gsl_matrix_const_row(U, j);
  return squared_norm(&u.vector);
}

double ExplicitResidual::v_squared_norm(size_t j, const gsl_matrix* V) const {
  gsl_vector_const_view v = gsl_matrix_const_row(V, j);
  return squared_norm(&v.vector);
}

void ExplicitResidual::u_numerator(size_t j, double scale, gsl_matrix* U, const gsl_matrix* V) {
  gsl_vector_view u = gsl_matrix_row(U, j);
  gsl_vector_const_view v = gsl_matrix_const_row(V, j);
  gsl_blas_dgemv(CblasNoTrans, scale, R_.get(), &v.vector, 0.0, &u.vector);
}

void ExplicitResidual::v_numerator(size_t j, double scale, const gsl_matrix* U, gsl_matrix* V,
                                   double beta) {
  gsl_vector_const_view u = gsl_matrix_const_row(U, j);
  gsl_vector_view v = gsl_matrix_row(V, j);
  gsl_blas_dgemv(CblasTrans, scale, R_.get(), &u.vector, beta, &v.vector);
}

void ExplicitResidual::finish_sweep(gsl_matrix* U, gsl_matrix* V) { normalize_and_scale(U, V); }

double ExplicitResidual::residual_norm(const gsl_matrix* U, const gsl_matrix* V) {
  gsl_matrix_memcpy(R_.get(), X_);
  gsl_blas_dgemm(CblasTrans, CblasNoTrans, -1.0, U, V, 1.0, R_.get());
  return get_frobenius_norm(R_.get());
}

// ---- Workspace ---------------------------------------------------------------

Workspace::Workspace(const gsl_matrix* X, size_t k, int nThreads)
    : X_(X), k_(k), threads_(nThreads), PT_(gsl_matrix_alloc(k, X->size1)),
      uu_(k * k),
      vv_(k * k),
      overlap_(k) {
  for (size_t r = 0; r < X->size1; ++r) xNorm2_ += dot(row(X, r), row(X, r), X->size2);
}

void Workspace::refresh(const gsl_matrix* U, const gsl_matrix* V) {
  product_with_rows(V, X_, PT_.get(), threads_);
  for (size_t j = 0; j < k_; ++j) {
    u_changed(j, U);
    v_changed(j, V);
  }
  current_ = true;
}

void Workspace::begin_sweep(const gsl_matrix* U, const gsl_matrix* V) {
  if (!current_) refresh(U, V);
}

void Workspace::finish_sweep(gsl_matrix* U, gsl_matrix* V) {
  std::vector<double> norm(k_);
  for (size_t j = 0; j < k_; ++j) norm[j] = std::sqrt(vv_[j * k_ + j]);
  for (size_t j = 0; j < k_; ++j) {
    double* u = U->data + j * U->tda;
    double* v = V->data + j * V->tda;
    for (size_t i = 0; i < V->size2; ++i) v[i] /= norm[j];
    for (size_t i = 0; i < U->size2; ++i) u[i] *= norm[j];
    for (size_t l = 0; l < k_; ++l) {
      uu_[j * k_ + l] *= norm[j] * norm[l];
      vv_[j * k_ + l] /= norm[j] * norm[l];
    }
  }
  product_with_rows(V, X_, PT_.get(), threads_);
  current_ = true;
}

void Workspace::overlaps_of_row(const gsl_matrix* A, size_t j, std::vector<double>& gram) {
  rows_times_components(row(A, j), A->tda, 1, A->size2, A, overlap_.data(), 1);
  for (size_t l = 0; l < k_; ++l) gram[l * k_ + j] = gram[j * k_ + l] = overlap_[l];
}

void Workspace::subtract_others(const std::vector<double>& gram, const gsl_matrix* B, size_t j,
                                double* x) const {
  for (size_t l = 0; l < k_; ++l) {
    if (l == j) continue;
    const double overlap = gram[l * k_ + j];
    const double* bl = row(B, l);
    for (size_t i = 0; i < B->size2; ++i) x[i] -= overlap * bl[i];
  }
}

// A scale of 1 is skipped: the product would leave every value as it is.
void Workspace::u_numerator(size_t j, double scale, gsl_matrix* U, const gsl_matrix*) {
  gsl_vector_view u = gsl_matrix_row(U, j);
  std::memcpy(u.vector.data, row(PT_.get(), j), U->size2 * sizeof(double));
  subtract_others(vv_, U, j, u.vector.data);
  if (scale != 1.0) gsl_vector_scale(&u.vector, scale);
}

void Workspace::v_numerator(size_t j, double scale, const gsl_matrix* U, gsl_matrix* V,
                            double beta) {
  gsl_vector_const_view u = gsl_matrix_const_row(U, j);
  gsl_vector_view v = gsl_matrix_row(V, j);
  transposed_product(X_, &u.vector, beta, &v.vector, threads_);
  subtract_others(uu_, V, j, v.vector.data);
  if (scale != 1.0) gsl_vector_scale(&v.vector, scale);
}

double Workspace::residual_norm(const gsl_matrix* U, const gsl_matrix* V) {
  begin_sweep(U, V);
  double fitted = 0.0, cross = 0.0;
  for (size_t j = 0; j < k_; ++j) {
    fitted += dot(row(U, j), row(PT_.get(), j), U->size2);
    cross += uu_[j * k_ + j] * vv_[j * k_ + j];
    for (size_t l = j + 1; l < k_; ++l) cross += 2.0 * uu_[j * k_ + l] * vv_[j * k_ + l];
  }
  return xNorm2_ - 2.0 * fitted + cross;
}

double squared_difference(const gsl_matrix* A, const gsl_matrix* B, arithmetic::Kind kind) {
  if (kind == arithmetic::Kind::reference) {
    handles::MatrixPtr difference(gsl_matrix_alloc(A->size1, A->size2));
    gsl_matrix_memcpy(difference.get(), A);
    gsl_matrix_sub(difference.get(), B);
    return get_frobenius_norm(difference.get());
  }
  double total = 0.0;
  std::vector<double> difference(A->size2);
  for (size_t r = 0; r < A->size1; ++r) {
    for (size_t c = 0; c < A->size2; ++c) difference[c] = row(A, r)[c] - row(B, r)[c];
    total += dot(difference.data(), difference.data(), difference.size());
  }
  return total;
}

}  // namespace hals
