#!/usr/bin/python3
"""Runs of the distributed solver against the built-in one, and a killed rank.

    mumps_runs.py compare --apps DIR --ranks N [--case NAME ...] [--option KEY=VALUE ...]
    mumps_runs.py kill --apps DIR

compare: each case runs once with the built-in solver and once under
``mpirun -n N ... --solver mumps``, both in a run folder; every output (the
console report, every file of the folder, the summary) must agree. Numbers
agree to 1e-10 relative to the magnitude of the quantity they belong to: a
number of a text line to the largest number of its line, a number of a map
(lines of numbers only) to the largest of its column, a complex modulus to
its absolute value, 1/Q absolutely (1000/Q to 1e-7, Q by its inverse); every
other token must be equal. Only the solver's own figures (fill, times, the
solver's name) and the running time may differ.

kill: a rank other than 0 is killed during the factorization of a larger
grid: the job must end with a failure status, leave no process behind and
the run folder without any result file (untouched, never mixed), free for
the next run; then an MPI start-up that fails must end with a failure
status before any run folder is made.
"""
import argparse
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TOL = 1e-10
MPI_ENV = {
    "OMPI_ALLOW_RUN_AS_ROOT": "1",
    "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
    "OMPI_MCA_rmaps_base_oversubscribe": "1",
    "OMPI_MCA_btl": "self,vader",
}
# the solver's own figures: its fill, times, the band's workers and their analyses
SKIP_KEYS = {"times", "fill_l", "fill_u", "version", "workers", "orderings"}


def deck_lines(path):
    return Path(path).read_text().splitlines(keepends=True)


def set_field(lines, index, value):
    """Field `index` (0-based line) of a deck set to value, the comment kept."""
    line = lines[index]
    rest = line[line.index("!") :] if "!" in line else "\n"
    width = len(line) - len(rest)
    if index == 6 or index == 7:  # columns 1-5
        lines[index] = f"{value:>5}".ljust(width) + rest
    else:
        lines[index] = f"{value}".ljust(width) + rest


def make_case(name, work):
    """The deck (and map) of a case in folder work/name/input."""
    inp = work / name / "input"
    inp.mkdir(parents=True)
    size, field, model, test, *extra = name.split("_")
    base = "e_permafrost_uniform_60" if model == "permafrost" else "b_shaley_uniform_20_t"
    lines = deck_lines(ROOT / "tests/cases" / base / "deck")
    if field == "patchy":
        shutil.copy(ROOT / "bench/decks/patchy_permafrost_60/porosity.frac", inp / "porosity.frac")
        set_field(lines, 7, 1)
        if model == "shaley":  # the same field as the lines "j k phiw" triplet_sweep reads
            vals = (inp / "porosity.frac").read_text().split()
            (inp / "porosity.frac").unlink()
            (inp / "phiw_binary_patchy.dat").write_text(
                "".join(f"{i % 60 + 1} {i // 60 + 1} {v}\n" for i, v in enumerate(vals))
            )
    if "grade" in extra:  # a graded grid (the system centralized on rank 0)
        test += " --grade"
    if "band" in extra:  # three points of a band
        set_field(lines, 1, 1000.0)
        set_field(lines, 2, 3)
        test += " --band"
    n = int(size)
    set_field(lines, 4, n)
    set_field(lines, 5, n)
    (inp / "deck").write_text("".join(lines))
    (inp / "program").write_text("column_sweep_b" if model == "permafrost" else "triplet_sweep")
    return inp, test


