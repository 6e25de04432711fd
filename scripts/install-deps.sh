#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the Python commands
# (tools/) and the workflow (workflow/) need, when missing; the workflow's
# SLURM test starts its own single-node SLURM (slurmctld, slurmd, munge).
set -euo pipefail

packages=(libgsl-dev libopenblas-dev zlib1g-dev libhdf5-dev python3-cooler python3-matplotlib python3-numpy
          python3-pysam snakemake slurmctld slurmd slurm-client munge)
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
