"""rocklab sweep: runs one of the programs over a frequency band and collects
the results.

The band comes from the deck: n_freq points spaced logarithmically from freq
(line 1) to freq_max (line 2). --test chooses the test: bonded (the
bonded-plate test, the default) or specified (the specified-traction test).
The sweep is a study (see study.py) of that band on one program and test:
each point gets its own folder OUT/points/<hash>/ holding a copy of the deck
whose frequency value is replaced (all other bytes kept) and, for decks with
model = 1, a copy of the program's map file, which must sit next to the deck.
Up to --jobs points run at once (default: the number of cores), with a
progress bar and the time left on standard error. A rerun with the same deck
and --out runs only the points not finished yet.

OUT/sweep.csv gets one row per point: the frequency, the test, the velocity
and 1000/Q of the estimates (the bonded plate, the rock's equivalent P-wave
modulus, empty for the specified-traction test; and the test's responses:
area change of solid 1, cell averages, area change of solid 3), the
plane-wave velocity and 1000/Q of the fast P wave of cell (nx, ny), the
run's status (40 is a complete run; for other stops the number of the STOP
notice, and the process exit code) and the point's folder relative to OUT. A
failed point leaves its values empty and does not stop the others.
OUT/results.csv and OUT/results.nc hold every value of the summaries, as for
any study.
OUT/dispersion.png and OUT/attenuation.png plot the curves.

--print-commands prepares the folders and prints one shell command per point
instead of running them (for a batch scheduler); --collect later builds the
table and the plots from the folders without running anything.

Exit status: 0 every point complete; 1 some point failed; 2 the sweep could
not start (bad deck, missing map file or program, bad arguments); 3 stopped
by a failure after the points started (the disk full): run the same command
again to resume; 130 stopped by Ctrl-C or SIGTERM (run the same command again
to resume).
"""

import csv
import json
import math
import os
import shlex
import shutil
import sys
from pathlib import Path

from .band import log_band
from .deck import Deck, DeckError
from .forms import format_real, positive_int
from .programs import ProgramNotFound, find_program
from .runfolder import DECK_NAME, REPORT_NAME, folder_ending
from .facts import COMPLETE, MAP_FILE, PROGRAMS
from .results import (
    DEFAULT_TEST,
    ESTIMATES,
    TEST_NAMES,
    TESTS,
    estimate_label,
    run_values,
)

COLUMNS = [c for e in ESTIMATES for c in (f"vp_{e}_ms", f"invq_{e}")] + [
    "vp_fast_p_wave_ms",
    "invq_fast_p_wave",
]
CSV_FIELDS = ("point", "frequency_hz", "test", "status", "exit_code", *COLUMNS, "folder")
STYLES = ("o-", "s-", "D-", "v-", "^--")


def series(test):
    """Curves of the plots, the plate estimate first: (value key, legend)."""
    keys = [e for e in ESTIMATES if e != "plate" or test == "bonded"]
    return tuple((e, estimate_label(e, test)) for e in keys) + (
        ("fast_p_wave", "fast P plane wave in the medium of cell (nx, ny)"),
    )


class SweepError(Exception):
    """The sweep cannot start."""


def sweep_frequencies(freq, freq_max, n_freq):
    """The band of the deck: n_freq points spaced logarithmically from freq to
    freq_max, the frequencies --band runs (log_band)."""
    if n_freq <= 1:
        return [freq]
    if not (freq > 0 and freq_max > 0):
        raise SweepError(
            f"a logarithmic band needs positive frequencies; the deck has "
            f"freq = {freq}, freq_max = {freq_max}"
        )
    return log_band(freq, freq_max, n_freq)


class Point:
    def __init__(self, index, freq, folder):
        self.index, self.freq, self.folder = index, freq, folder
        self.status = None  # STOP number (40 complete), None if unknown
        self.exit_code = None
        self.values = {}
        self.error = None  # why the program could not be started
        self.seconds = None

    @property
    def complete(self):
        return self.status == COMPLETE


