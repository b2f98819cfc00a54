"""Running a study into its folder DIR, resumably.

DIR/points/<key>/ holds each point: the deck, the map file, every file the
run left (report.txt, stderr.txt, result files, maps), point.json (what the
point is and how it ran) and the program's summary.json. A folder is written
whole under a temporary name and renamed into place, so a point folder is
finished exactly when it holds a summary.json with a status: such a point is
not run again. A point whose program could not start, was killed, or ended
with an output error (status 2: the disk, memory or a lock) leaves no
summary.json and runs again on the next run of the study.

DIR/results.csv and DIR/results.nc are rewritten whole (through a temporary
file) as points finish, at most every few seconds (and taking at most a
tenth of the time), and at the end. Ctrl-C or
SIGTERM stops submitting points and waits for the running ones; a second one
ends them; any further one is ignored (in a command, until the process exits).
"""

import contextlib
import errno
import fcntl
import json
import os
import shutil
import signal
import sys
import time
import types
from dataclasses import asdict, astuple
from pathlib import Path

from .facts import COMPLETE
from .programs import find_program
from .facts import PROGRAM_DEFAULT_TEST
from .runfolder import (
    STDERR_NAME,
    SUMMARY_NAME,
    RETRIED_STATUSES,
    ending_of,
    finished_summary,
    folder_ending,
    program_warnings,
)
from .safe_read import RECORD_FILE, STUDY_FILE, read_text
from .study import DEFAULT_MAX_POINTS, StudyError, program_version
from .study_exec import PoolLost, execute_point, worker_program_version
from .study_results import write_csv, write_netcdf
from .workers import close_in_children, restore_after_stop

POINTS = "points"
POINT_JSON = "point.json"
PLAN_JSON = "study.json"
RESULTS_CSV = "results.csv"
RESULTS_NC = "results.nc"
PARTIAL = ".partial-"
WRITE_EVERY_S = 2.0


class StudyLocked(StudyError):
    pass


