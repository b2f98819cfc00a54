"""rocklab study plan | run | plot: many runs as one experiment.

  rocklab study plan STUDY.toml [--out DIR] [--workers N]
      the axes, the number of points, an estimate of time and disk
  rocklab study run STUDY.toml --out DIR [--workers N | --scheduler tcp://HOST:PORT]
      runs every point not yet finished in DIR (resuming is the default)
  rocklab study plot DIR
      velocity and 1000/Q of each estimate against frequency

The study file is described in docs/studies.md. Exit status of run: 0 every
point complete; 1 some point failed; 2 nothing run (bad study file, missing
program, no scheduler); 3 stopped by a failure after the points started (the
scheduler lost, no worker for --worker-timeout seconds, the disk full): the
finished points are kept, rerun the same command to resume; 130 stopped by
Ctrl-C or SIGTERM (rerun the same command to resume).
"""

import argparse
import json
import math
import os
import shlex
import sys
from pathlib import Path

from .deck import DeckError
from .forms import positive_int
from .programs import ProgramNotFound
from .results import COMPLETE
from .study import DEFAULT_MAX_POINTS, StudyError, read_study
from .study_limits import add_limit_argument, check_study
from .study_run import (POINTS, RESULTS_CSV, RESULTS_NC, StudyRun,
                        finished_summary, local_program_versions, locked)
from .workers import stop_signals

# Exit status of a run stopped by a failure after its points started.
STOPPED_BY_FAILURE = 3


def add_arguments(ap):
    sub = ap.add_subparsers(dest="study_command", required=True, metavar="ACTION")
    p = sub.add_parser("plan", help="the points of a study, with an estimate of time and disk",
                       description="Prints the axes of the study, the number of points and "
                       "an estimate of the time and the disk the study takes; with --out, "
                       "also how many points of DIR are finished and what is left.")
    p.add_argument("study", metavar="STUDY.toml")
    p.add_argument("--out", metavar="DIR", help="the study's folder, to count finished points")
    p.add_argument("--workers", type=positive_int, default=os.cpu_count() or 1,
                   help="workers running points at once (default: the number of cores)")
    p.add_argument("--bin", metavar="DIR", help="folder holding the programs")
    add_limit_argument(p)
    p.set_defaults(study_func=cmd_plan)

    p = sub.add_parser("run", help="run every point of a study not yet finished in DIR",
                       description="Runs the points of a study not yet finished in DIR, on "
                       "local worker processes or a Dask cluster, and writes DIR/results.csv "
                       "and DIR/results.nc. Rerunning the command resumes.")
    p.add_argument("study", metavar="STUDY.toml")
    p.add_argument("--out", metavar="DIR", required=True, help="the study's folder")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--workers", type=positive_int,
                       help="local worker processes (default: the number of cores)")
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                       help="run on the workers of this Dask scheduler (tls://HOST:PORT "
                            "with the --tls options)")
    p.add_argument("--bin", metavar="DIR",
                   help="folder holding the programs (with --scheduler: on the workers; "
                        "default their ROCKLAB_BIN, install prefix or PATH)")
    p.add_argument("--worker-timeout", metavar="SECONDS", type=positive_seconds, default=30.0,
                   help="with --scheduler: how long to wait for the scheduler and for a "
                        "worker, at the start and whenever the cluster has none (default 30)")
    p.add_argument("--tls-ca-file", metavar="FILE",
                   help="with a tls:// scheduler: the certificate authority that signed the "
                        "cluster's certificates")
    p.add_argument("--tls-cert", metavar="FILE",
                   help="with a tls:// scheduler: this client's certificate (may hold the key)")
    p.add_argument("--tls-key", metavar="FILE", help="with a tls:// scheduler: its private key")
    add_limit_argument(p)
    p.set_defaults(study_func=cmd_run)

    p = sub.add_parser("plot", help="draw velocity and 1000/Q against frequency",
                       description="Draws, for each program of the study, the velocity and "
                       "1000/Q of the three estimates and of the plane-wave fast P wave "
                       "against frequency from DIR/results.nc: one curve per parameter value, "
                       "realizations as median and min-max band.")
    p.add_argument("dir", metavar="DIR")
    p.add_argument("--out", metavar="FOLDER", help="folder of the images (default DIR)")
    p.set_defaults(study_func=cmd_plot)


