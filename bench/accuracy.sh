#!/usr/bin/env bash
# Accuracy of kaven-compartment on planted-truth data, in both modes (-c shift,
# -c split), each without and with the GC-like track (-g). Usage:
#   bench/accuracy.sh [BUILD_DIR]
#     BUILD_DIR  a build folder holding kaven-compartment (default: build the
#                current tree, Release, into $BENCH_DIR/accuracy-build)
# Planted sets (examples/make_example.py, three cell types, 40 kb bins): 600,
# 1,500 and 3,000 bins × about 3,000 and 15,000 contacts per bin × a weak
# (1.25/0.83/1.18) and a strong (1.50/0.65/1.35) compartment contrast (factors
# of A-A, A-B, B-B pairs). Null sets: Bcell of the 1,500-bin weak sets split
# binomially into two halves, at full depth and thinned to 1/10 first; every
# switching call between two halves of one map is false.
# Sets and runs go to $BENCH_DIR (default /tmp/kaven-accuracy); sets are made
# once and reused. The table goes to bench/results/<date>-accuracy.txt. About
# five minutes on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${BENCH_DIR:-/tmp/kaven-accuracy}
threads=2
mkdir -p "$dir/sets" bench/results
report=bench/results/$(date +%Y-%m-%d)-accuracy.txt
start=$SECONDS

if [ $# -gt 1 ] || [[ ${1:-} == -* ]]; then
  sed -n 2,16p "$0"
  exit 1
fi
if [ $# -eq 1 ]; then
  build=$(cd "$1" && pwd)
else
  build=$dir/accuracy-build
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$threads" >/dev/null
fi
program=$build/kaven-compartment
[ -x "$program" ] || { echo "accuracy.sh: no kaven-compartment in $build" >&2; exit 1; }

# Planted sets, made two at a time.
declare -A contrast=([weak]=1.25,0.83,1.18 [strong]=1.50,0.65,1.35)
jobs=()
for bins in 600 1500 3000; do
  for depth in 3000 15000; do
    for c in weak strong; do
      set=$dir/sets/b$bins-d$depth-$c
      [ -f "$set/set.txt" ] && continue
      jobs+=("$set $bins $depth ${contrast[$c]}")
    done
  done
done
make_set() {  # folder bins contacts-per-bin contrast
  /usr/bin/python3 examples/make_example.py --bins "$2" --contacts-per-bin "$3" \
    --contrast "$4" --gc-track --seed 2026 --outdir "$1" 2>/dev/null
  printf 'bins=%s\ndepth=%s\ncontrast=%s\n' "$2" "$3" "${4//,//}" >"$1/set.txt"
}
export -f make_set
made=${#jobs[@]}
((made)) && printf '%s\n' "${jobs[@]}" | xargs -P "$threads" -L 1 bash -c 'make_set "$@"' _

# Null sets: two halves of one map.
for depth in 3000 15000; do
  for part in full:1 tenth:0.1; do
    set=$dir/sets/null-b1500-d$depth-${part%%:*}
    [ -f "$set/set.txt" ] && continue
    /usr/bin/python3 bench/accuracy.py halves "$dir/sets/b1500-d$depth-weak" Bcell "$set" \
      --fraction "${part#*:}" --seed "$depth"
    printf 'bins=1500\nsource depth=%s\ndepth=%s\n' "$depth" \
      "$([ "${part%%:*}" = full ] && echo full || echo 1/10)" >"$set/set.txt"
  done
done

# Runs the program cannot make (an older build without -c or -g) show n/a.
accepts() {  # options...: does the program run the smallest set with them?
  local out=$dir/out/probe
  rm -rf "$out" && mkdir -p "$out"
  (cd "$dir/sets/b600-d3000-weak" && "$program" -j "$threads" "$@" -o "$out/" example.tree \
    example.bed >/dev/null 2>&1)
}
runs=(shift)
accepts -c split && runs+=(split)
track=0
accepts -g gc.bedGraph && track=1
rm -rf "$dir/out/probe"

# Runs: every set in every mode, without and with the track.
for set in "$dir"/sets/*/; do
  name=$(basename "$set")
  for mode in "${runs[@]}"; do
    for g in "" -g; do
      [ -n "$g" ] && ((!track)) && continue
      out=$dir/out/$name/$mode$g
      rm -rf "$out" && mkdir -p "$out"
      options=(-c "$mode")
      [ "$mode" = shift ] && [ "${runs[*]}" = shift ] && options=()  # an older build
      [ -n "$g" ] && options+=(-g gc.bedGraph)
      (cd "$set" && "$program" -j "$threads" "${options[@]}" -o "$out/" example.tree example.bed \
        >"$out/console.txt" 2>&1) || echo "accuracy.sh: $name $mode$g failed (see $out/console.txt)" >&2
    done
  done
done

{
  echo "KAVEN compartment accuracy, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, -j $threads," \
    "$(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo '+changes')," \
    "program: $program"
  echo
  /usr/bin/python3 bench/accuracy.py report "$dir"
  echo
  echo "($((SECONDS - start)) s wall time, $made planted sets made in this run)"
} >"$report"
cat "$report"
echo "(report: $report)"
