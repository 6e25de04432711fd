#!/usr/bin/env bash
# Times both programs on chromosome-scale inputs and sets them side by side
# with the literal build (tag literal-reference). Usage:
#   bench/run.sh [-q] [-r] [-j N] [-g]
#     -q    only the side-by-side sizes (5,000 and 3,000 bins)
#     -g    only the genome-scale workflow case, cooler path against text
#           path (bench/genome.sh; tens of minutes the first time)
#     -r    time the literal build again instead of reusing its last timing
#     -j N  threads of the current build (default: all cores)
# Inputs, builds and outputs go to $BENCH_DIR (default /tmp/kaven-bench); the
# literal build's timings are kept there and reused, as it never changes. The
# current build runs three times and its median wall time counts, and as
# often with --pair-test calibrated, beside it its cost in time and memory. Shared
# machines drift in speed from hour to hour: compare with a literal timing
# taken in the same session (-r) before quoting a speed-up.
# The report goes to bench/results/<date>-<cores>cores.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
retime=0
threads=$(nproc)
genome=0
while getopts "qrj:g" flag; do
  case $flag in
    q) quick=1 ;;
    g) genome=1 ;;
    r) retime=1 ;;
    j) threads=$OPTARG ;;
    *) sed -n 2,16p "$0"; exit 1 ;;
  esac
done
dir=${BENCH_DIR:-/tmp/kaven-bench}
mkdir -p "$dir" bench/results
report=bench/results/$(date +%Y-%m-%d)-$(nproc)cores.txt

# Builds: the current tree (fast configuration) and the literal tag.
cmake -S . -B "$dir/current-build" -DCMAKE_BUILD_TYPE=Release -DKAVEN_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir/current-build" -j "$(nproc)" >/dev/null
if ((genome)); then
  report=bench/results/$(date +%Y-%m-%d)-genome-$(nproc)cores.txt
  echo "KAVEN genome-scale benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores," \
    "$(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo '+changes')" >"$report"
  bash bench/genome.sh "$dir/current-build" "$report" "$threads"
  cat "$report"
  echo "(report: $report)"
  exit 0
fi
if [ ! -x "$dir/literal-build/kaven-compartment" ]; then
  rm -rf "$dir/literal-src" && mkdir -p "$dir/literal-src"
  # The tag marks the commit where both programs were first complete; a clone
  # without tags still has the commit.
  literal=literal-reference
  git rev-parse -q --verify "$literal^{commit}" >/dev/null || literal=141bdb8
  git archive "$literal" | tar -x -C "$dir/literal-src"
  cmake -S "$dir/literal-src" -B "$dir/literal-build" -DCMAKE_BUILD_TYPE=Release \
    -DKAVEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$dir/literal-build" -j "$(nproc)" >/dev/null
fi

# Inputs: the boundary program reads contacts within its window only (200
# bins at 10 kb), the compartment program reads all pairs.
make_input() {  # name bins binsize [max distance]
  [ -f "$dir/$1/example.tree" ] && return
  /usr/bin/python3 examples/make_example.py --bins "$2" --binsize "$3" \
    ${4:+--max-distance "$4"} --outdir "$dir/$1" >/dev/null
}
make_input boundary-5000 5000 10000 200
make_input compartment-3000 3000 40000
if ((!quick)); then
  make_input boundary-25000 25000 10000 200
  make_input compartment-6000 6000 40000
fi

# run build program input [runs [options...]]: outputs to
# $dir/out/<build>-<input>/ (-calibrated with --pair-test calibrated), one
# line "wall cpu peak-MB" per run to times.txt and the run with the median
# wall time to time.txt.
run() {
  local out=$dir/out/$1-$3 args=() runs=${4:-1}
  [ "$1" = current ] && args=(-j "$threads")
  args+=("${@:5}")
  [[ " ${args[*]} " == *" calibrated "* ]] && out+=-calibrated
  rm -rf "$out" && mkdir -p "$out"
  for ((r = 0; r < runs; r++)); do
    (cd "$dir/$3" && /usr/bin/time -f "%e %U %S %M" -o "$out/time.raw" \
      "$dir/$1-build/$2" "${args[@]}" -o "$out/" example.tree example.bed >"$out/console.txt")
    awk '{printf "%.1f %.1f %.0f\n", $1, $2 + $3, $4 / 1024}' "$out/time.raw" >>"$out/times.txt"
  done
  sort -n "$out/times.txt" | sed -n "$(((runs + 1) / 2))p" >"$out/time.txt"
  date -u '+%Y-%m-%d %H:%M UTC' >"$out/when.txt"
}
row() {  # label time-file [literal time-file]
  read -r wall cpu mem <"$2"
  local line
  line=$(printf "%-34s %9s %9s %8s" "$1" "$wall" "$cpu" "$mem")
  if [ -n "${3:-}" ]; then
    read -r lwall _ _ <"$3"
    line+=$(awk -v a="$lwall" -v b="$wall" 'BEGIN { printf "   %.1f× faster", a / b }')
  fi
  echo "$line"
}
cost_row() {  # label time-file time-file of the same run without the option
  read -r wall _ mem <"$2"
  read -r bwall _ bmem <"$3"
  printf "%-34s %9s %9s %8s   %.2f× the time, %.2f× the memory\n" "$1" "$wall" "" "$mem" \
    "$(awk -v a="$wall" -v b="$bwall" 'BEGIN { print a / b }')" \
    "$(awk -v a="$mem" -v b="$bmem" 'BEGIN { print a / b }')"
}

cases=(kaven-boundary:boundary-5000 kaven-compartment:compartment-3000)
((quick)) || cases+=(kaven-boundary:boundary-25000 kaven-compartment:compartment-6000)
{
  echo "KAVEN benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores," \
    "$(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo '+changes'), -j $threads"
  echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
  printf "%-34s %9s %9s %8s\n" "run" "wall [s]" "CPU [s]" "peak MB"
} >"$report"
for c in "${cases[@]}"; do
  program=${c%%:*} input=${c#*:}
  literal=""
  if [[ $input == *-5000 || $input == *-3000 ]]; then
    if ((retime)) || [ ! -f "$dir/out/literal-$input/when.txt" ]; then
      run literal "$program" "$input"
    fi
    literal=$dir/out/literal-$input/time.txt
    row "$program $input literal" "$literal" >>"$report"
    echo "    (literal timed $(cat "$dir/out/literal-$input/when.txt"))" >>"$report"
  fi
  run current "$program" "$input" 3
  row "$program $input current" "$dir/out/current-$input/time.txt" $literal >>"$report"
  # The calibrated pair test fits two pseudo-replicates of every map.
  run current "$program" "$input" 3 --pair-test calibrated
  cost_row "  --pair-test calibrated" "$dir/out/current-$input-calibrated/time.txt" \
    "$dir/out/current-$input/time.txt" >>"$report"
  if [ -n "$literal" ]; then
    /usr/bin/python3 tests/agreement/agreement.py "${program#kaven-}" "$dir/out/literal-$input" \
      "$dir/out/current-$input" | sed 's/^/    /' >>"$report"
  fi
done
cat "$report"
echo "(report: $report)"
