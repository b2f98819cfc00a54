"""rocklab study plan | run | plot: many runs as one experiment.

  rocklab study plan STUDY.toml [--out DIR] [--workers N]
      the axes, the number of points, an estimate of time and disk
  rocklab study run STUDY.toml --out DIR [--workers N | --scheduler tcp://HOST:PORT]
      runs every point not yet finished in DIR (resuming is the default)
  rocklab study run STUDY.toml --out DIR --slurm [--chunk N] [--sbatch-option OPT ...]
      submits the points not finished as a Slurm job array (N points a task)
  rocklab study collect DIR
      the tables of a study whose points ran outside it (a Slurm array)
  rocklab study plot DIR
      velocity and 1000/Q of each estimate against frequency
  rocklab study report DIR
      one self-contained HTML page: plan, table, plots, warnings, provenance

The study file is described in docs/studies.md. Exit status of run: 0 every
point complete; 1 some point failed; 2 nothing run (bad study file, missing
program, no scheduler); 3 stopped by a failure after the points started (the
scheduler lost, no worker for --worker-timeout seconds, the disk full): the
finished points are kept, rerun the same command to resume; 130 stopped by
Ctrl-C or SIGTERM (rerun the same command to resume; once the study is
stopping, further signals are ignored until it exits, so it is always 130).
"""

from __future__ import annotations

import argparse
import math
import shlex
import sys
from pathlib import Path
from typing import TYPE_CHECKING, TextIO

from .. import options
from ..deck import DeckError
from ..programs import ProgramNotFound
from ..facts import COMPLETE
from ..workers import stop_signals
from .api import Study
from .model import DEFAULT_MAX_POINTS, StudyError
from .plots import plot
from .report import write_report
from .run import StudyInterrupted
from .slurm import DEFAULT_CHUNK, run_task, submit
from .store import RESULTS_CSV, RESULTS_NC, collect_study

if TYPE_CHECKING:
    import distributed

# Exit status of a run stopped by a failure after its points started.
STOPPED_BY_FAILURE = 3


