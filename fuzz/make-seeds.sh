#!/usr/bin/env bash
# Rebuilds the seed corpora in fuzz/corpus/<target>/ from the example decks and
# the test cases. The run target only explores grids of at most 6 x 6 cells, so
# its seeds are the same decks with a small grid; map decks get a map file of
# the right length after an "@map" line (see fuzz_checks.hpp).
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus
rm -rf "$out/deck" "$out/porosity" "$out/run"
mkdir -p "$out/deck" "$out/porosity" "$out/run"

# A deck with its grid lines (5 and 6) replaced.
with_grid() { awk -v nx="$2" -v ny="$3" 'NR==5{print nx; next} NR==6{print ny; next} {print}' "$1"; }
# A deck with the model line (8) set to the map file.
with_map() { awk 'NR==8{print "    1"; next} {print}'; }

decks=(examples/*.deck tests/cases/*/deck)
for d in "${decks[@]}"; do
  name=$(basename "$(dirname "$d")")
  [ "$name" = examples ] && name=$(basename "$d" .deck)
  cp "$d" "$out/deck/$name"
  grid=$(sed -n 5,6p "$d" | awk '{print $1}' | tr '\n' ' ')
  set -- $grid
  if [ "$1" -le 6 ] && [ "$2" -le 6 ]; then
    cp "$d" "$out/run/$name"
  else
    with_grid "$d" 3 2 > "$out/run/${name}_3x2"
  fi
done

frac=tests/cases/c_permafrost_map_30/porosity.frac
map_deck=tests/cases/c_permafrost_map_30/deck
# Column map, 4 x 3 grid: program a (column_sweep) and b (column_sweep_b).
for p in a b; do
  { with_grid "$map_deck" 4 3; echo "@map $p"; head -n 12 "$frac"; } > "$out/run/map_column_4x3_$p"
done
# Triplet map, 3 x 3 grid, triplet_sweep.
triplets() { awk -v nx="$2" -v n="$3" 'NR<=n{j=(NR-1)%nx+1; k=int((NR-1)/nx)+1; printf "%d %d %s\n", j, k, $1}' "$1"; }
{ with_grid tests/cases/f_3x3_shaley/deck 3 3 | with_map; echo "@map t"; triplets "$frac" 3 9; } \
  > "$out/run/map_triplet_3x3_t"
# A map that ends too early.
{ with_grid "$map_deck" 2 2; echo "@map a"; head -n 3 "$frac"; } > "$out/run/map_short"

# The example map decks, on a 4 x 4 grid with the first records of their maps.
for d in examples/*/*.deck; do
  dir=$(dirname "$d")
  name=$(basename "$d" .deck)
  cp "$d" "$out/deck/$name"
  { with_grid "$d" 4 4; echo "@map a"; head -n 16 "$dir/porosity.frac"; } > "$out/run/${name}_4x4_a"
  { with_grid "$d" 4 4; echo "@map t"; head -n 16 "$dir/phiw_binary_patchy.dat"; } > "$out/run/${name}_4x4_t"
  { printf '\x00\x03\x03'; head -n 16 "$dir/porosity.frac"; } > "$out/porosity/${name}_column_4x4"
  { printf '\x01\x03\x03'; head -n 16 "$dir/phiw_binary_patchy.dat"; } > "$out/porosity/${name}_triplet_4x4"
done

# Porosity target: byte 0 reader (even column, odd triplet), bytes 1, 2 grid (1 + b % 6).
{ printf '\x00\x03\x02'; head -n 12 "$frac"; } > "$out/porosity/column_4x3"
{ printf '\x00\x05\x05'; head -n 36 "$frac"; } > "$out/porosity/column_6x6"
{ printf '\x01\x02\x02'; triplets "$frac" 3 9; } > "$out/porosity/triplet_3x3"
{ printf '\x01\x01\x00'; triplets "$frac" 2 1; } > "$out/porosity/triplet_short"
