"""What ties local worker processes to the process that started them.

A worker forked by a study must not outlive it, however it ends (a batch
system's time limit sends SIGKILL, which no handler sees), and must not keep
the study folder's lock: a lock held by an orphan would refuse every resume.

  close_in_children(fd)   fd is closed in every child forked from now on
  end_with_parent(pid)    in a child: SIGTERM when the parent dies
  stop_signals()          SIGINT and SIGTERM as KeyboardInterrupt, from the
                          first line of a command on (the default SIGTERM
                          would end the process without its clean-up); once
                          the command is stopping, both are ignored until the
                          process exits, so it ends with its stop status
  restore_after_stop(old) a part that counted the signals itself hands them
                          back (ignored when it was stopped inside a command)
"""

import contextlib
import ctypes
import ctypes.util
import os
import signal
from typing import Any, Iterator, Mapping, NoReturn

_PR_SET_PDEATHSIG = 1
_close_after_fork: set[int] = set()
_registered = False


def _close_fds_in_child() -> None:
    for fd in list(_close_after_fork):
        try:
            os.close(fd)
        except OSError:
            pass
    _close_after_fork.clear()


@contextlib.contextmanager
def close_in_children(fd: int) -> Iterator[int]:
    """While in the block, children forked by this process close fd first
    thing (an flock lock stays with the parent's descriptor)."""
    global _registered
    if not _registered:
        os.register_at_fork(after_in_child=_close_fds_in_child)
        _registered = True
    _close_after_fork.add(fd)
    try:
        yield fd
    finally:
        _close_after_fork.discard(fd)


def _prctl() -> Any:
    name = ctypes.util.find_library("c")
    try:
        libc = ctypes.CDLL(name, use_errno=True)
        return libc.prctl
    except (OSError, AttributeError):
        return None


def end_with_parent(parent_pid: int, signum: int = signal.SIGTERM) -> bool:
    """Asks the kernel to send signum to this process when its parent ends
    (Linux); if the parent has ended already, sends it now. Returns whether
    the kernel took the request."""
    prctl = _prctl()
    ok = False
    if prctl is not None:
        ok = bool(prctl(_PR_SET_PDEATHSIG, int(signum), 0, 0, 0) == 0)
    if os.getppid() != parent_pid:
        os.kill(os.getpid(), signum)
    return ok


_STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)
# Set when a command run in stop_signals() began to stop.
_stopping = False


def _ignore_stops() -> None:
    """From now on SIGINT and SIGTERM are ignored: the command is stopping,
    its clean-up runs to the end and its status is the stop's."""
    global _stopping
    _stopping = True
    for s in _STOP_SIGNALS:
        signal.signal(s, signal.SIG_IGN)


def _interrupt(signum: int, frame: Any) -> NoReturn:
    _ignore_stops()
    raise KeyboardInterrupt


def restore_after_stop(old: Mapping[signal.Signals, Any], stopped: bool) -> None:
    """Gives back the handlers `old` that a part replaced to count the stop
    signals itself. When it was stopped (`stopped`) inside stop_signals(),
    the command is stopping: both signals stay ignored instead."""
    if stopped and any(h is _interrupt for h in old.values()):
        _ignore_stops()
        return
    for s, h in old.items():
        signal.signal(s, h)


@contextlib.contextmanager
def stop_signals() -> Iterator[None]:
    """SIGINT and SIGTERM raise KeyboardInterrupt in the block (a part that
    counts them instead installs its own handlers for its time). After the
    first, both are ignored, also once the block is left: a stopped command
    ends with its stop status whatever signal follows."""
    global _stopping
    _stopping = False
    old = {s: signal.signal(s, _interrupt) for s in _STOP_SIGNALS}
    try:
        yield
    finally:
        if not _stopping:
            for s, h in old.items():
                signal.signal(s, h)
