// Every file kaven-boundary writes: the list of its outputs, from which each
// file name is taken.
#pragma once

#include <string>
#include <vector>

#include "outputs.h"

namespace boundary_outputs {

/// kaven-boundary's outputs, in the order --list-outputs prints them.
const std::vector<outputs::OutputFile>& list();

/// The file name of `key` (one without placeholders).
std::string file(const std::string& key);

/// The pair file of two cell types.
std::string pair_file(const std::string& first, const std::string& second);

}  // namespace boundary_outputs
