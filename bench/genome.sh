#!/usr/bin/env bash
# The genome-scale case of bench/run.sh (-g): the workflow on a generated
# multi-chromosome .mcool set (3 cell types, CHROMS chromosomes of BINS bins at
# 10 kb with contacts up to 200 bins apart, and a 100 kb level), run twice:
# with the programs reading the coolers (read_coolers: true) and through
# kaven-prepare's text files (read_coolers: false). Boundaries at 10 kb,
# compartments at 100 kb. Usage:
#   bench/genome.sh BUILD_DIR REPORT [CORES]
# Environment: BENCH_DIR (default /tmp/kaven-bench), GENOME_BINS (25000),
# GENOME_CHROMS (4). One chromosome's data set is generated and used for every
# chromosome (generating one takes minutes); the set and maps are kept and reused.
# Appends per path: wall time of the whole workflow, per program the summed
# and the largest job wall time and the largest job peak memory, and the disk
# the prepared folder takes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1") report=$2 cores=${3:-2}
bins=${GENOME_BINS:-25000} chroms=${GENOME_CHROMS:-4}
dir=${BENCH_DIR:-/tmp/kaven-bench}/genome-$chroms-$bins
mkdir -p "$dir"

if [ ! -f "$dir/set/example.tree" ]; then
  /usr/bin/python3 examples/make_example.py --bins "$bins" --binsize 10000 --max-distance 200 \
    --outdir "$dir/set" >/dev/null
fi
if [ ! -f "$dir/maps/Fibroblast.mcool" ]; then
  sets=()
  for ((c = 1; c <= chroms; c++)); do sets+=(--chrom "chr$c=$dir/set"); done
  workflow/scripts/example-maps "${sets[@]}" --resolutions 10000,100000 --out "$dir/maps" >/dev/null
fi

# Each program behind a wrapper that logs its wall time and peak memory.
mkdir -p "$dir/wrappers"
declare -A real=([prepare]=$PWD/tools/kaven-prepare [boundary]=$build/kaven-boundary
                 [compartment]=$build/kaven-compartment)
for name in "${!real[@]}"; do
  cat >"$dir/wrappers/$name" <<EOF
#!/usr/bin/env bash
times=\$(mktemp)
/usr/bin/time -f "%e %M" -o "\$times" "${real[$name]}" "\$@"
status=\$?
[[ " \$* " == *" --list-chroms "* || " \$* " == *" --map-kinds "* || " \$* " == *" --plan "* ]] || echo "$name \$(tail -1 "\$times")" >>"\$KAVEN_JOB_TIMES"
rm -f "\$times"
exit \$status
EOF
  chmod +x "$dir/wrappers/$name"
done

{
  echo
  echo "Workflow, $chroms chromosomes x $bins bins at 10 kb (+100 kb), 3 cell types, --cores $cores"
  printf "%-8s %9s %28s %28s %24s %10s\n" "path" "wall [s]" "prepare: sum/max s, peak MB" \
    "boundary: sum/max s, peak MB" "compartment: sum/max s, MB" "prepared"
} >>"$report"
for path in cooler text; do
  out=$dir/out-$path
  rm -rf "$out" "$dir/jobs-$path.txt"
  cat >"$dir/config-$path.yaml" <<EOF
samples:
  Bcell: $dir/maps/Bcell.mcool
  Tcell: $dir/maps/Tcell.mcool
  Fibroblast: $dir/maps/Fibroblast.mcool
tree: "((Bcell,Tcell)lymphoid,Fibroblast)root;"
values: raw
read_coolers: $([ $path = cooler ] && echo true || echo false)
outdir: $out
fasta: null
boundary: {resolutions: [10000], threads: $cores}
compartment: {resolutions: [100000], threads: $cores}
programs:
  prepare: $dir/wrappers/prepare
  boundary: $dir/wrappers/boundary
  compartment: $dir/wrappers/compartment
EOF
  KAVEN_JOB_TIMES=$dir/jobs-$path.txt /usr/bin/time -f "%e" -o "$dir/wall-$path.txt" \
    snakemake --cores "$cores" -s workflow/Snakefile --configfile "$dir/config-$path.yaml" \
    >"$dir/snakemake-$path.log" 2>&1
  summary() {
    awk -v p="$1" '$1 == p { s += $2; if ($2 > m) m = $2; if ($3 > r) r = $3 }
      END { printf "%.1f/%.1f s, %.0f MB", s, m, r / 1024 }' "$dir/jobs-$path.txt"
  }
  printf "%-8s %9s %28s %28s %24s %10s\n" "$path" "$(cat "$dir/wall-$path.txt")" \
    "$(summary prepare)" "$(summary boundary)" "$(summary compartment)" \
    "$(du -sh "$out/prepared" | cut -f1)" >>"$report"
done
if diff -r "$dir/out-cooler/genome" "$dir/out-text/genome" >/dev/null; then
  echo "genome-wide tables of the two paths: identical" >>"$report"
else
  echo "genome-wide tables of the two paths: DIFFERENT" >>"$report"
fi
