// The only file that asks how the build was configured.
#include "arithmetic.h"

#ifndef KAVEN_REFERENCE_ARITHMETIC
extern "C" void openblas_set_num_threads(int);
#endif

namespace arithmetic {

Kind build_default() {
#ifdef KAVEN_REFERENCE_ARITHMETIC
  return Kind::reference;
#else
  return Kind::fast;
#endif
}

const char* name(Kind kind) { return kind == Kind::reference ? "reference" : "fast"; }

void keep_blas_single_threaded() {
#ifndef KAVEN_REFERENCE_ARITHMETIC
  openblas_set_num_threads(1);
#endif
}

}  // namespace arithmetic
