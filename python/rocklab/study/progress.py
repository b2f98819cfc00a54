"""The progress of a study's run, and sizes and times in words."""

from __future__ import annotations

import sys
import time
from typing import TextIO


def _in_notebook(stream: TextIO) -> bool:
    """True when stream is the standard error of a Jupyter kernel."""
    shell = getattr(sys.modules.get("IPython"), "get_ipython", lambda: None)()
    return (
        stream is sys.stderr and shell is not None and type(shell).__name__ == "ZMQInteractiveShell"
    )


def _have_widgets() -> bool:
    """ipywidgets, which tqdm.auto's notebook bar needs (else it warns and
    falls back to the text bar, which is used without the warning)."""
    try:
        import ipywidgets  # noqa: F401
    except ImportError:
        return False
    return True


class Progress:
    """Points done, failed and running, with the time left.

    A tqdm bar (tqdm.auto: a widget in a notebook) on a terminal or in Jupyter;
    in a log, a line at every tenth of the points and at least once a minute.

    Parameters
    ----------
    total : int
        The points to run.
    stream : file
        Where the progress goes (standard error).
    """

    LOG_STEPS = 10
    LOG_EVERY_S = 60.0

    def __init__(self, total: int, stream: TextIO) -> None:
        self.total, self.stream = total, stream
        self.done = self.failed = self.running = 0
        self.start = time.monotonic()
        self.tty = hasattr(stream, "isatty") and stream.isatty()
        self._last: tuple[int | None, float] = (None, 0.0)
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

    def line(self) -> str:
        """The progress as one line of text: bar, counts, time and time left."""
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

    def show(self, force: bool = False) -> None:
        """Show the progress, at most as often as the output takes it.

        Parameters
        ----------
        force : bool
            Show it now.
        """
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

    def note(self, text: str) -> None:
        """Write a line above the progress.

        Parameters
        ----------
        text : str
            The line.
        """
        if self.bar is not None:
            self.bar.write(text, file=self.stream)
            return
        if self.tty:
            self.stream.write("\r\x1b[K")
        self.stream.write(text + "\n")
        self.stream.flush()

    def end(self) -> None:
        """Show the final progress, once, and close the bar."""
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


def size_text(n: float) -> str:
    """A size in words.

    Parameters
    ----------
    n : float
        Bytes.

    Returns
    -------
    str
        In bytes, kB, MB, GB or TB (powers of 1000).
    """
    for unit in ("bytes", "kB", "MB", "GB"):
        if n < 1000:
            return f"{n:.0f} {unit}" if unit == "bytes" else f"{n:.1f} {unit}"
        n /= 1000.0
    return f"{n:.1f} TB"


def duration(s: float) -> str:
    """A time to wait in words; a short one is not rounded to 0 s.

    Parameters
    ----------
    s : float
        Seconds.

    Returns
    -------
    str
        In s, min or h.
    """
    if s < 1:
        return "under 1 s"
    if s < 10:
        return f"{s:.1f} s"
    if s < 120:
        return f"{s:.0f} s"
    if s < 7200:
        return f"{s / 60:.0f} min"
    return f"{s / 3600:.1f} h"
