/*
 * Sums the squares of a matrix's elements, row by row, without taking a square root.
 */
#include "utils.h"

#include <gsl/gsl_blas.h>

namespace utils {

double get_frobenius_norm(gsl_matrix* X) {
  double total = 0.0;
  gsl_vector* work = gsl_vector_alloc(X->size2);
  for (size_t r = 0; r < X->size1; ++r) {
    gsl_vector_view row = gsl_matrix_row(X, r);
    gsl_vector_memcpy(work, &row.vector);
    gsl_vector_mul(work, &row.vector);
    // For squared values, dasum's absolute sum is their plain sum.
    total += gsl_blas_dasum(work);
  }
  gsl_vector_free(work);
  return total;
}

}  // namespace utils
