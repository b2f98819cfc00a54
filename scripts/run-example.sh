#!/usr/bin/env bash
# Builds the programs and runs two examples in the scratch folder out/:
#  1. column_sweep without options (the specified-traction test) on the
#     uniform permafrost deck in out/example: the end of the report and the
#     files the run left there;
#  2. column_sweep --test bonded --band on the patchy permafrost example in
#     out/example_patchy: the rock's velocity and 1000/Q (the plate estimate)
#     at each frequency of the deck's band, and the resolution of each point.
# It also installs the programs and the rocklab command into local/ of the
# project folder and prints how to put local/bin on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 2 --target column_sweep column_sweep_b triplet_sweep
cmake --install build --prefix local >/dev/null

echo "== 1. column_sweep < examples/permafrost_uniform_20.deck (in out/example)"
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
echo "== 2. column_sweep --test bonded --band on examples/patchy_permafrost_20 (in out/example_patchy)"
rm -rf out/example_patchy && mkdir -p out/example_patchy
cp examples/patchy_permafrost_20/porosity.frac out/example_patchy/
status=0
build/apps/column_sweep --test bonded --band \
  --deck examples/patchy_permafrost_20/patchy_permafrost_20.deck \
  --dir out/example_patchy 2> out/example_patchy.log > /dev/null || status=$?
echo "exit status: $status (40: every point complete; progress lines in out/example_patchy.log)"
printf '%12s %16s %12s   %s\n' "f (Hz)" "velocity (m/s)" "1000/Q" "resolution"
for point in out/example_patchy/point_*; do
  freq=$(head -n 1 "$point/deck")
  velocity=$(sed -n 's/^ bonded plate Velocity(m\/s) FE *= *//p' "$point/report.txt")
  inv_q=$(sed -n 's/^ bonded plate 1000\/Q FE *= *//p' "$point/report.txt")
  note="resolved"
  grep -q "pressure diffusion length" "$point/stderr.txt" && note="diffusion length below two cells"
  printf '%12g %16.1f %12.4g   %s\n' "$freq" "$velocity" "$inv_q" "$note"
done

echo
echo "== rocklab and the programs are installed in local/; put them on PATH with:"
echo "   export PATH=\"$PWD/local/bin:\$PATH\""
