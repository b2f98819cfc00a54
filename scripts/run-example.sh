#!/usr/bin/env bash
# Builds the programs and runs column_sweep on the bundled permafrost example
# in the scratch folder out/example; prints the end of the report and the
# files the run left there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 2 --target column_sweep column_sweep_b triplet_sweep
rm -rf out/example && mkdir -p out/example
cd out/example
status=0
../../build/apps/column_sweep < ../../examples/permafrost_uniform_20.deck > ../example_report.txt || status=$?
tail -n 25 ../example_report.txt
echo "exit status: $status (40 is a complete run)"
ls
