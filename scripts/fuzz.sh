#!/usr/bin/env bash
# Fuzzes the input readers: builds the libFuzzer harnesses (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each one in turn.
#
#   scripts/fuzz.sh [seconds-per-harness] [harness ...]
#
# Seconds default to 600; harnesses are metadata, tree and contacts (all by
# default). The corpus grows in build/fuzz/corpus/<harness>, seeded from
# tests/fixtures; an input that crashes is saved in build/fuzz/crashes/<harness>
# and the script exits non-zero. Once fixed, keep it in
# tests/fixtures/fuzz-regressions/<harness>/, which the unit tests replay.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
harnesses=("$@")
((${#harnesses[@]})) || harnesses=(metadata tree contacts)

bash scripts/install-deps.sh
# libFuzzer and the sanitizer runtimes of clang; needed for fuzzing only.
if ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang libclang-rt-14-dev
fi

build=build/fuzz
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVEN_BUILD_FUZZERS=ON -DKAVEN_BUILD_TESTS=OFF >/dev/null
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build "$build" -j 2 --target "${targets[@]}"

seeds_of() {
  case "$1" in
    metadata) ls tests/fixtures/io/metadata.* ;;
    tree) ls tests/fixtures/io/tree.* ;;
    contacts) ls tests/fixtures/io/contacts.* ;;
  esac
}

status=0
for h in "${harnesses[@]}"; do
  corpus=$build/corpus/$h
  crashes=$build/crashes/$h
  mkdir -p "$corpus" "$crashes"
  for seed in $(seeds_of "$h"); do
    cp "$seed" "$corpus/"
    gzip -c "$seed" >"$corpus/$(basename "$seed").gz"
  done
  [ -d "tests/fixtures/fuzz-regressions/$h" ] && cp tests/fixtures/fuzz-regressions/"$h"/* "$corpus/"
  echo "== $h: $seconds s"
  "$build/fuzz/fuzz_$h" "$corpus" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/" || status=1
done
exit $status
