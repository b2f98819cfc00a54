"""A finished run folder: the names of its files, its summary, its console
report and standard error read, and from them the run's ending (status,
meaning, message), its values (the estimates, the plane waves) and its
warnings. Every module that asks how a run ended or what it gave asks here.

A run folder holds the deck, the program's map file, the console report
(report.txt), standard error (stderr.txt), the result files and maps, and,
from a program with --summary, summary.json: the summary is the record of
the run, the other files stand in for it when it is missing."""

import cmath
import errno
import fcntl
import json
import math
import os
import re
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

from .facts import COMPLETE, ESTIMATE_NAMES, STATUS_MEANING
from .safe_read import RECORD_FILE, RUN_OUTPUT, FileRefused, read_text
from .run_journal import JOURNAL, PARTIAL, complete_moves_locked, moves_pending

DECK_NAME = "deck"
REPORT_NAME = "report.txt"
STDERR_NAME = "stderr.txt"
SUMMARY_NAME = "summary.json"
# Statuses of output errors (disk full, no memory, folder locked): a run that
# ended so is worth running again.
RETRIED_STATUSES = (2,)

# A warning of a program: {file, line, field, text} (None where it names none).
WarningRecord = dict[str, Any]


class RunFolderError(Exception):
    """A run folder that cannot be read as a whole (no folder, no grid size,
    unknown cell side)."""


def status_meaning(status: int | None) -> str:
    if status is None:
        return "unknown (no exit status)"
    if status < 0:
        return f"killed by signal {-status}"
    return STATUS_MEANING.get(status, "unknown status")


# ---------------------------------------------------------------- files


def read_pair(path: str | Path) -> tuple[float, float] | None:
    """The first two numbers of a one-record result file such as vp_anal.phiw;
    None when the file is missing or holds no record."""
    try:
        items = read_text(path, RUN_OUTPUT, "latin-1").split()
        return float(items[0]), float(items[1])
    except (OSError, ValueError, IndexError):
        return None


_REPORT = {
    ("area_change_solid1", "velocity"): r"from deltavol1 Velocity\(m/s\) FE =",
    ("area_change_solid1", "inv_q_1000"): r"from deltavol1 1000/Q FE\s*=",
    ("area_change_solid1", "q"): r"from deltavol1\s+Q FE\s*=",
    ("area_change_solid1", "re"): r"from deltavol1 Re\(p33\) FE mstar\s*=",
    ("area_change_solid1", "im"): r"from deltavol1 Im\(p33\) FE mstar\s*=",
    ("cell_averages", "velocity"): r"using averages\s+Velocity\(m/s\) FE =",
    ("cell_averages", "inv_q_1000"): r"using averages 1000/Q FE\s*=",
    ("cell_averages", "q"): r"using averages Q FE\s*=",
    ("cell_averages", "re"): r"using averages Re\(c33\) FE\s*=",
    ("cell_averages", "im"): r"using averages Im\(c33\) FE\s*=",
    ("rob_med", None): r"average density rob_med is \(kg/m\*\*3\)",
}


def parse_report(text: str) -> dict[tuple[str, str | None], float]:
    """The values of the console report that the result files do not hold in
    full: both estimates and the average density. Missing lines are absent."""
    out = {}
    for key, pattern in _REPORT.items():
        m = re.search(pattern + r"\s*(\S+)", text)
        if m:
            try:
                out[key] = float(m.group(1))
            except ValueError:
                pass
    return out


def stop_status(stderr_text: str) -> int | None:
    """The number of the last 'STOP n' notice, or None."""
    found = re.findall(r"STOP\s+(-?\d+)", stderr_text)
    return int(found[-1]) if found else None


# ---------------------------------------------------------------- warnings

_WARNING_IN = re.compile(
    r"^warning in (?P<file>.+?), line (?P<line>\d+), field " r"(?P<field>[^:]+): (?P<text>.*)$"
)
_WARNING = re.compile(r"^warning:\s*(?P<text>.*)$")