def positive_seconds(text):
    try:
        v = float(text)
    except ValueError:
        v = math.nan
    if not (v > 0 and math.isfinite(v)):
        raise argparse.ArgumentTypeError(f"{text}: expected a number of seconds above 0")
    return v


def tls_security(args):
    """The distributed.Security of the --tls options (None without them)."""
    files = {"--tls-ca-file": args.tls_ca_file, "--tls-cert": args.tls_cert,
             "--tls-key": args.tls_key}
    given = {k: v for k, v in files.items() if v}
    if not given:
        if args.scheduler and args.scheduler.startswith("tls://"):
            raise StudyError(f"{args.scheduler}: a tls:// scheduler needs --tls-ca-file and "
                             f"--tls-cert (and --tls-key unless the certificate file holds "
                             f"the key)")
        return None
    if not args.scheduler:
        raise StudyError(f"{', '.join(given)}: only with --scheduler tls://HOST:PORT")
    if not args.scheduler.startswith("tls://"):
        raise StudyError(f"{', '.join(given)} given, but the scheduler address "
                         f"{args.scheduler} is not tls://")
    for name in ("--tls-ca-file", "--tls-cert"):
        if not files[name]:
            raise StudyError(f"a tls:// scheduler needs {name}")
    for name, path in given.items():
        if not Path(path).is_file():
            raise StudyError(f"{name} {path}: no such file")
    from distributed import Security
    return Security(tls_ca_file=args.tls_ca_file, tls_client_cert=args.tls_cert,
                    tls_client_key=args.tls_key, require_encryption=True)


def command(args, out=sys.stdout, err=sys.stderr):
    try:
        return args.study_func(args, out, err)
    except (StudyError, DeckError, ProgramNotFound) as e:
        print(f"rocklab study {args.study_command}: {e}", file=err)
        return 2
    except RuntimeError as e:
        print(f"rocklab study {args.study_command}: {e}", file=err)
        return 2
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        print(f"rocklab study {args.study_command}: {where}{e.strerror or e}", file=err)
        return 2
    except KeyboardInterrupt:
        # Before the points started: nothing ran, nothing to resume.
        print(f"\nrocklab study {args.study_command}: interrupted", file=err)
        return 130


def _size(n):
    for unit in ("bytes", "kB", "MB", "GB", "TB"):
        if n < 1000 or unit == "TB":
            return f"{n:.0f} {unit}" if unit == "bytes" else f"{n:.1f} {unit}"
        n /= 1000.0


def _duration(s):
    if s < 120:
        return f"{s:.0f} s"
    if s < 7200:
        return f"{s / 60:.0f} min"
    return f"{s / 3600:.1f} h"


def read_checked(args):
    """The study of args.study, refused as a whole before anything runs when
    it is too large or holds what the programs refuse."""
    study = read_study(args.study, args.max_points)
    check_study(study, args.max_points)
    return study


def cmd_plan(args, out, err):
    study = read_checked(args)
    for w in study.deck.check():
        print(f"rocklab study plan: warning: {w}", file=err)
    print(f"study {study.name}: {study.size} points", file=out)
    for a in study.axes():
        vals = ", ".join(f"{v:g}" if isinstance(v, float) else str(v) for v in a.values[:6])
        more = f", ... ({len(a)} values)" if len(a) > 6 else ""
        unit = f" ({a.unit})" if a.unit and a.unit != "1" else ""
        print(f"  {a.name}{unit}: {len(a)} x  {vals}{more}", file=out)
    left, measured_s, measured_b = study.size, None, None
    if args.out and (Path(args.out) / POINTS).is_dir():
        versions = local_program_versions(study.programs, args.bin)
        done, secs, sizes = 0, [], []
        for p in study.iter_points(versions):
            folder = Path(args.out) / POINTS / p.key
            if finished_summary(folder) is not None:
                done += 1
                info = json.loads((folder / "point.json").read_text()) \
                    if (folder / "point.json").is_file() else {}
                if info.get("seconds"):
                    secs.append(info["seconds"])
                sizes.append(sum(f.stat().st_size for f in folder.iterdir() if f.is_file()))
        left = study.size - done
        print(f"{done} of {study.size} points finished in {args.out}, {left} left", file=out)
        if secs:
            measured_s = sum(secs) / len(secs)
        if sizes:
            measured_b = sum(sizes) / len(sizes)
    seconds, size = study.estimate(args.workers, measured_s, measured_b)
    share = left / study.size if study.size else 0.0
    basis = "measured in the folder" if measured_s else "from the grid size"
    print(f"estimate ({basis}): {_duration(seconds * share)} on {args.workers} worker(s), "
          f"{_size(size)} of disk for the whole study", file=out)
    return 0


