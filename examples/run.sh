#!/usr/bin/env bash
# Runs every command on the example data set beside this script, as found on
# PATH (a build, an installed copy or a virtualenv), writing into OUT:
# boundary/, compartment/, tracks/, figures/ and report/.
#   run.sh OUT
set -euo pipefail
if [ "$#" -ne 1 ]; then
  echo "usage: run.sh OUT" >&2
  exit 2
fi
mkdir -p "$1"/boundary "$1"/compartment
out="$(cd "$1" && pwd)"
examples="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# The tree names its contact files relative to the working directory, for
# the programs and kaven-plot alike.
(
  cd "$examples"
  kaven-boundary -o "$out"/boundary/ -b -p -l --pair-test effect example.tree example.bed
  kaven-compartment -o "$out"/compartment/ -l example.tree example.bed
  kaven-plot boundaries --boundary "$out"/boundary/ \
    --tree example.tree --bins example.bed --region chr1:800,000-7,200,000 \
    --out "$out"/figures/boundaries.png --out "$out"/figures/boundaries.pdf
)

kaven-tracks --boundary "$out"/boundary/ --compartment "$out"/compartment/ \
  --bins "$examples"/example.bed --bigwig --out "$out"/tracks/
kaven-plot compartments --compartment "$out"/compartment/ \
  --out "$out"/figures/compartments.png --out "$out"/figures/compartments.pdf
# Inside the examples, where the tree's contact files are.
(
  cd "$examples"
  kaven-plot saddle --compartment "$out"/compartment/ --tree example.tree --bins example.bed \
    --out "$out"/figures/saddle.png --strengths "$out"/strengths.tsv
)

kaven-report --boundary "$out"/boundary/ --compartment "$out"/compartment/ \
  --tree "$examples"/example.tree --bins "$examples"/example.bed --tracks "$out"/tracks/ \
  --figures "$out"/figures/ --strengths "$out"/strengths.tsv --out "$out"/report/ >/dev/null
