"""VERSIONS"""

from __future__ import annotations

import os
import signal
import subprocess

from ..programs import find_program
from .model import StudyError


def program_version(program_path):
    """The program's version (its --version output without the name)."""
    try:
        # A session of its own: whatever it starts ends with it if this is stopped.
        proc = subprocess.Popen(
            [str(program_path), "--version"],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            stdin=subprocess.DEVNULL,
            start_new_session=True,
        )
    except OSError as e:
        raise StudyError(f"cannot start {program_path}: {e.strerror}") from None
    try:
        stdout, _ = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        _end_group(proc)
        raise StudyError(f"{program_path} --version gave no answer within 60 s") from None
    except BaseException:
        _end_group(proc)
        raise
    words = stdout.split()
    if proc.returncode != 0 or len(words) < 2:
        raise StudyError(
            f"{program_path} --version gave no version (exit status "
            f"{proc.returncode}): the study needs programs that take options"
        )
    return words[-1]


def _end_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except OSError:
        pass
    proc.wait()


def local_program_versions(programs, bin_dir):
    """{program: version} of the programs found from here (--bin, ROCKLAB_BIN,
    the install prefix or PATH)."""
    return {p: program_version(find_program(p, bin_dir)) for p in programs}
