#!/usr/bin/env bash
# The 60 x 60 benchmark in one command: installs the peer library when it is
# missing (bench/setup.sh), builds in release mode in build-bench and prints
# the table of bench/README.md for the three 60 x 60 decks.
#
#   bench/run.sh [--reps N] [--z-save DIR | --z-check DIR] [--apps-before DIR]
#
# Environment: BUILD (default build-bench), REPS (default 5). --apps-before
# names the apps/ folder of an earlier build whose programs are timed too
# (bench/README.md shows how the baseline was built).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build=${BUILD:-build-bench}

if [ ! -f /usr/include/suitesparse/umfpack.h ] ||
   [ ! -e /usr/lib/x86_64-linux-gnu/openblas-serial/libblas.so.3 ]; then
  if [ "$(id -u)" = 0 ]; then sh bench/setup.sh; else sudo sh bench/setup.sh; fi
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DROCKLAB_BENCH=ON > /dev/null
cmake --build "$build" -j 2 --target bench_run column_sweep column_sweep_b triplet_sweep

echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores;" \
     "compiler: $(${CXX:-c++} --version | head -1)"
"$build/bench/bench_run" --apps "$build/apps" --reps "${REPS:-5}" "$@" \
  --case e_permafrost_uniform_60 column_sweep_b tests/cases/e_permafrost_uniform_60/deck - \
  --case patchy_permafrost_60 column_sweep \
         bench/decks/patchy_permafrost_60/patchy_permafrost_60.deck bench/decks/patchy_permafrost_60 \
  --case fractal_shaley_60 triplet_sweep \
         bench/decks/fractal_shaley_60/fractal_shaley_60.deck bench/decks/fractal_shaley_60