def make_pool(args, security=None):
    from .study_exec import DaskPool, LocalPool
    if args.scheduler:
        return DaskPool(args.scheduler, timeout=args.worker_timeout, security=security)
    return LocalPool(args.workers)


def cmd_run(args, out, err):
    # SIGINT and SIGTERM from the first step on: a stop during the set-up
    # ends the workers and releases DIR before the process exits.
    with stop_signals():
        return _run(args, out, err)


def _run(args, out, err):
    security = tls_security(args)
    study = read_checked(args)
    for w in study.deck.check():
        print(f"rocklab study run: warning: {w}", file=err)
    out_dir = Path(args.out)
    argv = ["study", "run", args.study, "--out", args.out]
    if args.scheduler:
        argv += ["--scheduler", args.scheduler]
        argv += [x for name in ("tls_ca_file", "tls_cert", "tls_key")
                 if getattr(args, name) for x in (f"--{name.replace('_', '-')}",
                                                  getattr(args, name))]
    elif args.workers:
        argv += ["--workers", str(args.workers)]
    if args.bin:
        argv += ["--bin", args.bin]
    if args.scheduler and args.worker_timeout != 30.0:
        argv += ["--worker-timeout", f"{args.worker_timeout:g}"]
    if args.max_points != DEFAULT_MAX_POINTS:
        argv += ["--max-points", str(args.max_points)]
    hint = "rocklab " + " ".join(shlex.quote(str(a)) for a in argv)
    bin_dir = args.bin
    if bin_dir and not args.scheduler:
        bin_dir = str(Path(bin_dir).resolve())
    run = None
    with locked(out_dir):
        pool = make_pool(args, security)
        try:
            run = StudyRun(study, out_dir, pool, bin_dir=bin_dir, err=err,
                           name="rocklab study run")
            versions = run.versions()
            todo = run.plan(versions)
            done = len(run.points) - len(todo)
            print(f"rocklab study run: {len(run.points)} points, {done} already finished in "
                  f"{out_dir}, {len(todo)} to run on {pool.where}", file=err)
            run.run(todo)
        except KeyboardInterrupt:
            pool.abort()
            if run is not None and run.started:
                print(f"\nrocklab study run: stopped; to resume, run again: {hint}", file=err)
            else:
                print(f"\nrocklab study run: stopped before any point ran; to run the study: "
                      f"{hint}", file=err)
            return 130
        finally:
            pool.close()
    records = list(run.records.values())
    failed = [r for r in records if r["status"] != COMPLETE]
    if run.tables_written:
        print(out_dir / RESULTS_CSV, file=out)
        print(out_dir / RESULTS_NC, file=out)
    finished = len(records)
    print(f"rocklab study run: {finished - len(failed)} of {len(run.points)} points complete, "
          f"{len(failed)} failed, {len(run.points) - finished} not run", file=err)
    if run.failure:
        print(f"rocklab study run: to resume, run again: {hint}", file=err)
        return STOPPED_BY_FAILURE
    if run.interrupted:
        print(f"rocklab study run: stopped; to resume, run again: {hint}", file=err)
        return 130
    return 1 if failed or finished < len(run.points) else 0


def cmd_plot(args, out, err):
    import xarray as xr
    from .study_results import plot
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
