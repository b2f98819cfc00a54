#!/usr/bin/env bash
# The cost of the stiffness tests: one --test stiffness run (four tests: one
# analysis, three factorizations, four solves) against one bonded-plate run
# of the same uniform permafrost sample, for each grid size: wall time,
# processor time and peak memory, with the machine's load. Prints a Markdown
# table.
#
#   bench/stiffness.sh [BUILD]        # default build
#
# SIZES (default "60 120 240") sets the cells a side; REPEAT (default 3) the
# runs of each, alternating, of which the fastest is shown.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:-$root/build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
sizes=${SIZES:-"60 120 240"}
repeat=${REPEAT:-3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# the uniform example with n cells a side
deck_of() {
  sed -e "5s/^[0-9]* /$1 /" -e "6s/^[0-9]* /$1 /" "$root/examples/permafrost_uniform_20.deck"
}

# run TEST N: prints "wall cpu MB" of one run
run() {
  local w=$scratch/$1_$2
  rm -rf "$w" && mkdir -p "$w"
  deck_of "$2" > "$w/deck"
  (cd "$w" && /usr/bin/time -f "%e %U %S %M" -o time.txt \
    "$build/apps/column_sweep" --deck deck --test "$1" > /dev/null 2>&1 || true)
  tail -1 "$w/time.txt" | awk '{printf "%.2f %.2f %.0f\n", $1, $2 + $3, $4 / 1024}'
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
echo
echo "| cells a side | bonded wall s | bonded cpu s | bonded MB | stiffness wall s | stiffness cpu s | stiffness MB | wall ratio |"
echo "|---|---|---|---|---|---|---|---|"
for n in $sizes; do
  best_b="" best_s=""
  for _ in $(seq "$repeat"); do
    b=$(run bonded "$n")
    s=$(run stiffness "$n")
    [ -z "$best_b" ] || [ "$(echo "$b" | cut -d' ' -f1)" \< "$(echo "$best_b" | cut -d' ' -f1)" ] && best_b=$b
    [ -z "$best_s" ] || [ "$(echo "$s" | cut -d' ' -f1)" \< "$(echo "$best_s" | cut -d' ' -f1)" ] && best_s=$s
  done
  read -r bw bc bm <<< "$best_b"
  read -r sw sc sm <<< "$best_s"
  echo "| $n | $bw | $bc | $bm | $sw | $sc | $sm | $(awk "BEGIN{printf \"%.2f\", $sw / $bw}") |"
done
