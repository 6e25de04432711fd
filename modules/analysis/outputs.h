// The result files of a program as a list: each program's outputs module
// holds its own, names every file from it and prints it for --list-outputs.
#pragma once

#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "run.h"

namespace outputs {

/// One result file a program may write. `file` may hold the placeholders
/// {first} and {second} (the two cell types of a pair file) and {alias} (a
/// tree node); `written` is "always" or the long option that asks for it.
struct OutputFile {
  const char* key;
  const char* file;
  const char* kind;  // bin table, compartment table, pair table, vector, factor, log
  const char* written;
};

/// The file of `key` in `list` with its placeholders replaced, each
/// {name} by the value given for it. Throws std::out_of_range for a key the
/// list lacks: that is a fault of the program, not of its input.
std::string file_name(const std::vector<OutputFile>& list, const std::string& key,
                      const std::vector<std::pair<std::string, std::string>>& values = {});

/// Writes X (one row per kept region) as the bin table prefix + name, one
/// line per bin of the chromosome with N/A for the bins filtered out.
void write_bin_table(const std::string& outputPrefix, const run::RunDescription& run,
                     const run::RegionMap& regions, const std::string& header,
                     const std::string& name, const gsl_matrix* X);


}  // namespace outputs