def warnings_of_stderr(text: str) -> list[WarningRecord]:
    """The warnings a program printed on standard error, as records {file,
    line, field, text} (None where the warning names none)."""
    out = []
    for line in text.splitlines():
        line = line.strip()
        m = _WARNING_IN.match(line)
        if m:
            out.append(
                {"file": m["file"], "line": int(m["line"]), "field": m["field"], "text": m["text"]}
            )
            continue
        m = _WARNING.match(line)
        if m or "pressure diffusion length" in line:
            text = m["text"] if m else line
            field = "resolution" if "pressure diffusion length" in text else None
            out.append({"file": None, "line": None, "field": field, "text": text})
    return out


def resolution_warning(resolution: dict[str, Any] | None) -> WarningRecord | None:
    """The warning of an unresolved pressure diffusion length, from the
    summary's resolution record; None when resolved or unknown."""
    r = resolution or {}
    if r.get("resolved") is not False:
        return None
    if isinstance(r.get("warning"), str):
        return {"file": None, "line": None, "field": "resolution", "text": r["warning"]}
    try:
        text = (
            f"the pressure diffusion length at {r['frequency']:g} Hz is "
            f"{r['min_diffusion_length'] * 1e3:.3g} mm, below two cells of "
            f"{r['cell_side'] * 1e3:.3g} mm: refine the grid for this frequency"
        )
    except (KeyError, TypeError, ValueError):
        text = (
            "the pressure diffusion length is below two cells: refine the grid for this "
            "frequency"
        )
    return {"file": None, "line": None, "field": "resolution", "text": text}


def program_warnings(
    folder: str | Path, summary: dict[str, Any] | None = None
) -> list[WarningRecord]:
    """The warnings of a run folder as records {file, line, field, text}: the
    summary's `warnings` list when the program writes one, else the warnings
    on standard error (stderr.txt). An unresolved diffusion length in the
    summary is a warning even when the program's text of it is not found."""
    folder = Path(folder)
    if summary is None:
        try:
            summary = read_summary(folder) or {}
        except RunFolderError:
            summary = {}
    listed = summary.get("warnings")
    if isinstance(listed, list):
        out = [
            {
                "file": w.get("file"),
                "line": w.get("line"),
                "field": w.get("field"),
                "text": str(w.get("text", "")),
            }
            if isinstance(w, dict)
            else {"file": None, "line": None, "field": None, "text": str(w)}
            for w in listed
        ]
    else:
        stderr = folder / "stderr.txt"
        out = warnings_of_stderr(run_text(stderr))
    extra = resolution_warning(summary.get("resolution"))
    if extra and not any(w["field"] == "resolution" for w in out):
        out.append(extra)
    return out


def warning_text(w: WarningRecord) -> str:
    """One warning record as a line: 'FILE, line N, field F: text'."""
    where = ", ".join(
        x
        for x in (
            w.get("file"),
            f"line {w['line']}" if w.get("line") else None,
            f"field {w['field']}" if w.get("field") and w.get("file") else None,
        )
        if x
    )
    return f"{where}: {w['text']}" if where else w["text"]


def derived(modulus: complex, rob_med: float) -> dict[str, Any]:
    """Q, 1000/Q and phase velocity of a complex modulus, as the programs
    derive them."""
    with np.errstate(all="ignore"):
        q = (
            modulus.real / modulus.imag
            if modulus.imag != 0
            else math.copysign(math.inf, modulus.real)
        )
        inv_q = 1000.0 / q if q != 0 else math.inf
        try:
            v = cmath.sqrt(modulus / rob_med)
            velocity = 1.0 / (1.0 / v).real
        except (ZeroDivisionError, ValueError):
            velocity = math.nan
    return {"modulus": modulus, "q": q, "inv_q_1000": inv_q, "velocity": velocity}


