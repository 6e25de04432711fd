#!/usr/bin/env bash
# Builds the programs and runs both on the bundled example data set.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVEN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

out=results/example
mkdir -p "$out"/boundary "$out"/compartment
cd examples
../"$build"/kaven-boundary -o ../"$out"/boundary/ -b -p -l example.tree example.bed
../"$build"/kaven-compartment -o ../"$out"/compartment/ -l example.tree example.bed
echo "Results are in $out/boundary/ and $out/compartment/ (file formats: docs/file-formats.md)"
