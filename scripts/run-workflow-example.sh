#!/usr/bin/env bash
# Runs the genome-wide workflow on a three-chromosome example: chr1 is the
# bundled example, chr2 and chr3 are made by its generator; chr3 is shorter
# than the boundary window, so only kaven-compartment analyses it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVEN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

out=results/workflow-example
# Made once: new maps would make the workflow redo everything.
if [ ! -f "$out/maps/Fibroblast.mcool" ]; then
  /usr/bin/python3 examples/make_example.py --bins 200 --seed 2027 --outdir "$out/sets/chr2" 2>/dev/null
  /usr/bin/python3 examples/make_example.py --bins 80 --seed 2028 --outdir "$out/sets/chr3" 2>/dev/null
  workflow/scripts/example-maps --chrom chr1=examples --chrom chr2="$out/sets/chr2" \
    --chrom chr3="$out/sets/chr3" --out "$out/maps"
fi

# workflow/config.yaml describes this example; pass --configfile for your own data.
/usr/bin/snakemake --cores "$(nproc)" -s workflow/Snakefile "$@"
echo "Results are in $out/: genome/ (merged tables), tracks/, summary.tsv, skipped.tsv"
echo "Report (open it in a browser): $(pwd)/$out/report/index.html"
