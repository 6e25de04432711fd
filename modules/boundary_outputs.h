// Every file kaven-boundary writes: the list of its outputs, from which each
// file name is taken.
#pragma once

#include <vector>

#include "outputs.h"

namespace boundary_outputs {

/// kaven-boundary's outputs, in the order --list-outputs prints them.
const std::vector<outputs::OutputFile>& list();

}  // namespace boundary_outputs
