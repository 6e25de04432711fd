#!/usr/bin/env bash
# False calls on null data, and what the pair tests keep on planted data:
# kaven-boundary's --pair-test summit, effect and calibrated with the
# insulation rule of bench/boundary_accuracy.py beside them, kaven-compartment's
# --pair-test distance and calibrated, each with -c shift and -c split.
# Usage:
#   bench/nulls.sh [BUILD_DIR]
#     BUILD_DIR  a build folder holding both programs (default
#                /tmp/kaven-cal-build)
# Sets (bench/nulls.py makes them; every call on a null set is false):
#   depth-only nulls: a real map (Debian's python3-cooler-examples) against
#     its own copy thinned binomially to 1/2, 1/5 and 1/20 of its depth;
#     compartments on every chromosome of GM12878 at 2 Mb with at least 20
#     bins (the example holds 100,000 contacts, about 50 per bin),
#     boundaries on the yeast chromosomes of at least 100 bins at 10 kb
#     (windows of 100 bins, stride 50); and the Bcell map of the planted
#     sets (below) against its own copy thinned to 1/3 and 1/10.
#   binomial halves: the same real maps, and the Bcell map of
#     examples/make_example.py sets (600 bins of 40 kb, about 300, 1,000 and
#     3,000 contacts per bin, TAD gain 1.8 with spread 0.6, seeds 1-3), each
#     split into two halves; both programs on the generated halves.
#   planted: make_example.py sets (600 bins of 40 kb, three cell types, about
#     1,000 contacts per bin, TAD gain 1.8 with spread 0.6, seeds 1-3), once at
#     equal depth and once with Fibroblast thinned binomially to a third.
# Boundary windows are 100 bins, the program's floor, and boundaries are run
# with --filter-rule coverage. Sets and runs go to $BENCH_DIR (default
# /tmp/kaven-nulls); sets are made once and reused, and so is a finished run
# newer than its program. The report goes to bench/results/<date>-nulls.txt.
# About three minutes on two cores (-j 2), the sets included.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BENCH_DIR:-/tmp/kaven-nulls}
threads=2
examples=/usr/share/doc/python3-cooler/tests.tar.xz
report=bench/results/$(date +%Y-%m-%d)-nulls.txt
start=$SECONDS

