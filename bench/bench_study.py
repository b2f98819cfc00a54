#!/usr/bin/python3
"""Points per second of a study: 32 points of the 60 x 60 patchy-permafrost
deck (column_sweep, 32 frequencies from 1 Hz to 100 kHz) run

  sequential   one after the other, each the program alone in a fresh
               folder (deck and map written, program run, nothing else);
  local        rocklab study run on the local pool (--workers N);
  dask         rocklab study run on a Dask cluster started here: a scheduler
               on 127.0.0.1 and N single-thread workers (time without the
               cluster's start-up).

Overhead per point: worker-seconds per point beyond the sequential run of
the same point, (wall x workers) / points - sequential wall / points; it
holds the hand-over to the worker, the copy of the files back, the point
folder, the rewrites of results.csv and results.nc, and the workers'
contention for the cores and the disk. "Beyond program": the mean time of a
point on its worker (files written, program started and waited for, files
read back) less the program's own time from its summary; for the sequential
run, (wall - the programs' own times) / points.

    bench/bench_study.py [--bin DIR] [--workers N] [--points N] [--skip-dask]

--bin: the folder of the programs (default $ROCKLAB_BIN, else build/apps).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))

from rocklab.study import log_band, program_version, sweep_study  # noqa: E402
from rocklab.deck import Deck  # noqa: E402
from rocklab.study import DaskPool, LocalPool, StudyRun  # noqa: E402

DECK = ROOT / "bench" / "decks" / "patchy_permafrost_60" / "patchy_permafrost_60.deck"
PROGRAM = "column_sweep"


def sequential(points, exe, folder):
    start = time.monotonic()
    statuses = []
    for p in points:
        run = folder / p.key
        run.mkdir(parents=True)
        (run / "deck").write_text(p.deck_text)
        (run / p.map_name).write_bytes(p.map_bytes)
        with open(run / "report.txt", "wb") as out, open(run / "stderr.txt", "wb") as err:
            statuses.append(subprocess.run(
                [str(exe), "--deck", "deck", "--dir", ".", "--summary", "summary.json"],
                cwd=run, stdout=out, stderr=err, stdin=subprocess.DEVNULL).returncode)
    wall = time.monotonic() - start
    program = sum(json.loads((folder / p.key / "summary.json").read_text())["times"]["total"]
                  for p in points)
    return wall, program, statuses


def by_study(study, pool, folder, bin_dir):
    with open(os.devnull, "w") as quiet:
        run = StudyRun(study, folder, pool, bin_dir=bin_dir, err=quiet)
        versions = run.versions()
        todo = run.plan(versions)
        start = time.monotonic()
        run.run(todo)
        wall = time.monotonic() - start
    statuses = [r["status"] for r in run.records.values()]
    # Time of a point on its worker beyond the program's own.
    extra = [r["seconds"] - r["summary"]["times"]["total"] for r in run.records.values()]
    return wall, statuses, sum(extra) / len(extra)


class Cluster:
    def __init__(self, folder, workers, env):
        self.folder, self.workers, self.env, self.procs = Path(folder), workers, env, []

    def __enter__(self):
        sched = self.folder / "scheduler.json"
        py = "/usr/bin/python3"
        self.procs.append(subprocess.Popen(
            [py, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--scheduler-file", str(sched)], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        end = time.monotonic() + 60
        while not (sched.is_file() and sched.stat().st_size) and time.monotonic() < end:
            time.sleep(0.1)
        self.address = json.loads(sched.read_text())["address"]
        for i in range(self.workers):
            self.procs.append(subprocess.Popen(
                [py, "-m", "distributed.cli.dask_worker", self.address, "--host", "127.0.0.1",
                 "--nthreads", "1", "--no-nanny", "--no-dashboard", "--local-directory",
                 str(self.folder / f"w{i}")], env=self.env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True))
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            p.terminate()
        for p in self.procs:
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.environ.get("ROCKLAB_BIN") or str(ROOT / "build" / "apps"))
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--points", type=int, default=32)
    ap.add_argument("--skip-dask", action="store_true")
    args = ap.parse_args()
    bin_dir = str(Path(args.bin).resolve())
    exe = Path(bin_dir) / PROGRAM
    deck = Deck.read(DECK)
    study = sweep_study(deck, PROGRAM, log_band(1.0, 1.0e5, args.points))
    points = study.points({PROGRAM: program_version(exe)})
    n, w = len(points), args.workers
    print(f"{n} points of {DECK.relative_to(ROOT)} ({deck['nx']} x {deck['ny']}), {PROGRAM}, "
          f"{w} worker(s); CPU: {os.cpu_count()} cores, load average before "
          f"{os.getloadavg()[0]:.2f}")

    rows = []
    with tempfile.TemporaryDirectory(prefix="bench_study_") as t:
        t = Path(t)
        seq_wall, prog, st = sequential(points, exe, t / "sequential")
        rows.append(("sequential", seq_wall, 1, st, (seq_wall - prog) / n))
        print(f"  program's own time (summary times.total), mean {prog / n:.3f} s a point")

        pool = LocalPool(w)
        try:
            wall, st, extra = by_study(study, pool, t / "local", bin_dir)
        finally:
            pool.close()
        rows.append(("local pool", wall, w, st, extra))

        if not args.skip_dask:
            env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), ROCKLAB_BIN=bin_dir)
            with Cluster(t, w, env) as c:
                pool = DaskPool(c.address)
                try:
                    pool.client.wait_for_workers(w, timeout=60)
                    wall, st, extra = by_study(study, pool, t / "dask", None)
                finally:
                    pool.close()
            rows.append(("dask cluster", wall, w, st, extra))

    print(f"{'':14}{'wall (s)':>10}{'points/s':>10}{'speed-up':>10}{'overhead/point (s)':>20}"
          f"{'beyond program (s)':>20}  statuses")
    for name, wall, workers, st, extra in rows:
        over = wall * workers / n - seq_wall / n
        print(f"{name:14}{wall:>10.2f}{n / wall:>10.2f}{seq_wall / wall:>10.2f}{over:>20.3f}"
              f"{extra:>20.3f}  {sorted(set(st))}")
    print(f"load average after {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
