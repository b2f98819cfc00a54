"""The study folder DIR: its lock, DIR/points/<key>/ of each point (the deck,
the map file, every file the run left, point.json and the program's
summary.json), DIR/study.json (the plan) and the tables' names.

A point folder is written whole under a temporary name and renamed into
place, so it is finished exactly when it holds a summary.json with a status:
such a point is not run again. A point whose program could not start, was
killed, or ended with an output error (status 2: the disk, memory or a lock)
leaves no summary.json and runs again on the next run of the study."""

from __future__ import annotations

import contextlib
import fcntl
import json
import os
import types
from dataclasses import asdict, astuple
import shutil
from pathlib import Path
from typing import TYPE_CHECKING, Any, Iterable, Iterator

from ..facts import COMPLETE, PROGRAM_DEFAULT_TEST
from ..runfolder import (
    RETRIED_STATUSES,
    STDERR_NAME,
    SUMMARY_NAME,
    ending_of,
    finished_summary,
    folder_ending,
    program_warnings,
)
from ..safe_read import RECORD_FILE, STUDY_FILE, read_text
from ..workers import close_in_children
from .design import Design
from .model import Axis, Point, Record, Result, StudyError
from .netcdf import write_netcdf
from .tables import write_csv

if TYPE_CHECKING:
    import xarray as xr


POINTS = "points"

POINT_JSON = "point.json"

PLAN_JSON = "study.json"

RESULTS_CSV = "results.csv"

RESULTS_NC = "results.nc"

PARTIAL = ".partial-"

WRITE_EVERY_S = 2.0


class StudyLocked(StudyError):
    """Another run of a study holds the study folder."""

    pass


@contextlib.contextmanager
def locked(out_dir: Path) -> Iterator[None]:
    """Hold DIR/.lock while a run writes the study folder.

    Two runs of one study folder at once would run the same points twice.

    Parameters
    ----------
    out_dir : Path
        The study folder (made if missing).

    Yields
    ------
    None
        While the lock is held (children forked meanwhile do not keep it).

    Raises
    ------
    StudyLocked
        Another run holds it.
    """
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


def read_json(path: Path) -> dict[str, Any]:
    """A record file of the study folder (point.json, study.json).

    Parameters
    ----------
    path : Path
        The file.

    Returns
    -------
    dict
        Its record; {} when it cannot be read.
    """
    try:
        doc = json.loads(read_text(path, RECORD_FILE))
    except (OSError, ValueError):
        return {}
    return doc if isinstance(doc, dict) else {}


def record_of(
    point: Point | types.SimpleNamespace,
    folder: Path,
    summary: dict[str, Any] | None,
    info: dict[str, Any],
    out_dir: Path,
) -> Record:
    """The table's record of a point that has run.

    Parameters
    ----------
    point : Point or SimpleNamespace
        The point (or its fields as study.json keeps them).
    folder : Path
        Its folder.
    summary : dict or None
        Its summary, when it counts as finished.
    info : dict
        Its point.json.
    out_dir : Path
        The study folder.

    Returns
    -------
    dict
        Index, key, coordinates, program, status, meaning, message, exit code,
        summary, seconds, worker, warnings and folder.
    """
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


def point_info(point: Point, result: Result) -> dict[str, Any]:
    """What point.json holds of a point: what it runs and how it ran.

    Parameters
    ----------
    point : Point
        The point.
    result : dict
        What its worker returned (worker.execute_point; {} before it ran).

    Returns
    -------
    dict
        The record, its status still unknown.
    """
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


def judge(point: Point, result: Result) -> tuple[dict[str, Any] | None, dict[str, Any]]:
    """How a point ran.

    Parameters
    ----------
    point : Point
        The point.
    result : dict
        What its worker returned.

    Returns
    -------
    tuple
        (summary or None, info): the summary only when the point counts as
        finished; info its point.json with its status, meaning and message.
    """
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


def write_point(
    out_dir: Path,
    point: Point,
    result: Result,
    summary: dict[str, Any] | None,
    info: dict[str, Any],
) -> Path:
    """Write a point's folder whole under a temporary name, then rename it into place.

    Parameters
    ----------
    out_dir : Path
        The study folder.
    point : Point
        The point.
    result : dict
        What its worker returned (its files).
    summary : dict or None
        Its summary when it counts as finished (else kept under another name).
    info : dict
        Its point.json.

    Returns
    -------
    Path
        The point's folder.
    """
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


def describe(point: Point, record: Record) -> str:
    """A failed point in a line.

    Parameters
    ----------
    point : Point
        The point.
    record : dict
        Its record.

    Returns
    -------
    str
        The point, its status, meaning and message.
    """
    status = "none" if record["status"] is None else str(record["status"])
    text = f"point {point.index} ({point.describe()}) failed: status {status}"
    if record["meaning"]:
        text += f" ({record['meaning']})"
    if record["message"]:
        text += f": {record['message']}"
    return text


def points_attrs(records: Iterable[Record], planned: int) -> dict[str, int]:
    """The counts of the points of a study's results.

    Parameters
    ----------
    records : iterable of dict
        The finished points' records.
    planned : int
        The points of the study.

    Returns
    -------
    dict
        points_planned, points_finished, points_complete, points_failed,
        points_with_warnings.
    """
    records = list(records)
    return {
        "points_planned": planned,
        "points_finished": sum(r["summary"] is not None for r in records),
        "points_complete": sum(r["status"] == COMPLETE for r in records),
        "points_failed": sum(r["status"] != COMPLETE for r in records),
        "points_with_warnings": sum(bool(r.get("warnings")) for r in records),
    }


def collect_study(out_dir: str | Path, name: str = "rocklab study") -> xr.Dataset:
    """The results of a study folder whose points ran outside the study.

    Writes results.csv and results.nc from the folder's plan (study.json) and
    the point folders that `prepare_points` wrote.

    Parameters
    ----------
    out_dir : str or Path
        The study folder.
    name : str
        The command, for the title.

    Returns
    -------
    xarray.Dataset
        The results.

    Raises
    ------
    StudyError
        The plan or a point folder is missing.
    """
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
        info = read_json(folder / POINT_JSON)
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


def study_provenance(study: Design) -> dict[str, str]:
    """Attributes of a study's results: its provenance.

    Parameters
    ----------
    study : Design
        The study.

    Returns
    -------
    dict
        The study file's name and text, the base deck's file and text, the map
        parameters.
    """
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