if [ $# -gt 1 ] || [[ ${1:-} == -* ]]; then
  sed -n 2,28p "$0"
  exit 1
fi
build=$(cd "${1:-/tmp/kaven-cal-build}" && pwd)
for program in kaven-boundary kaven-compartment; do
  [ -x "$build/$program" ] || { echo "nulls.sh: no $program in $build" >&2; exit 1; }
done
[ -f "$examples" ] ||
  { echo "nulls.sh: no $examples (install python3-cooler-examples)" >&2; exit 1; }
mkdir -p "$dir/sets" "$dir/sources" "$dir/real" bench/results

# Generated maps (folder, contacts per bin, seed), made two at a time.
make_set() {  # folder contacts-per-bin seed
  /usr/bin/python3 examples/make_example.py --bins 600 --binsize 40000 --contacts-per-bin "$2" \
    --tad-gain 1.8 --tad-gain-spread 0.6 --seed "$3" --outdir "$1" >/dev/null 2>&1
  touch "$1/made"
}
export -f make_set
jobs=()
for seed in 1 2 3; do
  for depth in 300 1000 3000; do
    [ -f "$dir/sources/d$depth-s$seed/made" ] || jobs+=("$dir/sources/d$depth-s$seed $depth $seed")
  done
done
made=${#jobs[@]}
((made)) && printf '%s\n' "${jobs[@]}" | xargs -P "$threads" -L 1 bash -c 'make_set "$@"' _

nulls() { /usr/bin/python3 bench/nulls.py "$@"; }
for seed in 1 2 3; do
  for depth in 300 1000 3000; do
    set=$dir/sets/halves-d$depth-s$seed
    [ -f "$set/set.txt" ] || nulls halves "$dir/sources/d$depth-s$seed" Bcell "$set" \
      --seed "$seed" --programs boundary compartment --order $((1000 + 10 * depth + seed)) \
      --label "generated $depth/bin, seed $seed" --pool "generated $depth/bin, seeds 1-3"
  done
  for fraction in 3 10; do
    set=$dir/sets/depth-f$fraction-s$seed
    [ -f "$set/set.txt" ] || nulls halves "$dir/sources/d1000-s$seed" Bcell "$set" \
      --thinned "$fraction" --seed "$seed" --programs boundary compartment \
      --order $((200 + 10 * fraction + seed)) \
      --label "generated 1000/bin, thinned to 1/$fraction, seed $seed" \
      --pool "generated 1000/bin, thinned to 1/$fraction, seeds 1-3"
  done
  planted=$dir/sets/planted-s$seed
  if [ ! -f "$planted/set.txt" ]; then
    rm -rf "$planted" && cp -r "$dir/sources/d1000-s$seed" "$planted"
    nulls describe "$planted" --order "$seed" --label "equal depth, seed $seed" \
      --pool "equal depth, seeds 1-3"
  fi
  [ -f "$dir/sets/thinned-s$seed/set.txt" ] || nulls thin "$planted" Fibroblast 0.3333333 \
    "$dir/sets/thinned-s$seed" --seed "$seed" --order $((10 + seed)) \
    --label "Fibroblast 1/3, seed $seed" --pool "Fibroblast 1/3, seeds 1-3"
done

# Real maps: file in the examples, set prefix, label, programs, fewest bins,
# order of their rows.
real_maps=("hg19.GM12878-MboI.matrix.2000kb.cool|gm12878|GM12878 2 Mb|compartment|20|0"
  "yeast.10kb.cool|yeast|yeast 10 kb|boundary|100|100")
for real_map in "${real_maps[@]}"; do
  IFS='|' read -r cool prefix label programs min_bins order <<<"$real_map"
  [ -f "$dir/real/$cool.done" ] && continue
  tar -xJf "$examples" -C "$dir/real" --strip-components 2 "tests/data/$cool"
  nulls real "$dir/real/$cool" "$dir/sets" --prefix "$prefix" --label "$label" \
    --programs "$programs" --min-bins "$min_bins" --order "$order" --seed 7
  touch "$dir/real/$cool.done"
done

# The tests of each program, as run folder and options.
# Boundaries with the region filter by coverage, which keeps shallow maps
# (the default rule drops most of a map of a few hundred contacts per bin).
declare -A options=(
  [boundary/summit]="--pair-test summit --filter-rule coverage"
  [boundary/effect]="--pair-test effect --filter-rule coverage"
  [boundary/calibrated]="--pair-test calibrated --filter-rule coverage"
  [compartment/shift]="--pair-test distance -c shift"
  [compartment/split]="--pair-test distance -c split"
  [compartment/calibrated-split]="--pair-test calibrated -c split"
  [compartment/calibrated-shift]="--pair-test calibrated -c shift")
tests=(boundary/summit boundary/effect boundary/calibrated compartment/shift compartment/split
  compartment/calibrated-split compartment/calibrated-shift)

source bench/run-once.sh
for set in "$dir"/sets/*/; do
  name=$(basename "$set")
  programs=$(sed -n 's/^programs=//p' "$set/set.txt")
  size=$(awk '{print $3 - $2; exit}' "$set/example.bed")
  for test in "${tests[@]}"; do
    program=${test%%/*}
    [[ " $programs " == *" $program "* ]] || continue
    window=()
    [ "$program" = boundary ] && window=(-w $((100 * size)) -s $((50 * size)))
    # shellcheck disable=SC2086 # the options are words
    run_once "$build/kaven-$program" "$set" "$dir/out/$name/${test#*/}" "${window[@]}" \
      ${options[$test]}
  done
done

write_report "KAVEN nulls, programs in $build" "$made generated maps made in this run" \
  /usr/bin/python3 bench/nulls.py report "$dir"
