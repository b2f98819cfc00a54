"""Map files: the porosity maps the programs read and the result maps they
write.

Porosity maps come in two layouts, each read by its programs under one file
name (programs.json):

  column   porosity.frac: one value a line in columns 1-12 (blanks ignored,
           an all-blank field is 0, a value without a decimal point gets 4
           implied decimals), written E12.4;
  triplet  phiw_binary_patchy.dat: free-format records 'j k phiw' (blank
           lines skipped, at most 10,000 before a record), placed in record
           order.

Records run k = 1..ny outer, j = 1..nx inner; lines end at '\\n' only. A
file of another name is told by its first record (one value: column; three
items: triplet). read_map() reads a map as the programs do (every value a
finite water porosity from 0 to 1, records beyond the grid not read);
read_map_file() reads what a file holds, of either layout, for rocklab's own
use. The result maps (strain, stress, pressure, material) hold records
'j k value'.
"""

import math
import re
import tempfile
from pathlib import Path
from typing import Callable, Iterable, Sequence

import numpy as np
import numpy.typing as npt

from . import safe_read
from .facts import MAP_FILE, MAP_LAYOUT, PROGRAMS
from .forms import (
    BLANKS,
    MAX_BLANK_LINES,
    MAX_LINE,
    fixed_field,
    format_e12_4,
    parse_int,
    parse_real,
    split_lines,
)

Grid = npt.NDArray[np.float64]

# The file of each layout, and the layout of each program's file.
LAYOUT_FILE = {MAP_LAYOUT[p]: MAP_FILE[p] for p in PROGRAMS}
COLUMN_FILE = LAYOUT_FILE["column"]
TRIPLET_FILE = LAYOUT_FILE["triplet"]
MAP_FILES = tuple(dict.fromkeys(MAP_FILE.values()))
LAYOUT_OF_NAME = {MAP_FILE[p]: MAP_LAYOUT[p] for p in PROGRAMS}
LAYOUT_TEXT = {
    "column": "column layout: one value per line in columns 1-12",
    "triplet": "triplet layout: lines 'j k phiw'",
}

# Result maps that hold every cell, by which a folder's grid is told.
GRID_MAPS = ("matnum_p33_gnu", "real_strain1_map", "real_stress_map", "mod_pressure_p33_ice")


class MapProblem(Exception):
    """One map file missing, empty, short or unreadable."""


class MapSizeError(MapProblem, ValueError):
    """A porosity map (file or array) whose record count or shape is not the
    deck's grid."""


class MapFileError(ValueError):
    """A map file the program would refuse: what is wrong, and on which line."""


def map_size_error(
    what: str, count: int, nx: int, ny: int, shape: tuple[int, ...] | None = None
) -> MapSizeError:
    """The one message of a porosity map (a file, or an array of `shape`)
    that does not fit the deck's grid."""
    held = f"{count} records" if shape is None else f"shape {shape}, {count} values"
    grid = f"nx x ny = {nx} x {ny} = {nx * ny} cells"
    if shape is not None:
        grid += f", an array of shape (ny, nx) = ({ny}, {nx})"
    return MapSizeError(
        f"{what} holds {held}; the deck's grid is {grid}: a porosity map has "
        f"one value per cell (rocklab neither truncates nor pads a map)"
    )


def program_layout(program: str) -> str:
    """The layout of the map file `program` reads."""
    return MAP_LAYOUT[program]


# ---------------------------------------------------------------- layout


def _items(line: str) -> list[str]:
    return [t for t in re.split(r"[ \t\r,]+", line.strip(BLANKS + "\n")) if t]


def map_layout(path: str | Path) -> str:
    """'column' or 'triplet': porosity.frac and phiw_binary_patchy.dat by
    their name, any other file by its first record (one value: column;
    'j k phiw': triplet)."""
    path = Path(path)
    if path.name in LAYOUT_OF_NAME:
        return LAYOUT_OF_NAME[path.name]
    with safe_read.open_text(path, safe_read.MAP_FILE) as f:
        first = next((line for line in f if line.strip(BLANKS + "\n")), "")
    return "triplet" if len(_items(first)) >= 3 else "column"


# ---------------------------------------------------------------- writing


def rounded_e12_4(field: npt.ArrayLike) -> Grid:
    """The values as porosity.frac holds them (four significant digits)."""
    return np.asarray(np.vectorize(lambda v: parse_real(format_e12_4(v).strip(), 4))(field))


def _column_lines(field: Grid) -> Iterable[str]:
    ny, nx = field.shape
    for k in range(ny):
        for j in range(nx):
            yield format_e12_4(field[k, j]) + "\n"


