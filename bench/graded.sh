#!/usr/bin/env bash
# Converged answers on graded grids: the bonded test of an example sample at
# every decade of its band, on its own uniform grid, graded for the default
# tolerance (1 %) and graded for 0.1 % (the reference the others are
# compared with), with the graded grid, processor time and peak memory of
# each run. Prints a Markdown table.
#
#   bench/graded.sh [EXAMPLE] [BUILD]   # default examples/patchy_permafrost_20, build
#
# FREQS (default "1e-3 1e-2 0.1 1 10 100 1e3 1e4 1e5 1e6") sets the points.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
example=${1:-$root/examples/patchy_permafrost_20}
build=${2:-$root/build}
case $example in /*) ;; *) example=$PWD/$example ;; esac
case $build in /*) ;; *) build=$PWD/$build ;; esac
deck=$(ls "$example"/*.deck | head -1)
prog=column_sweep
freqs=${FREQS:-"1e-3 1e-2 0.1 1 10 100 1e3 1e4 1e5 1e6"}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# run NAME FREQ OPTIONS...: prints "1000/Q cells seconds MB"
run() {
  local name=$1 f=$2
  shift 2
  local w=$scratch/$name
  mkdir -p "$w"
  cp "$example"/porosity.frac "$example"/phiw_binary_patchy.dat "$w"/ 2>/dev/null || true
  sed "1s/^[^ ]*/$f/" "$deck" > "$w.deck"
  /usr/bin/time -f "%U %S %M" -o "$w.time" "$build/apps/$prog" --test bonded "$@" \
    --deck "$w.deck" --dir "$w" > /dev/null 2> "$w.err" || true
  /usr/bin/python3 - "$w/summary.json" "$w.time" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
u, sy, kb = open(sys.argv[2]).read().split()[-3:]
e = s["estimates"]["plate"]
g = (s["resolution"].get("graded_grid") or {}).get("cells") or [s["case"]["nx"], s["case"]["ny"]]
r = s["resolution"]
print(f'{e["inv_q_1000"]:.6g} {g[0]}x{g[1]} {float(u) + float(sy):.2f} {int(kb) / 1024:.0f} '
      f'{r["cells_per_length"]:.3g} {r["estimated_error"]:.2g}')
PY
}

echo "sample: ${example#$root/}; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load $(cut -d' ' -f1 /proc/loadavg)"
echo
echo "| f (Hz) | δ/h | uniform 1000/Q | error | graded 1000/Q (1 %) | error | grid | s | MB | graded 0.1 % | grid | s | MB |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for f in $freqs; do
  read -r qu gu tu mu dh eu < <(run "u$f" "$f")
  read -r qg gg tg mg _ _ < <(run "g$f" "$f" --grade)
  read -r qr gr tr mr _ _ < <(run "r$f" "$f" --grade --tolerance 0.1%)
  /usr/bin/python3 -c "
qu, qg, qr = $qu, $qg, $qr
print(f'| $f | $dh | {qu:.4g} | {100*(qu/qr-1):+.2f} % | {qg:.4g} | {100*(qg/qr-1):+.2f} % | $gg | $tg | $mg | {qr:.5g} | $gr | $tr | $mr |')"
done