@contextlib.contextmanager
def locked(out_dir):
    """Holds DIR/.lock for the run: two runs of one study folder at once
    would run the same points twice."""
    out_dir.mkdir(parents=True, exist_ok=True)
    fd = os.open(out_dir / ".lock", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            raise StudyLocked(f"another run of a study holds {out_dir} (its .lock)") from None
        # Workers forked while the lock is held do not keep it.
        with close_in_children(fd):
            yield
    finally:
        os.close(fd)


def _read_json(path):
    try:
        return json.loads(read_text(path, RECORD_FILE))
    except (OSError, ValueError):
        return {}


def record_of(point, folder, summary, info, out_dir):
    """The table's record of a point that has run."""
    status = info.get("status")
    meaning = info.get("meaning", "")
    message = info.get("message", "")
    if summary is not None:
        status, meaning, message = astuple(ending_of(summary))
    return {
        "index": point.index,
        "key": point.key,
        "coords": point.coords,
        "program": point.program,
        "status": status,
        "meaning": meaning,
        "message": message,
        "exit_code": info.get("exit_code"),
        "summary": summary,
        "seconds": info.get("seconds"),
        "worker": info.get("worker"),
        "warnings": program_warnings(folder, summary or {}),
        "folder": os.path.relpath(folder, out_dir),
    }


def point_info(point, result):
    """What point.json holds of a point: what it runs and how it ran, its
    status still unknown."""
    return {
        "key": point.key,
        "program": point.program,
        "version": point.version,
        "test": point.test,
        "map": point.map_info,
        "coords": point.coords,
        "exit_code": result.get("exit_code"),
        "seconds": result.get("seconds"),
        "worker": result.get("worker"),
        "status": None,
        "meaning": "",
        "message": "",
    }


def judge(point, result):
    """(summary or None, info) of a point's result: its status, meaning and
    message; the summary only when the point counts as finished."""
    info = point_info(point, result)
    files = result.get("files", {})
    if result.get("error"):
        info.update(meaning="not run", message=result["error"])
        return None, info
    summary = None
    if SUMMARY_NAME in files:
        try:
            summary = json.loads(files[SUMMARY_NAME])
        except ValueError:
            summary = None
    code = result.get("exit_code")
    if summary is not None and isinstance(summary.get("status"), int):
        if summary.get("version") != point.version:
            info.update(
                meaning="other program version",
                message=f"{point.program} on {result.get('worker')} is version "
                f"{summary.get('version')}, the study's is {point.version}",
            )
            return None, info
        if summary.get("test", PROGRAM_DEFAULT_TEST) != point.test:
            info.update(
                meaning="other test",
                message=f"{point.program} on {result.get('worker')} ran the "
                f"{summary.get('test', PROGRAM_DEFAULT_TEST)} test, the "
                f"point is of the {point.test} test (a program without "
                f"--test?)",
            )
            return None, info
        info.update(
            status=summary["status"],
            meaning=summary.get("meaning", ""),
            message=summary.get("message", ""),
        )
        if summary["status"] in RETRIED_STATUSES:
            return None, info
        return summary, info
    ending = ending_of(None, files.get(STDERR_NAME, b"").decode("latin-1"), code)
    info.update(
        status=ending.status,
        meaning=ending.meaning,
        message=ending.message or "no summary written",
    )
    return None, info


def write_point(out_dir, point, result, summary, info):
    """Writes the point folder whole under a temporary name, the summary
    last, and renames it into place."""
    points = out_dir / POINTS
    final = points / point.key
    tmp = points / f"{PARTIAL}{point.key}-{os.getpid()}"
    try:
        if tmp.exists():
            shutil.rmtree(tmp)
        tmp.mkdir(parents=True)
        files = dict(result.get("files", {}))
        summary_bytes = files.pop(SUMMARY_NAME, None)
        # The deck's bytes as the program read them (its text holds one byte a character).
        files.setdefault("deck", point.deck_text.encode("latin-1"))
        if point.map_name:
            files.setdefault(point.map_name, point.map_bytes)
        for name, data in files.items():
            (tmp / name).write_bytes(data)
        (tmp / POINT_JSON).write_text(json.dumps(info, indent=1) + "\n")
        if summary_bytes is not None:
            # Kept under another name when the point does not count as finished.
            name = SUMMARY_NAME if summary is not None else "summary.unfinished.json"
            (tmp / name).write_bytes(summary_bytes)
        if final.exists():
            shutil.rmtree(final)
        os.rename(tmp, final)
    except OSError:
        # Nothing half written stays (a full disk gets its space back).
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    return final


def _in_notebook(stream):
    """True when stream is the standard error of a Jupyter kernel."""
    shell = getattr(sys.modules.get("IPython"), "get_ipython", lambda: None)()
    return (
        stream is sys.stderr and shell is not None and type(shell).__name__ == "ZMQInteractiveShell"
    )


def _have_widgets():
    """ipywidgets, which tqdm.auto's notebook bar needs (else it warns and
    falls back to the text bar, which is used without the warning)."""
    try:
        import ipywidgets  # noqa: F401
    except ImportError:
        return False
    return True


class Progress:
    """Points done, failed and running, with the time left, on standard
    error: a tqdm bar (tqdm.auto: a widget in a notebook) on a terminal or
    in Jupyter; in a log, a line at every tenth of the points and at least
    once a minute."""

    LOG_STEPS = 10
    LOG_EVERY_S = 60.0

    def __init__(self, total, stream):
        self.total, self.stream = total, stream
        self.done = self.failed = self.running = 0
        self.start = time.monotonic()
        self.tty = hasattr(stream, "isatty") and stream.isatty()
        self._last = (None, 0.0)
        self.bar = None
        notebook = _in_notebook(stream)
        if self.tty or notebook:
            try:
                # tqdm.auto (a widget) only where it can draw one: without
                # ipywidgets it warns and draws the text bar anyway.
                if notebook and _have_widgets():
                    from tqdm.auto import tqdm as make
                else:
                    from tqdm import tqdm as make
            except ImportError:
                pass
            else:
                self.bar = make(
                    total=total,
                    file=stream,
                    unit="point",
                    desc="points",
                    dynamic_ncols=True,
                    leave=True,
                )

    def line(self):
        elapsed = time.monotonic() - self.start
        width = 30
        filled = int(width * self.done / self.total) if self.total else width
        bar = "#" * filled + "." * (width - filled)
        if self.done == 0:
            left = "time left unknown"
        elif self.done >= self.total:
            left = f"done in {elapsed:.1f} s"
        else:
            left = f"about {elapsed / self.done * (self.total - self.done):.0f} s left"
        return (
            f"[{bar}] {self.done}/{self.total} points, {elapsed:.1f} s, {left} "
            f"({self.failed} failed, {self.running} running)"
        )

    def show(self, force=False):
        now = time.monotonic()
        if self.bar is not None:
            self.bar.set_postfix_str(f"{self.failed} failed, {self.running} running", refresh=False)
            self.bar.update(self.done - self.bar.n)
            if force:
                self.bar.refresh()
            return
        if self.tty:
            if force or now - self._last[1] > 0.2:
                self.stream.write("\r" + self.line() + "\x1b[K")
                self.stream.flush()
                self._last = (self.done, now)
            return
        step = self.done * self.LOG_STEPS // max(1, self.total)
        if force or step != self._last[0] or now - self._last[1] > self.LOG_EVERY_S:
            self.stream.write(self.line() + "\n")
            self.stream.flush()
            self._last = (step, now)

    def note(self, text):
        if self.bar is not None:
            self.bar.write(text, file=self.stream)
            return
        if self.tty:
            self.stream.write("\r\x1b[K")
        self.stream.write(text + "\n")
        self.stream.flush()

    def end(self):
        self.running = 0
        if self.bar is not None:
            self.show(force=True)
            self.bar.close()
            return
        # In a log, the last line says it is done, once.
        if not self.tty and self._last[0] == self.LOG_STEPS:
            return
        self.show(force=True)
        if self.tty:
            self.stream.write("\n")
            self.stream.flush()


def describe(point, record):
    status = "none" if record["status"] is None else str(record["status"])
    text = f"point {point.index} ({point.describe()}) failed: status {status}"
    if record["meaning"]:
        text += f" ({record['meaning']})"
    if record["message"]:
        text += f": {record['message']}"
    return text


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
                    p, folder, summary, _read_json(folder / POINT_JSON), self.out_dir
                )
            else:
                todo.append(p)
        self.write_plan()
        return todo

    def write_plan(self):
        from .study_results import atomic_write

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
        from .study_results import dataset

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


