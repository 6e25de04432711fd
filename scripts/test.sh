#!/usr/bin/env bash
# Builds the reference arithmetic under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite there (golden
# outputs included); then builds the default, fast arithmetic (OpenBLAS) and
# runs the unit tests there too and checks that its calls agree with the
# golden outputs; last, installs the release build the three ways
# docs/install.md describes (conda recipe, cmake --install, pip) and runs each on the
# example.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# -O1 with line tables only: both sanitizer builds compile about twice as fast
# as with -O2 -g, and a report still names file and line. Neither level changes
# a floating-point result (no fast-math, no contraction with -std=c++17).
optimised=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

build=build/test
cmake -S . -B "$build" -DKAVEN_SANITIZE=ON -DKAVEN_REFERENCE_ARITHMETIC=ON "${optimised[@]}" \
  >/dev/null
cmake --build "$build" -j "$(nproc)"
# One test more than the cores: workflow.slurm spends most of its time waiting
# on its cluster's jobs.
ctest --test-dir "$build" --output-on-failure -j "$(($(nproc) + 1))"

fast=build/test-fast
cmake -S . -B "$fast" -DKAVEN_SANITIZE=ON -DKAVEN_REFERENCE_ARITHMETIC=OFF "${optimised[@]}" \
  >/dev/null
cmake --build "$fast" -j "$(nproc)" --target kaven-boundary kaven-compartment kaven_unit_tests
ctest --test-dir "$fast" --output-on-failure -j "$(nproc)" -L "unit|agreement"

bash tests/install/check-installs.sh