def add_arguments(ap: argparse.ArgumentParser) -> None:
    """Add the actions of `rocklab study` and their options to a parser.

    Parameters
    ----------
    ap : argparse.ArgumentParser
        The parser of `rocklab study`.
    """
    sub = ap.add_subparsers(dest="study_command", required=True, metavar="ACTION")
    p = sub.add_parser(
        "plan",
        help="the points of a study, with an estimate of time and disk",
        description="Prints the axes of the study, the number of points and "
        "an estimate of the time and the disk the study takes; with --out, "
        "also how many points of DIR are finished and what is left.",
    )
    p.add_argument("study", metavar="STUDY.toml")
    p.add_argument("--out", metavar="DIR", help="the study's folder, to count finished points")
    options.add_workers(p)
    options.add_bin(p)
    options.add_max_points(p)
    p.set_defaults(study_func=_cmd_plan)

    p = sub.add_parser(
        "run",
        help="run every point of a study not yet finished in DIR",
        description="Runs the points of a study not yet finished in DIR, on "
        "local worker processes or a Dask cluster, and writes DIR/results.csv "
        "and DIR/results.nc. Rerunning the command resumes.",
    )
    p.add_argument("study", metavar="STUDY.toml")
    p.add_argument("--out", metavar="DIR", required=True, help="the study's folder")
    where = p.add_mutually_exclusive_group()
    options.add_workers(
        where, "local worker processes (default: the number of cores)", cores_default=False
    )
    where.add_argument(
        "--scheduler",
        metavar="tcp://HOST:PORT",
        help="run on the workers of this Dask scheduler (tls://HOST:PORT "
        "with the --tls options)",
    )
    where.add_argument(
        "--slurm",
        action="store_true",
        help="submit the points not finished as a Slurm job array (sbatch) and "
        "return; the same command again submits what is left (after scancel or "
        "a failure); collect the tables with: rocklab study collect DIR",
    )
    p.add_argument(
        "--chunk",
        metavar="N",
        type=int,
        default=DEFAULT_CHUNK,
        help=f"with --slurm: points per array task (default {DEFAULT_CHUNK})",
    )
    p.add_argument(
        "--sbatch-option",
        metavar="OPT",
        action="append",
        default=[],
        help="with --slurm: an option for sbatch (--sbatch-option=--partition=debug); "
        "may be repeated",
    )
    options.add_bin(
        p,
        "folder holding the programs (with --scheduler: on the workers; "
        "default their ROCKLAB_BIN, install prefix or PATH)",
    )
    p.add_argument(
        "--worker-timeout",
        metavar="SECONDS",
        type=_positive_seconds,
        default=30.0,
        help="with --scheduler: how long to wait for the scheduler and for a "
        "worker, at the start and whenever the cluster has none (default 30)",
    )
    p.add_argument(
        "--tls-ca-file",
        metavar="FILE",
        help="with a tls:// scheduler: the certificate authority that signed the "
        "cluster's certificates",
    )
    p.add_argument(
        "--tls-cert",
        metavar="FILE",
        help="with a tls:// scheduler: this client's certificate (may hold the key)",
    )
    p.add_argument("--tls-key", metavar="FILE", help="with a tls:// scheduler: its private key")
    options.add_max_points(p)
    p.set_defaults(study_func=_cmd_run)

    p = sub.add_parser(
        "collect",
        help="the tables of a study whose points ran outside it (a Slurm array)",
        description="Writes DIR/results.csv and DIR/results.nc from the point "
        "folders of DIR, as a run does at its end: for a study submitted with "
        "--slurm (or prepared for another scheduler). Points not run yet are "
        "in the tables with no status.",
    )
    p.add_argument("dir", metavar="DIR")
    p.set_defaults(study_func=_cmd_collect)

    p = sub.add_parser(
        "report",
        help="one self-contained HTML page of a study",
        description="Writes DIR/report.html (or --out FILE), one page with "
        "nothing beside it: the plan, the counts, the plots, the warnings "
        "grouped by field, the points that did not complete, the points' "
        "table, the provenance and the command that resumes the study.",
    )
    p.add_argument("dir", metavar="DIR")
    p.add_argument("--out", metavar="FILE", help="the page (default DIR/report.html)")
    p.set_defaults(study_func=_cmd_report)

    # The array task of a --slurm submission (written into its job script).
    p = sub.add_parser("slurm-task", help=argparse.SUPPRESS)
    p.add_argument("submission", metavar="FOLDER")
    p.add_argument("--chunk", type=int, required=True)
    p.set_defaults(study_func=_cmd_slurm_task)

    p = sub.add_parser(
        "plot",
        help="draw velocity and 1000/Q against frequency",
        description="Draws, for each program of the study, the velocity and "
        "1000/Q of the estimates (first the plate estimate, the rock's "
        "equivalent P-wave modulus; then the test's responses) and of the "
        "plane-wave fast P wave against frequency from DIR/results.nc: one "
        "curve per test, parameter value and map file (sample), named in one "
        "legend; the realizations of generated maps as median and min-max band.",
    )
    p.add_argument("dir", metavar="DIR")
    p.add_argument("--out", metavar="FOLDER", help="folder of the images (default DIR)")
    p.set_defaults(study_func=_cmd_plot)


def _positive_seconds(text: str) -> float:
    try:
        v = float(text)
    except ValueError:
        v = math.nan
    if not (v > 0 and math.isfinite(v)):
        raise argparse.ArgumentTypeError(f"{text}: expected a number of seconds above 0")
    return v


def _tls_security(args: argparse.Namespace) -> distributed.Security | None:
    """The distributed.Security of the --tls options (None without them)."""
    files = {
        "--tls-ca-file": args.tls_ca_file,
        "--tls-cert": args.tls_cert,
        "--tls-key": args.tls_key,
    }
    given = {k: v for k, v in files.items() if v}
    if not given:
        if args.scheduler and args.scheduler.startswith("tls://"):
            raise StudyError(
                f"{args.scheduler}: a tls:// scheduler needs --tls-ca-file and "
                f"--tls-cert (and --tls-key unless the certificate file holds "
                f"the key)"
            )
        return None
    if not args.scheduler:
        raise StudyError(f"{', '.join(given)}: only with --scheduler tls://HOST:PORT")
    if not args.scheduler.startswith("tls://"):
        raise StudyError(
            f"{', '.join(given)} given, but the scheduler address "
            f"{args.scheduler} is not tls://"
        )
    for name in ("--tls-ca-file", "--tls-cert"):
        if not files[name]:
            raise StudyError(f"a tls:// scheduler needs {name}")
    for name, path in given.items():
        if not Path(path).is_file():
            raise StudyError(f"{name} {path}: no such file")
    from distributed import Security

    return Security(  # type: ignore[no-untyped-call]
        tls_ca_file=args.tls_ca_file,
        tls_client_cert=args.tls_cert,
        tls_client_key=args.tls_key,
        require_encryption=True,
    )