def points_attrs(records, planned):
    """The counts of the points of a study's results."""
    records = list(records)
    return {
        "points_planned": planned,
        "points_finished": sum(r["summary"] is not None for r in records),
        "points_complete": sum(r["status"] == COMPLETE for r in records),
        "points_failed": sum(r["status"] != COMPLETE for r in records),
        "points_with_warnings": sum(bool(r.get("warnings")) for r in records),
    }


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


def collect_study(out_dir, name="rocklab study"):
    """The results of a study folder whose points ran outside the study (in
    the folders prepare_points wrote): writes results.csv and results.nc from
    its plan (study.json) and the point folders, and returns the results
    Dataset. StudyError when the plan or a point folder is missing."""
    from .study import Axis

    out_dir = Path(out_dir)
    plan = out_dir / PLAN_JSON
    if not plan.is_file():
        raise StudyError(f"no prepared study in {out_dir} ({PLAN_JSON} missing)")
    doc = json.loads(read_text(plan, RECORD_FILE))
    axes = [Axis(a["name"], a["values"], a["unit"], a["label"]) for a in doc["axes"]]
    records = []
    for q in doc["points"]:
        folder = out_dir / POINTS / q["key"]
        if not folder.is_dir():
            raise StudyError(f"no point folder {folder}")
        point = types.SimpleNamespace(**q)
        summary = finished_summary(folder)
        info = _read_json(folder / POINT_JSON)
        if summary is None:
            info.update(asdict(folder_ending(folder)))
        records.append(record_of(point, folder, summary, info, out_dir))
    attrs = {
        "title": f"{name} {doc['name']}",
        "study": doc["name"],
        **points_attrs(records, len(doc["points"])),
        "interrupted": 0,
        "failure": "",
    }
    with locked(out_dir):
        write_csv(axes, records, out_dir / RESULTS_CSV)
        return write_netcdf(axes, records, out_dir / RESULTS_NC, attrs)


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


def local_program_versions(programs, bin_dir):
    """{program: version} of the programs found from here (--bin, ROCKLAB_BIN,
    the install prefix or PATH)."""
    return {p: program_version(find_program(p, bin_dir)) for p in programs}


