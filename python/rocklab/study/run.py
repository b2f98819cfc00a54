"""RUN"""

from __future__ import annotations

import contextlib
import errno
import json
import shutil
import signal
import sys
import time
from pathlib import Path

from ..facts import COMPLETE
from ..runfolder import finished_summary
from ..workers import restore_after_stop
from .model import StudyError
from .pools import PoolLost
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
from .tables import atomic_write, dataset, write_csv, write_netcdf
from .worker import execute_point, worker_program_version


class StudyRun:
    """One run of a study into out_dir on a pool (LocalPool or DaskPool)."""

    def __init__(
        self,
        study,
        out_dir,
        pool,
        bin_dir=None,
        err=sys.stderr,
        name="rocklab study",
    ):
        self.study, self.out_dir, self.pool = study, Path(out_dir), pool
        self.bin_dir = bin_dir
        self.err, self.name = err, name
        self.records = {}
        self.stops = 0
        self.interrupted = False
        self.started = False  # points handed out
        self.failure = None  # what stopped the run after it started
        self.tables_written = False

    # ------------------------------------------------------------ set-up

    def versions(self):
        """{program: version} as the pool's workers find the programs."""
        out = {}
        for p in self.study.programs:
            fut = self.pool.submit(worker_program_version, p, self.bin_dir)
            try:
                out[p] = self.pool.result(fut)
            except StudyError:
                raise
            except Exception as e:
                raise StudyError(f"{p}: {e}") from None
        return out

    def plan(self, versions):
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

    def write_plan(self):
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

    def write_results(self):
        """Rewrites results.csv and results.nc and returns the results
        Dataset; RunFailure when the disk refuses them."""
        try:
            ds = self._write_results()
        except OSError as e:
            raise RunFailure(disk_message(e, self.out_dir)) from None
        self.tables_written = True
        return ds

    def _attrs(self):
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

    def _write_results(self):
        axes = self.study.axes()
        records = list(self.records.values())
        write_csv(axes, records, self.out_dir / RESULTS_CSV)
        return write_netcdf(axes, records, self.out_dir / RESULTS_NC, self._attrs())

    def results_dataset(self):
        """The results Dataset of the points run so far, in memory only."""
        return dataset(self.study.axes(), list(self.records.values()), self._attrs())

    # ------------------------------------------------------------ running

    def _on_signal(self, signum, frame):
        self.stops += 1
        self.interrupted = True

    def run(self, todo):
        """Runs the points of todo; returns the records of this run."""
        progress = Progress(len(todo), self.err)
        by_future = {}
        queue = list(todo)
        # Local workers take a point as soon as one ends; a cluster gets a few
        # more than it runs, to hide the round trip.
        window = self.pool.slots if self.pool.detach else 2 * self.pool.slots
        bin_dir = self.bin_dir
        last_write = time.monotonic()
        pause = WRITE_EVERY_S
        dirty = False
        old = {s: signal.signal(s, self._on_signal) for s in (signal.SIGINT, signal.SIGTERM)}
        announced = aborted = False
        self.started = True

        def submit():
            while queue and len(by_future) < window:
                p = queue.pop(0)
                task = {
                    "key": p.key,
                    "program": p.program,
                    "test": p.test,
                    "grade": self.study.grade,
                    # local workers share this machine's memory
                    "concurrency": self.pool.slots if self.pool.detach else None,
                    "tolerance": self.study.tolerance,
                    "bin_dir": bin_dir,
                    "deck_text": p.deck_text,
                    "map_name": p.map_name,
                    "map_bytes": p.map_bytes,
                    "detach": self.pool.detach,
                }
                by_future[self.pool.submit(execute_point, task)] = p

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
                    for f in self.pool.cancel_waiting(set(by_future)):
                        by_future.pop(f, None)
                    progress.note(
                        f"{self.name}: stopping: no new points; waiting for "
                        f"{len(by_future)} running point(s) (again to end them)"
                    )
                if self.stops >= 2 and not aborted:
                    aborted = True
                    self.pool.abort()
                    self.pool.cancel(set(by_future))
                    progress.note(f"{self.name}: ended {len(by_future)} running point(s)")
                    by_future.clear()
                    break
                submit()
                progress.running = min(len(by_future), self.pool.slots)
                progress.show()
                self.pool.check()
                done = [(f, by_future.pop(f)) for f in self.pool.wait(set(by_future), 0.25)]
                # The workers get their next points before this process writes
                # the folders of the points just done.
                if not self.stops:
                    submit()
                for f, p in done:
                    try:
                        result = self.pool.result(f)
                    except PoolLost:
                        raise
                    except Exception as e:  # the worker died, or the task was lost
                        if self.stops:
                            continue
                        result = {"key": p.key, "error": f"the worker failed: {e!r}"}
                    summary, info = judge(p, result)
                    try:
                        folder = write_point(self.out_dir, p, result, summary, info)
                    except OSError as e:
                        raise RunFailure(disk_message(e, self.out_dir)) from None
                    rec = record_of(p, folder, summary, info, self.out_dir)
                    self.records[p.key] = rec
                    dirty = True
                    progress.done += 1
                    progress.running = min(len(by_future), self.pool.slots)
                    if rec["status"] != COMPLETE:
                        progress.failed += 1
                        progress.note(f"{self.name}: " + describe(p, rec))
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
            self.pool.abort()
            self.pool.cancel(set(by_future))
            by_future.clear()
            progress.note(f"{self.name}: {e}")
        finally:
            # A study that is stopping ignores further signals until it exits.
            restore_after_stop(old, self.stops > 0)
            if todo:
                progress.end()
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


class RunFailure(StudyError):
    """What stopped a study after its points started (the disk, the pool)."""


class StudyInterrupted(KeyboardInterrupt):
    """Ctrl-C or SIGTERM before the points of a run started (started False)
    or between the run's own handling of them (started True); the workers
    are ended and the study folder released."""

    def __init__(self, started=False):
        super().__init__()
        self.started = started


def disk_message(e, out_dir):
    """One line for an OSError writing into the study folder."""
    where = e.filename or out_dir
    if e.errno in (errno.ENOSPC, errno.EDQUOT):
        return f"the disk of {out_dir} is full ({e.strerror}, writing {where})"
    return f"cannot write {where}: {e.strerror or e}"


def prepare_points(study, out_dir, versions):
    """Writes the folder of every point not finished in out_dir (its deck,
    map and point.json, as a run writes them) for runs outside the study;
    returns (the points left, the number of points)."""
    run = StudyRun(study, out_dir, None)
    todo = run.plan(versions)
    for p in todo:
        info = point_info(p, {})
        info.update(meaning="prepared", message="to be run outside the study")
        write_point(Path(out_dir), p, {}, None, info)
    return todo, len(run.points)