def collect_point(p):
    """Reads the results of a point that has run."""
    p.status = folder_ending(p.folder, p.exit_code).status
    p.values = run_values(p.folder) if p.status == COMPLETE else {}


def describe_failure(p):
    if p.error:
        return f"point {p.index} ({p.freq:.6g} Hz) not run: {p.error}"
    status = "unknown (no report of a complete run)" if p.status is None else str(p.status)
    code = "" if p.exit_code is None or p.exit_code == p.status else f" (exit code {p.exit_code})"
    return (
        f"point {p.index} ({p.freq:.6g} Hz) failed: status {status}{code}; see "
        f"{p.folder / REPORT_NAME}"
    )


def write_csv(points, path, test):
    """One row per point; the folder is given relative to the table."""
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(CSV_FIELDS)
        for p in points:

            def num(key):
                x = p.values.get(key)
                return "" if x is None else repr(x)

            w.writerow(
                [
                    p.index,
                    format_real(p.freq),
                    test,
                    "" if p.status is None else p.status,
                    "" if p.exit_code is None else p.exit_code,
                    *(num(c) for c in COLUMNS),
                    os.path.relpath(p.folder, path.parent),
                ]
            )


def plot(points, out_dir, title, test=DEFAULT_TEST):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    done = [p for p in points if p.complete]
    failed = [p for p in points if not p.complete]

    def curve(key):
        pts = [
            (p.freq, p.values[key])
            for p in done
            if p.values.get(key) is not None and math.isfinite(p.values[key])
        ]
        return [x for x, _ in pts], [y for _, y in pts]

    def mark_failed(ax):
        for i, p in enumerate(failed):
            ax.axvline(
                p.freq,
                color="tab:red",
                linestyle=":",
                linewidth=1,
                label="failed point" if i == 0 else None,
            )

    written = []
    fig, ax = plt.subplots(figsize=(7.0, 4.8), dpi=100, constrained_layout=True)
    for i, ((key, label), style) in enumerate(zip(series(test), STYLES)):
        xs, ys = curve(f"vp_{key}_ms")
        if xs:
            ax.plot(xs, ys, style, color=f"C{i}", label=label)
    mark_failed(ax)
    ax.set_xscale("log")
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("velocity (m/s)")
    ax.set_title(f"Dispersion: {title}")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    path = out_dir / "dispersion.png"
    fig.savefig(path)
    plt.close(fig)
    written.append(path)

    # The estimates differ by orders of magnitude: one panel each, named.
    curves = series(test)
    fig, axes = plt.subplots(
        len(curves),
        1,
        figsize=(7.0, 2.25 * len(curves)),
        dpi=100,
        sharex=True,
        constrained_layout=True,
    )
    for i, (ax, (key, label), style) in enumerate(zip(axes, curves, STYLES)):
        xs, ys = curve(f"invq_{key}")
        if xs:
            ax.plot(xs, ys, style, color=f"C{i}", label=label)
            if min(ys) < 0:
                ax.axhline(0.0, color="black", linewidth=0.8)
        else:
            ax.text(0.5, 0.5, "no value", transform=ax.transAxes, ha="center")
        mark_failed(ax)
        ax.set_xscale("log")
        ax.set_ylabel("1000/Q")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8, loc="best")
    axes[-1].set_xlabel("frequency (Hz)")
    fig.suptitle(f"Attenuation: {title}")
    path = out_dir / "attenuation.png"
    fig.savefig(path)
    plt.close(fig)
    written.append(path)
    return written