def _triplet_lines(field: Grid) -> Iterable[str]:
    ny, nx = field.shape
    for k in range(ny):
        for j in range(nx):
            yield f"{j + 1:4d}{k + 1:4d}  {format_e12_4(field[k, j]).strip()}\n"


_WRITERS: dict[str, Callable[[Grid], Iterable[str]]] = {
    "column": _column_lines,
    "triplet": _triplet_lines,
}


def write_porosity_map(
    field: npt.ArrayLike, folder: str | Path, layouts: Sequence[str] = ("column", "triplet")
) -> list[Path]:
    """Writes an (ny, nx) water-porosity array as map files: porosity.frac
    (column, E12.4, four significant digits) and/or phiw_binary_patchy.dat
    (triplet 'j k phiw'); records k = 1..ny outer, j = 1..nx inner. The triplet
    file holds the values of porosity.frac, so both layouts read the same.
    Returns the paths written."""
    values = np.asarray(field, dtype=float)
    if values.ndim != 2:
        raise ValueError(f"a porosity map is a 2-D array (ny, nx), got shape {values.shape}")
    if not np.isfinite(values).all():
        raise ValueError("the porosity map holds values that are not finite")
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    written = []
    for layout in ("column", "triplet"):
        if layout in layouts:
            path = folder / LAYOUT_FILE[layout]
            with open(path, "w", newline="\n") as f:
                f.writelines(_WRITERS[layout](values))
            written.append(path)
    return written


def map_file_bytes(values: npt.ArrayLike, program: str) -> bytes:
    """The bytes of the map file the program reads, holding values."""
    with tempfile.TemporaryDirectory(prefix="rocklab_map_") as t:
        (path,) = write_porosity_map(values, t, (program_layout(program),))
        return path.read_bytes()


# ---------------------------------------------------------------- reading


def read_column_map(path: str | Path) -> list[float]:
    """The values of a column-layout map (porosity.frac): columns 1-12 of each
    record (4 implied decimals without a point, a blank record is 0), k outer,
    j inner; empty lines after the last record do not count."""
    values: list[float] = []
    last = 0
    with safe_read.open_text(path, safe_read.MAP_FILE) as f:
        for lineno, line in enumerate(f, 1):
            text = fixed_field(line, 12)
            v = 0.0 if not text else parse_real(text, 4)
            if v is None:
                raise MapProblem(
                    f"{path}, line {lineno}: found {line.rstrip()[:12]!r}, "
                    f"expected a number in columns 1-12 ({LAYOUT_TEXT['column']})"
                )
            values.append(v)
            if line.strip(BLANKS + "\n"):
                last = len(values)
    return values[:last]


def read_triplet_map(path: str | Path) -> list[float]:
    """The values of a triplet-layout map (phiw_binary_patchy.dat): records
    'j k phiw', empty lines skipped; the record order places the value."""
    values = []
    with safe_read.open_text(path, safe_read.MAP_FILE) as f:
        for lineno, line in enumerate(f, 1):
            if not line.strip(BLANKS + "\n"):
                continue
            items = _items(line)
            v = (
                parse_real(items[2])
                if len(items) >= 3
                and parse_int(items[0]) is not None
                and parse_int(items[1]) is not None
                else None
            )
            if v is None:
                raise MapProblem(
                    f"{path}, line {lineno}: found {line.rstrip()!r}, "
                    f"expected 'j k phiw' ({LAYOUT_TEXT['triplet']})"
                )
            values.append(v)
    return values


def read_map_file(path: str | Path) -> tuple[list[float], str]:
    """(values, layout) of a porosity map file of either layout."""
    path = Path(path)
    if not path.is_file():
        raise MapProblem(f"map file {path}: no such file")
    try:
        layout = map_layout(path)
        reader = read_triplet_map if layout == "triplet" else read_column_map
        return reader(path), layout
    except OSError as e:
        raise MapProblem(f"map file {path}: {e.strerror}") from None


def read_porosity_map(path: str | Path, nx: int, ny: int, strict: bool = True) -> Grid:
    """A porosity map file of either layout as an (ny, nx) array [k-1, j-1].
    Its records must be the deck's cells, one each (MapSizeError otherwise);
    strict=False reads what a program reads of a longer file, the first
    nx * ny records."""
    values, _ = read_map_file(path)
    if len(values) != nx * ny and (strict or len(values) < nx * ny):
        raise map_size_error(f"map file {path}", len(values), nx, ny)
    return np.array(values[: nx * ny], dtype=float).reshape(ny, nx)


def check_porosity_array(field: npt.ArrayLike, nx: int, ny: int) -> Grid:
    """The porosity as an (ny, nx) float array; MapSizeError when its shape
    is not the deck's grid."""
    values = np.asarray(field, dtype=float)
    if values.shape != (ny, nx):
        raise map_size_error("the porosity array", values.size, nx, ny, values.shape)
    return values


