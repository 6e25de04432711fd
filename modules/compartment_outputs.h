// Every file kaven-compartment writes: the list of its outputs, from which
// each file name is taken.
#pragma once

#include <vector>

#include "outputs.h"

namespace compartment_outputs {

/// kaven-compartment's outputs, in the order --list-outputs prints them.
const std::vector<outputs::OutputFile>& list();

}  // namespace compartment_outputs
