"""The model of a study, at the bottom of the package: its axes, its maps
(files or generated realizations) and its points, each named by the hash of
what it runs; StudyError and the limits every module shares."""

from __future__ import annotations

import hashlib
import os
from pathlib import Path
from typing import Any, Callable, Iterable

import numpy as np

from .. import safe_read
from ..band import log_band
from ..makemap import MapError, fractal_field, patchy_field
from ..mapfiles import (
    Grid,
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

# The units of the map parameters' axes.
MAP_AXIS_UNITS = {"corr": "1"}


# A finished point's record: what it is, how it ran, its summary (store.record_of).
Record = dict[str, Any]
# What a worker returns for a point (worker.execute_point).
Result = dict[str, Any]


class StudyError(Exception):
    """A study file that cannot be read or laid out, or a study that cannot run."""


# Bytes a generated map takes per cell while it is made (noise, its
# transform and the filtered field, complex and real).
_MAP_BYTES_PER_CELL = 64

# The seeds of the map generator.
SEED_LIMIT = 2**32

# Points a study may have unless the command raises the limit (--max-points).
DEFAULT_MAX_POINTS = 10**6


def check_map_fits(nx: int, ny: int) -> None:
    """Refuse a generated map the machine's free memory cannot make.

    Parameters
    ----------
    nx, ny : int
        The map's cells along x and y.

    Raises
    ------
    StudyError
        Making the map needs more memory than the machine has free.
    """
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
    """One axis of the study.

    Parameters
    ----------
    name : str
        The axis' name (a dimension of the results).
    values : iterable
        Its values, in order.
    unit : str
        The unit of the values ("" for none).
    label : str, optional
        The label of the plots (default: the name).
    kind : str
        frequency, parameter, map, realization, sample, program or test.
    """

    def __init__(
        self,
        name: str,
        values: Iterable[Any],
        unit: str = "",
        label: str | None = None,
        kind: str = "parameter",
    ) -> None:
        self.name, self.values, self.unit = name, list(values), unit
        self.label = label or name
        self.kind = kind  # frequency, parameter, map, realization, program, test

    def __len__(self) -> int:
        return len(self.values)

    def __repr__(self) -> str:
        return f"Axis({self.name}, {len(self.values)} values)"


class Realization:
    """A porosity map of the study: a file, or a generated field.

    Parameters
    ----------
    label : str
        The map's name on the sample or realization axis.
    path : Path, optional
        The map file (None for a generated map).
    kind : str, optional
        "patchy" or "fractal" for a generated map.
    params : dict, optional
        The generator's parameters.
    seed : int, optional
        The generator's seed.
    """

    def __init__(
        self,
        label: str,
        path: Path | None = None,
        kind: str | None = None,
        params: dict[str, float] | None = None,
        seed: int | None = None,
    ) -> None:
        self.label, self.path, self.kind = label, path, kind
        self.params, self.seed = dict(params or {}), seed

    def values(self, nx: int, ny: int) -> Grid:
        """The map's water porosities.

        Parameters
        ----------
        nx, ny : int
            The grid.

        Returns
        -------
        ndarray
            (ny, nx) values: as read from a file, or generated and rounded to the
            four digits of the column map file.

        Raises
        ------
        StudyError
            The file does not hold the grid, or the parameters make no field.
        """
        if self.path is not None:
            return read_map_file(self.path, nx, ny)[0]
        p, seed = self.params, int(self.seed or 0)
        try:
            # Extreme parameters overflow quietly; such a field is refused.
            with np.errstate(all="ignore"):
                if self.kind == "patchy":
                    field = patchy_field(nx, ny, seed, p["corr"], p["share"], p["low"], p["high"])
                else:
                    field = fractal_field(
                        nx, ny, seed, p["beta"], p["mean"], p["std"], p["min"], p["max"]
                    )
        except MapError as e:
            raise StudyError(f"{self.label}: {e}") from None
        return rounded_e12_4(field)

    def describe(self) -> dict[str, Any]:
        """The map's provenance.

        Returns
        -------
        dict
            {"file": label} for a file (as the study file names it), else the
            kind, the parameters and the seed.
        """
        if self.path is not None:
            # As the study file names it (relative to the study file).
            return {"file": self.label}
        return {"kind": self.kind, **self.params, "seed": self.seed}

    def file_bytes(self, nx: int, ny: int, program: str) -> bytes:
        """The bytes of the map file a program reads.

        Parameters
        ----------
        nx, ny : int
            The grid.
        program : str
            The program; its layout is that of its map file.

        Returns
        -------
        bytes
            A file of the program's layout as it is, else the values written in
            that layout.

        Raises
        ------
        StudyError
            The file cannot be read or does not hold the grid.
        """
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
    """One run of the study.

    Parameters
    ----------
    index : int
        The point's place in the order of the axes.
    coords : dict
        Its value on every axis.
    program : str
        The program it runs.
    deck_text : str or callable
        The deck, or a function that makes it (made again when needed rather
        than kept: a large study holds many points).
    map_name : str or None
        The name of the map file the program reads (None without a map).
    map_bytes : bytes or None
        That file's bytes.
    version : str
        The program's version.
    test : str
        The test the point runs.
    map_info : dict, optional
        The map's provenance (Realization.describe).
    grading : str
        What the grid adds to the point's key (Design.grading_key).

    Attributes
    ----------
    key : str
        The hash that names the point's folder (point_key).
    """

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
        index: int,
        coords: dict[str, Any],
        program: str,
        deck_text: str | Callable[[], str],
        map_name: str | None,
        map_bytes: bytes | None,
        version: str,
        test: str = DEFAULT_TEST,
        map_info: dict[str, Any] | None = None,
        grading: str = "",
    ) -> None:
        self.index, self.coords, self.program = index, coords, program
        self._deck, self.map_name, self.map_bytes = deck_text, map_name, map_bytes
        self.version, self.test, self.map_info = version, test, map_info
        # a graded point is another run than the same point on the uniform grid
        self.key = point_key(self.deck_text, map_bytes, program, version, test + grading)

    @property
    def deck_text(self) -> str:
        """The point's deck text."""
        return self._deck() if callable(self._deck) else self._deck

    @property
    def frequency(self) -> float:
        """The point's frequency (Hz), as its deck holds it."""
        return float(self.coords["frequency"])

    def describe(self) -> str:
        """The point in words: program, test, frequency, parameters, map."""
        parts = [f"{self.program}", f"{self.test} test", f"{self.frequency:.6g} Hz"]
        for name, value in self.coords.items():
            if name not in ("frequency", "program", "realization", "sample", "test"):
                parts.append(
                    f"{name} = {value:g}" if isinstance(value, float) else f"{name} = {value}"
                )
        if self.map_name is not None:
            parts.append(f"map {self.coords.get('realization', self.coords.get('sample'))}")
        return ", ".join(parts)


