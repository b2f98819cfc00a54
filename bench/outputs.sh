#!/usr/bin/env bash
# Saves every output of a set of complete runs, or compares them byte for byte
# with a saved set: the console report (without its "running time=" line, the
# only record that changes from run to run) and every file the run leaves.
#
#   bench/outputs.sh save    DIR [BUILD]   # runs everything, keeps it in DIR
#   bench/outputs.sh compare DIR [BUILD]   # runs everything again, diffs with DIR
#
# BUILD is the build folder holding apps/ (default build-perf). The runs: every
# tests/cases folder that expects status 40 with its own program, each example
# deck with each of the three programs, and the 60 x 60 benchmark decks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
action=${1:?save or compare}
dir=${2:?folder of the saved outputs}
build=${3:-$root/build-perf}
case $build in /*) ;; *) build=$PWD/$build ;; esac
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
progs="column_sweep column_sweep_b triplet_sweep"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# run NAME PROGRAM DECK [MAPDIR]: one run in its own folder under $scratch/NAME
run() {
  local name=$1 prog=$2 deck=$3 maps=${4:-}
  local w=$scratch/$name
  mkdir -p "$w/files"
  if [ -n "$maps" ]; then
    for m in porosity.frac phiw_binary_patchy.dat; do
      [ -f "$maps/$m" ] && cp "$maps/$m" "$w/files/"
    done
  fi
  local status=0
  (cd "$w/files" && "$build/apps/$prog" < "$deck" > ../stdout.raw 2> ../stderr) || status=$?
  echo "$status" > "$w/status"
  grep -v '^ running time=' "$w/stdout.raw" > "$w/stdout" || true
  rm -f "$w/stdout.raw" "$w/files/porosity.frac" "$w/files/phiw_binary_patchy.dat"
  if [ "$status" != 40 ]; then
    echo "$name: status $status, expected 40" >&2
    return 1
  fi
}

for c in "$root"/tests/cases/*/; do
  [ -d "$c/expected_files" ] || continue
  n=$(basename "$c")
  run "case_$n" "$(cat "$c/program")" "$c/deck" "$c"
done
for d in "$root"/examples/*.deck "$root"/examples/*/*.deck "$root"/bench/decks/*.deck \
         "$root"/bench/decks/*/*.deck; do
  [ -f "$d" ] || continue
  for p in $progs; do
    n=$(basename "$d" .deck)
    # a map deck runs only with the program that reads the map file present
    if [ "$(dirname "$d")" != "$root/examples" ] && [ "$(dirname "$d")" != "$root/bench/decks" ]; then
      m=$(dirname "$d")
      if [ "$p" = triplet_sweep ]; then [ -f "$m/phiw_binary_patchy.dat" ] || continue
      else [ -f "$m/porosity.frac" ] || continue; fi
      run "${n}_$p" "$p" "$d" "$m"
    else
      run "${n}_$p" "$p" "$d"
    fi
  done
done

runs=$(ls "$scratch" | wc -l)
files=$(find "$scratch" -type f | wc -l)
case $action in
  save)
    rm -rf "$dir"
    mkdir -p "$dir"
    cp -r "$scratch"/. "$dir"/
    echo "saved $runs runs ($files files) in $dir"
    ;;
  compare)
    # a run of a deck added since DIR was saved is new, not a difference
    diff -r "$dir" "$scratch" > "$scratch.all" 2>&1 || true
    grep -v "^Only in $scratch: " "$scratch.all" > "$scratch.diff" || true
    new=$(grep "^Only in $scratch: " "$scratch.all" | sed "s|^Only in $scratch: ||" | tr '\n' ' ')
    if [ ! -s "$scratch.diff" ]; then
      old=$(ls "$dir" | wc -l)
      echo "identical: $old runs, $(find "$dir" -type f | wc -l) files, byte for byte${new:+; new runs, not in $dir: $new}"
      rm -f "$scratch.diff" "$scratch.all"
    else
      head -40 "$scratch.diff"
      echo "DIFFERENT (full list: $scratch.diff)"
      exit 1
    fi
    ;;
  *) echo "unknown action $action" >&2; exit 2 ;;
esac
