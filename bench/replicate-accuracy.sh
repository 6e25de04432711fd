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
# condition difference). Real nulls (from Debian's python3-cooler-examples,
# when installed): every chromosome of GM12878 at 2 Mb, and the four yeast
# chromosomes of at least 100 bins at 10 kb (deep enough for boundaries,
# which need a window of 100 bins), each split binomially into four
# replicates, two "conditions" of two.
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
examples=/usr/share/doc/python3-cooler/tests.tar.xz
# Real maps split into replicates: file in the examples, fewest bins a
# chromosome needs.
real_maps=("hg19.GM12878-MboI.matrix.2000kb.cool 20" "yeast.10kb.cool 100")
mkdir -p "$dir/sets" "$dir/summed" bench/results
report=bench/results/$(date +%Y-%m-%d)-replicate-accuracy.txt
start=$SECONDS

if [ $# -gt 1 ] || [[ ${1:-} == -* ]]; then
  sed -n 2,23p "$0"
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
for real_map in "${real_maps[@]}"; do
  read -r cool min_bins <<<"$real_map"
  [ -f "$examples" ] && [ ! -f "$dir/real/$cool.done" ] || continue
  rm -rf "$dir/real/$cool" && mkdir -p "$dir/real/$cool"
  tar -xJf "$examples" -C "$dir/real/$cool" --strip-components 2 "tests/data/$cool"
  /usr/bin/python3 bench/replicate_accuracy.py split-real "$dir/real/$cool/$cool" \
    "$dir/real/$cool/chromosomes" --seed 7 --min-bins "$min_bins"
  for chrom in "$dir/real/$cool"/chromosomes/*/; do
    rm -rf "$dir/sets/real-$(basename "$chrom")"
    mv "$chrom" "$dir/sets/real-$(basename "$chrom")"
  done
  touch "$dir/real/$cool.done"
done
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
    # Boundaries in windows of 100 bins, the program's floor (what its
    # default of 2 Mb becomes at 40 kb): the yeast chromosomes at 10 kb hold
    # between 100 and 200 bins. Below one window there is nothing to analyse.
    size=$(awk '{print $3 - $2; exit}' "$set/example.bed")
    (($(wc -l <"$set/example.bed") >= 100)) &&
      run kaven-boundary "$from" "$out/boundary" -b -w $((100 * size)) -s $((50 * size)) \
        "${boundary[@]}" "${options[@]}"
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
