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
mkdir -p "$out"/boundary "$out"/compartment
(
  cd examples
  ../"$build"/kaven-boundary -o ../"$out"/boundary/ -b -p -l --pair-test effect \
    example.tree example.bed
  ../"$build"/kaven-compartment -o ../"$out"/compartment/ -l example.tree example.bed
)

tools/kaven-tracks --boundary "$out"/boundary/ --compartment "$out"/compartment/ \
  --bins examples/example.bed --bigwig --out "$out"/tracks/
tools/kaven-plot boundaries --boundary "$out"/boundary/ \
  --tree examples/example.tree --bins examples/example.bed --region chr1:800,000-7,200,000 \
  --out "$out"/figures/boundaries.png --out "$out"/figures/boundaries.pdf
tools/kaven-plot compartments --compartment "$out"/compartment/ \
  --out "$out"/figures/compartments.png --out "$out"/figures/compartments.pdf

tools/kaven-report --boundary "$out"/boundary/ --compartment "$out"/compartment/ \
  --tree examples/example.tree --bins examples/example.bed --tracks "$out"/tracks/ \
  --figures "$out"/figures/ --out "$out"/report/ >/dev/null

echo "Results are in $out/boundary/ and $out/compartment/ (file formats: docs/file-formats.md)"
echo "Genome-browser tracks are in $out/tracks/, figures in $out/figures/"
echo "Report (open it in a browser): $(pwd)/$out/report/index.html"
