// Any metadata file: read it, then check what was read.
#include <cstdlib>

#include "fuzz_input.h"
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::InputFile input(data, size);
  if (fuzz::run_metadata(input.path()) < 0) std::abort();
  return 0;
}