def find_deck(folder: str | Path) -> Path | None:
    """The deck of a run folder: a file named 'deck' or a single *.deck."""
    folder = Path(folder)
    if (folder / "deck").is_file():
        return folder / "deck"
    decks = sorted(folder.glob("*.deck"))
    return decks[0] if len(decks) == 1 else None


def read_summary(folder: str | Path) -> dict[str, Any] | None:
    path = Path(folder) / "summary.json"
    if not path.is_file():
        return None
    try:
        return json.loads(read_text(path, RECORD_FILE))
    except FileRefused as e:
        raise RunFolderError(f"not a readable summary: {e}") from None
    except (OSError, ValueError) as e:
        raise RunFolderError(f"{path}: not a readable summary ({e})") from None


# ---------------------------------------------------------------- ending


@dataclass(frozen=True)
class Ending:
    """How a run ended: its status (None when nothing tells it), the meaning
    of the status and the program's message."""

    status: int | None
    meaning: str
    message: str


def stderr_tail(text: str) -> str:
    """The last three lines of standard error, joined by ' / '."""
    return " / ".join(line.strip() for line in text.strip().splitlines()[-3:])


def ending_of(
    summary: dict[str, Any] | None,
    stderr: str = "",
    exit_code: int | None = None,
    report: str = "",
) -> Ending:
    """The ending of a run from what it left: the summary's status, meaning
    and message (a run that did not complete and left no message: the end of
    standard error); else the number of the last STOP notice on standard
    error, else the exit code (a signal is no status), else complete when the
    console report has its closing line (a run by hand or by a scheduler
    without standard error kept), with the end of standard error as the
    message."""
    if summary and isinstance(summary.get("status"), int):
        status = summary["status"]
        message = summary.get("message") or ""
        if not message and status != COMPLETE:
            message = stderr_tail(stderr)
        return Ending(status, summary.get("meaning") or status_meaning(status), message)
    status = stop_status(stderr)
    if status is None and exit_code is not None and exit_code >= 0:
        status = exit_code
    if status is None and exit_code is None and "running time=" in report:
        status = COMPLETE
    signal = exit_code is not None and exit_code < 0
    return Ending(status, status_meaning(exit_code if signal else status), stderr_tail(stderr))


def run_text(path: Path) -> str:
    """A run's console report or standard error as text; "" when missing.
    RunFolderError when it is refused (beyond its bound)."""
    if not path.is_file():
        return ""
    try:
        return read_text(path, RUN_OUTPUT, "latin-1")
    except OSError as e:
        raise RunFolderError(f"{path}: {e.strerror}") from None


def folder_ending(folder: str | Path, exit_code: int | None = None) -> Ending:
    """The ending of the run in a folder (see ending_of); a summary that
    cannot be read counts as none."""
    folder = Path(folder)
    try:
        summary = read_summary(folder)
    except RunFolderError:
        summary = None
    return ending_of(
        summary, run_text(folder / STDERR_NAME), exit_code, run_text(folder / REPORT_NAME)
    )


def finished_summary(folder: str | Path) -> dict[str, Any] | None:
    """The summary of a folder whose run is finished for good: it has a
    status, and not one worth running again; else None."""
    try:
        s = json.loads(read_text(Path(folder) / SUMMARY_NAME, RECORD_FILE))
    except (OSError, ValueError):
        return None
    if not isinstance(s, dict) or not isinstance(s.get("status"), int):
        return None
    if s["status"] in RETRIED_STATUSES:
        return None
    return s


# ---------------------------------------------------------------- moves

# How long load_run waits for a run that is moving its files into place.
MOVES_WAIT_S = 10.0


def _lock_folder(fd: int, folder: Path, wait: float) -> None:
    """Takes the folder's lock on fd (as the programs take it), waiting up to
    `wait` seconds for a run that holds it; RunFolderError after that."""
    deadline = time.monotonic() + wait
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        except OSError as e:
            if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise RunFolderError(
                    f"{folder}: cannot lock the run folder: {e.strerror or e}"
                ) from None
        if time.monotonic() > deadline:
            raise RunFolderError(
                f"{folder}: a run is still moving its files into place "
                f"(it holds the folder's lock) after {wait:g} s; load the folder "
                f"when it has ended"
            )
        time.sleep(0.02)


