/*
 * Builds kaven-compartment's output list once in a function-local static and returns that same
 * vector by reference on every call, so callers can share it without copying.
 */
#include "compartment_outputs.h"

namespace compartment_outputs {

// compartment_assignment.txt is written with two clusters only (the default).
const std::vector<outputs::OutputFile>& list() {
  // C++ initialises this static only on the first call, even with several threads; the fourth
  // field is "always" or the option that enables the file.
  static const std::vector<outputs::OutputFile> files = {
      {"clusters", "cluster_assignment.txt", "bin table", "always"},
      {"compartments", "compartment_assignment.txt", "compartment table", "always"},
      {"pair", "{first}_vs_{second}_significantly_differential_compartmental_regions.txt",
       "pair table", "always"},
      {"factor_U", "{alias}_U.txt", "factor", "--factors"},
      {"factor_V", "{alias}_V.txt", "factor", "--factors"},
      {"trace", "track.log", "log", "--trace"},
      {"parameters_log", "parameters.log", "log", "--log"},
  };
  return files;
}

}  // namespace compartment_outputs
