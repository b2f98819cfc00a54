"""Porosity map files read as the programs read them.

porosity.frac holds one value a line in columns 1-12 (blanks ignored, an
all-blank field is 0, a value without a decimal point gets 4 implied
decimals); phiw_binary_patchy.dat holds free-format records 'j k phiw'
(blank lines skipped, at most 10,000 before a record), placed in record
order. Lines end at '\\n' only. Every value read must be a finite water
porosity from 0 to 1; records beyond the grid are not read.
"""

import math

from .forms import (
    BLANKS,
    MAX_BLANK_LINES,
    MAX_LINE,
    fixed_field,
    parse_int,
    parse_real,
    split_lines,
)

COLUMN_FILE = "porosity.frac"


class MapFileError(ValueError):
    """A map file the program would refuse: what is wrong, and on which line."""


def free_items(line, count):
    """The first `count` items of a free-format line as the programs take
    them (blanks, or one comma, between items; nothing before a comma is a
    null item, None); fewer when the line ends."""
    items, pos, n = [], 0, len(line)
    while len(items) < count:
        while pos < n and line[pos] in BLANKS:
            pos += 1
        if pos >= n:
            break
        if line[pos] == ",":
            items.append(None)
            pos += 1
            continue
        start = pos
        while pos < n and line[pos] not in BLANKS and line[pos] != ",":
            pos += 1
        items.append(line[start:pos])
        while pos < n and line[pos] in BLANKS:
            pos += 1
        if pos < n and line[pos] == ",":
            pos += 1
    return items


def read_map(data, name, nx, ny):
    """The nx * ny water porosities (k outer, j inner) the program reads from
    the map file `name` (porosity.frac, else the triplet layout) holding the
    bytes `data`; MapFileError with what the program would refuse."""
    lines = split_lines(data.decode("latin-1"))
    column = name == COLUMN_FILE
    pos = 0

    def next_line(at):
        nonlocal pos
        if pos >= len(lines):
            raise MapFileError(f"the file ends before the {at} (line {pos + 1})")
        pos += 1
        line = lines[pos - 1].rstrip("\n")
        if len(line) > MAX_LINE:
            raise MapFileError(f"line {pos} is longer than {MAX_LINE} characters")
        return line

    values = []
    for cell in range(nx * ny):
        at = f"record of cell j={cell % nx + 1}, k={cell // nx + 1}"
        if column:
            line = next_line(at)
            text = fixed_field(line, 12)
            v = 0.0 if not text else parse_real(text, 4)
            if v is None:
                raise MapFileError(
                    f"line {pos}: found {line[:12]!r}, expected a number in " f"columns 1-12"
                )
        else:
            for blank in range(MAX_BLANK_LINES + 1):
                line = next_line(at)
                if line.strip(BLANKS):
                    break
            else:
                raise MapFileError(
                    f"more than {MAX_BLANK_LINES} blank lines before line " f"{pos + 1}"
                )
            items = free_items(line, 3)
            ok = (
                len(items) == 3
                and None not in items
                and parse_int(items[0]) is not None
                and parse_int(items[1]) is not None
            )
            v = parse_real(items[2]) if ok else None
            if v is None:
                raise MapFileError(f"line {pos}: found {line[:60]!r}, expected 'j k phiw'")
        if not math.isfinite(v):
            raise MapFileError(f"line {pos}: {v!r} is not a finite number")
        if not 0.0 <= v <= 1.0:
            raise MapFileError(
                f"line {pos}: water porosity {v!r}, expected a value from 0 " f"to 1"
            )
        values.append(v)
    return values


def layout_of(data):
    """'triplet' when the first non-blank line holds three items or more,
    else 'column'."""
    for line in split_lines(data.decode("latin-1")):
        if line.strip(BLANKS + "\n"):
            return "triplet" if len(free_items(line.rstrip("\n"), 3)) >= 3 else "column"
    return "column"