def study_provenance(study):
    """Attributes of a study's results: the study file's text, the base
    deck's text and the map parameters."""
    out = {}
    base = Path(study.source).parent if study.source is not None else Path.cwd()
    if study.source is not None:
        # Names relative to the study file: a file says nothing of the
        # machine that wrote it.
        out["study_file"] = Path(study.source).name
        try:
            out["study_text"] = read_text(study.source, STUDY_FILE)
        except OSError:
            pass
    out["deck_file"] = (
        os.path.relpath(os.path.abspath(study.deck.path), os.path.abspath(base))
        if study.deck.path
        else ""
    )
    out["deck_text"] = study.deck.text()
    maps = [r.describe() for r in study.realizations if r is not None]
    if maps:
        out["map_parameters"] = json.dumps(
            {"realizations": maps, "axes": study.map_axes}, sort_keys=True
        )
    return out


class StudyPlan:
    """What a study runs and takes: its axes, its size, with a study folder
    the points finished there, and the estimated time and disk.

    Attributes: study, axes, size, workers, finished (None without a
    folder), left, seconds (of the points left, on `workers` workers),
    bytes (disk of the whole study), basis (of the estimate), warnings (of
    the points' decks, each with the points it concerns). str() gives the
    text `rocklab study plan` prints."""

    def __init__(self, study, out=None, workers=None, bin_dir=None, max_points=DEFAULT_MAX_POINTS):
        study.check(max_points)
        self.study, self.out = study, Path(out) if out else None
        self.workers = workers or os.cpu_count() or 1
        self.axes = study.axes()
        self.size = study.size
        self.warnings = study.warnings()
        self.finished, measured_s, measured_b = None, None, None
        if self.out and (self.out / POINTS).is_dir():
            versions = local_program_versions(study.programs, bin_dir)
            secs, sizes = [], []
            self.finished = 0
            for p in study.iter_points(versions):
                folder = self.out / POINTS / p.key
                if finished_summary(folder) is None:
                    continue
                self.finished += 1
                info = _read_json(folder / POINT_JSON)
                if info.get("seconds"):
                    secs.append(info["seconds"])
                sizes.append(sum(f.stat().st_size for f in folder.iterdir() if f.is_file()))
            measured_s = sum(secs) / len(secs) if secs else None
            measured_b = sum(sizes) / len(sizes) if sizes else None
        self.left = self.size - (self.finished or 0)
        seconds, self.bytes = study.estimate(self.workers, measured_s, measured_b)
        self.seconds = seconds * (self.left / self.size if self.size else 0.0)
        self.basis = "measured in the folder" if measured_s else "from the grid size"

    def lines(self):
        out = [f"study {self.study.name}: {self.size} points"]
        for a in self.axes:
            vals = ", ".join(f"{v:g}" if isinstance(v, float) else str(v) for v in a.values[:6])
            more = f", ... ({len(a)} values)" if len(a) > 6 else ""
            unit = f" ({a.unit})" if a.unit and a.unit != "1" else ""
            out.append(f"  {a.name}{unit}: {len(a)} x  {vals}{more}")
        if self.finished is not None:
            out.append(
                f"{self.finished} of {self.size} points finished in {self.out}, "
                f"{self.left} left"
            )
        time = (
            f"{duration(self.seconds)} on {self.workers} worker(s)"
            if self.left
            else "nothing left to run"
        )
        out.append(
            f"estimate ({self.basis}): {time}, {size_text(self.bytes)} of disk for the whole study"
        )
        return out

    def __str__(self):
        return "\n".join(self.lines())


def size_text(n):
    for unit in ("bytes", "kB", "MB", "GB", "TB"):
        if n < 1000 or unit == "TB":
            return f"{n:.0f} {unit}" if unit == "bytes" else f"{n:.1f} {unit}"
        n /= 1000.0


def duration(s):
    """A time to wait in words; a short one is not rounded to 0 s."""
    if s < 1:
        return "under 1 s"
    if s < 10:
        return f"{s:.1f} s"
    if s < 120:
        return f"{s:.0f} s"
    if s < 7200:
        return f"{s / 60:.0f} min"
    return f"{s / 3600:.1f} h"


def make_pool(workers=None, scheduler=None, worker_timeout=30.0, security=None):
    from .study_exec import DaskPool, LocalPool

    if scheduler is not None:
        return DaskPool(scheduler, timeout=worker_timeout, security=security)
    return LocalPool(workers)
