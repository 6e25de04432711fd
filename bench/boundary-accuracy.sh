#!/usr/bin/env bash
# Accuracy of kaven-boundary's boundaries and differential boundaries on
# planted-truth sets as hard as real maps, along a depth ladder, against the
# insulation rule of bench/boundary_accuracy.py (500 kb diamond). Usage:
#   bench/boundary-accuracy.sh [BUILD_DIR]
#     BUILD_DIR  a build folder holding kaven-boundary with --pair-test
#                calibrated and --filter-rule coverage (default
#                /tmp/kaven-cal-build2; when it has no kaven-boundary, the
#                programs of build/release are copied there first)
# Planted sets (examples/make_example.py --realistic: TADs of varied
# strength, nested sub-domains, a visibility bias per bin and cell type,
# negative binomial counts; TAD gain 1.8, three cell types, pairs up to 200
# bins apart): 600 bins of 40 kb at 100, 300, 1,000 and 3,000 contacts per
# bin, seeds 1-3 each; 2,000 bins of 10 kb at 700 contacts per bin, seed 1
# (windows -w 1000000 -s 500000, 100 bins as at 40 kb). What each part of
# the realism costs: at 1,000 contacts per bin, seeds 1-3, --realistic with
# one of its parts off (no-visibility, no-dispersion, no-subtads, no-spread)
# and the plain model (uniform blocks, Poisson counts). Null sets: Bcell of
# seed 1 of every realistic depth split binomially into two halves (every
# differential call is false).
# Every set is run with --pair-test summit, effect and calibrated, each with
# --filter-rule coverage, and with effect under the default filter rule.
# Sets and runs go to $BENCH_DIR (default /tmp/kaven-boundary-realistic);
# sets are made once and reused, and so is a finished run newer than the
# program. The report goes to
# bench/results/<date>-boundary-accuracy-realistic.txt.
# About 3.5 minutes on two cores (-j 2), the sets included (seeds 1-3 fit
# well within 20 minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BENCH_DIR:-/tmp/kaven-boundary-realistic}
threads=2
report=bench/results/$(date +%Y-%m-%d)-boundary-accuracy-realistic.txt
start=$SECONDS

if [ $# -gt 1 ] || [[ ${1:-} == -* ]]; then
  sed -n 2,28p "$0"
  exit 1
fi
build=${1:-/tmp/kaven-cal-build2}
if [ ! -x "$build/kaven-boundary" ] && [ $# -eq 0 ]; then
  mkdir -p "$build" && cp build/release/kaven-boundary build/release/kaven-compartment "$build/"
fi
build=$(cd "$build" && pwd)
program=$build/kaven-boundary
[ -x "$program" ] || { echo "boundary-accuracy.sh: no kaven-boundary in $build" >&2; exit 1; }
mkdir -p "$dir/sets" bench/results

# Planted sets: name, family, bins, bin size, contacts per bin, seed.
grid=()
for depth in 100 300 1000 3000; do
  for seed in 1 2 3; do grid+=("r40-d$depth-s$seed realistic 600 40000 $depth $seed"); done
done
grid+=("r10-d700-s1 realistic 2000 10000 700 1")
for seed in 1 2 3; do
  for family in no-visibility no-dispersion no-subtads no-spread plain; do
    grid+=("$family-d1000-s$seed $family 600 40000 1000 $seed")
  done
done
make_set() {  # name family bins binsize contacts-per-bin seed
  local out=$BENCH_DIR/sets/$1 family=()
  case $2 in
    realistic) family=(--realistic) ;;
    no-visibility) family=(--realistic --visibility-sd 0) ;;
    no-dispersion) family=(--realistic --dispersion 0) ;;
    no-subtads) family=(--realistic --subtads 0) ;;
    no-spread) family=(--realistic --tad-gain-spread 0) ;;
  esac
  nice /usr/bin/python3 examples/make_example.py --bins "$3" --binsize "$4" --max-distance 200 \
    --contacts-per-bin "$5" --tad-gain 1.8 "${family[@]}" --seed "$6" --outdir "$out" \
    2>/dev/null
  printf 'kind=planted\nfamily=%s\nbins=%s\nbinsize=%s\ndepth=%s\nseed=%s\n' "$2" "$3" "$4" \
    "$5" "$6" >"$out/set.txt"
}
export -f make_set
export BENCH_DIR=$dir
jobs=()
for grid_set in "${grid[@]}"; do
  [ -f "$dir/sets/${grid_set%% *}/set.txt" ] || jobs+=("$grid_set")
done
made=${#jobs[@]}
((made)) && printf '%s\n' "${jobs[@]}" | xargs -P "$threads" -L 1 bash -c 'make_set "$@"' _

# Null sets: the two halves of Bcell of seed 1 at every realistic depth.
for source in r40-d100 r40-d300 r40-d1000 r40-d3000 r10-d700; do
  set=$dir/sets/null-$source
  [ -f "$set/set.txt" ] && continue
  from=$dir/sets/$source-s1
  nice /usr/bin/python3 bench/accuracy.py halves "$from" Bcell "$set" --seed 7
  sed -e 's/^kind=planted/kind=null/' "$from/set.txt" >"$set/set.txt"
done

# The runs of every set: folder and options (boundary_accuracy.py's RUNS).
declare -A options=(
  [summit]="--pair-test summit --filter-rule coverage"
  [effect]="--pair-test effect --filter-rule coverage"
  [calibrated]="--pair-test calibrated --filter-rule coverage"
  [effect-neighbours]="--pair-test effect")
runs=(summit effect calibrated effect-neighbours)

source bench/run-once.sh
for set in "$dir"/sets/*/; do
  name=$(basename "$set")
  size=$(sed -n 's/^binsize=//p' "$set/set.txt")
  window=()
  [ "$size" = 10000 ] && window=(-w 1000000 -s 500000)
  for test in "${runs[@]}"; do
    # shellcheck disable=SC2086 # the options are words
    run_once "$program" "$set" "$dir/out/$name/$test" "${window[@]}" ${options[$test]}
  done
done

write_report "KAVEN boundary accuracy on realistic sets, program: $program" "$made planted sets made in this run" \
  /usr/bin/python3 bench/boundary_accuracy.py report "$dir"
