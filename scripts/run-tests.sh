#!/usr/bin/env bash
# Builds everything in release mode and runs the whole test suite. Extra CMake
# options come from ROCKLAB_CMAKE_ARGS (CI: warnings as errors, benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release ${ROCKLAB_CMAKE_ARGS:-}
cmake --build build -j 2
ctest --test-dir build --output-on-failure -j 2 "$@"
