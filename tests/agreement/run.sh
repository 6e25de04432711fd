#!/usr/bin/env bash
# Runs one program on the bundled example twice (-j 1 and -j 3) and checks
# that both runs write the same bytes and that their calls agree with the
# golden outputs (made with the reference arithmetic) within the thresholds
# of agreement.py.
#   run.sh <source dir> <program binary> boundary|compartment
set -euo pipefail
src=$1 bin=$2 kind=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src/examples" "$work/examples"
flags=(-l)
[ "$kind" = boundary ] && flags+=(-b -p)
for j in 1 3; do
  mkdir "$work/j$j"
  (cd "$work/examples" && "$bin" -j "$j" "${flags[@]}" -o "../j$j/" example.tree example.bed >/dev/null)
done
diff -r "$work/j1" "$work/j3" >/dev/null || { echo "outputs differ between -j 1 and -j 3"; diff -rq "$work/j1" "$work/j3"; exit 1; }
/usr/bin/python3 "$src/tests/agreement/agreement.py" "$kind" \
  "$src/tests/golden/kaven-$kind/example" "$work/j1" --check
