#!/usr/bin/env bash
# Builds the programs and runs two examples in the scratch folder out/:
#  1. the rock's answer: column_sweep --test bonded --grade --band on the
#     patchy permafrost example in out/example_patchy, the velocity and
#     1000/Q (the plate estimate) at each frequency of the deck's band on the
#     graded grid, beside the 1000/Q of the deck's uniform grid and how far
#     off that may be;
#  2. column_sweep without options (the specified-traction test) on the
#     uniform permafrost deck in out/example: the end of the report and the
#     files the run left there.
# It also installs the programs and the rocklab command into local/ of the
# project folder and prints how to put local/bin on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 2 --target column_sweep column_sweep_b triplet_sweep
cmake --install build --prefix local >/dev/null

echo "== 1. The rock's velocity and 1000/Q: column_sweep --test bonded --grade --band on"
echo "      examples/patchy_permafrost_20 (in out/example_patchy), beside the deck's uniform grid"
for grid in graded uniform; do
  dir=out/example_patchy
  opts="--grade"
  [ "$grid" = uniform ] && dir=out/example_patchy_uniform && opts=""
  rm -rf "$dir" && mkdir -p "$dir"
  cp examples/patchy_permafrost_20/porosity.frac "$dir/"
  status=0
  build/apps/column_sweep --test bonded $opts --band \
    --deck examples/patchy_permafrost_20/patchy_permafrost_20.deck \
    --dir "$dir" 2> "$dir.log" > /dev/null || status=$?
  echo "$grid grid: exit status $status (40: every point complete; progress lines in $dir.log)"
done
printf '%12s %16s %12s   %-14s %s\n' "f (Hz)" "velocity (m/s)" "1000/Q" "uniform grid" "the uniform grid's resolution"
for point in out/example_patchy/point_*; do
  uniform=out/example_patchy_uniform/$(basename "$point")
  freq=$(head -n 1 "$point/deck")
  velocity=$(sed -n 's/^ bonded plate Velocity(m\/s) FE *= *//p' "$point/report.txt")
  inv_q=$(sed -n 's/^ bonded plate 1000\/Q FE *= *//p' "$point/report.txt")
  inv_q_uniform=$(sed -n 's/^ bonded plate 1000\/Q FE *= *//p' "$uniform/report.txt")
  note="within 1 %"
  off=$(sed -n 's/.*1000\/Q may be off by \([^(]*\) (.*/\1/p' "$uniform/stderr.txt")
  [ -n "$off" ] && note="may be off by ${off% }"
  printf '%12g %16.1f %12.4g   %-14.4g %s\n' "$freq" "$velocity" "$inv_q" "$inv_q_uniform" "$note"
done

echo
echo "== 2. column_sweep < examples/permafrost_uniform_20.deck (in out/example): the programs'"
echo "      own run, without options (the specified-traction test; its responses are not moduli)"
rm -rf out/example && mkdir -p out/example
status=0
(cd out/example &&
  ../../build/apps/column_sweep < ../../examples/permafrost_uniform_20.deck \
    > ../example_report.txt) || status=$?
tail -n 25 out/example_report.txt
echo "exit status: $status (40 is a complete run)"
ls out/example
echo "-- the one-record result files:"
for f in vp_anal.phiw vp_eq.phiw 1000_over_q_eq.phiw 1000_over_q_anal.phiw; do
  printf '%-22s%s\n' "$f" "$(cat "out/example/$f")"
done

echo
echo "== rocklab and the programs are installed in local/; put them on PATH with:"
echo "   export PATH=\"$PWD/local/bin:\$PATH\""
