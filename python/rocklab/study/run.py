"""Running a study into its folder DIR, resumably.

The points not finished in DIR run on a pool; each point's folder is written
as it ends (store.write_point). DIR/results.csv and DIR/results.nc are
rewritten whole (through a temporary file) as points finish, at most every
few seconds (and taking at most a tenth of the time), and at the end. Ctrl-C
or SIGTERM stops submitting points and waits for the running ones; a second
one ends them; any further one is ignored (in a command, until the process
exits)."""

from __future__ import annotations

import contextlib
import errno
import json
import shutil
import signal
import sys
import time
import types
from pathlib import Path
from typing import TYPE_CHECKING, Any, TextIO

from ..facts import COMPLETE
from ..runfolder import finished_summary
from ..workers import restore_after_stop
from .design import Design
from .model import Point, Record, StudyError
from .pools import Future, Pool, PoolLost
from .progress import Progress
from .store import (
    PARTIAL,
    PLAN_JSON,
    POINTS,
    POINT_JSON,
    RESULTS_CSV,
    RESULTS_NC,
    WRITE_EVERY_S,
    read_json,
    describe,
    judge,
    point_info,
    points_attrs,
    record_of,
    study_provenance,
    write_point,
)
from .netcdf import dataset, write_netcdf
from .tables import atomic_write, write_csv
from .worker import execute_point, worker_program_version

if TYPE_CHECKING:
    import xarray as xr


