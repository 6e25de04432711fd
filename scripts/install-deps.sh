#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the Python commands
# (tools/) and the workflow (workflow/) need, when missing; the workflow's
# SLURM test starts its own single-node SLURM (slurmctld, slurmd, munge);
# kaven-report's JavaScript (tools/package.json) comes from npm, and its
# browser test runs Debian's headless Chromium.
set -euo pipefail

packages=(libgsl-dev libopenblas-dev zlib1g-dev libhdf5-dev python3-cooler python3-matplotlib python3-numpy
          python3-pysam snakemake slurmctld slurmd slurm-client munge chromium)
packages+=(python3-pybigwig)  # kaven-tracks --bigwig
# Node runs the npm packages of tools/package.json (hic-straw reads .hic maps
# for kaven-prepare; igv.js goes into kaven-report's pages; puppeteer-core
# drives Chromium in the report's browser test): Debian's nodejs and npm,
# unless the machine has its own.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  # "unpacked" but not "installed" is what an interrupted install leaves.
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The npm packages of tools/, as pinned in its package-lock.json; again only
# when node_modules is missing or was installed from another lock file.
tools="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tools" && pwd)"
if ! cmp -s "$tools/package-lock.json" "$tools/node_modules/.kaven-package-lock.json"; then
  echo "Installing the npm packages of tools/ (npm ci)"
  (cd "$tools" && npm ci --no-audit --no-fund --ignore-scripts)
  cp "$tools/package-lock.json" "$tools/node_modules/.kaven-package-lock.json"
fi
