#!/usr/bin/env bash
# The growth benchmark in one command: installs the peer libraries when they
# are missing (bench/setup.sh), builds in release mode and measures the
# uniform permafrost deck at each size (cells a side; domain size as in the
# deck): this solver as the run takes it, then in alternating rounds the whole
# program (also with --threads 2) and each peer's analysis + factorization +
# solve of the same matrix (UMFPACK, MUMPS with AMD, AMF and a METIS order,
# SuperLU), medians; then, at each band size, a 16-point band (column_sweep
# --band) against its 16 points run one by one.
#
#   bench/run_sizes.sh [--sizes 60,120,240,340,500] [--band-sizes 60,120] [--repeat 3]
#                      [--peers umfpack,mumps-amd,mumps-amf,mumps-metis,mumps-sym-amf,mumps-sym-metis,superlu]
#                      [--peer-limit superlu=240]
#
# Environment: BUILD (default build-bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build=${BUILD:-build-bench}
sizes=60,120,240,340,500
band_sizes=60,120
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --band-sizes) band_sizes=$2; shift 2 ;;
    --repeat|--peers|--peer-limit) extra+=("$1" "$2"); shift 2 ;;
    *) echo "usage: bench/run_sizes.sh [--sizes LIST] [--band-sizes LIST] [--repeat N] [--peers LIST] [--peer-limit NAME=SIZE,...]" >&2; exit 2 ;;
  esac
done

if [ ! -f /usr/include/suitesparse/umfpack.h ] || [ ! -f /usr/include/zmumps_c.h ] ||
   [ ! -f /usr/include/superlu/slu_zdefs.h ] || [ ! -f /usr/include/metis.h ] ||
   [ ! -e /usr/lib/x86_64-linux-gnu/openblas-serial/libblas.so.3 ]; then
  if [ "$(id -u)" = 0 ]; then sh bench/setup.sh; else sudo sh bench/setup.sh; fi
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DROCKLAB_BENCH=ON > /dev/null
cmake --build "$build" -j 2 --target bench_sizes column_sweep_b column_sweep
band=()
if [ -n "$band_sizes" ]; then band=(--band-sizes "$band_sizes" --band-points 16); fi

echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores," \
     "$(awk '/MemTotal/ {printf "%.0f GB", $2 / 1048576}' /proc/meminfo);" \
     "compiler: $(${CXX:-c++} --version | head -1);" \
     "BLAS: $(readlink -f /usr/lib/x86_64-linux-gnu/libblas.so.3); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/bench_sizes" --apps "$build/apps" --program column_sweep_b \
  --deck tests/cases/e_permafrost_uniform_60/deck --sizes "$sizes" --two-threads "${extra[@]}" "${band[@]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
