"""The final moves of a run folder. A program writes its files into the
folder's '.rocklab-partial', then lists its moves there ('moves', written
whole or not at all), then moves the files into place and removes the
subfolder. A program killed during the moves leaves the list; completing it
gives the folder the killed run's complete files. The programs do this at
their next run in the folder; complete_moves does it for a reader.

The list: a line 'rocklab moves 1', one line 'move NAME' (the file
'.rocklab-partial/NAME' goes to 'NAME') or 'remove NAME' ('NAME' is a file of
an earlier run) per result name, and a line 'end'."""

import errno
import fcntl
import os
import shutil
from pathlib import Path

from .safe_read import RECORD_FILE, read_bytes

PARTIAL = ".rocklab-partial"
JOURNAL = "moves"
_HEADER = "rocklab moves 1"


def _entries(text):
    """The (move, name) entries of a list, or None when it is not a whole list."""
    lines = text.split("\n")
    if not lines or lines[0] != _HEADER:
        return None
    entries = []
    for line in lines[1:]:
        if line == "end":
            return entries
        kind, _, name = line.partition(" ")
        if (
            kind not in ("move", "remove")
            or not name
            or "/" in name
            or name in (".", "..")
            or "\0" in name
        ):
            return None
        entries.append((kind == "move", name))
    return None


def moves_pending(folder):
    """Whether the folder holds a list of final moves not yet completed (a
    run moving its files now, or one killed while it did)."""
    return (Path(folder) / PARTIAL / JOURNAL).is_file()


def complete_moves(folder):
    """Completes the final moves that a run killed during them left in the
    folder. Takes the folder's lock as the programs do; when a run holds the
    folder (it completes its own moves), nothing is done. Returns True when
    moves were completed. OSError when a move cannot be made (the list then
    stays for the next attempt)."""
    folder = Path(folder)
    if not (folder / PARTIAL / JOURNAL).is_file():
        return False
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                return False
            raise
        return complete_moves_locked(folder)
    finally:
        os.close(fd)  # releases the lock


def complete_moves_locked(folder):
    """complete_moves for a caller that holds the folder's lock: the list is
    read now, under the lock, so a run that held the folder before has
    either completed it (no list) or left it whole."""
    folder = Path(folder)
    journal = folder / PARTIAL / JOURNAL
    try:
        text = read_bytes(journal, RECORD_FILE).decode("utf-8", errors="replace")
    except FileNotFoundError:
        return False  # completed meanwhile, or none
    entries = _entries(text)
    if entries is None:
        return False  # not a list the programs wrote: left to the next run
    for move, name in entries:
        target = folder / name
        if move:
            source = folder / PARTIAL / name
            if os.path.lexists(source):
                os.replace(source, target)
        elif os.path.lexists(target) and not target.is_dir():
            target.unlink()
    shutil.rmtree(folder / PARTIAL, ignore_errors=True)
    return True
