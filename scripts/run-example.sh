#!/usr/bin/env bash
# Builds the programs and runs three examples in the scratch folder out/:
#  1. column_sweep --test bonded on the uniform permafrost deck in
#     out/example_bonded: the rock's equivalent P-wave modulus, velocity and
#     1000/Q (the plate estimate), beside the plane-wave fast P wave of the
#     same medium;
#  2. column_sweep --test bonded --grade --band on the patchy permafrost
#     example in out/example_patchy: the rock's velocity and 1000/Q at each
#     frequency of the deck's band on the graded grid, beside the 1000/Q of
#     the deck's uniform grid and how far off that may be;
#  3. column_sweep without options (the specified-traction test, the
#     programs' own default) on the uniform deck in out/example: the end of
#     the report (responses of that test, not moduli of the rock) and the
#     files the run left there.
# It also installs the programs and the rocklab command into local/ of the
# project folder and prints how to put local/bin on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 2 --target column_sweep column_sweep_b triplet_sweep
cmake --install build --prefix local >/dev/null

echo "== 1. the rock's answer: column_sweep --test bonded < examples/permafrost_uniform_20.deck (in out/example_bonded)"
rm -rf out/example_bonded && mkdir -p out/example_bonded
status=0
(cd out/example_bonded &&
  ../../build/apps/column_sweep --test bonded < ../../examples/permafrost_uniform_20.deck \
    > report.txt 2> stderr.txt) || status=$?
echo "exit status: $status (40 is a complete run)"
report=out/example_bonded/report.txt
value() { sed -n "s/^ bonded plate $1 *= *//p" "$report"; }
printf "the rock's equivalent P-wave modulus (plate estimate): Re M = %.5g GPa, velocity %.6g m/s, 1000/Q = %.2g\n" \
  "$(awk -v m="$(value 'Re(M) FE')" 'BEGIN { print m / 1e9 }')" "$(value 'Velocity(m\/s) FE')" \
  "$(value '1000\/Q FE')"
printf "the plane-wave fast P wave of the same uniform medium: velocity %.6g m/s\n" \
  "$(awk '{ print $2 }' out/example_bonded/vp_anal.phiw)"
echo "(a uniform sample: the plate gives the fast P wave, and 1000/Q is zero to rounding, no fluid flows)"

echo
echo "== 2. The patchy rock over its band: column_sweep --test bonded --grade --band on"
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
echo "== 3. the programs' own default, the specified-traction test: column_sweep < examples/permafrost_uniform_20.deck (in out/example)"
echo "   (its estimates are responses of that test, not moduli of the rock: docs/results.md)"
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
