// Owning handles for GSL objects: whatever path a function leaves by, what
// it allocated is freed.
#pragma once

#include <memory>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_rng.h>
#include <gsl/gsl_spmatrix.h>
#include <gsl/gsl_vector.h>

namespace handles {

struct GslFree {
  void operator()(gsl_matrix* m) const { gsl_matrix_free(m); }
  void operator()(gsl_vector* v) const { gsl_vector_free(v); }
  void operator()(gsl_spmatrix* m) const { gsl_spmatrix_free(m); }
  void operator()(gsl_rng* r) const { gsl_rng_free(r); }
};

using MatrixPtr = std::unique_ptr<gsl_matrix, GslFree>;
using VectorPtr = std::unique_ptr<gsl_vector, GslFree>;
using SpmatrixPtr = std::unique_ptr<gsl_spmatrix, GslFree>;
using RngPtr = std::unique_ptr<gsl_rng, GslFree>;

}  // namespace handles
