#include "io.h"

#include <fstream>
#include <iostream>

namespace io {

int write_dense_matrix(std::string outputFile, gsl_matrix* X) {
  std::ofstream out(outputFile);
  for (size_t r = 0; r < X->size1; ++r) {
    for (size_t c = 0; c < X->size2; ++c) out << gsl_matrix_get(X, r, c) << "\t";
    out << std::endl;
  }
  return 0;
}

}  // namespace io