def run(cmd, cwd, env_extra=None, timeout=600):
    env = dict(os.environ)
    env.update(env_extra or {})
    return subprocess.run(
        cmd,
        cwd=cwd,
        env=env,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def one_run(apps, inp, test, out, ranks, options=()):
    out.mkdir(parents=True)
    for m in ("porosity.frac", "phiw_binary_patchy.dat"):
        if (inp / m).exists():
            shutil.copy(inp / m, out / m)
    program = (inp / "program").read_text()
    prog = [
        str(Path(apps) / program),
        "--deck",
        str(inp / "deck"),
        "--dir",
        str(out),
        "--test",
    ] + test.split()
    if ranks:
        prog = ["mpirun", "-n", str(ranks)] + prog + ["--solver", "mumps"]
        for o in options:
            prog += ["--solver-option", o]
    r = run(prog, inp, MPI_ENV if ranks else None)
    (out / "report.txt").write_text(r.stdout)
    return r


NUM = re.compile(r"^[-+]?(\d+\.?\d*|\.\d+)([eEdD][-+]?\d+)?$")


def numbers(line):
    toks = line.split()
    vals = [float(t.replace("D", "E")) if NUM.match(t) else None for t in toks]
    return toks, vals


def compare_text(a, b, name, errors, companion="", floor=0.0):
    """Two texts, token by token; companion: the map of the real parts of an imag_ map;
    floor: the least scale of a map's values."""
    la, lb = a.splitlines(), b.splitlines()
    la = [x for x in la if "running time=" not in x]
    lb = [x for x in lb if "running time=" not in x]
    if len(la) != len(lb):
        errors.append(f"{name}: {len(la)} lines against {len(lb)}")
        return 0.0
    parsed = [(numbers(x), numbers(y)) for x, y in zip(la, lb)]
    col_max = {}
    for va in [p[0][1] for p in parsed] + [numbers(x)[1] for x in companion.splitlines()]:
        if all(v is not None for v in va):
            for i, v in enumerate(va):
                col_max[i] = max(col_max.get(i, 0.0), abs(v))
    # the real part of each "Im(...)" line's quantity: its scale
    values = {
        x.split("=")[0].strip(): v[-1]
        for x, (_, v) in zip(la, [p[0] for p in parsed])
        if "=" in x and v and v[-1] is not None
    }
    # the stiffness tests' entries of C: relative to the largest (C15, C35 vanish
    # to rounding on a symmetric sample)
    stiff_max = max(
        [
            abs(v)
            for x, (_, v) in zip(la, [p[0] for p in parsed])
            if x.lstrip().startswith("stiffness C")
            for v in v
            if v is not None
        ]
        or [0.0]
    )
    worst = 0.0
    for k, ((ta, va), (tb, vb)) in enumerate(parsed):
        if len(ta) != len(tb):
            errors.append(f"{name}:{k + 1}: {la[k]!r} against {lb[k]!r}")
            continue
        only_numbers = all(v is not None for v in va)
        line_max = max([abs(v) for v in va if v is not None] or [0.0])
        for i, (x, y, s, t) in enumerate(zip(va, vb, ta, tb)):
            if x is None or y is None:
                if s != t:
                    errors.append(f"{name}:{k + 1}: {s!r} against {t!r}")
                continue
            scale = max(col_max[i], floor) if only_numbers else line_max
            label = la[k].split("=")[0].strip()
            if name == "fort.18" and i > 0:
                scale = math.hypot(va[1], va[2])  # the complex modulus
            elif name.startswith("1000_over_q") and i > 0:
                scale = 1000.0
            elif name == "fort.54" and i > 0:
                x, y, scale = 1.0 / x, 1.0 / y, 1.0
            elif only_numbers:
                pass
            elif label.startswith("stiffness C"):
                scale = stiff_max
            elif "1000/Q" in label or "1000/q" in label:
                scale = 1000.0  # 1000 Im/Re: to 1e-10 of the modulus
            elif re.search(r"\bQ", label):
                x, y, scale = 1.0 / x, 1.0 / y, 1.0  # Q by its inverse
            elif "Im(" in label:
                scale = max(abs(x), abs(values.get(label.replace("Im(", "Re("), 0.0)))
            d = abs(x - y) / scale if scale > 0 else abs(x - y)
            worst = max(worst, d)
            if d > TOL:
                errors.append(f"{name}:{k + 1}: {s} against {t} ({d:.2e} of {scale:.3e})")
    return worst


def compare_json(a, b, path, errors, scale=None, fixed=False):
    """fixed: scale holds for every number below (else a complex pair is relative to itself)."""
    if isinstance(a, dict):
        if set(a) != set(b):
            errors.append(f"{path}: keys {sorted(set(a) ^ set(b))}")
            return 0.0
        worst = 0.0
        if path.endswith(".stiffness"):
            # the entries of C and the average stresses relative to the largest
            # entry; the mismatches and the isotropy, ratios that vanish to
            # rounding, absolutely
            big = max(math.hypot(*a[k]) for k in a if k.startswith("C"))
            for k in a:
                sub = f"{path}.{k}"
                if k.startswith("C") or k == "average_stress":
                    worst = max(worst, compare_json(a[k], b[k], sub, errors, big, fixed=True))
                elif k in ("c13_mismatch", "c55_mismatch", "isotropy"):
                    worst = max(worst, compare_json(a[k], b[k], sub, errors, 1.0, fixed=True))
                else:
                    worst = max(worst, compare_json(a[k], b[k], sub, errors))
            return worst
        for k in a:
            if k in SKIP_KEYS:
                continue
            if k == "q" and isinstance(a[k], (int, float)):
                worst = max(worst, compare_json(1.0 / a[k], 1.0 / b[k], path + ".1/q", errors, 1.0))
            elif k == "inv_q_1000":
                worst = max(worst, compare_json(a[k], b[k], path + "." + k, errors, 1000.0))
            else:
                worst = max(worst, compare_json(a[k], b[k], path + "." + k, errors, scale, fixed))
        return worst
    if isinstance(a, list):
        if len(a) != len(b):
            errors.append(f"{path}: {len(a)} items against {len(b)}")
            return 0.0
        # a pair of numbers is a complex value: relative to its magnitude
        if not fixed and len(a) == 2 and all(isinstance(x, (int, float)) for x in a + b):
            scale = math.hypot(*a)
        return max(
            [
                compare_json(x, y, f"{path}[{i}]", errors, scale, fixed)
                for i, (x, y) in enumerate(zip(a, b))
            ]
            or [0.0]
        )
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        s = scale if scale is not None else max(abs(a), abs(b))
        d = abs(a - b) / s if s > 0 else abs(a - b)
        if d > TOL:
            errors.append(f"{path}: {a} against {b} ({d:.2e})")
        return d
    if a != b:
        errors.append(f"{path}: {a!r} against {b!r}")
    return 0.0


def compare_folders(fa, fb, errors):
    names = sorted(p.name for p in fa.iterdir())
    other = sorted(p.name for p in fb.iterdir())
    if names != other:
        errors.append(f"files: {names} against {other}")
    worst = 0.0
    for n in names:
        if n not in other:
            continue
        if (fa / n).is_dir():
            worst = max(worst, compare_folders(fa / n, fb / n, errors))
            continue
        a, b = (fa / n).read_text(), (fb / n).read_text()
        if n.endswith(".json"):
            worst = max(worst, compare_json(json.loads(a), json.loads(b), n, errors))
        else:
            real = fa / n.replace("imag_", "real_")
            companion = real.read_text() if n.startswith("imag_") and real.exists() else ""
            floor = 0.0
            if n.startswith("mod_grad_pressure"):
                # a gradient's scale: the largest pressure over the cell side
                p = [
                    abs(v)
                    for x in (fa / n.replace("_grad", "")).read_text().splitlines()
                    for v in numbers(x)[1][2:]
                ]
                h = json.loads((fa / "summary.json").read_text())["case"]["h"]
                floor = max(p) / h
            worst = max(worst, compare_text(a, b, n, errors, companion, floor))
    return worst


def compare(args):
    work = Path(tempfile.mkdtemp(prefix="mumps_runs_"))
    failed = False
    try:
        for name in args.case:
            inp, test = make_case(name, work)
            a = one_run(args.apps, inp, test, work / name / "builtin", 0)
            b = one_run(args.apps, inp, test, work / name / "mumps", args.ranks, args.option or [])
            errors = []
            if a.returncode != 40 or b.returncode != 40:
                errors.append(
                    f"status {a.returncode} (built-in), {b.returncode} (mumps): "
                    f"{b.stderr[-2000:]}"
                )
            worst = compare_folders(work / name / "builtin", work / name / "mumps", errors)
            print(
                f"{name} on {args.ranks} ranks: largest difference {worst:.2e}"
                f"{'' if not errors else ', ' + str(len(errors)) + ' failures'}"
            )
            for e in errors[:12]:
                print("   ", e)
            failed = failed or bool(errors)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


def rank_pids(mpirun_pid, program):
    """Pids of the job's ranks (the program's processes below mpirun), by rank."""
    found = {}
    for p in Path("/proc").iterdir():
        if not p.name.isdigit():
            continue
        try:
            env = (p / "environ").read_bytes().split(b"\0")
            cmd = (p / "cmdline").read_bytes().split(b"\0")[0].decode()
        except OSError:
            continue
        if not cmd.endswith(program):
            continue
        vars_ = dict(e.split(b"=", 1) for e in env if b"=" in e)
        if (
            vars_.get(b"OMPI_MCA_orte_hnp_uri") is None
            and vars_.get(b"OMPI_COMM_WORLD_RANK") is None
        ):
            continue
        rank = vars_.get(b"OMPI_COMM_WORLD_RANK")
        if rank is not None and mpirun_pid_of(p) == mpirun_pid:
            found[int(rank)] = int(p.name)
    return found


def resident_mb(pid):
    """The resident memory of a process in MB (0 once it is gone)."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0


def mpirun_pid_of(proc):
    """The mpirun above a process (its parent, or the parent's parent)."""
    pid = int(proc.name)
    for _ in range(3):
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            return None
        pid = int(stat.rsplit(")", 1)[1].split()[1])
        try:
            if Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].endswith(b"mpirun"):
                return pid
        except OSError:
            return None
    return None


def kill(args):
    work = Path(tempfile.mkdtemp(prefix="mumps_kill_"))
    try:
        inp, test = make_case("240_uniform_permafrost_specified", work)
        out = work / "run"
        out.mkdir()
        prog = str(Path(args.apps) / "column_sweep_b")
        env = dict(os.environ)
        env.update(MPI_ENV)
        job = subprocess.Popen(
            [
                "mpirun",
                "-n",
                "2",
                prog,
                "--deck",
                str(inp / "deck"),
                "--dir",
                str(out),
                "--solver",
                "mumps",
            ],
            cwd=inp,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        ranks = {}
        deadline = time.time() + 60
        while len(ranks) < 2 and time.time() < deadline and job.poll() is None:
            time.sleep(0.05)
            ranks = rank_pids(job.pid, "/column_sweep_b")
        if len(ranks) < 2:
            job.kill()
            out_, err_ = job.communicate()
            print(
                f"the job's two ranks were not found: {ranks}, status {job.returncode}: "
                f"{err_[-1500:]}"
            )
            return 1
        # into MUMPS's steps: rank 1 holding its share and MUMPS's arrays
        while time.time() < deadline and job.poll() is None and resident_mb(ranks[1]) < 300:
            time.sleep(0.02)
        if job.poll() is not None:
            print("the job ended before the kill: a larger grid is needed")
            return 1
        rss = resident_mb(ranks[1])
        os.kill(ranks[1], signal.SIGKILL)
        try:
            _, err = job.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            job.kill()
            print("the job did not end within 60 s of the kill")
            return 1
        failures = []
        if job.returncode in (0, 40):
            failures.append(f"status {job.returncode} after a killed rank")
        time.sleep(0.5)
        left = [
            p
            for p in ranks.values()
            if Path(f"/proc/{p}").exists()
            and "Z" not in Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()[0]
        ]
        if left:
            failures.append(f"processes left running: {left}")
        results = sorted(p.name for p in out.iterdir() if not p.name.startswith("."))
        if results:
            failures.append(f"the run folder holds {results}")
        hidden = sorted(p.name for p in out.iterdir() if p.name.startswith("."))
        # the folder is free again: a run there completes
        again = run([prog, "--deck", str(inp / "deck"), "--dir", str(out)], inp)
        if again.returncode != 40:
            failures.append(f"a run in the folder after the kill: status {again.returncode}")
        # the killed run's staging folder is gone with the next run's commit
        if (out / ".rocklab-partial").exists():
            failures.append("the next run left .rocklab-partial")
        print(
            f"killed rank 1 at {rss:.0f} MB resident: mpirun status {job.returncode}, "
            f"folder entries {results} "
            f"(hidden {hidden}), processes left {left}; the next run: {again.returncode}"
        )
        for f in failures:
            print("   ", f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def startup(args):
    """An MPI start-up that fails (a transport that does not exist): a failure
    status, no run folder; a memory limit MUMPS cannot keep: status 2 with its
    figures, the folder without results."""
    work = Path(tempfile.mkdtemp(prefix="mumps_start_"))
    try:
        inp, _ = make_case("60_uniform_permafrost_specified", work)
        out = work / "run"
        env = dict(MPI_ENV)
        env["OMPI_MCA_pml"] = "no_such_component"
        r = run(
            [
                "mpirun",
                "-n",
                "2",
                str(Path(args.apps) / "column_sweep_b"),
                "--deck",
                str(inp / "deck"),
                "--dir",
                str(out),
                "--solver",
                "mumps",
            ],
            inp,
            env,
            120,
        )
        failures = []
        if r.returncode in (0, 40):
            failures.append(f"status {r.returncode} after a failed start-up")
        if out.exists():
            failures.append(f"the run folder was made: {sorted(p.name for p in out.iterdir())}")
        print(f"failed MPI start-up: status {r.returncode}, run folder made: {out.exists()}")
        # MUMPS short of memory (a limit per rank below its estimate): the
        # output error of a refused memory request, with MUMPS's figures
        out = work / "memory"
        r = run(
            [
                "mpirun",
                "-n",
                "2",
                str(Path(args.apps) / "column_sweep_b"),
                "--deck",
                str(inp / "deck"),
                "--dir",
                str(out),
                "--solver",
                "mumps",
                "--solver-option",
                "memory=5",
            ],
            inp,
            MPI_ENV,
            120,
        )
        first = r.stderr.splitlines()[0] if r.stderr else ""
        if r.returncode != 2 or not first.startswith("memory error: the LU factors of the 60 x 60"):
            failures.append(f"memory limit: status {r.returncode}, {first!r}")
        if "INFOG(1) = -" not in first or "estimated memory" not in first:
            failures.append(f"memory limit: no MUMPS figures in {first!r}")
        left = sorted(p.name for p in out.iterdir()) if out.exists() else []
        if left:
            failures.append(f"memory limit: the run folder holds {left}")
        print(f"memory limit: status {r.returncode}, {first}")
        for f in failures:
            print("   ", f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("action", choices=["compare", "kill"])
    ap.add_argument("--apps", required=True)
    ap.add_argument("--ranks", type=int, default=2)
    ap.add_argument("--case", action="append")
    ap.add_argument("--option", action="append", help="a --solver-option of the mumps runs")
    args = ap.parse_args()
    args.apps = str(Path(args.apps).resolve())
    if args.action == "compare":
        args.case = args.case or ["120_uniform_permafrost_specified"]
        return compare(args)
    return max(kill(args), startup(args))


if __name__ == "__main__":
    sys.exit(main())
