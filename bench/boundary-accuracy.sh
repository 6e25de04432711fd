#!/usr/bin/env bash
# Accuracy of kaven-boundary's differential boundaries on planted-truth data,
# with both pair tests (--pair-test summit, --pair-test effect), against an
# insulation-score baseline. Usage:
#   bench/boundary-accuracy.sh [BUILD_DIR]
#     BUILD_DIR  a build folder holding kaven-boundary (default: build the
#                current tree, Release, into $BENCH_DIR/boundary-build)
# Planted sets (examples/make_example.py, three cell types, 40 kb bins, so
# that the generator's TADs of 8-26 bins span 0.3-1 Mb as in mammalian maps
# and the program runs with its default window, reset to 100 bins; pairs up to
# 200 bins apart), each with seeds 1-4: 600 bins × about 1,000 and 5,000
# contacts per bin × TAD gain 1.8 (weak boundaries) and 2.5 (strong); 2,000
# and 5,000 bins at 1,000 contacts per bin and gain 1.8; 600 bins at 1,000
# contacts per bin whose TADs' gains vary (1 + 0.8 × a factor from 1 ± 0.6).
# Null sets: Bcell of three seed-1 maps (600 bins at 5,000 contacts per bin
# and gain 2.5; 2,000 and 5,000 bins at 10,000 contacts per bin and gain 1.8)
# split binomially into two halves; every differential call between two
# halves of one map is false. Sets and
# runs go to $BENCH_DIR (default /tmp/kaven-boundary-accuracy); sets are made
# once and reused, and so is a finished run that is newer than the program.
# The table goes to bench/results/<date>-boundary-accuracy.txt. A few
# minutes of CPU once the sets are made.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BENCH_DIR:-/tmp/kaven-boundary-accuracy}
threads=2
mkdir -p "$dir/sets" bench/results
report=bench/results/$(date +%Y-%m-%d)-boundary-accuracy.txt
start=$SECONDS

if [ $# -gt 1 ] || [[ ${1:-} == -* ]]; then
  sed -n 2,22p "$0"
  exit 1
fi
if [ $# -eq 1 ]; then
  build=$(cd "$1" && pwd)
else
  build=$dir/boundary-build
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$threads" --target kaven-boundary >/dev/null
fi
program=$build/kaven-boundary
[ -x "$program" ] || { echo "boundary-accuracy.sh: no kaven-boundary in $build" >&2; exit 1; }

# Planted sets (bins, contacts per bin, TAD gain, spread of the TADs'
# strengths), each with seeds 1-4, made two at a time.
grid=("600 1000 1.8 0" "600 1000 2.5 0" "600 5000 1.8 0" "600 5000 2.5 0" "2000 1000 1.8 0"
  "5000 1000 1.8 0" "600 1000 1.8 0.6")
jobs=()
for grid_set in "${grid[@]}"; do
  read -r bins depth gain spread <<<"$grid_set"
  for seed in 1 2 3 4; do
    set=$dir/sets/b$bins-d$depth-g$gain-s$seed
    [ "$spread" = 0 ] || set=$dir/sets/b$bins-d$depth-g$gain-v$spread-s$seed
    [ -f "$set/set.txt" ] || jobs+=("$set $bins $depth $gain $seed $spread")
  done
done
make_set() {  # folder bins contacts-per-bin TAD-gain seed [spread]
  /usr/bin/python3 examples/make_example.py --bins "$2" --binsize 40000 --max-distance 200 \
    --contacts-per-bin "$3" --tad-gain "$4" --tad-gain-spread "${6:-0}" --seed "$5" \
    --outdir "$1" 2>/dev/null
  printf 'bins=%s\ndepth=%s\ntad gain=%s\nspread=%s\nseed=%s\n' "$2" "$3" "$4" "${6:-0}" "$5" \
    >"$1/set.txt"
}
export -f make_set
made=${#jobs[@]}
((made)) && printf '%s\n' "${jobs[@]}" | xargs -P "$threads" -L 1 bash -c 'make_set "$@"' _

# Null sets: two halves of one map. Halves of a map of 1,000 contacts per
# bin are too sparse for the region filter, so the larger ones come
# from deep maps made for them (in sources/, not scored).
mkdir -p "$dir/sources"
for source in b2000-d10000-g1.8 b5000-d10000-g1.8; do
  read -r bins depth gain <<<"${source//[bdg-]/ }"
  [ -f "$dir/sources/$source-s1/set.txt" ] || make_set "$dir/sources/$source-s1" "$bins" \
    "$depth" "$gain" 1
done
for source in sets/b600-d5000-g2.5 sources/b2000-d10000-g1.8 sources/b5000-d10000-g1.8; do
  set=$dir/sets/null-${source#*/}
  [ -f "$set/set.txt" ] && continue
  from=$dir/$source-s1
  /usr/bin/python3 bench/accuracy.py halves "$from" Bcell "$set" --seed 7
  bins=$(sed -n 's/^bins=//p' "$from/set.txt")
  depth=$(sed -n 's/^depth=//p' "$from/set.txt")
  printf 'bins=%s\ndepth=%s\nsource=%s\n' "$bins" "$((depth / 2))" \
    "Bcell of $(basename "$from")" >"$set/set.txt"
done

# A build without --pair-test (which prints its help for it) runs its only
# test, as summit.
tests=(summit)
probe=$dir/out/probe
rm -rf "$probe" && mkdir -p "$probe"
(cd "$dir/sets/b600-d1000-g2.5-s1" && "$program" -j "$threads" --pair-test effect \
  -o "$probe/" example.tree example.bed >/dev/null 2>&1) || true
[ -f "$probe/significant_boundaries.txt" ] && tests+=(effect)
rm -rf "$probe"

for set in "$dir"/sets/*/; do
  name=$(basename "$set")
  for test in "${tests[@]}"; do
    out=$dir/out/$name/$test
    [ "$out/console.txt" -nt "$program" ] && grep -q "^Total time" "$out/console.txt" && continue
    rm -rf "$out" && mkdir -p "$out"
    options=(-b)
    [ "${#tests[@]}" -gt 1 ] && options+=(--pair-test "$test")
    (cd "$set" && "$program" -j "$threads" "${options[@]}" -o "$out/" example.tree example.bed \
      >"$out/console.txt" 2>&1) || echo "boundary-accuracy.sh: $name $test failed (see $out/console.txt)" >&2
  done
done

# The tree's state before the report is opened, and apart from the reports.
tree=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':(exclude)bench/results' ||
  echo '+changes')
{
  echo "KAVEN differential boundary accuracy, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores," \
    "-j $threads, $tree, program: $program"
  echo
  /usr/bin/python3 bench/boundary_accuracy.py report "$dir"
  echo
  echo "($((SECONDS - start)) s wall time, $made planted sets made in this run)"
} >"$report"
cat "$report"
echo "(report: $report)"
