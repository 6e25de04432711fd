#include "hals.h"

#include <algorithm>
#include <cstring>

#include <gsl/gsl_blas.h>

#include "parallel.h"

namespace hals {

void clip_negatives(gsl_vector* x) {
  for (size_t i = 0; i < x->size; ++i)
    if (gsl_vector_get(x, i) < 0.0) gsl_vector_set(x, i, 0.0);
}

double squared_norm(const gsl_vector* x) {
  double norm = gsl_blas_dnrm2(x);
  return norm * norm;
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

namespace {

// Rows or columns of X per piece of work; fixed, so that every piece is the
// same computation whatever the number of threads.
const size_t kBlock = 512;

int block_count(size_t n) { return static_cast<int>((n + kBlock - 1) / kBlock); }

// The products with X below are the hot loops of a fit. They are written
// with four-lane vectors of doubles and compiled twice where the compiler
// can, once more for processors with AVX2 (picked when the program loads).
// Products and sums are not fused, so both copies give the same bits.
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

// y_g[i] = X_i · v_g for G vectors v_g and the rows X_i of a rows × m block,
// reading X once. Each dot product sums lane l over columns l, l + 4, …, then
// the lanes, then the columns past the last multiple of four: the same order
// for every row and every G, so a result does not depend on its neighbours.
template <int G>
inline __attribute__((always_inline)) void dot_rows(const double* X, size_t ldx, size_t rows,
                                                   size_t m, const double* const* v,
                                                   double* const* y) {
  const size_t m4 = m - m % 4;
  size_t i = 0;
  for (; i + 2 <= rows; i += 2) {
    const double* r0 = X + i * ldx;
    const double* r1 = r0 + ldx;
    Lanes s0[G] = {}, s1[G] = {};
    for (size_t c = 0; c < m4; c += 4) {
      const Lanes x0 = load(r0 + c), x1 = load(r1 + c);
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const Lanes w = load(v[g] + c);
        s0[g] += x0 * w;
        s1[g] += x1 * w;
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      double d0 = lane_sum(s0[g]), d1 = lane_sum(s1[g]);
      for (size_t c = m4; c < m; ++c) {
        d0 += r0[c] * v[g][c];
        d1 += r1[c] * v[g][c];
      }
      y[g][i] = d0;
      y[g][i + 1] = d1;
    }
  }
  for (; i < rows; ++i) {
    const double* r0 = X + i * ldx;
    Lanes s0[G] = {};
    for (size_t c = 0; c < m4; c += 4) {
      const Lanes x0 = load(r0 + c);
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) s0[g] += x0 * load(v[g] + c);
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      double d0 = lane_sum(s0[g]);
      for (size_t c = m4; c < m; ++c) d0 += r0[c] * v[g][c];
      y[g][i] = d0;
    }
  }
}

KAVEN_WITH_AVX2_COPY void dot_rows_4(const double* X, size_t ldx, size_t rows, size_t m,
                                     const double* const* v, double* const* y) {
  dot_rows<4>(X, ldx, rows, m, v, y);
}

KAVEN_WITH_AVX2_COPY void dot_rows_2(const double* X, size_t ldx, size_t rows, size_t m,
                                     const double* const* v, double* const* y) {
  dot_rows<2>(X, ldx, rows, m, v, y);
}

KAVEN_WITH_AVX2_COPY void dot_rows_1(const double* X, size_t ldx, size_t rows, size_t m,
                                     const double* const* v, double* const* y) {
  dot_rows<1>(X, ldx, rows, m, v, y);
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

}  // namespace

void product_with_rows(const gsl_matrix* V, const gsl_matrix* X, gsl_matrix* PT, int nThreads) {
  const size_t n = X->size1, m = X->size2, k = V->size1;
  parallel::for_each_index(block_count(n), nThreads, [&](int b) {
    const size_t r0 = b * kBlock, rows = std::min(kBlock, n - r0);
    const double* block = X->data + r0 * X->tda;
    // Up to four components per pass over the block.
    for (size_t j = 0; j < k;) {
      const double* v[4];
      double* y[4];
      const size_t group = k - j >= 4 ? 4 : k - j >= 2 ? 2 : 1;
      for (size_t g = 0; g < group; ++g) {
        v[g] = V->data + (j + g) * V->tda;
        y[g] = PT->data + (j + g) * PT->tda + r0;
      }
      if (group == 4)
        dot_rows_4(block, X->tda, rows, m, v, y);
      else if (group == 2)
        dot_rows_2(block, X->tda, rows, m, v, y);
      else
        dot_rows_1(block, X->tda, rows, m, v, y);
      j += group;
    }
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

void subtract_other_components(const gsl_matrix* A, const gsl_matrix* B, int j, gsl_vector* x) {
  gsl_vector_const_view aj = gsl_matrix_const_row(A, j);
  for (size_t l = 0; l < A->size1; ++l) {
    if (static_cast<int>(l) == j) continue;
    gsl_vector_const_view al = gsl_matrix_const_row(A, l);
    gsl_vector_const_view bl = gsl_matrix_const_row(B, l);
    double overlap = 0.0;
    gsl_blas_ddot(&al.vector, &aj.vector, &overlap);
    gsl_blas_daxpy(-overlap, &bl.vector, x);
  }
}

double residual_norm(double xNorm2, const gsl_matrix* U, const gsl_matrix* V,
                     const gsl_matrix* PT) {
  const size_t k = U->size1;
  double fitted = 0.0, cross = 0.0;
  for (size_t j = 0; j < k; ++j) {
    gsl_vector_const_view uj = gsl_matrix_const_row(U, j);
    gsl_vector_const_view pj = gsl_matrix_const_row(PT, j);
    double dot = 0.0;
    gsl_blas_ddot(&uj.vector, &pj.vector, &dot);
    fitted += dot;
    for (size_t l = 0; l < k; ++l) {
      gsl_vector_const_view ul = gsl_matrix_const_row(U, l);
      gsl_vector_const_view vj = gsl_matrix_const_row(V, j);
      gsl_vector_const_view vl = gsl_matrix_const_row(V, l);
      double uu = 0.0, vv = 0.0;
      gsl_blas_ddot(&uj.vector, &ul.vector, &uu);
      gsl_blas_ddot(&vj.vector, &vl.vector, &vv);
      cross += uu * vv;
    }
  }
  return xNorm2 - 2.0 * fitted + cross;
}

}  // namespace hals
