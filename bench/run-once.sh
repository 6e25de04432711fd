# Sourced by the accuracy benchmarks: one run of a program on a set.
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