class StudyRun:
    """One run of a study into its folder on a pool.

    Parameters
    ----------
    study : Design
        The study.
    out_dir : str or Path
        The study folder.
    pool : Pool or None
        Where the points run (None: a run that only prepares the folders).
    bin_dir : str, optional
        Where the workers look for the programs first.
    err : file
        Where the progress and the failed points go.
    name : str
        The command, for the messages.
    """

    def __init__(
        self,
        study: Design,
        out_dir: str | Path,
        pool: Pool | None,
        bin_dir: str | None = None,
        err: TextIO = sys.stderr,
        name: str = "rocklab study",
    ) -> None:
        self.study, self.out_dir, self.pool = study, Path(out_dir), pool
        self.bin_dir = bin_dir
        self.err, self.name = err, name
        self.records: dict[str, Record] = {}
        self.points: list[Point] = []
        self.stops = 0
        self.interrupted = False
        self.started = False  # points handed out
        self.failure: str | None = None  # what stopped the run after it started
        self.tables_written = False

    # ------------------------------------------------------------ set-up

    def versions(self) -> dict[str, str]:
        """The programs' versions as the pool's workers find the programs.

        Returns
        -------
        dict
            {program: version}.

        Raises
        ------
        StudyError
            A worker cannot find or ask a program.
        """
        out = {}
        for p in self.study.programs:
            fut = self._pool().submit(worker_program_version, p, self.bin_dir)
            try:
                out[p] = self._pool().result(fut)
            except StudyError:
                raise
            except Exception as e:
                raise StudyError(f"{p}: {e}") from None
        return out

    def plan(self, versions: dict[str, str]) -> list[Point]:
        """Lay out the points, keep the records of those finished, write study.json.

        Parameters
        ----------
        versions : dict
            {program: version}.

        Returns
        -------
        list of Point
            The points left to run.
        """
        self.points = self.study.points(versions)
        (self.out_dir / POINTS).mkdir(parents=True, exist_ok=True)
        for stale in (self.out_dir / POINTS).glob(PARTIAL + "*"):
            shutil.rmtree(stale, ignore_errors=True)
        todo = []
        for p in self.points:
            folder = self.out_dir / POINTS / p.key
            summary = finished_summary(folder)
            if summary is not None:
                self.records[p.key] = record_of(
                    p, folder, summary, read_json(folder / POINT_JSON), self.out_dir
                )
            else:
                todo.append(p)
        self.write_plan()
        return todo

    def write_plan(self) -> None:
        """Write DIR/study.json: the study's name, source, axes and points."""
        doc = {
            "name": self.study.name,
            "source": str(self.study.source) if self.study.source else None,
            "axes": [
                {"name": a.name, "unit": a.unit, "label": a.label, "values": a.values}
                for a in self.study.axes()
            ],
            "points": [
                {
                    "index": p.index,
                    "key": p.key,
                    "program": p.program,
                    "version": p.version,
                    "test": p.test,
                    "coords": p.coords,
                }
                for p in self.points
            ],
        }
        atomic_write(self.out_dir / PLAN_JSON, (json.dumps(doc, indent=1) + "\n").encode())

    # ------------------------------------------------------------ results

    def write_results(self) -> xr.Dataset:
        """Rewrite results.csv and results.nc.

        Returns
        -------
        xarray.Dataset
            The results.

        Raises
        ------
        RunFailure
            The disk refuses them.
        """
        try:
            ds = self._write_results()
        except OSError as e:
            raise RunFailure(disk_message(e, self.out_dir)) from None
        self.tables_written = True
        return ds

    def _attrs(self) -> dict[str, Any]:
        versions = {p.program: p.version for p in self.points}
        return {
            "title": f"rocklab study {self.study.name}",
            "study": self.study.name,
            "programs": " ".join(f"{k} {v}" for k, v in versions.items()),
            "version": " ".join(sorted(set(versions.values()))),
            "tests": " ".join(self.study.tests),
            **study_provenance(self.study),
            **points_attrs(self.records.values(), len(self.points)),
            "interrupted": int(self.interrupted),
            "failure": self.failure or "",
        }

    def _write_results(self) -> xr.Dataset:
        axes = self.study.axes()
        records = list(self.records.values())
        write_csv(axes, records, self.out_dir / RESULTS_CSV)
        return write_netcdf(axes, records, self.out_dir / RESULTS_NC, self._attrs())

    def results_dataset(self) -> xr.Dataset:
        """The results Dataset of the points run so far, in memory only."""
        return dataset(self.study.axes(), list(self.records.values()), self._attrs())

    # ------------------------------------------------------------ running

    def _on_signal(self, signum: int, frame: types.FrameType | None) -> None:
        self.stops += 1
        self.interrupted = True

    def run(self, todo: list[Point]) -> xr.Dataset:
        """Run points, writing each one's folder as it ends and the tables now and then.

        Parameters
        ----------
        todo : list of Point
            The points to run (StudyRun.plan).

        Returns
        -------
        xarray.Dataset
            The results of the whole study (its points finished before included).
        """
        progress = Progress(len(todo), self.err)
        by_future: dict[Future, Point] = {}
        queue = list(todo)
        # Local workers take a point as soon as one ends; a cluster gets a few
        # more than it runs, to hide the round trip.
        pool = self._pool()
        window = pool.slots if pool.detach else 2 * pool.slots
        last_write = time.monotonic()
        pause = WRITE_EVERY_S
        dirty = False
        old = {s: signal.signal(s, self._on_signal) for s in (signal.SIGINT, signal.SIGTERM)}
        announced = aborted = False
        self.started = True

        def submit() -> None:
            while queue and len(by_future) < window:
                p = queue.pop(0)
                by_future[pool.submit(execute_point, self._task(p))] = p

        try:
            if todo:
                progress.show(force=True)
            # The tables of the points finished before, written while the
            # first points run.
            submit()
            self.write_results()
            while queue or by_future:
                if self.stops and not announced:
                    announced = True
                    queue.clear()
                    for f in pool.cancel_waiting(set(by_future)):
                        by_future.pop(f, None)
                    progress.note(
                        f"{self.name}: stopping: no new points; waiting for "
                        f"{len(by_future)} running point(s) (again to end them)"
                    )
                if self.stops >= 2 and not aborted:
                    aborted = True
                    pool.abort()
                    pool.cancel(set(by_future))
                    progress.note(f"{self.name}: ended {len(by_future)} running point(s)")
                    by_future.clear()
                    break
                submit()
                progress.running = min(len(by_future), pool.slots)
                progress.show()
                pool.check()
                done = [(f, by_future.pop(f)) for f in pool.wait(set(by_future), 0.25)]
                # The workers get their next points before this process writes
                # the folders of the points just done.
                if not self.stops:
                    submit()
                for f, p in done:
                    dirty = self._point_done(f, p, progress) or dirty
                    progress.running = min(len(by_future), pool.slots)
                    progress.show()
                if dirty and time.monotonic() - last_write > pause:
                    # The tables take this process's time from the workers':
                    # at most a tenth of it, however large the study grows.
                    t0 = time.monotonic()
                    self.write_results()
                    last_write, dirty = time.monotonic(), False
                    pause = max(WRITE_EVERY_S, 10.0 * (last_write - t0))
        except (PoolLost, RunFailure) as e:
            # The scheduler, the workers or the disk is gone: the points
            # running are dropped, those finished are kept.
            self.failure = str(e)
            pool.abort()
            pool.cancel(set(by_future))
            by_future.clear()
            progress.note(f"{self.name}: {e}")
        finally:
            # A study that is stopping ignores further signals until it exits.
            restore_after_stop(old, self.stops > 0)
            if todo:
                progress.end()
        return self._final_tables()

    def _task(self, p: Point) -> dict[str, Any]:
        """The task of a point for worker.execute_point."""
        pool = self._pool()
        return {
            "key": p.key,
            "program": p.program,
            "test": p.test,
            "grade": self.study.grade,
            # local workers share this machine's memory
            "concurrency": pool.slots if pool.detach else None,
            "tolerance": self.study.tolerance,
            "bin_dir": self.bin_dir,
            "deck_text": p.deck_text,
            "map_name": p.map_name,
            "map_bytes": p.map_bytes,
            "detach": pool.detach,
        }

    def _point_done(self, f: Future, p: Point, progress: Progress) -> bool:
        """Writes the folder and keeps the record of a point whose task ended;
        False for a task lost while the run stops (nothing written)."""
        try:
            result = self._pool().result(f)
        except PoolLost:
            raise
        except Exception as e:  # the worker died, or the task was lost
            if self.stops:
                return False
            result = {"key": p.key, "error": f"the worker failed: {e!r}"}
        summary, info = judge(p, result)
        try:
            folder = write_point(self.out_dir, p, result, summary, info)
        except OSError as e:
            raise RunFailure(disk_message(e, self.out_dir)) from None
        rec = record_of(p, folder, summary, info, self.out_dir)
        self.records[p.key] = rec
        progress.done += 1
        if rec["status"] != COMPLETE:
            progress.failed += 1
            progress.note(f"{self.name}: " + describe(p, rec))
        return True

    def _final_tables(self) -> xr.Dataset:
        """The tables at the end of the run, and the results Dataset."""
        try:
            return self.write_results()
        except RunFailure as e:
            # No table rather than a stale one: the next run writes them.
            for name in (RESULTS_CSV, RESULTS_NC):
                with contextlib.suppress(OSError):
                    (self.out_dir / name).unlink()
            self.tables_written = False
            print(
                f"{self.name}: {e}; {RESULTS_CSV} and {RESULTS_NC} are not written", file=self.err
            )
            self.failure = self.failure or str(e)
            return self.results_dataset()

    def _pool(self) -> Pool:
        """The pool (a run made to prepare the points has none)."""
        if self.pool is None:
            raise StudyError("the study runs no points here (no pool)")
        return self.pool


