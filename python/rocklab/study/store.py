"""STORE"""

from __future__ import annotations

import contextlib
import fcntl
import json
import os
import types
from dataclasses import asdict, astuple
import shutil
from pathlib import Path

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
from .model import Axis, StudyError
from .tables import write_csv, write_netcdf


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


def read_json(path):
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


def describe(point, record):
    status = "none" if record["status"] is None else str(record["status"])
    text = f"point {point.index} ({point.describe()}) failed: status {status}"
    if record["meaning"]:
        text += f" ({record['meaning']})"
    if record["message"]:
        text += f": {record['message']}"
    return text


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


def collect_study(out_dir, name="rocklab study"):
    """The results of a study folder whose points ran outside the study (in
    the folders prepare_points wrote): writes results.csv and results.nc from
    its plan (study.json) and the point folders, and returns the results
    Dataset. StudyError when the plan or a point folder is missing."""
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
