"""The programs' versions: part of every point's key, asked of the programs."""

from __future__ import annotations

import os
import signal
import subprocess
from pathlib import Path
from typing import Iterable

from ..programs import find_program
from .model import StudyError


def program_version(program_path: str | Path) -> str:
    """A program's version, part of every point's key.

    Parameters
    ----------
    program_path : str or Path
        The program.

    Returns
    -------
    str
        Its --version output without the name.

    Raises
    ------
    StudyError
        The program cannot start, gives no answer within 60 s, or no version.
    """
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


def _end_group(proc: subprocess.Popen[str]) -> None:
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except OSError:
        pass
    proc.wait()


def local_program_versions(programs: Iterable[str], bin_dir: str | Path | None) -> dict[str, str]:
    """The versions of the programs found from here.

    Parameters
    ----------
    programs : iterable of str
        The programs.
    bin_dir : str or Path, optional
        Where to look first (--bin); then ROCKLAB_BIN, the install prefix, PATH.

    Returns
    -------
    dict
        {program: version}.
    """
    return {p: program_version(find_program(p, bin_dir)) for p in programs}
