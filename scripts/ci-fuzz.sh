#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan, folder
# build-fuzz), replays the inputs kept in fuzz/regressions and fuzzes each
# target for a bounded time, starting from the seed corpora in fuzz/corpus.
# Fails when any target finds a crash, a sanitizer report, a failed check, an
# input that runs longer than FUZZ_INPUT_TIMEOUT seconds or runs out of memory.
#
#   FUZZ_SECONDS      time for the deck and porosity targets (default 60)
#   FUZZ_RUN_SECONDS  time for the whole-run target (default 180)
# A finding is left in build-fuzz/findings/; replay it with
#   build-fuzz/fuzz/fuzz_<target> build-fuzz/findings/<file>
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh clang libclang-rt-14-dev
build=build-fuzz
seconds=${FUZZ_SECONDS:-60}
run_seconds=${FUZZ_RUN_SECONDS:-180}
input_timeout=${FUZZ_INPUT_TIMEOUT:-30}

CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DROCKLAB_FUZZ=ON -DROCKLAB_SANITIZE=ON -DROCKLAB_TESTS=OFF
cmake --build "$build" -j 2 --target fuzz_deck fuzz_porosity fuzz_run

root=$(pwd)
findings="$root/$build/findings"
rm -rf "$findings" && mkdir -p "$findings"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

failed=0
# Inputs that once showed a fault: each must now pass.
for target in deck porosity run; do
  dir=fuzz/regressions/$target
  if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
    echo "== replaying $dir"
    "$build/fuzz/fuzz_$target" -artifact_prefix="$findings/" "$dir"/* \
      > "$findings/replay_$target.log" 2>&1 || { failed=1; tail -n 40 "$findings/replay_$target.log"; }
  fi
done

# fuzz TARGET SECONDS MAX_LEN: new inputs go to a scratch corpus, the seeds stay as they are.
fuzz() {
  local target=$1 time=$2 max_len=$3
  local work="$root/$build/corpus-work/$target"
  mkdir -p "$work"
  "$root/$build/fuzz/fuzz_$target" -max_total_time="$time" -timeout="$input_timeout" \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "$root/fuzz/corpus/$target" > "$findings/$target.log" 2>&1
}

# Two cores: the whole-run target on one, the two readers one after the other on the other.
fuzz run "$run_seconds" 4096 & run_pid=$!
readers=0
fuzz deck "$seconds" 8192 || readers=1
fuzz porosity "$seconds" 8192 || readers=1
run_status=0
wait "$run_pid" || run_status=1

for target in deck porosity run; do
  log="$findings/$target.log"
  echo "== fuzz_$target: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') inputs," \
    "$(grep -E '^#[0-9]+.*DONE' "$log" | grep -oE 'exec/s: [0-9]+')"
done
if [ "$readers" -ne 0 ] || [ "$run_status" -ne 0 ]; then failed=1; fi
if ls "$findings" | grep -qE '^(crash|leak|timeout|oom|slow-unit)-'; then failed=1; fi
if [ "$failed" -ne 0 ]; then
  echo "FUZZING FOUND A FAULT; inputs in $findings:" >&2
  ls "$findings" >&2
  for log in "$findings"/*.log; do
    if grep -qE 'ERROR|FINDING|SUMMARY' "$log"; then
      echo "---- $log" >&2
      grep -E -A 30 'ERROR|FINDING' "$log" | head -n 60 >&2
    fi
  done
  exit 1
fi
echo "fuzzing: no findings"
