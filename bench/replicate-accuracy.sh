#!/usr/bin/env bash
# Differential calls between conditions with biological replicates: three
# analyses of the same data, with kaven-boundary and kaven-compartment.
# Usage:
#   bench/replicate-accuracy.sh [BUILD_DIR]
#     BUILD_DIR  a build folder holding both programs (default: build the
#                current tree, Release, into $BENCH_DIR/build)
# Sets (examples/make_example.py --replicates 3, three conditions, 40 kb bins,
# all pairs, about 2,000 contacts per bin and replicate, TAD gain 1.8): 600
# and 1,500 bins, seeds 1-4, each once with planted condition differences
# and once as a null set (--no-differences: the same replicate noise, no
# condition difference). Real null: every chromosome of GM12878 at 2 Mb
# (Debian's python3-cooler-examples, when installed) split binomially into
# four replicates, two "conditions" of two.
# Analyses (see bench/replicate_accuracy.py): --replicates; the replicates
# summed per condition (boundaries with --pair-test effect); every leaf pair
# across two conditions, a bin called by a majority of them. Compartments
# with -c split. Sets and runs go to $BENCH_DIR (default
# /tmp/kaven-replicate-accuracy); sets are made once and reused, and so is a
# finished run newer than its program. The table goes to
# bench/results/<date>-replicate-accuracy.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BENCH_DIR:-/tmp/kaven-replicate-accuracy}
threads=2
depth=2000
gain=1.8
real_map=${REAL_MAP:-/tmp/coolex/tests/data/hg19.GM12878-MboI.matrix.2000kb.cool}
mkdir -p "$dir/sets" "$dir/summed" bench/results
report=bench/results/$(date +%Y-%m-%d)-replicate-accuracy.txt
start=$SECONDS

if [ $# -gt 1 ] || [[ ${1:-} == -* ]]; then
  sed -n 2,21p "$0"
  exit 1
fi
if [ $# -eq 1 ]; then
  build=$(cd "$1" && pwd)
else
  build=$dir/build
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$threads" --target kaven-boundary kaven-compartment >/dev/null
fi
for program in kaven-boundary kaven-compartment; do
  [ -x "$build/$program" ] || { echo "replicate-accuracy.sh: no $program in $build" >&2; exit 1; }
done

# Sets, made two at a time.
jobs=()
for bins in 600 1500; do
  for seed in 1 2 3 4; do
    for kind in planted null; do
      set=$dir/sets/$kind-b$bins-s$seed
      [ -f "$set/set.txt" ] || jobs+=("$set $bins $seed $kind")
    done
  done
done
make_set() {  # folder bins seed planted|null
  local null=()
  [ "$4" = null ] && null=(--no-differences)
  /usr/bin/python3 examples/make_example.py --bins "$2" --binsize 40000 --replicates 3 \
    --contacts-per-bin "$DEPTH" --tad-gain "$GAIN" --seed "$3" "${null[@]}" --outdir "$1" 2>/dev/null
  printf 'bins=%s\ndepth=%s\ntad gain=%s\nseed=%s\n' "$2" "$DEPTH" "$GAIN" "$3" >"$1/set.txt"
}
export -f make_set
export DEPTH=$depth GAIN=$gain
made=${#jobs[@]}
((made)) && printf '%s\n' "${jobs[@]}" | xargs -P "$threads" -L 1 bash -c 'make_set "$@"' _
if [ -f "$real_map" ] && ! compgen -G "$dir/sets/real-*" >/dev/null; then
  /usr/bin/python3 bench/replicate_accuracy.py split-real "$real_map" "$dir/real" --seed 7 \
    --min-bins 20
  for chrom in "$dir"/real/*/; do
    mv "$chrom" "$dir/sets/real-$(basename "$chrom")"
  done
fi
for set in "$dir"/sets/*/; do
  name=$(basename "$set")
  [ -f "$dir/summed/$name/example.tree" ] ||
    /usr/bin/python3 bench/replicate_accuracy.py sum "$set" "$dir/summed/$name"
done

# --replicates, when the build has it (a build without it shows n/a).
analyses=(summed leaf-pairs)
"$build/kaven-boundary" --list-outputs | grep -q replicate_agreement && analyses+=(replicates)

run() {  # program set-folder out-folder options...
  local program=$build/$1 set=$2 out=$3
  shift 3
  [ "$out/console.txt" -nt "$program" ] && grep -q "^Total time" "$out/console.txt" && return
  rm -rf "$out" && mkdir -p "$out"
  local status=0
  (cd "$set" && nice -n 10 "$program" -j "$threads" "$@" -o "$out/" example.tree example.bed \
    >"$out/console.txt" 2>&1) || status=$?
  case $status in
    0) ;;
    3) echo "replicate-accuracy.sh: $(basename "$program") found nothing to analyse in $out" >&2 ;;
    *) echo "replicate-accuracy.sh: $(basename "$program") in $out failed (see $out/console.txt)" >&2 ;;
  esac
}
for set in "$dir"/sets/*/; do
  name=$(basename "$set")
  for analysis in "${analyses[@]}"; do
    from=$set options=()
    case $analysis in
      summed) from=$dir/summed/$name boundary=(--pair-test effect) ;;
      leaf-pairs) boundary=(--pair-test effect) ;;
      replicates) options=(--replicates) boundary=() ;;
    esac
    out=$dir/out/$name/$analysis
    # Below one window of 100 bins kaven-boundary has nothing to analyse.
    (($(wc -l <"$set/example.bed") >= 100)) &&
      run kaven-boundary "$from" "$out/boundary" -b "${boundary[@]}" "${options[@]}"
    run kaven-compartment "$from" "$out/compartment" -c split "${options[@]}"
  done
done

# The tree's state before the report is opened, and apart from the reports.
tree=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':(exclude)bench/results' ||
  echo '+changes')
{
  echo "KAVEN replicate accuracy, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores," \
    "-j $threads, $tree, programs in $build"
  echo
  /usr/bin/python3 bench/replicate_accuracy.py report "$dir"
  echo "($((SECONDS - start)) s wall time, $made sets made in this run)"
} >"$report"
cat "$report"
echo "(report: $report)"