class RunFailure(StudyError):
    """What stopped a study after its points started (the disk, the pool)."""


class StudyInterrupted(KeyboardInterrupt):
    """Ctrl-C or SIGTERM during a run.

    Parameters
    ----------
    started : bool
        False before the points of the run started, True between the run's own
        handling of them; the workers are ended and the study folder released.
    """

    def __init__(self, started: bool = False) -> None:
        super().__init__()
        self.started = started


def disk_message(e: OSError, out_dir: Path) -> str:
    """An error writing into the study folder, in a line.

    Parameters
    ----------
    e : OSError
        The error.
    out_dir : Path
        The study folder.

    Returns
    -------
    str
        The message (a full disk said so).
    """
    where = e.filename or out_dir
    if e.errno in (errno.ENOSPC, errno.EDQUOT):
        return f"the disk of {out_dir} is full ({e.strerror}, writing {where})"
    return f"cannot write {where}: {e.strerror or e}"


def prepare_points(
    study: Design, out_dir: str | Path, versions: dict[str, str]
) -> tuple[list[Point], int]:
    """Write the folder of every point not finished, for runs outside the study.

    Each folder holds the deck, the map and point.json, as a run writes them.

    Parameters
    ----------
    study : Design
        The study.
    out_dir : str or Path
        The study folder.
    versions : dict
        {program: version}.

    Returns
    -------
    tuple
        (the points left, the number of points).
    """
    run = StudyRun(study, out_dir, None)
    todo = run.plan(versions)
    for p in todo:
        info = point_info(p, {})
        info.update(meaning="prepared", message="to be run outside the study")
        write_point(Path(out_dir), p, {}, None, info)
    return todo, len(run.points)
