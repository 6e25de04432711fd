#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the Python commands
# (tools/) and the workflow (workflow/) need, when missing; the workflow's
# SLURM test starts its own single-node SLURM (slurmctld, slurmd, munge);
# kaven-report's JavaScript (tools/package.json) comes from npm, and its
# browser test runs Debian's headless Chromium.
set -euo pipefail

packages=(libgsl-dev libopenblas-dev zlib1g-dev python3-cooler python3-matplotlib python3-numpy
          python3-pysam snakemake slurmctld slurmd slurm-client munge nodejs chromium)
packages+=(python3-pybigwig)  # kaven-tracks --bigwig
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

# npm comes with some builds of nodejs and is Debian's package "npm" otherwise.
if ! command -v npm >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq npm
fi
# The pinned JavaScript packages of tools/, (re)installed when the lock file is
# newer than what npm last installed.
tools="$(dirname "$0")/../tools"
if [ ! -f "$tools/node_modules/.package-lock.json" ] ||
   [ "$tools/package-lock.json" -nt "$tools/node_modules/.package-lock.json" ]; then
  echo "Installing the JavaScript packages of tools/ (npm ci)"
  (cd "$tools" && npm ci --no-audit --no-fund --loglevel=error)
fi