def add_arguments(ap):
    """The options of 'rocklab sweep'."""
    ap.add_argument("deck", metavar="DECK", help="input deck (lines 1-3: freq, freq_max, n_freq)")
    ap.add_argument(
        "--program",
        choices=PROGRAMS,
        default="column_sweep",
        help="program to run (default column_sweep)",
    )
    ap.add_argument("--bin", metavar="DIR", help="folder holding the programs")
    ap.add_argument(
        "--test",
        choices=TESTS,
        default=DEFAULT_TEST,
        help="bonded: the bonded-plate test, whose plate estimate is the rock's "
        "equivalent P-wave modulus (default); specified: the "
        "specified-traction test",
    )
    ap.add_argument(
        "--jobs",
        type=positive_int,
        default=os.cpu_count() or 1,
        help="points run at once (default: the number of cores)",
    )
    ap.add_argument(
        "--out",
        metavar="DIR",
        help="output folder (default sweep_<deck name> in the current folder)",
    )
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument(
        "--print-commands",
        action="store_true",
        help="prepare the point folders and print the commands, run nothing",
    )
    mode.add_argument(
        "--collect",
        action="store_true",
        help="only collect the results of points already run in --out",
    )


def command(args, out=sys.stdout, err=sys.stderr):
    """rocklab sweep; returns the exit status."""
    from .study import StudyError
    from .workers import stop_signals

    try:
        # SIGTERM as Ctrl-C from the start: the set-up ends cleanly too.
        with stop_signals():
            return sweep(args, out, err)
    except (SweepError, DeckError, ProgramNotFound, StudyError) as e:
        print(f"rocklab sweep: {e}", file=err)
        return 2
    except OSError as e:
        print(f"rocklab sweep: {e.filename or ''}: {e.strerror}", file=err)
        return 2
    except KeyboardInterrupt:
        print("\nrocklab sweep: interrupted", file=err)
        return 130


def _describe_record(p, rec):
    """A failed point as the sweep names it (study_run's hook)."""
    q = Point(p.index, p.frequency, None)
    q.status, q.exit_code = rec["status"], rec["exit_code"]
    if rec["status"] is None and rec["message"]:
        q.error = rec["message"]
    q.folder = Path(rec["folder"])
    return describe_failure(q)


