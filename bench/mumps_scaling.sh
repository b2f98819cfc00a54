#!/usr/bin/env bash
# Strong scaling of the distributed solver (--solver mumps) on one sample,
# against the built-in supernodal solver: wall time of the run, the time of
# its factorization and solve (summary.json), and the peak memory of every
# rank (VmHWM through /usr/bin/time). A benchmark, not a test.
#
#   bench/mumps_scaling.sh [--size N] [--ranks "1 2 4 8"] [--builtin]
#                          [--option KEY=VALUE ...] [--build DIR] [--test T]
#
# The sample: tests/cases/e_permafrost_uniform_60's deck at N x N cells
# (default 500). Check `free -g` first: the built-in solver needs about 6.9 GB
# at 500 x 500, MUMPS on one rank about as much, spread over the ranks with more.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size=500
ranks="1 2 4 8"
builtin=0
build=$root/build
test=specified
opts=()
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --ranks) ranks=$2; shift 2 ;;
    --builtin) builtin=1; shift ;;
    --option) opts+=(--solver-option "$2"); shift 2 ;;
    --build) build=$2; shift 2 ;;
    --test) test=$2; shift 2 ;;
    *) echo "usage: bench/mumps_scaling.sh [--size N] [--ranks LIST] [--builtin] [--option K=V] [--build DIR] [--test T]" >&2; exit 2 ;;
  esac
done
case $build in /*) ;; *) build=$PWD/$build ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e "5s/^ *60/$size/" -e "6s/^ *60/$size/" "$root/tests/cases/e_permafrost_uniform_60/deck" > "$work/deck"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1
export OMPI_MCA_btl=self,vader

# factor_solve seconds of a run folder's summary
solve_time() { python3 -c "import json,sys; print('%.1f' % json.load(open(sys.argv[1]))['times']['factor_solve'])" "$1/summary.json"; }
# entries of the factors (MUMPS: L and U together; built-in: L and U beside the diagonal)
factor_entries() { python3 -c "import json,sys; s=json.load(open(sys.argv[1]))['solver']; print('%.3g' % (s['fill_l'] + s['fill_u']))" "$1/summary.json"; }

echo "sample ${size} x ${size} ($test test), options: ${opts[*]:-none}; $(nproc) cores;" \
     "load before: $(cut -d' ' -f1-3 /proc/loadavg); free: $(awk '/MemAvailable/ {printf "%.1f GB", $2/1048576}' /proc/meminfo)"
printf "%-10s %7s %10s %12s %12s %12s %12s %s\n" solver ranks wall_s factor_s peak_max_GB peak_sum_GB entries status
if [ "$builtin" = 1 ]; then
  d=$work/builtin
  mkdir -p "$d"
  status=0
  /usr/bin/time -f "%M %e" -o "$d.time" "$build/apps/column_sweep_b" --deck "$work/deck" \
    --dir "$d" --test "$test" > /dev/null 2>&1 || status=$?
  read -r kb wall < <(tail -1 "$d.time")
  printf "%-10s %7s %10s %12s %12.2f %12.2f %12s %s\n" builtin 1 "$wall" "$(solve_time "$d")" \
    "$(echo "$kb / 1048576" | bc -l)" "$(echo "$kb / 1048576" | bc -l)" "$(factor_entries "$d")" "$status"
fi
for n in $ranks; do
  d=$work/mumps_$n
  mkdir -p "$d"
  status=0
  start=$(date +%s.%N)
  mpirun -n "$n" sh -c 'exec /usr/bin/time -f "%M" -o "$0.rank$OMPI_COMM_WORLD_RANK" "$@"' "$d" \
    "$build/apps/column_sweep_b" --deck "$work/deck" --dir "$d" --test "$test" --solver mumps \
    "${opts[@]}" --exit-zero > /dev/null 2> "$d.err" || status=$?
  wall=$(echo "$(date +%s.%N) - $start" | bc -l)
  max=0 sum=0
  for f in "$d".rank*; do
    kb=$(tail -1 "$f")
    sum=$((sum + kb))
    [ "$kb" -gt "$max" ] && max=$kb
  done
  ft=- fe=-
  [ -f "$d/summary.json" ] && ft=$(solve_time "$d") && fe=$(factor_entries "$d")
  printf "%-10s %7s %10.1f %12s %12.2f %12.2f %12s %s\n" mumps "$n" "$wall" "$ft" \
    "$(echo "$max / 1048576" | bc -l)" "$(echo "$sum / 1048576" | bc -l)" "$fe" "$status"
  [ "$status" = 0 ] || tail -5 "$d.err"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
