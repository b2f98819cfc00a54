#!/usr/bin/env python3
"""A band of the patchy permafrost sample at SIZE x SIZE cells: single runs, the band that
factors every point (--band), the band on earlier points' factors (--band --fast) and the same
with GMRES tried at every point (--band --fast --fast-always), one after another in fresh
folders: wall time, processor time (user + system, wait4) and peak resident size of each, the
fast bands' largest difference from the plain band (estimates: relative; map entries: relative
to the map's largest entry), how many points each solved by GMRES, and the load average before
and after.

  bench/fast_band.py [--build build/apps] [--size 240] [--points 30] [--freq 100]
                     [--freq-max 1e5] [--jobs 1] [--singles 2] [--modes plain,fast,always]

The sample is bench/decks/patchy_permafrost_60 with each cell of its map divided into
(SIZE / 60)^2 cells of the same water porosity (the same sample, finer grid); the program
column_sweep_b. A single run is the band's first point, deck on standard input.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(ROOT, "bench/decks/patchy_permafrost_60")


def write_sample(size: int, folder: str, points: int, freq: float, freq_max: float) -> str:
    """The deck (returned path) and the map of the sample at size x size cells in folder."""
    if size % 60:
        sys.exit("--size must be a multiple of 60")
    k = size // 60
    with open(os.path.join(SAMPLE, "patchy_permafrost_60.deck")) as f:
        lines = f.read().split("\n")
    lines[0], lines[1], lines[2] = repr(freq), repr(freq_max), str(points)
    lines[4] = lines[5] = str(size)
    deck = os.path.join(folder, "deck")
    with open(deck, "w") as f:
        f.write("\n".join(lines))
    with open(os.path.join(SAMPLE, "porosity.frac")) as f:
        values = [v for v in f.read().split("\n") if v.strip()]
    with open(os.path.join(folder, "porosity.frac"), "w") as f:
        for row in range(size):
            for col in range(size):
                f.write(values[(row // k) * 60 + col // k] + "\n")
    return deck


def run(argv: list, deck: str, folder: str) -> dict:
    """One run in folder (holding the map): wall, processor time, peak."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.chdir(folder)
        fd = os.open(deck, os.O_RDONLY)
        os.dup2(fd, 0)
        out = os.open("out.txt", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        err = os.open("err.txt", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(out, 1)
        os.dup2(err, 2)
        os.execv(argv[0], argv)
    _, status, ru = os.wait4(pid, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 40:
        sys.exit("%s in %s: exit %d" % (" ".join(argv), folder, code))
    return {"wall": wall, "cpu": ru.ru_utime + ru.ru_stime, "peak_mb": ru.ru_maxrss / 1024}


def numbers(j, path: str, out: dict) -> None:
    if isinstance(j, dict):
        for k, v in j.items():
            numbers(v, path + "/" + k, out)
    elif isinstance(j, list):
        for i, v in enumerate(j):
            numbers(v, path + "/" + str(i), out)
    elif isinstance(j, (int, float)) and not isinstance(j, bool):
        out[path] = float(j)


def differences(plain: str, fast: str) -> tuple:
    """Largest relative difference of the estimates and of the map entries."""
    est = maps = 0.0
    for point in sorted(p for p in os.listdir(plain) if p.startswith("point_")):
        a, b = {}, {}
        for folder, into in ((plain, a), (fast, b)):
            with open(os.path.join(folder, point, "summary.json")) as f:
                numbers(json.load(f)["estimates"], "", into)
        for k, v in a.items():
            if v:
                est = max(est, abs(b[k] - v) / abs(v))
        for name in os.listdir(os.path.join(plain, point)):
            if not (name.endswith("_map") or name.startswith("mod_")):
                continue
            with open(os.path.join(plain, point, name)) as f:
                va = [float(line.split()[2]) for line in f if line.strip()]
            with open(os.path.join(fast, point, name)) as f:
                vb = [float(line.split()[2]) for line in f if line.strip()]
            top = max(abs(v) for v in va)
            if top:
                maps = max(maps, max(abs(x - y) for x, y in zip(va, vb)) / top)
    return est, maps


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build/apps"))
    p.add_argument("--size", type=int, default=240)
    p.add_argument("--points", type=int, default=30)
    p.add_argument("--freq", type=float, default=100.0)
    p.add_argument("--freq-max", type=float, default=1e5)
    p.add_argument("--jobs", type=int, default=1)
    p.add_argument("--singles", type=int, default=2)
    p.add_argument("--modes", default="plain,fast,always")
    a = p.parse_args()
    exe = os.path.join(os.path.abspath(a.build), "column_sweep_b")
    modes = {"plain": [], "fast": ["--fast"], "always": ["--fast", "--fast-always"]}
    print("load before:", " ".join("%.2f" % x for x in os.getloadavg()))
    scratch = tempfile.mkdtemp(prefix="rp_fast_band_")
    try:
        base = os.path.join(scratch, "sample")
        os.makedirs(base)
        band_deck = write_sample(a.size, base, a.points, a.freq, a.freq_max)
        single_deck = os.path.join(base, "single_deck")
        with open(band_deck) as f:
            lines = f.read().split("\n")
        lines[2] = "1"
        with open(single_deck, "w") as f:
            f.write("\n".join(lines))

        def folder(name: str) -> str:
            d = os.path.join(scratch, name)
            os.makedirs(d)
            shutil.copy(os.path.join(base, "porosity.frac"), d)
            return d

        singles = [run([exe], single_deck, folder("single_%d" % i)) for i in range(a.singles)]
        one = {k: statistics.median(s[k] for s in singles) for k in singles[0]}
        print(
            "single run, %d x %d (median of %d): wall %.2f s, processor %.2f s, peak %.0f MB"
            % (a.size, a.size, a.singles, one["wall"], one["cpu"], one["peak_mb"])
        )
        done = {}
        for mode in a.modes.split(","):
            d = folder(mode)
            argv = [exe, "--band", "--jobs", str(a.jobs)] + modes[mode]
            m = run(argv, band_deck, d)
            done[mode] = d
            with open(os.path.join(d, "band.json")) as f:
                b = json.load(f)
            krylov = sum(1 for q in b["points"] if (q.get("solve") or {}).get("method") == "krylov")
            line = "band %-6s %d points, %d worker(s): wall %.2f s (%.2f single runs), processor "
            line += "%.2f s (%.2f single runs), peak %.0f MB; %d points by GMRES"
            print(
                line
                % (
                    mode,
                    a.points,
                    b["workers"],
                    m["wall"],
                    m["wall"] / one["wall"],
                    m["cpu"],
                    m["cpu"] / one["cpu"],
                    m["peak_mb"],
                    krylov,
                )
            )
            if mode != "plain" and "plain" in done:
                est, maps = differences(done["plain"], d)
                print("  against plain: estimates %.2e, map entries %.2e" % (est, maps))
            if krylov:
                its = [q["solve"]["iterations"] for q in b["points"] if q["solve"]["iterations"]]
                bounds = [
                    q["solve"]["error_bound"] for q in b["points"] if q["solve"]["iterations"]
                ]
                print(
                    "  GMRES steps %d to %d (mean %.1f), error bounds up to %.2e"
                    % (min(its), max(its), statistics.mean(its), max(bounds))
                )
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("load after:", " ".join("%.2f" % x for x in os.getloadavg()))


if __name__ == "__main__":
    main()
