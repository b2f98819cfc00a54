#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
set -euo pipefail
packages=(g++ cmake ninja-build git libgtest-dev nlohmann-json3-dev libssl-dev python3-matplotlib python3-numpy python3-xarray python3-netcdf4 python3-meshio python3-distributed python3-mpmath python3-tqdm python3-nbclient python3-nbformat python3-ipykernel python3-setuptools python3-venv slurm-wlm munge chromium procps libmumps-dev openmpi-bin libopenmpi-dev libscalapack-openmpi-dev "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
  { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; }