def point_key(
    deck_text: str,
    map_bytes: bytes | None,
    program: str,
    version: str,
    test: str = DEFAULT_TEST,
) -> str:
    """The hash that names a point's folder.

    Parameters
    ----------
    deck_text : str
        The deck.
    map_bytes : bytes or None
        The map file's bytes.
    program, version, test : str
        The program, its version and the test (with what the grid adds).

    Returns
    -------
    str
        20 hexadecimal digits of the SHA-256 of the parts, each with its length
        so that no two different points share the text that is hashed.
    """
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


def read_map_file(path: str | Path, nx: int, ny: int) -> tuple[Grid, str]:
    """Read a porosity map file as the program of its layout reads it.

    Parameters
    ----------
    path : str or Path
        The file.
    nx, ny : int
        The grid.

    Returns
    -------
    tuple of (ndarray, str)
        The (ny, nx) values and the file's layout.

    Raises
    ------
    StudyError
        What is wrong with the file.
    """
    try:
        return read_map_as_program(path, nx, ny)
    except MapProblem as e:
        raise StudyError(str(e)) from None


def positive_log_band(first: float, last: float, n: int) -> list[float]:
    """A logarithmic band (`log_band`) between positive frequencies.

    Parameters
    ----------
    first, last : float
        The band's ends (Hz).
    n : int
        Its points.

    Returns
    -------
    list of float
        The frequencies.

    Raises
    ------
    StudyError
        An end of a band of several points is at or below 0 Hz.
    """
    if n > 1 and not (first > 0 and last > 0):
        raise StudyError(
            f"a logarithmic band needs positive frequencies, got {first} " f"and {last}"
        )
    return log_band(first, last, n)


def linear_band(first: float, last: float, n: int) -> list[float]:
    """A linearly spaced band.

    Parameters
    ----------
    first, last : float
        The band's ends (Hz), kept exactly.
    n : int
        Its points (1 or fewer: [first]).

    Returns
    -------
    list of float
        The frequencies.
    """
    if n <= 1:
        return [float(first)]
    out = [first + i * (last - first) / (n - 1) for i in range(n)]
    out[0], out[-1] = float(first), float(last)
    return out
