"""What runs on a worker: the task of one point, and the set-up of a local
worker process.

A worker needs the programs and this package, but no file system shared with
the study: execute_point() gets the deck text and the map bytes, runs the
program in a temporary folder of its own and sends every file of the run
back; the study writes them into the point's folder. Both pools run this same
function."""

from __future__ import annotations

import os
import signal
import socket
import subprocess
import tempfile
import time
import types
from pathlib import Path
from typing import Any, Callable, NoReturn

from ..programs import find_program, grade_budget, program_args
from ..results import DEFAULT_TEST
from ..runfolder import DECK_NAME, REPORT_NAME, STDERR_NAME
from ..workers import end_with_parent
from .model import Result
from .versions import program_version


# The program run by this worker process now (stopped when the local pool
# is told to end).
_running: subprocess.Popen[bytes] | None = None

# The programs found, by name and folder.
_programs: dict[tuple[str, str | None], str] = {}


def _program(name: str, bin_dir: str | None) -> str:
    key = (name, bin_dir)
    if key not in _programs:
        _programs[key] = str(find_program(name, bin_dir))
    return _programs[key]


def execute_point(task: dict[str, Any]) -> Result:
    """Run one point on this worker, in a temporary folder of its own.

    Parameters
    ----------
    task : dict
        key, program, test, grade, tolerance, concurrency, bin_dir (None: the
        worker's own ROCKLAB_BIN, install prefix or PATH), deck_text, map_name,
        map_bytes and detach (run the program in a session of its own, away
        from the terminal's Ctrl-C).

    Returns
    -------
    dict
        key, exit_code (None if not run), error (why it did not run), files
        {name: bytes} of every file the run left, seconds, worker.
    """
    global _running
    start = time.monotonic()
    result = {
        "key": task["key"],
        "exit_code": None,
        "error": None,
        "files": {},
        "seconds": None,
        "worker": socket.gethostname(),
    }
    try:
        exe = _program(task["program"], task.get("bin_dir"))
    except Exception as e:  # ProgramNotFound, or a bad bin_dir
        result["error"] = f"on worker {result['worker']}: {e}"
        return result
    with tempfile.TemporaryDirectory(prefix="rocklab_point_") as tmp:
        run = Path(tmp)
        (run / DECK_NAME).write_bytes(task["deck_text"].encode("latin-1"))
        if task.get("map_name"):
            (run / task["map_name"]).write_bytes(task["map_bytes"])
        try:
            with open(run / REPORT_NAME, "wb") as out, open(run / STDERR_NAME, "wb") as err:
                _running = subprocess.Popen(
                    program_args(
                        exe,
                        task.get("test", DEFAULT_TEST),
                        task.get("grade", True),
                        task.get("tolerance"),
                        False,
                        # room for the points this machine runs side by side
                        grade_budget(task.get("concurrency") or os.cpu_count() or 1),
                    ),
                    cwd=run,
                    stdin=subprocess.DEVNULL,
                    stdout=out,
                    stderr=err,
                    start_new_session=bool(task.get("detach")),
                )
                result["exit_code"] = _running.wait()
        except OSError as e:
            result["error"] = f"cannot start {exe} on {result['worker']}: {e.strerror}"
        except BaseException:
            # Told to end: the program must not outlive the point.
            if _running is not None:
                if _running.poll() is None:
                    _running.kill()
                _running.wait()
            raise
        finally:
            _running = None
        for p in sorted(run.iterdir()):
            if p.is_file():
                result["files"][p.name] = p.read_bytes()
    result["seconds"] = time.monotonic() - start
    return result


def worker_program_version(program: str, bin_dir: str | None = None) -> str:
    """The version of a program as a worker finds it.

    Parameters
    ----------
    program : str
        The program.
    bin_dir : str, optional
        Where the worker looks first.

    Returns
    -------
    str
        Its version.
    """
    return program_version(_program(program, bin_dir))


def _stop_worker(signum: int, frame: types.FrameType | None) -> NoReturn:
    """SIGTERM in a local worker: kill its program (with anything the program
    started: it leads a session of its own), then end; execute_point reaps it
    and removes its folder while unwinding."""
    p = _running
    if p is not None:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except OSError:
            pass
    raise SystemExit(1)


def call_local(fn: Callable[..., Any], *args: Any) -> Any:
    """Run a task in a local worker.

    A worker told to end leaves once the task has cleaned up (the pool would
    otherwise wait for the next task).

    Parameters
    ----------
    fn : callable
        The task.
    *args
        Its arguments.

    Returns
    -------
    object
        What the task returns.
    """
    try:
        return fn(*args)
    except SystemExit:
        os._exit(1)


def init_local_worker(parent_pid: int) -> None:
    # Ctrl-C goes to the whole terminal's process group: the study decides
    # what its workers do, they do not die on it.
    """Set up a local worker process: Ctrl-C ignored, SIGTERM ends its program and it.

    Parameters
    ----------
    parent_pid : int
        The study's process: the worker ends with it, even when it is killed.
    """
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, _stop_worker)
    # However the study ends, even by SIGKILL, its workers end with it.
    end_with_parent(parent_pid)
