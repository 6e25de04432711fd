// The engine's two arithmetics and the one place that picks this build's.
//
// reference: the alternating least squares updates work on an explicitly
//   kept residual R = X − UᵀV, correlations are computed pair by pair, and
//   contact files are read into triplet matrices; on a build linked with
//   GSL's own CBLAS this reproduces the golden outputs byte for byte.
// fast: the updates form R·v and Rᵀ·u from products with X and the small
//   overlaps of the factors (hals::Workspace), correlations are one blocked
//   matrix product, and band matrices are built straight in compressed rows.
//
// Both are compiled into every build, so that tests can run either; the BLAS
// library under them is a build choice.
#pragma once

namespace arithmetic {

enum class Kind { reference, fast };

/// The arithmetic the programs run: reference on a build configured with
/// KAVEN_REFERENCE_ARITHMETIC=ON (GSL's CBLAS), fast otherwise (OpenBLAS).
Kind build_default();

/// "reference" or "fast".
const char* name(Kind kind);

/// Keeps the BLAS library to the calling thread: the programs parallelise
/// themselves, and a BLAS that splits its own work may round differently.
void keep_blas_single_threaded();

}  // namespace arithmetic
