#!/usr/bin/env bash
# Builds the programs, runs both on the bundled example data set, and turns the
# results into genome-browser tracks, figures and the report page.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVEN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

out=results/example
PATH="$PWD/$build:$PWD/tools:$PATH" examples/run.sh "$out"

echo "Results are in $out/boundary/ and $out/compartment/ (file formats: docs/file-formats.md)"
echo "Genome-browser tracks are in $out/tracks/, figures in $out/figures/"
echo "Report (open it in a browser): $(pwd)/$out/report/index.html"
