#!/usr/bin/env bash
# conda-build's build script (meta.yaml beside it): the programs, the Python
# commands with their npm packages, the workflow, the example and the docs,
# installed by CMake into $PREFIX; the commands run under the environment's
# Python. conda-build sets PREFIX, SRC_DIR and CPU_COUNT (and CMAKE_ARGS on
# conda-forge's compilers).
set -euo pipefail

build="$SRC_DIR/build/conda"
# shellcheck disable=SC2086  # CMAKE_ARGS is a list of options
cmake -S "$SRC_DIR" -B "$build" ${CMAKE_ARGS:-} \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DKAVEN_BUILD_TESTS=OFF \
  -DKAVEN_INSTALL_PYTHON="$PREFIX/bin/python"
cmake --build "$build" -j "$CPU_COUNT"
cmake --install "$build"