def command(args: argparse.Namespace, out: TextIO = sys.stdout, err: TextIO = sys.stderr) -> int:
    """Run the action of `rocklab study` the arguments name.

    Parameters
    ----------
    args : argparse.Namespace
        The parsed arguments.
    out, err : file
        Standard output and error.

    Returns
    -------
    int
        The exit status: 0 done, 1 a point did not complete, 2 an error (in a message),
        3 a run stopped by a failure after its points started, 130 interrupted.
    """
    try:
        return int(args.study_func(args, out, err))
    except (StudyError, DeckError, ProgramNotFound) as e:
        print(f"rocklab study {args.study_command}: {e}", file=err)
        return 2
    except RuntimeError as e:
        print(f"rocklab study {args.study_command}: {e}", file=err)
        return 2
    except BrokenPipeError:
        raise  # standard output closed: rocklab's main ends quietly
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        print(f"rocklab study {args.study_command}: {where}{e.strerror or e}", file=err)
        return 2
    except KeyboardInterrupt:
        # Before the points started: nothing ran, nothing to resume.
        print(f"\nrocklab study {args.study_command}: interrupted", file=err)
        return 130


def _cmd_plan(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    study = Study.read(args.study, args.max_points)
    plan = study.plan(
        out=args.out, workers=args.workers, bin_dir=args.bin, max_points=args.max_points
    )
    for w in plan.warnings:
        print(f"rocklab study plan: warning: {w}", file=err)
    print(plan, file=out)
    return 0


def _cmd_run(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    # SIGINT and SIGTERM from the first step on: a stop during the set-up
    # ends the workers and releases DIR before the process exits.
    with stop_signals():
        return _run(args, out, err)


def _resume_hint(args: argparse.Namespace) -> str:
    """The command that resumes this run."""
    argv = ["study", "run", args.study, "--out", args.out]
    if args.scheduler:
        argv += ["--scheduler", args.scheduler]
        argv += [
            x
            for name in ("tls_ca_file", "tls_cert", "tls_key")
            if getattr(args, name)
            for x in (f"--{name.replace('_', '-')}", getattr(args, name))
        ]
    elif args.workers:
        argv += ["--workers", str(args.workers)]
    if args.bin:
        argv += ["--bin", args.bin]
    if args.scheduler and args.worker_timeout != 30.0:
        argv += ["--worker-timeout", f"{args.worker_timeout:g}"]
    if args.max_points != DEFAULT_MAX_POINTS:
        argv += ["--max-points", str(args.max_points)]
    return "rocklab " + " ".join(shlex.quote(str(a)) for a in argv)


def _run(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    if args.slurm:
        return _submit(args, out, err)
    if args.chunk != DEFAULT_CHUNK or args.sbatch_option:
        raise StudyError("--chunk and --sbatch-option go with --slurm")
    security = _tls_security(args)
    study = Study.read(args.study, args.max_points)
    hint = _resume_hint(args)
    try:
        ds = study.run(
            args.out,
            workers=args.workers,
            scheduler=args.scheduler,
            bin_dir=args.bin,
            err=err,
            name="rocklab study run",
            security=security,
            worker_timeout=args.worker_timeout,
            max_points=args.max_points,
        )
    except StudyInterrupted as e:
        if e.started:
            print(f"\nrocklab study run: stopped; to resume, run again: {hint}", file=err)
        else:
            print(
                f"\nrocklab study run: stopped before any point ran; to run the study: " f"{hint}",
                file=err,
            )
        return 130
    out_dir = Path(args.out)
    # Tables the disk refused at the end are removed rather than left stale.
    if (out_dir / RESULTS_CSV).is_file() and (out_dir / RESULTS_NC).is_file():
        print(out_dir / RESULTS_CSV, file=out)
        print(out_dir / RESULTS_NC, file=out)
    planned, complete = ds.attrs["points_planned"], ds.attrs["points_complete"]
    failed = ds.attrs["points_failed"]
    run_points = complete + failed
    print(
        f"rocklab study run: {complete} of {planned} points complete, {failed} failed, "
        f"{planned - run_points} not run",
        file=err,
    )
    print(
        f"rocklab study run: {ds.attrs['points_with_warnings']} of {run_points} points with "
        f"warnings (the warnings column of {out_dir / RESULTS_CSV})",
        file=err,
    )
    if ds.attrs["failure"]:
        print(f"rocklab study run: to resume, run again: {hint}", file=err)
        return STOPPED_BY_FAILURE
    if ds.attrs["interrupted"]:
        print(f"rocklab study run: stopped; to resume, run again: {hint}", file=err)
        return 130
    return 1 if failed or run_points < planned else 0


def _submit(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    if args.tls_ca_file or args.tls_cert or args.tls_key:
        raise StudyError("the --tls options go with --scheduler, not --slurm")
    study = Study.read(args.study, args.max_points)
    for w in study.warnings():
        print(f"rocklab study run: warning: {w}", file=err)
    job, left, planned, sub = submit(
        study, args.out, args.bin, args.chunk, args.sbatch_option, err=err
    )
    argv = ["study", "run", args.study, "--out", args.out, "--slurm"]
    if args.chunk != DEFAULT_CHUNK:
        argv += ["--chunk", str(args.chunk)]
    argv += [f"--sbatch-option={o}" for o in args.sbatch_option]
    if args.bin:
        argv += ["--bin", args.bin]
    again = "rocklab " + " ".join(shlex.quote(str(a)) for a in argv)
    collect = f"rocklab study collect {shlex.quote(str(args.out))}"
    if job is None:
        print(
            f"rocklab study run: all {planned} points finished in {args.out}; nothing "
            f"submitted; the tables: {collect}",
            file=err,
        )
        return 0
    tasks = -(-left // args.chunk)
    print(job, file=out)
    print(
        f"rocklab study run: {planned} points, {planned - left} finished in {args.out}, "
        f"{left} submitted as Slurm job {job}: {tasks} array task(s) of at most "
        f"{args.chunk} points (logs in {sub}/task_<i>.log)",
        file=err,
    )
    print(
        f"rocklab study run: when the job ends, collect the tables with: {collect}; to "
        f"resume after scancel or a failure: {again}",
        file=err,
    )
    return 0


def _cmd_collect(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    with stop_signals():
        ds = collect_study(args.dir, "rocklab study")
    folder = Path(args.dir)
    print(folder / RESULTS_CSV, file=out)
    print(folder / RESULTS_NC, file=out)
    planned, complete = ds.attrs["points_planned"], ds.attrs["points_complete"]
    failed = ds.attrs["points_failed"]
    print(
        f"rocklab study collect: {complete} of {planned} points complete, {failed} failed, "
        f"{planned - complete - failed} not run",
        file=err,
    )
    return 0 if complete == planned else 1


def _cmd_report(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    print(write_report(args.dir, args.out), file=out)
    return 0


def _cmd_slurm_task(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    return run_task(args.submission, args.chunk, out)


def _cmd_plot(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    import xarray as xr

    folder = Path(args.dir)
    path = folder / RESULTS_NC
    if not path.is_file():
        raise StudyError(f"{path} not found: run the study first (rocklab study run)")
    with xr.open_dataset(path) as ds:
        ds.load()
    out_dir = Path(args.out) if args.out else folder
    out_dir.mkdir(parents=True, exist_ok=True)
    title = ds.attrs.get("study", "")
    for p in plot(ds, out_dir, title):
        print(p, file=out)
    if not (ds.status == COMPLETE).any():
        print("rocklab study plot: no complete point to draw", file=err)
        return 1
    return 0
