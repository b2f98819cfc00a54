#!/usr/bin/env bash
# The lint stage: C++ layout (clang-format), clang-tidy's checks (.clang-tidy)
# on the library and program sources, Python layout (black), flake8 and mypy.
# Fails on the first stage with a finding; prints what to run to mend layout.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh clang-format clang-tidy black flake8 mypy
build=build-lint

echo "-- clang-format"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror ||
  { echo "layout: run  git ls-files '*.cpp' '*.hpp' | xargs clang-format -i"; exit 1; }

echo "-- black, flake8, mypy"
black --check -q python || { echo "layout: run  black -q python"; exit 1; }
flake8 python
mypy

echo "-- clang-tidy"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DROCKLAB_TESTS=OFF >/dev/null
# clang does not know g++'s complex-arithmetic flag; the checks do not need it.
sed -i 's/ -fcx-fortran-rules//g' "$build/compile_commands.json"
git ls-files 'core/*.cpp' 'driver/*.cpp' 'fem/*.cpp' 'rockphys/*.cpp' 'sparse/*.cpp' 'wave/*.cpp' \
  'apps/*.cpp' | xargs -P 2 -n 4 clang-tidy -p "$build" --quiet
echo "lint: clean"
