#!/usr/bin/env python3
"""Whole runs of the programs of one or more builds side by side: wall time, processor time
(user + system), system time and peak resident size of each run (wait4), with transparent huge
pages as the programs ask for them ("on") or switched off for the whole process ("off":
prctl(PR_SET_THP_DISABLE) in the child before it execs, which overrides madvise), in alternating
rounds (each round starting with the next build), medians reported; optionally a band of points
at one size. The load average is printed before and after.

  bench/pages.py --build before=/tmp/old/build/apps --build after=build/apps[@VAR=VALUE,...] \
                 [--sizes 120,240,500] [--threads 1,4] [--thp on,off] [--repeat 3] \
                 [--band-size 240 --band-points 5] [--args "--ordering nd"]

The deck is tests/cases/e_permafrost_uniform_60/deck with nx = ny = each size (its 5th and 6th
lines), the program column_sweep_b, deck on standard input, a fresh folder per run. A build's
@VAR=VALUE,... sets those variables in its runs' environment.
"""

import argparse
import ctypes
import os
import shlex
import shutil
import statistics
import sys
import tempfile
import time

PR_SET_THP_DISABLE = 41
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_deck(size: int, path: str, points: int = 0, freq_max: float = 0.0) -> None:
    with open(os.path.join(ROOT, "tests/cases/e_permafrost_uniform_60/deck")) as f:
        lines = f.read().split("\n")
    lines[4] = lines[5] = str(size)
    if points:
        lines[1] = "%.1f" % freq_max
        lines[2] = str(points)
    with open(path, "w") as f:
        f.write("\n".join(lines))


def run(exe: str, args: list, deck: str, folder: str, thp: bool, env: dict) -> dict:
    os.makedirs(folder, exist_ok=True)
    t0 = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(folder)
            os.environ.update(env)
            if not thp:
                libc = ctypes.CDLL(None, use_errno=True)
                if libc.prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0:
                    os._exit(126)
            fd = os.open(deck, os.O_RDONLY)
            os.dup2(fd, 0)
            out = os.open("stdout.txt", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(out, 1)
            os.dup2(out, 2)
            os.execv(exe, [exe] + args)
        finally:
            os._exit(127)
    _, status, ru = os.wait4(pid, 0)
    wall = time.monotonic() - t0
    code = os.waitstatus_to_exitcode(status)
    if code != 40:
        sys.exit("%s %s ended with status %d (folder %s)" % (exe, " ".join(args), code, folder))
    return {
        "wall": wall,
        "cpu": ru.ru_utime + ru.ru_stime,
        "sys": ru.ru_stime,
        "rss": ru.ru_maxrss / 1024.0,
        "faults": ru.ru_minflt / 1000.0,
    }


def main() -> None:
    p = argparse.ArgumentParser()
    p.add_argument("--build", action="append", required=True, help="NAME=APPS_DIR")
    p.add_argument("--program", default="column_sweep_b")
    p.add_argument("--sizes", default="120,240,500")
    p.add_argument("--threads", default="1")
    p.add_argument("--thp", default="on")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--band-size", type=int, default=0)
    p.add_argument("--band-points", type=int, default=5)
    p.add_argument("--band-freq-max", type=float, default=100000.0)
    p.add_argument("--args", default="", help="more options for every run")
    a = p.parse_args()
    builds = []
    for b in a.build:
        name, rest = b.split("=", 1)
        apps, _, env = rest.partition("@")
        builds.append((name, apps, dict(e.split("=", 1) for e in env.split(",") if e)))
    sizes = [int(x) for x in a.sizes.split(",") if x]
    threads = [int(x) for x in a.threads.split(",") if x]
    thps = [x == "on" for x in a.thp.split(",") if x]
    extra = shlex.split(a.args)
    print("load before: %s" % open("/proc/loadavg").read().strip())
    scratch = tempfile.mkdtemp(prefix="rp_pages_")
    results: dict = {}
    try:
        cases = []
        for size in sizes:
            deck = os.path.join(scratch, "deck_%d" % size)
            write_deck(size, deck)
            for t in threads:
                for thp in thps:
                    args = extra + (["--threads", str(t)] if t != 1 else [])
                    cases.append(
                        (
                            "%d x %d, %d thr, THP %s" % (size, size, t, "on" if thp else "off"),
                            deck,
                            args,
                            thp,
                        )
                    )
        if a.band_size:
            deck = os.path.join(scratch, "band_deck")
            write_deck(a.band_size, deck, a.band_points, a.band_freq_max)
            for thp in thps:
                cases.append(
                    (
                        "band %d x %d, %d points, THP %s"
                        % (a.band_size, a.band_size, a.band_points, "on" if thp else "off"),
                        deck,
                        ["--band", "--deck", deck, "--dir", "BAND"] + extra,
                        thp,
                    )
                )
        for r in range(a.repeat):
            for label, deck, args, thp in cases:
                # each round starts with another build: a run's cost depends on what the run
                # before it left in memory
                for name, apps, env in builds[r % len(builds) :] + builds[: r % len(builds)]:
                    folder = os.path.join(scratch, "run")
                    shutil.rmtree(folder, ignore_errors=True)
                    os.makedirs(folder)
                    argv = [os.path.join(folder, "band") if x == "BAND" else x for x in args]
                    exe = os.path.abspath(os.path.join(apps, a.program))
                    m = run(exe, argv, "/dev/null" if "--band" in args else deck, folder, thp, env)
                    results.setdefault((label, name), []).append(m)
                    print(
                        "round %d  %-36s %-10s wall %7.2f  cpu %7.2f  sys %6.2f  peak %7.0f MB"
                        "  faults %7.1fk"
                        % (
                            r + 1,
                            label,
                            name,
                            m["wall"],
                            m["cpu"],
                            m["sys"],
                            m["rss"],
                            m["faults"],
                        ),
                        flush=True,
                    )
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("load after: %s" % open("/proc/loadavg").read().strip())
    print(
        "\n| run | build | wall (s) | processor (s) | system (s) | peak (MB) | page faults (1e3) |"
    )
    print("|---|---|---:|---:|---:|---:|---:|")
    for (label, name), ms in results.items():
        med = {k: statistics.median(m[k] for m in ms) for k in ms[0]}
        print(
            "| %s | %s | %.2f | %.2f | %.2f | %.0f | %.1f |"
            % (label, name, med["wall"], med["cpu"], med["sys"], med["rss"], med["faults"])
        )


if __name__ == "__main__":
    main()
