#include "hals.h"

#include <algorithm>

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
// same BLAS call whatever the number of threads.
const size_t kBlock = 512;

int block_count(size_t n) { return static_cast<int>((n + kBlock - 1) / kBlock); }

}  // namespace

void product_with_rows(const gsl_matrix* V, const gsl_matrix* X, gsl_matrix* PT, int nThreads) {
  const size_t n = X->size1;
  parallel::for_each_index(block_count(n), nThreads, [&](int b) {
    const size_t r0 = b * kBlock, rows = std::min(kBlock, n - r0);
    gsl_matrix_const_view block = gsl_matrix_const_submatrix(X, r0, 0, rows, X->size2);
    // One matrix-vector product per component: a matrix product would copy
    // (pack) X on every call, which costs more than its few components.
    for (size_t j = 0; j < V->size1; ++j) {
      gsl_vector_const_view vj = gsl_matrix_const_row(V, j);
      gsl_vector_view out = gsl_matrix_subrow(PT, j, r0, rows);
      gsl_blas_dgemv(CblasNoTrans, 1.0, &block.matrix, &vj.vector, 0.0, &out.vector);
    }
  });
}

void transposed_product(const gsl_matrix* X, const gsl_vector* u, double beta, gsl_vector* y,
                        int nThreads) {
  const size_t m = X->size2;
  parallel::for_each_index(block_count(m), nThreads, [&](int b) {
    const size_t c0 = b * kBlock, columns = std::min(kBlock, m - c0);
    gsl_matrix_const_view block = gsl_matrix_const_submatrix(X, 0, c0, X->size1, columns);
    gsl_vector_view out = gsl_vector_subvector(y, c0, columns);
    gsl_blas_dgemv(CblasTrans, 1.0, &block.matrix, u, beta, &out.vector);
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
