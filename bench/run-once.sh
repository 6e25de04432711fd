# Sourced by the accuracy benchmarks: one run of a program on a set, and the
# report of all runs.
#   run_once PROGRAM SET-FOLDER OUT-FOLDER OPTIONS...
# runs PROGRAM (a path) with -j $threads and OPTIONS on the set's example.tree
# and example.bed, unless OUT-FOLDER holds a finished run newer than PROGRAM,
# and leaves its exit status and wall seconds beside its outputs. Status 3 is
# a result (nothing to analyse); any other non-zero status is a failure,
# said on standard error and counted in $failures.
failures=0
run_once() {
  local program=$1 set=$2 out=$3 status=0 began
  shift 3
  [ "$out/status" -nt "$program" ] && grep -qx '[03]' "$out/status" && return
  rm -rf "$out" && mkdir -p "$out"
  began=$(date +%s.%N)
  (cd "$set" && nice -n 10 "$program" -j "$threads" "$@" -o "$out/" example.tree example.bed \
    >"$out/console.txt" 2>&1) || status=$?
  awk -v began="$began" -v ended="$(date +%s.%N)" 'BEGIN { print ended - began }' >"$out/seconds"
  echo "$status" >"$out/status"
  if [ "$status" != 0 ] && [ "$status" != 3 ]; then
    echo "$(basename "$0"): $(basename "$program") failed with status $status in $out" \
      "(see $out/console.txt)" >&2
    failures=$((failures + 1))
  fi
}

# write_report TITLE WHAT-WAS-MADE COMMAND...: the report file $report, a
# header naming the tree's state (apart from the reports) and $threads, then
# what COMMAND prints, the failures and the wall time; printed, and the
# status says whether every run succeeded.
write_report() {
  local title=$1 made=$2 tree
  shift 2
  tree=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':(exclude)bench/results' ||
    echo '+changes')
  {
    echo "$title, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, -j $threads, $tree"
    echo
    "$@"
    ((failures)) && echo "$failures runs FAILED (see the messages of $(basename "$0"))"
    echo "($((SECONDS - start)) s wall time, $made)"
  } >"$report"
  cat "$report"
  echo "(report: $report)"
  ((failures == 0))
}
