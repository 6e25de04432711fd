#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the Python commands
# (tools/) and the workflow (workflow/) need, when missing; the workflow's
# SLURM test starts its own single-node SLURM (slurmctld, slurmd, munge);
# kaven-report's JavaScript (tools/package.json) comes from npm, and its
# browser test runs Debian's headless Chromium. Without root and without sudo
# it installs nothing: it names what is missing and exits with status 1.
set -euo pipefail

packages=(libgsl-dev libopenblas-dev zlib1g-dev libhdf5-dev python3-cooler python3-matplotlib python3-numpy
          python3-pysam snakemake slurmctld slurmd slurm-client munge chromium)
packages+=(python3-pybigwig)  # kaven-tracks --bigwig
# The installation tests: a virtualenv that pip installs the package into, and
# the conda recipe's files read with PyYAML and Jinja2.
packages+=(python3-venv python3-pip python3-setuptools python3-yaml python3-jinja2)
# Node runs the npm packages of tools/package.json (hic-straw reads .hic maps
# for kaven-prepare; igv.js goes into kaven-report's pages; puppeteer-core
# drives Chromium in the report's browser test): Debian's nodejs and npm,
# unless the machine has its own.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

fail() {
  echo "install-deps: $*" >&2
  exit 1
}

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  fail "not a Debian system (no dpkg-query or apt-get): install these or their equivalents" \
       "yourself, or install KAVEN with conda (docs/install.md): ${packages[*]}"
fi
missing=()
for p in "${packages[@]}"; do
  # "unpacked" but not "installed" is what an interrupted install leaves.
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    sudo=()
  elif command -v sudo >/dev/null; then
    sudo=(sudo)
  else
    fail "missing Debian packages: ${missing[*]}; they cannot be installed here (not root, no" \
         "sudo): ask an administrator to run 'apt-get install ${missing[*]}', or install KAVEN" \
         "with conda or pip (docs/install.md)"
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" ||
    fail "apt-get could not install: ${missing[*]}"
fi

# The npm packages of tools/, as pinned in its package-lock.json; again only
# when node_modules is missing or was installed from another lock file.
tools="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tools" && pwd)"
if ! cmp -s "$tools/package-lock.json" "$tools/node_modules/.kaven-package-lock.json"; then
  echo "Installing the npm packages of tools/ (npm ci)"
  (cd "$tools" && npm ci --no-audit --no-fund --ignore-scripts) ||
    fail "npm ci in $tools failed (it needs the npm registry)"
  cp "$tools/package-lock.json" "$tools/node_modules/.kaven-package-lock.json"
fi
