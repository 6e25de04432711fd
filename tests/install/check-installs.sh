#!/usr/bin/env bash
# Installs KAVEN the three ways docs/install.md describes, each into a
# temporary folder, and runs the installed commands on the bundled example from
# another folder:
#   1. the conda recipe: packaging/conda/build.sh with PREFIX, SRC_DIR and
#      CPU_COUNT set as conda-build sets them, then the recipe's test commands;
#      PREFIX holds a blank, which a "#!" line cannot (a Python whose path
#      cannot be quoted for the shell is refused when CMake configures);
#   2. cmake --install with DESTDIR (prefix /usr, as a distribution packages it),
#      also running the installed workflow when Snakemake is there;
#   3. pip install into a virtualenv of Debian's Python (with its packages).
# One release build (build/conda, the recipe's) serves all three. Every install
# must leave out the test-only JavaScript and must not refer to the source tree.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

step() { echo "-- install check: $*"; }
fail() { echo "install check: $*" >&2; exit 1; }

# The installed tree holds no test-only JavaScript and no path of the source tree.
check_tree() {
  if find "$1" -path '*puppeteer*' | grep -q .; then
    fail "$1: the browser test's puppeteer-core was installed"
  fi
  if grep -rlI --exclude=RECORD --exclude=direct_url.json -F "$source_dir" "$1"; then
    fail "$1: the files above refer to the source tree"
  fi
  echo "   $(du -sh "${2:-$1}" | cut -f1) in ${2:-$1}"
}

# Every given file exists and is not empty.
need_files() {
  for file in "$@"; do
    [ -s "$file" ] || fail "$file is missing or empty"
  done
}

# The example, run from a folder of its own with the commands found on PATH first.
run_example() {
  local out="$1"
  mkdir -p "$out"
  (cd "$out" && bash "$2" run) >"$out/log" 2>&1 || { tail -20 "$out/log" >&2; fail "$2 failed"; }
  need_files "$out/run/report/index.html" "$out/run/report/igv.min.js" \
             "$out/run/tracks/Bcell.boundary_score.bw"
}

# The kaven-prepare given lists the chromosomes of a small .hic file, which it
# reads through Node and the hic-straw installed with it.
reads_hic() {
  [ "$(cd "$tmp" && "$1" --list-chroms --resolution 1000 --map A=small.hic)" \
    = "$(printf 'chrA\t5000\t5')" ] || fail "$1 cannot read a .hic map"
}

step "conda recipe (build.sh, then the recipe's test commands)"
prefix="$tmp/conda prefix"
mkdir -p "$prefix/bin"
# conda installs the environment's Python from the recipe's requirements.
ln -s /usr/bin/python3 "$prefix/bin/python"
(cd "$tmp" && PREFIX="$prefix" SRC_DIR="$source_dir" CPU_COUNT="$(nproc)" \
   PYTHON="$prefix/bin/python" bash "$source_dir/packaging/conda/build.sh" >"$tmp/conda.log") ||
  { tail -20 "$tmp/conda.log" >&2; fail "packaging/conda/build.sh failed"; }
/usr/bin/python3 "$source_dir/tests/install/recipe_tests.py" >"$tmp/recipe-tests"
mkdir "$tmp/conda-test"
while IFS= read -r command; do
  echo "   $command"
  (cd "$tmp/conda-test" && PREFIX="$prefix" PATH="$prefix/bin:$PATH" bash -c "$command" \
     >>"$tmp/conda-test.log") || fail "recipe test failed: $command"
done <"$tmp/recipe-tests"
check_tree "$prefix"

step "a Python whose path no script can start is refused when CMake configures"
for python in '/opt/a"b/python' '/opt/$HOME/python' "/opt/a'b/python" '/opt/a\b/python'; do
  if cmake -S "$source_dir" -B "$tmp/refused" -DKAVEN_BUILD_TESTS=OFF \
       -DKAVEN_INSTALL_PYTHON="$python" >"$tmp/refused.log" 2>&1 ||
     ! grep -qF "KAVEN_INSTALL_PYTHON '$python' holds" "$tmp/refused.log"; then
    tail -5 "$tmp/refused.log" >&2
    fail "KAVEN_INSTALL_PYTHON='$python' was not refused"
  fi
  rm -rf "$tmp/refused"
done

step "cmake --install with DESTDIR"
build="$source_dir/build/conda"
cmake -S "$source_dir" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr \
  -DKAVEN_INSTALL_PYTHON=/usr/bin/python3 >/dev/null
DESTDIR="$tmp/destdir" cmake --install "$build" >/dev/null
root="$tmp/destdir/usr"
[ "$(ls "$tmp/destdir")" = usr ] || fail "installed outside the prefix: $(ls "$tmp/destdir")"
for program in boundary compartment prepare tracks plot report; do
  [ -x "$root/bin/kaven-$program" ] || fail "$root/bin/kaven-$program is missing"
done
PATH="$root/bin:$PATH" run_example "$tmp/destdir-run" "$root/share/kaven/examples/run.sh"
PYTHONPATH="$source_dir/tests/python" /usr/bin/python3 -c "import sys, hic_writer as w; \
w.write_hic(sys.argv[1], [('chrA', 5000)], [1000], {('chrA', 'chrA', 1000): [(0, 1, 1.)]})" \
  "$tmp/small.hic"
reads_hic "$root/bin/kaven-prepare"
# The installed workflow on the example's chromosome, with the installed
# commands found on PATH by the names its own config.yaml gives them.
if [ -x /usr/bin/snakemake ]; then
  workflow="$root/share/kaven/workflow"
  mkdir "$tmp/workflow-run"
  "$workflow/scripts/example-maps" --chrom chr1="$root/share/kaven/examples" \
    --out "$tmp/workflow-run/maps" >/dev/null
  cat >"$tmp/workflow-run/config.yaml" <<'EOF'
samples: {Bcell: maps/Bcell.mcool, Tcell: maps/Tcell.mcool, Fibroblast: maps/Fibroblast.mcool}
outdir: out
EOF
  grep -q '^  boundary: kaven-boundary$' "$workflow/config.yaml" ||
    fail "the installed workflow's config.yaml does not name the commands on PATH"
  (cd "$tmp/workflow-run" && PATH="$root/bin:$PATH" /usr/bin/snakemake --cores "$(nproc)" \
     -s "$workflow/Snakefile" --configfile config.yaml >log 2>&1) ||
    { tail -20 "$tmp/workflow-run/log" >&2; fail "the installed workflow failed"; }
  need_files "$tmp/workflow-run/out/summary.tsv" "$tmp/workflow-run/out/report/index.html"
fi
check_tree "$tmp/destdir"

step "pip install into a virtualenv"
venv="$tmp/venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
(cd "$source_dir" && "$venv/bin/pip" install --quiet --no-build-isolation --no-deps .) ||
  fail "pip install failed"
for command in kaven-prepare kaven-tracks kaven-plot kaven-report; do
  [ "$(head -1 "$venv/bin/$command")" = "#!$venv/bin/python3" ] ||
    fail "$venv/bin/$command does not run the virtualenv's Python"
done
# The Python commands from the virtualenv, the programs from the DESTDIR install.
PATH="$venv/bin:$root/bin:$PATH" run_example "$tmp/venv-run" "$root/share/kaven/examples/run.sh"
reads_hic "$venv/bin/kaven-prepare"
check_tree "$venv" "$(echo "$venv"/lib/python3*/site-packages/kaven_tools)"
step "all three installs run the example"
