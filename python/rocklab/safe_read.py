"""Reading a file rocklab is given (a study file, a deck, a map, a summary, a
run's report), bounded: every reader of the package goes through here.

  - the path is refused, with one line, when it holds a NUL byte or names a
    directory, a device, a FIFO or a socket (an endless source such as
    /dev/zero is never opened for reading);
  - the file's size is checked against the bound of its kind before a byte
    is read, and no more than the bound is read (a file that grows meanwhile
    is refused too);
  - no line may be longer than the programs' longest line (MAX_LINE): for
    the programs' inputs (decks, maps) the text ends after the first such
    line, cut there as the programs cut it, so that the reader refuses it
    where a program would; for the other files such a line is refused here;
  - text is decoded with a one-line error naming the file, the line, the
    column and the byte that is not of its encoding.

FileRefused is an OSError, so that a reader's handling of unreadable files
covers it; str() of it is the whole line."""

import errno
import io
import os
import stat
from dataclasses import dataclass

from .facts import MAX_LINE


@dataclass(frozen=True)
class Bound:
    """What a kind of file may be: its name in messages, its largest size in
    bytes, and whether a line beyond MAX_LINE ends the text there (cut) or
    refuses the file."""

    what: str
    max_size: int
    cut_long_line: bool = False


MIB = 1 << 20
# A study file is a page of TOML.
STUDY_FILE = Bound("study file", 16 * MIB)
# A deck is some thirty values; blank lines and comments may pad it.
DECK_FILE = Bound("deck", 64 * MIB, cut_long_line=True)
# A map holds a record per cell of the largest grid the programs solve.
MAP_FILE = Bound("map file", 1024 * MIB, cut_long_line=True)
# What a program or a study wrote into a run folder: summary.json,
# point.json, plan.json, the moves list.
RECORD_FILE = Bound("file", 64 * MIB)
# A run's console report, its standard error and its result files.
RUN_OUTPUT = Bound("run output", 1024 * MIB, cut_long_line=True)


class FileRefused(OSError):
    """A file refused before or while it is read; str() is one line naming it."""

    def __init__(self, bound: Bound, shown: str, reason: str, code: int = errno.EINVAL) -> None:
        super().__init__(code, reason, shown)
        self.line = f"{bound.what} {shown}: {reason}"

    def __str__(self) -> str:
        return self.line


def shown_path(path: str | os.PathLike[str]) -> str:
    """The path as a message shows it (a NUL as \\0)."""
    return os.fspath(path).replace("\0", "\\0")


def _size_text(n: int) -> str:
    return f"{n / MIB:g} MiB" if n % MIB == 0 else f"{n} bytes"


def _refuse_kind(bound: Bound, shown: str, mode: int) -> None:
    if stat.S_ISREG(mode):
        return
    if stat.S_ISDIR(mode):
        raise FileRefused(bound, shown, "a directory, not a file", errno.EISDIR)
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        kind = "a device"
    elif stat.S_ISFIFO(mode):
        kind = "a FIFO (named pipe)"
    elif stat.S_ISSOCK(mode):
        kind = "a socket"
    else:
        kind = "not a regular file"
    raise FileRefused(bound, shown, f"{kind}, not a file", errno.EINVAL)


def _line_of(data: bytes, at: int) -> tuple[int, int]:
    """(line, column), both from 1, of byte offset `at`."""
    return data.count(b"\n", 0, at) + 1, at - (data.rfind(b"\n", 0, at) + 1) + 1


def _bound_lines(data: bytes, bound: Bound, shown: str) -> bytes:
    """data, refused or cut at its first line longer than MAX_LINE bytes.
    From a line's start, the last line end within MAX_LINE + 1 bytes is the
    next start: every line start is visited, in a step per MAX_LINE bytes."""
    start, n = 0, len(data)
    while n - start > MAX_LINE:
        end = data.rfind(b"\n", start, start + MAX_LINE + 1)
        if end < 0:
            if bound.cut_long_line:
                return data[: start + MAX_LINE + 1]
            line, _ = _line_of(data, start)
            raise FileRefused(
                bound, shown, f"line {line} is longer than {MAX_LINE} characters", errno.EFBIG
            )
        start = end + 1
    return data


def read_bytes(path: str | os.PathLike[str], bound: Bound) -> bytes:
    """The bytes of a file, within `bound` (see the module's text).
    FileRefused as told there; the OSError of the system (no such file, no
    permission) as it is."""
    name = os.fspath(path)
    shown = shown_path(name)
    if "\0" in name:
        raise FileRefused(bound, shown, "the path holds a NUL byte")
    _refuse_kind(bound, shown, os.stat(name).st_mode)
    fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    try:
        st = os.fstat(fd)  # what was opened, should the path have changed
        _refuse_kind(bound, shown, st.st_mode)
        too_large = f"more than the {_size_text(bound.max_size)} a {bound.what} may hold"
        if st.st_size > bound.max_size:
            raise FileRefused(bound, shown, f"{st.st_size} bytes, {too_large}", errno.EFBIG)
        chunks, total = [], 0
        while True:
            chunk = os.read(fd, min(4 * MIB, bound.max_size + 1 - total))
            if not chunk:
                break
            chunks.append(chunk)
            total += len(chunk)
            if total > bound.max_size:
                raise FileRefused(bound, shown, too_large, errno.EFBIG)
    finally:
        os.close(fd)
    return _bound_lines(b"".join(chunks), bound, shown)


def decode(data: bytes, bound: Bound, shown: str, encoding: str = "utf-8") -> str:
    """data as text; FileRefused naming the line, column and byte that is
    not of the encoding."""
    try:
        return data.decode(encoding)
    except UnicodeDecodeError as e:
        line, column = _line_of(data, e.start)
        raise FileRefused(
            bound,
            f"{shown}, line {line}, column {column}",
            f"byte 0x{data[e.start]:02x} is not {encoding.upper()} text",
            errno.EILSEQ,
        ) from None


def read_text(path: str | os.PathLike[str], bound: Bound, encoding: str = "utf-8") -> str:
    """The text of a file (read_bytes, then decode)."""
    return decode(read_bytes(path, bound), bound, shown_path(path), encoding)


def open_text(path: str | os.PathLike[str], bound: Bound) -> io.TextIOWrapper:
    """A text stream of the file's bounded bytes, read as Latin-1 (every byte
    a character, as the programs read them) with universal line ends, as
    open(path, encoding="latin-1") reads it."""
    return io.TextIOWrapper(io.BytesIO(read_bytes(path, bound)), encoding="latin-1")