def sweep(args, out, err):
    """The sweep is a study of the deck's band on one program: the point
    folders are named by their hash and a rerun resumes."""
    from .study import DEFAULT_MAX_POINTS, StudyError, program_version, sweep_study
    from .study_limits import check_study
    from .study_exec import LocalPool
    from .study_run import PLAN_JSON, POINTS, StudyRun, locked

    deck_path = Path(args.deck)
    deck = Deck.read(deck_path)
    if deck["n_freq"] > DEFAULT_MAX_POINTS:
        raise SweepError(
            f"n_freq = {deck['n_freq']}: more than the limit of " f"{DEFAULT_MAX_POINTS} points"
        )
    freqs = sweep_frequencies(deck["freq"], deck["freq_max"], deck["n_freq"])
    out_dir = Path(args.out) if args.out else Path.cwd() / f"sweep_{deck_path.stem}"
    title = f"{deck_path.name}, {args.program}, {TEST_NAMES[args.test]}"

    if args.collect:
        plan = out_dir / PLAN_JSON
        if not plan.is_file():
            raise SweepError(
                f"no prepared sweep in {out_dir} ({PLAN_JSON} missing): prepare "
                f"the sweep with --print-commands (same deck and --out) first"
            )
        doc = json.loads(plan.read_text())
        points = [
            Point(q["index"], q["coords"]["frequency"], out_dir / POINTS / q["key"])
            for q in doc["points"]
        ]
        missing = [str(p.folder) for p in points if not p.folder.is_dir()]
        if missing:
            raise SweepError(
                f"no point folder {missing[0]}: prepare the sweep with "
                f"--print-commands (same deck and --out) first"
            )
        for p in points:
            collect_point(p)
        return finish(points, out_dir, title, out, err, args.test)

    if deck["model"] == 1:
        map_source = deck_path.parent / MAP_FILE[args.program]
        if not map_source.is_file():
            raise SweepError(
                f"the deck reads the porosity map (model = 1), but "
                f"{map_source.resolve()} is missing: {args.program} reads "
                f"{MAP_FILE[args.program]}, put it next to the deck"
            )
    try:
        study = sweep_study(deck, args.program, freqs, args.test)
        # The same checks as a study's: the deck, its map, no point twice.
        check_study(study)
    except StudyError as e:
        raise SweepError(str(e)) from None
    try:
        program = find_program(args.program, args.bin)
    except ProgramNotFound:
        if not args.print_commands:
            raise
        program = Path(args.program)
        print(
            f"rocklab sweep: {args.program} not found; the commands name it without a folder",
            file=sys.stderr,
        )

    if args.print_commands:
        try:
            version = program_version(program)
        except StudyError:
            version = "unknown"
        with locked(out_dir):
            run = StudyRun(study, out_dir, None)
            todo = run.plan({args.program: version})
            for p in todo:
                folder = out_dir / POINTS / p.key
                if folder.exists():
                    shutil.rmtree(folder)
                folder.mkdir(parents=True)
                (folder / DECK_NAME).write_bytes(p.deck_text.encode("latin-1"))
                if p.map_name:
                    (folder / p.map_name).write_bytes(p.map_bytes)
        for p in todo:
            folder = out_dir / POINTS / p.key
            print(
                f"cd {shlex.quote(str(folder.resolve()))} && {shlex.quote(str(program))} "
                f"--test {args.test} --summary summary.json < {DECK_NAME} > {REPORT_NAME}",
                file=out,
            )
        print(
            f"rocklab sweep: {len(todo)} point folders prepared under {out_dir / POINTS} "
            f"({len(run.points) - len(todo)} finished already); after the runs, collect "
            f"with: rocklab sweep {shlex.quote(str(deck_path))} --program {args.program} "
            f"--test {args.test} --out {shlex.quote(str(out_dir))} --collect",
            file=err,
        )
        return 0

    jobs = min(args.jobs, len(freqs))
    print(
        f"rocklab sweep: {len(freqs)} points from {freqs[0]:g} to {freqs[-1]:g} Hz with "
        f"{program}, {jobs} at once",
        file=err,
    )
    with locked(out_dir):
        pool = LocalPool(jobs)
        try:
            run = StudyRun(
                study,
                out_dir,
                pool,
                bin_dir=str(program.parent),
                err=err,
                name="rocklab sweep",
                describe_failure=_describe_record,
            )
            todo = run.plan(run.versions())
            if len(todo) < len(run.points):
                print(
                    f"rocklab sweep: {len(run.points) - len(todo)} points finished already "
                    f"in {out_dir}",
                    file=err,
                )
            run.run(todo)
        finally:
            pool.close()
    points = []
    for q in run.points:
        rec = run.records.get(q.key)
        if rec is None:
            continue
        p = Point(q.index, q.frequency, out_dir / rec["folder"])
        p.status, p.exit_code = rec["status"], rec["exit_code"]
        if rec["status"] is None and rec["message"]:
            p.error = rec["message"]
        p.values = run_values(p.folder) if p.complete else {}
        points.append(p)
    code = finish(points, out_dir, title, out, err, args.test)
    if run.failure:
        print("rocklab sweep: to resume, run the same command again", file=err)
        return 3
    if run.interrupted:
        print("rocklab sweep: stopped; to resume, run the same command again", file=err)
        return 130
    return code


def finish(points, out_dir, title, out, err, test):
    out_dir.mkdir(parents=True, exist_ok=True)
    csv_path = out_dir / "sweep.csv"
    write_csv(points, csv_path, test)
    pictures = plot(points, out_dir, title, test)
    failed = [p for p in points if not p.complete]
    for p in failed:
        print("rocklab sweep: " + describe_failure(p), file=err)
    print(csv_path, file=out)
    for path in pictures:
        print(path, file=out)
    print(f"rocklab sweep: {len(points) - len(failed)} of {len(points)} points complete", file=err)
    return 1 if failed else 0
