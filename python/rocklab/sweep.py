"""rocklab sweep: runs one of the programs over a frequency band and collects
the results.

The band comes from the deck: n_freq points spaced logarithmically from freq
(line 1) to freq_max (line 2). --test chooses the test: bonded (the
bonded-plate test, the default), specified (the specified-traction test) or
stiffness (the strain-controlled tests; vertical, horizontal or shear alone):
then sweep.csv also holds each point's entries of C, and the pictures of the
stiffness (C against frequency, qP and qSV against angle and over frequency
and angle) are drawn beside the plot.
The sweep is a study (as `rocklab study` runs) of that band on one program
and test: each point gets its own folder OUT/points/<hash>/ holding a copy of the deck
whose frequency value is replaced (all other bytes kept) and, for decks with
model = 1, a copy of the program's map file, which must sit next to the deck.
Up to --workers points run at once (default: the number of cores), with a
progress bar and the time left on standard error. A rerun with the same deck
and --out runs only the points not finished yet.

OUT/sweep.csv gets one row per point, its columns named as in the study's
results.csv: the point, frequency [Hz], test, status (40 is a complete run;
for other stops the number of the STOP notice), exit_code, the velocity and
1000/Q of the estimates (<estimate>.velocity [m/s], <estimate>.inv_q_1000:
the bonded plate, the rock's equivalent P-wave modulus, empty for the
specified-traction test; and the test's responses: area change of solid 1,
cell averages, area change of solid 3), of the fast P plane wave of cell
(nx, ny) (plane_wave.vp1 [m/s], plane_wave.inv_q_1000_p1) and the point's
folder relative to OUT. A failed point leaves its values empty and does not
stop the others. OUT/results.csv and OUT/results.nc hold every value of the
summaries, as for any study; OUT/study_<program>.png draws velocity and
1000/Q against frequency, as `rocklab study plot` does.

--print-commands prepares the folders and prints one shell command per point
instead of running them (for a batch scheduler, xargs or make: each exits 0
when its point completes, through the programs' --exit-zero, and keeps the
program's standard error in the point's stderr.txt); --collect later builds
the tables and the plot from the folders without running anything.

Exit status: 0 every point complete; 1 some point failed; 2 the sweep could
not start (bad deck, missing map file or program, bad arguments); 3 stopped
by a failure after the points started (the disk full): run the same command
again to resume; 130 stopped by Ctrl-C or SIGTERM (run the same command again
to resume).
"""

import argparse
import os
import shlex
import sys
from pathlib import Path
from typing import TYPE_CHECKING, TextIO

from . import options
from .band import log_band
from .deck import Deck, DeckError
from .facts import COMPLETE, MAP_FILE
from .programs import ProgramNotFound, find_program, grade_budget
from .runfolder import DECK_NAME, REPORT_NAME, STDERR_NAME
from .study import (
    DEFAULT_MAX_POINTS,
    POINTS,
    RESULTS_CSV,
    SWEEP_COLUMNS,
    Study,
    StudyError,
    atomic_write,
    check_study,
    collect_study,
    locked,
    plot,
    prepare_points,
    program_version,
    read_results_csv,
    sweep_study,
)
from .workers import stop_signals

if TYPE_CHECKING:
    import pandas as pd
    import xarray as xr

SWEEP_CSV = "sweep.csv"


class SweepError(Exception):
    """The sweep cannot start."""


def sweep_frequencies(freq: float, freq_max: float, n_freq: int) -> list[float]:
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


def add_arguments(ap: argparse.ArgumentParser) -> None:
    """The options of 'rocklab sweep'."""
    ap.add_argument("deck", metavar="DECK", help="input deck (lines 1-3: freq, freq_max, n_freq)")
    options.add_program(ap)
    options.add_bin(ap)
    options.add_test(ap)
    options.add_grading(ap, verify=False)
    options.add_workers(ap, "points run at once (default: the number of cores)")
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


def command(args: argparse.Namespace, out: TextIO = sys.stdout, err: TextIO = sys.stderr) -> int:
    """rocklab sweep; returns the exit status."""
    try:
        # SIGTERM as Ctrl-C from the start: the set-up ends cleanly too.
        with stop_signals():
            return sweep(args, out, err)
    except (SweepError, DeckError, ProgramNotFound, StudyError) as e:
        print(f"rocklab sweep: {e}", file=err)
        return 2
    except BrokenPipeError:
        raise  # standard output closed: rocklab's main ends quietly
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        print(f"rocklab sweep: {where}{e.strerror or e}", file=err)
        return 2
    except KeyboardInterrupt:
        print("\nrocklab sweep: interrupted", file=err)
        return 130


def describe_failure(row: "pd.Series[str]", out_dir: Path) -> str:
    """A point of the table that did not complete, in a line."""
    where = f"point {row['point']} ({float(row['frequency [Hz]']):.6g} Hz)"
    if not row["status"] and row["message"] and not row["exit_code"]:
        return f"{where} not run: {row['message']}"
    status = row["status"] or "unknown (no report of a complete run)"
    code = row["exit_code"]
    code = f" (exit code {code})" if code and code != row["status"] else ""
    return f"{where} failed: status {status}{code}; see {out_dir / row['folder'] / REPORT_NAME}"