def settle_moves(folder: str | Path, wait: float = MOVES_WAIT_S) -> bool:
    """Leaves the folder with the complete results of one run: completes the
    final moves that a run killed during them left (as the programs' next run
    there would), and waits for a run that is making its moves now. The
    decision is taken under the folder's lock, on the list as it is once the
    lock is held, so a run that lets the lock go meanwhile is never missed.
    Returns True when moves were completed here. RunFolderError when a move
    cannot be made, or a run still holds the folder after `wait` seconds."""
    folder = Path(folder)
    if not moves_pending(folder):
        return False
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        _lock_folder(fd, folder, wait)
        try:
            return complete_moves_locked(folder)
        except OSError as e:
            raise RunFolderError(
                f"{folder}: cannot complete the final moves of the run killed "
                f"during them ({folder / PARTIAL / JOURNAL}): "
                f"{e.strerror or e}"
            ) from None
    finally:
        os.close(fd)  # releases the lock


# ---------------------------------------------------------------- values


def corner_wave(summary: dict[str, Any]) -> dict[str, Any]:
    """The summary's plane-wave record of cell (nx, ny), the one of
    vp_anal.phiw; {} when it has none."""
    waves = summary.get("plane_waves") or []
    case = summary.get("case") or {}
    cell = [case.get("nx"), case.get("ny")]
    for w in waves:
        if w.get("cell") == cell:
            return dict(w)
    return dict(waves[-1]) if waves else {}


def middle_wave(summary: dict[str, Any]) -> dict[str, Any]:
    """The summary's plane-wave record of the middle cell, when it has two."""
    waves = summary.get("plane_waves") or []
    return dict(waves[0]) if len(waves) > 1 else {}


def read_point_json(folder: str | Path) -> dict[str, Any]:
    """The point.json a study leaves in a point folder, else {}."""
    try:
        doc = json.loads(read_text(Path(folder) / "point.json", RECORD_FILE))
    except (OSError, ValueError):
        return {}
    return doc if isinstance(doc, dict) else {}


def estimates_from_files(
    folder: Path, report: dict[tuple[str, str | None], float], rob_med: float | None
) -> dict[str, Any] | None:
    """The estimates from the console report (area change of solid 1, cell
    averages) and fort.18 (area change of solid 3); None when none is there."""
    out = {}
    for est in dict.fromkeys(e for e, _ in _REPORT if e in ESTIMATE_NAMES):
        if (est, "re") in report and (est, "im") in report:
            out[est] = {
                "modulus": [report[(est, "re")], report[(est, "im")]],
                "velocity": report.get((est, "velocity")),
                "q": report.get((est, "q")),
                "inv_q_1000": report.get((est, "inv_q_1000")),
            }
    fort18 = folder / "fort.18"
    if fort18.is_file() and rob_med is not None:
        try:
            items = read_text(fort18, RUN_OUTPUT, "latin-1").split()
            m = complex(float(items[1]), float(items[2]))
            d = derived(m, rob_med)
            out["area_change_solid3"] = {
                "modulus": [m.real, m.imag],
                "velocity": d["velocity"],
                "q": d["q"],
                "inv_q_1000": d["inv_q_1000"],
            }
        except (OSError, ValueError, IndexError):
            pass
    return out or None


def plane_waves_from_files(folder: Path, nx: int, ny: int) -> list[dict[str, Any]] | None:
    """The fast P wave of cell (nx, ny): vp_anal.phiw and 1000_over_q_anal.phiw."""
    vp = read_pair(folder / "vp_anal.phiw")
    q = read_pair(folder / "1000_over_q_anal.phiw")
    if vp is None and q is None:
        return None
    return [{"cell": [nx, ny], "vp1": vp[1] if vp else None, "inv_q_1000_p1": q[1] if q else None}]