def free_items(line: str, count: int) -> list[str | None]:
    """The first `count` items of a free-format line as the programs take
    them (blanks, or one comma, between items; nothing before a comma is a
    null item, None); fewer when the line ends."""
    items: list[str | None] = []
    pos, n = 0, len(line)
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


def _triplet_value(items: list[str | None]) -> float | None:
    """The phiw of a record 'j k phiw' as the programs read it; None when the
    record is not one."""
    if len(items) != 3:
        return None
    j, k, phiw = items
    if j is None or k is None or phiw is None or parse_int(j) is None or parse_int(k) is None:
        return None
    return parse_real(phiw)


def read_map(data: bytes, name: str, nx: int, ny: int) -> list[float]:
    """The nx * ny water porosities (k outer, j inner) the program reads from
    the map file `name` (porosity.frac, else the triplet layout) holding the
    bytes `data`; MapFileError with what the program would refuse."""
    lines = split_lines(data.decode("latin-1"))
    column = name == COLUMN_FILE
    pos = 0

    def next_line(at: str) -> str:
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
            for _ in range(MAX_BLANK_LINES + 1):
                line = next_line(at)
                if line.strip(BLANKS):
                    break
            else:
                raise MapFileError(
                    f"more than {MAX_BLANK_LINES} blank lines before line " f"{pos + 1}"
                )
            v = _triplet_value(free_items(line, 3))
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


def read_map_as_program(path: str | Path, nx: int, ny: int) -> tuple[Grid, str]:
    """(values, layout) of a porosity map file of either layout (told as
    map_layout tells it), read as the program of that layout reads it.
    MapProblem naming the file for records that are not numbers, naming its
    layout and the grid for what the program refuses, and naming both sizes
    when the file holds more records than the grid has cells (the program
    would ignore the rest; rocklab neither truncates nor pads)."""
    path = Path(path)
    records, layout = read_map_file(path)
    try:
        data = safe_read.read_bytes(path, safe_read.MAP_FILE)
    except OSError as e:
        raise MapProblem(f"map file {path}: {e.strerror}") from None
    try:
        values = read_map(data, LAYOUT_FILE[layout], nx, ny)
    except MapFileError as e:
        raise MapProblem(f"map file {path} ({layout} layout, {nx} x {ny} cells): {e}") from None
    if len(records) != nx * ny:
        raise map_size_error(f"map file {path}", len(records), nx, ny)
    return np.array(values, dtype=float).reshape(ny, nx), layout


# ---------------------------------------------------------------- result maps


def read_records(path: str | Path) -> list[tuple[int, int, float]]:
    """The records 'j k value' of a result map, as written."""
    records = []
    with safe_read.open_text(path, safe_read.RUN_OUTPUT) as f:
        for lineno, line in enumerate(f, 1):
            items = line.split()
            if not items:
                continue
            try:
                records.append((int(items[0]), int(items[1]), float(items[2])))
            except (ValueError, IndexError):
                raise MapProblem(
                    f"{Path(path).name}, line {lineno}: found "
                    f"{line.rstrip()!r}, expected 'j k value'"
                ) from None
    return records


def map_grid(path: str | Path, nx: int, ny: int, offset: int = 0) -> Grid:
    """A result map as an (ny, nx) array [k-1, j-1]; cells without a record
    are NaN. MapProblem when the file is missing, empty, short or outside the
    grid. offset: added to j and k of each record (1 for the maps of the
    interior cells)."""
    path = Path(path)
    if not path.is_file():
        raise MapProblem(f"{path.name}: missing")
    records = read_records(path)
    expected = nx * ny if offset == 0 else max(nx - 2, 0) * max(ny - 2, 0)
    if not records and expected:
        raise MapProblem(f"{path.name}: empty (the run stopped before writing it?)")
    grid = np.full((ny, nx), np.nan)
    for j, k, v in records:
        jj, kk = j + offset, k + offset
        if not (1 <= jj <= nx and 1 <= kk <= ny):
            raise MapProblem(
                f"{path.name}: record for cell ({jj}, {kk}) lies outside the " f"{nx} x {ny} grid"
            )
        grid[kk - 1, jj - 1] = v
    if len(records) != expected:
        raise MapProblem(
            f"{path.name}: {len(records)} records, expected {expected} for a " f"{nx} x {ny} grid"
        )
    return grid


def grid_of_maps(folder: str | Path) -> tuple[int, int] | None:
    """(nx, ny) of the result maps in a folder, from the first readable map
    of every cell; None when there is none."""
    for name in GRID_MAPS:
        path = Path(folder) / name
        if path.is_file():
            try:
                records = read_records(path)
            except MapProblem:
                continue
            if records:
                return max(r[0] for r in records), max(r[1] for r in records)
    return None
