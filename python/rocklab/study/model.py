"""MODEL"""

from __future__ import annotations

import hashlib
import os

import numpy as np
from .. import safe_read
from ..band import log_band
from ..makemap import MapError, fractal_field, patchy_field
from ..mapfiles import (
    MapProblem,
    map_file_bytes,
    program_layout,
    read_map_as_program,
    rounded_e12_4,
)
from ..results import DEFAULT_TEST


MAP_KINDS = {
    # kind: {parameter: default (None: required)}
    "patchy": {"corr": 4.0, "share": 0.5, "low": None, "high": None},
    "fractal": {"beta": 3.0, "mean": None, "std": None, "min": 0.01, "max": 0.45},
}

# Axis names of the porosity-map parameters given as lists.
MAP_AXIS_PREFIX = "map_"

MAP_AXIS_UNITS = {"corr": "1"}


class StudyError(Exception):
    """A study file that cannot be read or laid out."""


# Bytes a generated map takes per cell while it is made (noise, its
# transform and the filtered field, complex and real).
_MAP_BYTES_PER_CELL = 64

# The seeds of the map generator.
SEED_LIMIT = 2**32

# Points a study may have unless the command raises the limit (--max-points).
DEFAULT_MAX_POINTS = 10**6


def check_map_fits(nx, ny):
    """StudyError when making a map of nx x ny cells needs more memory than
    the machine has."""
    need = nx * ny * _MAP_BYTES_PER_CELL
    try:
        have = os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError):
        return
    if need > have:
        raise StudyError(
            f"a map of {nx} x {ny} cells needs about {need / 1e9:.3g} GB to "
            f"make; this machine has {have / 1e9:.3g} GB free"
        )


class Axis:
    """One axis of the study: a name, its values, a unit and a label."""

    def __init__(self, name, values, unit="", label=None, kind="parameter"):
        self.name, self.values, self.unit = name, list(values), unit
        self.label = label or name
        self.kind = kind  # frequency, parameter, map, realization, program, test

    def __len__(self):
        return len(self.values)

    def __repr__(self):
        return f"Axis({self.name}, {len(self.values)} values)"


class Realization:
    """A porosity map: a file, or a generated field (kind, parameters, seed)."""

    def __init__(self, label, path=None, kind=None, params=None, seed=None):
        self.label, self.path, self.kind = label, path, kind
        self.params, self.seed = dict(params or {}), seed

    def values(self, nx, ny):
        """The (ny, nx) water porosities, rounded to the four digits of the
        column map file (generated maps) or as read (files)."""
        if self.path is not None:
            return read_map_file(self.path, nx, ny)[0]
        p = self.params
        try:
            # Extreme parameters overflow quietly; such a field is refused.
            with np.errstate(all="ignore"):
                if self.kind == "patchy":
                    field = patchy_field(
                        nx, ny, self.seed, p["corr"], p["share"], p["low"], p["high"]
                    )
                else:
                    field = fractal_field(
                        nx, ny, self.seed, p["beta"], p["mean"], p["std"], p["min"], p["max"]
                    )
        except MapError as e:
            raise StudyError(f"{self.label}: {e}") from None
        return rounded_e12_4(field)

    def describe(self):
        """The map's parameters (provenance of a point): the file, or the kind,
        parameters and seed of a generated map."""
        if self.path is not None:
            # As the study file names it (relative to the study file).
            return {"file": self.label}
        return {"kind": self.kind, **self.params, "seed": self.seed}

    def file_bytes(self, nx, ny, program):
        """The bytes of the map file the program reads: a file of the
        program's layout as it is, else the values written in that layout."""
        layout = program_layout(program)
        if self.path is not None:
            values, file_layout = read_map_file(self.path, nx, ny)
            if file_layout == layout:
                try:
                    return safe_read.read_bytes(self.path, safe_read.MAP_FILE)
                except OSError as e:
                    raise StudyError(f"map file {self.path}: {e.strerror}") from None
        else:
            values = self.values(nx, ny)
        return map_file_bytes(values, program)


class Point:
    """One run of the study: its coordinates on every axis, the program, the
    deck text, the map file (name and bytes) and its key. deck_text may be
    given as a function that makes it: it is then made again when needed
    rather than kept (a large study holds many points)."""

    __slots__ = (
        "index",
        "coords",
        "program",
        "_deck",
        "map_name",
        "map_bytes",
        "version",
        "test",
        "map_info",
        "key",
    )

    def __init__(
        self,
        index,
        coords,
        program,
        deck_text,
        map_name,
        map_bytes,
        version,
        test=DEFAULT_TEST,
        map_info=None,
        grading="",
    ):
        self.index, self.coords, self.program = index, coords, program
        self._deck, self.map_name, self.map_bytes = deck_text, map_name, map_bytes
        self.version, self.test, self.map_info = version, test, map_info
        # a graded point is another run than the same point on the uniform grid
        self.key = point_key(self.deck_text, map_bytes, program, version, test + grading)

    @property
    def deck_text(self):
        return self._deck() if callable(self._deck) else self._deck

    @property
    def frequency(self):
        return self.coords["frequency"]

    def describe(self):
        parts = [f"{self.program}", f"{self.test} test", f"{self.frequency:.6g} Hz"]
        for name, value in self.coords.items():
            if name not in ("frequency", "program", "realization", "sample", "test"):
                parts.append(
                    f"{name} = {value:g}" if isinstance(value, float) else f"{name} = {value}"
                )
        if self.map_name is not None:
            parts.append(f"map {self.coords.get('realization', self.coords.get('sample'))}")
        return ", ".join(parts)


def point_key(deck_text, map_bytes, program, version, test=DEFAULT_TEST):
    """The hash that names a point's folder: the deck text, the map bytes,
    the program, its version and the test, each with its length so that no
    two different points share the text that is hashed."""
    h = hashlib.sha256(b"rocklab study point\n")
    for part in (
        program.encode(),
        version.encode(),
        deck_text.encode(),
        map_bytes or b"",
        test.encode(),
    ):
        h.update(len(part).to_bytes(8, "little"))
        h.update(part)
    return h.hexdigest()[:20]


def read_map_file(path, nx, ny):
    """(values, layout) of a porosity map file read as the program of its
    layout reads it (mapfiles.read_map_as_program); StudyError with what is
    wrong."""
    try:
        return read_map_as_program(path, nx, ny)
    except MapProblem as e:
        raise StudyError(str(e)) from None


def positive_log_band(first, last, n):
    """log_band, refusing a band end at or below 0 Hz."""
    if n > 1 and not (first > 0 and last > 0):
        raise StudyError(
            f"a logarithmic band needs positive frequencies, got {first} " f"and {last}"
        )
    return log_band(first, last, n)


def linear_band(first, last, n):
    if n <= 1:
        return [float(first)]
    out = [first + i * (last - first) / (n - 1) for i in range(n)]
    out[0], out[-1] = float(first), float(last)
    return out
