// Any contact file: the region filter and every matrix reader, which must agree.
#include <cstdlib>

#include "fuzz_input.h"
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::InputFile input(data, size);
  if (fuzz::run_contacts(input.path()) < 0) std::abort();
  return 0;
}