def sweep(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    """The sweep is a study of the deck's band on one program: the point
    folders are named by their hash and a rerun resumes."""
    deck_path = Path(args.deck)
    deck = Deck.read(deck_path)
    if deck["n_freq"] > DEFAULT_MAX_POINTS:
        raise SweepError(
            f"n_freq = {deck['n_freq']}: more than the limit of " f"{DEFAULT_MAX_POINTS} points"
        )
    freqs = sweep_frequencies(deck["freq"], deck["freq_max"], deck["n_freq"])
    out_dir = Path(args.out) if args.out else Path.cwd() / f"sweep_{deck_path.stem}"
    title = deck_path.name

    if args.collect:
        try:
            ds = collect_study(out_dir, "rocklab sweep")
        except StudyError as e:
            raise SweepError(
                f"{e}: prepare the sweep with --print-commands (same deck and --out) first"
            ) from None
        return finish(ds, out_dir, title, out, err)

    if deck["model"] == 1:
        map_source = deck_path.parent / MAP_FILE[args.program]
        if not map_source.is_file():
            raise SweepError(
                f"the deck reads the porosity map (model = 1), but "
                f"{map_source.resolve()} is missing: {args.program} reads "
                f"{MAP_FILE[args.program]}, put it next to the deck"
            )
    try:
        study = sweep_study(deck, args.program, freqs, args.test, args.grade, args.tolerance)
        # The same checks as a study's: the deck, its map, no point twice.
        check_study(study)
    except StudyError as e:
        raise SweepError(str(e)) from None
    if args.print_commands:
        return print_commands(study, args, deck_path, out_dir, out, err)

    program = find_program(args.program, args.bin)
    workers = min(args.workers, len(freqs))
    print(
        f"rocklab sweep: {len(freqs)} points from {freqs[0]:g} to {freqs[-1]:g} Hz with "
        f"{program}, {workers} at once",
        file=err,
    )
    ds = study.run(out_dir, workers=workers, bin_dir=program.parent, err=err, name="rocklab sweep")
    code = finish(ds, out_dir, title, out, err)
    if ds.attrs["failure"]:
        print("rocklab sweep: to resume, run the same command again", file=err)
        return 3
    if ds.attrs["interrupted"]:
        print("rocklab sweep: stopped; to resume, run the same command again", file=err)
        return 130
    return code


def print_commands(
    study: Study,
    args: argparse.Namespace,
    deck_path: Path,
    out_dir: Path,
    out: TextIO,
    err: TextIO,
) -> int:
    """Writes the folders of the points not finished and prints the command
    that runs each."""
    try:
        program = find_program(args.program, args.bin)
    except ProgramNotFound:
        program = Path(args.program)
        print(
            f"rocklab sweep: {args.program} not found; the commands name it without a folder",
            file=err,
        )
    try:
        version = program_version(program)
    except StudyError:
        version = "unknown"
    with locked(out_dir):
        todo, planned = prepare_points(study, out_dir, {args.program: version})
    # The grid of the runs, graded within the cells this machine's memory
    # leaves each of its cores (the commands may all run here side by side),
    # and the same options for the collecting command.
    tol = f" --tolerance {study.tolerance!r}" if study.tolerance is not None else ""
    cells = grade_budget(os.cpu_count() or 1)
    limit = f" --grade-cells {cells}" if cells is not None else ""
    grading = (" --grade" + limit if study.grade else "") + tol
    same = ("" if study.grade else " --no-grade") + tol
    # The note first: a reader that stops early (| head) still sees it.
    print(
        f"rocklab sweep: {len(todo)} point folders prepared under {out_dir / POINTS} "
        f"({planned - len(todo)} finished already); after the runs, collect "
        f"with: rocklab sweep {shlex.quote(str(deck_path))} --program {args.program} "
        f"--test {args.test}{same} --out {shlex.quote(str(out_dir))} --collect",
        file=err,
    )
    for p in todo:
        folder = out_dir / POINTS / p.key
        print(
            f"cd {shlex.quote(str(folder.resolve()))} && {shlex.quote(str(program))} "
            f"--test {args.test}{grading} --exit-zero --summary summary.json "
            f"< {DECK_NAME} > {REPORT_NAME} 2> {STDERR_NAME}",
            file=out,
        )
    return 0


def outside_tolerance_note(table: "pd.DataFrame") -> str:
    """', N outside the tolerance' for the points whose estimated error of
    1000/Q is above it (empty when none is, or the table does not say)."""
    import pandas

    if "resolution_resolved" not in table:
        return ""
    resolved = pandas.to_numeric(table["resolution_resolved"], errors="coerce")
    n = int((resolved == 0).sum())
    return f", {n} outside the tolerance of 1000/Q (drawn hollow)" if n else ""


def finish(ds: "xr.Dataset", out_dir: Path, title: str, out: TextIO, err: TextIO) -> int:
    """Writes sweep.csv (the study's results.csv, the sweep's columns) and the
    plot, names the points that failed; 1 when one did or the table could not
    be written."""
    csv_path = out_dir / SWEEP_CSV
    written = (out_dir / RESULTS_CSV).is_file()
    if written:
        table = read_results_csv(out_dir / RESULTS_CSV)
        # A sweep of a stiffness test: its entries of C before the folder.
        extra = [c for c in table.columns if c.startswith("stiffness.")]
        columns = SWEEP_COLUMNS[:-1] + extra + SWEEP_COLUMNS[-1:]
        csv_text = table[columns].to_csv(index=False, lineterminator="\n")
        atomic_write(csv_path, csv_text.encode())
        print(csv_path, file=out)
    else:
        # The disk refused the study's tables: no table rather than a stale one.
        print(f"rocklab sweep: {csv_path} is not written", file=err)
    for path in plot(ds, out_dir, title):
        print(path, file=out)
    if not written:
        return 1
    failed = table[table["status"] != str(COMPLETE)]
    for _, row in failed.iterrows():
        print("rocklab sweep: " + describe_failure(row, out_dir), file=err)
    print(
        f"rocklab sweep: {len(table) - len(failed)} of {len(table)} points complete"
        + outside_tolerance_note(table),
        file=err,
    )
    return 1 if len(failed) else 0
