"""What one run said, kept per run: its status, warnings, resolution, input
hashes, times and solver sizes are 0-d data variables of load_run's Dataset,
so that xarray.concat over frequencies or samples keeps one value per run and
to_netcdf saves them; the attributes keep what the runs of a stack share
(program, version, deck values, cell side). The old attribute names and the
old complex map names still answer, with a DeprecationWarning, for one
version."""

import sys
import warnings
from pathlib import Path
from typing import Any

import numpy as np

from .facts import status_flags

# Per-run facts by name (beside every resolution_*, times_* and solver_*).
RUN_FACTS = (
    "status",
    "meaning",
    "message",
    "warnings",
    "non_finite",
    "map_problems",
    "deck_problem",
    "values_from",
    "deck_sha256",
    "map_sha256",
    "deck_file",
    "map_file",
    "deck_text",
    "map_parameters",
    "run_folder",
    "test_name",
    "load",
    "rob_med",
    "omega",
)
RUN_FACT_PREFIXES = ("resolution_", "times_", "solver_")

# Short long_name, units, and what the value is (description), per fact.
FACT_ATTRS: dict[str, dict[str, Any]] = {
    "status": {
        "long_name": "run status",
        "description": "the program's status: 40 complete; 1 input error, 2 output error, "
        "3 a result not finite, other values a stop of the computation (meaning says which)",
    },
    "meaning": {"long_name": "meaning of the status"},
    "message": {"long_name": "program's message", "description": "empty for a complete run"},
    "warnings": {
        "long_name": "program's warnings",
        "description": "one per line (file:line: field: text), empty when none",
    },
    "non_finite": {"long_name": "results not finite"},
    "map_problems": {"long_name": "maps left out", "description": "missing or unreadable"},
    "deck_problem": {"long_name": "why the deck could not be read"},
    "values_from": {"long_name": "source of the values"},
    "deck_sha256": {"long_name": "SHA-256 of the deck"},
    "map_sha256": {"long_name": "SHA-256 of the map file"},
    "deck_file": {"long_name": "deck file of the run"},
    "map_file": {"long_name": "map file of the run"},
    "deck_text": {"long_name": "deck as run"},
    "map_parameters": {"long_name": "map parameters", "description": "a study point's map (JSON)"},
    "run_folder": {"long_name": "run folder"},
    "test_name": {"long_name": "test name"},
    "load": {"long_name": "load of the test"},
    "rob_med": {
        "long_name": "average density",
        "units": "kg m-3",
        "description": "mean over the cells of phi_w rho2 + phi1 rho1 + phi3 rho3",
    },
    "omega": {"long_name": "angular frequency", "units": "rad s-1"},
    "resolution_frequency": {"long_name": "frequency of the resolution", "units": "Hz"},
    "resolution_min_diffusion_length": {
        "long_name": "smallest diffusion length",
        "units": "m",
        "description": "the smallest pressure diffusion length of the cells at the frequency",
    },
    "resolution_cell_j": {"long_name": "cell j of the smallest diffusion length"},
    "resolution_cell_k": {"long_name": "cell k of the smallest diffusion length"},
    "resolution_cell_side": {"long_name": "cell side", "units": "m"},
    "resolution_cells_per_length": {
        "long_name": "cells per diffusion length",
        "units": "1",
        "description": "smallest diffusion length over the cell side; below 2 the grid is "
        "too coarse for the frequency",
    },
    "resolution_resolved": {
        "long_name": "grid resolves the diffusion length",
        "flag_values": np.array([0, 1], dtype=np.int8),
        "flag_meanings": "unresolved resolved",
        "description": "1 when the smallest diffusion length spans at least two cells",
    },
}

# Attributes that became coordinates (their value is the coordinate's).
COORD_ATTRS = {"freq": "frequency", "test": "test"}

# Complex maps and estimates of earlier versions: old name -> the name of
# the _re/_im pair that replaced it.
RENAMED = {"stress": "cell_stress", "strain1": "strain1", "strain3": "strain3"}
RENAMED["modulus"] = "modulus"


def is_run_fact(key: str) -> bool:
    return key in RUN_FACTS or key.startswith(RUN_FACT_PREFIXES)


def _fact_attrs(key: str) -> dict[str, Any]:
    if key in FACT_ATTRS:
        return dict(FACT_ATTRS[key])
    if key.startswith("times_"):
        return {"long_name": f"time of {key[6:].replace('_', ' ')}", "units": "s"}
    if key.startswith("solver_"):
        return {"long_name": f"solver {key[7:].replace('_', ' ')}", "units": "1"}
    return {"long_name": key.replace("_", " ")}


def split_facts(attrs: dict[str, Any]) -> tuple[dict[str, Any], dict[str, Any]]:
    """(the attributes the runs of a stack share, the per-run facts)."""
    common = {k: v for k, v in attrs.items() if not is_run_fact(k) and k not in COORD_ATTRS}
    facts = {k: v for k, v in attrs.items() if is_run_fact(k) and v is not None}
    return common, facts


def fact_vars(facts: dict[str, Any]) -> dict[str, tuple[tuple[()], Any, dict[str, Any]]]:
    """The per-run facts as 0-d data variables (strings as str, flags as
    small integers)."""
    out = {}
    for key, value in facts.items():
        attrs = _fact_attrs(key)
        if key == "resolution_resolved":
            value = np.int8(value)
        elif key == "status":
            value = np.int32(value)
            attrs.update(status_flags())
        elif isinstance(value, str):
            value = np.str_(value)
        out[key] = ((), value, attrs)
    return out


def _deprecated(old: str, new: str) -> None:
    """A DeprecationWarning that names the user's line: the first frame
    outside rocklab and xarray."""
    inside = (str(Path(__file__).parent), str(Path(xarray_file()).parent))
    frame: Any = sys._getframe(1)
    level = 2  # warn's count: 1 is this function, 2 its caller
    while frame is not None and frame.f_code.co_filename.startswith(inside):
        level, frame = level + 1, frame.f_back
    warnings.warn(
        f"{old} is now {new}; the old name goes in the next version",
        DeprecationWarning,
        stacklevel=level,
    )


def xarray_file() -> str:
    import xarray

    return str(xarray.__file__)


class MovedAttrs(dict):
    """A run's attributes; a key that moved to a data variable or a
    coordinate still answers (its value at load time), with a
    DeprecationWarning."""

    def __init__(self, attrs: dict[str, Any], moved: dict[str, Any]) -> None:
        super().__init__(attrs)
        self.moved = dict(moved)

    def __missing__(self, key: str) -> Any:
        if key in self.moved:
            where = COORD_ATTRS.get(key, key)
            kind = "coordinate" if key in COORD_ATTRS else "data variable"
            _deprecated(f'ds.attrs["{key}"]', f'the {kind} ds["{where}"] (one value per run)')
            return self.moved[key]
        raise KeyError(key)

    def __contains__(self, key: object) -> bool:
        return super().__contains__(key) or key in self.moved

    def get(self, key: str, default: Any = None) -> Any:
        if super().__contains__(key):
            return super().__getitem__(key)
        if key in self.moved:
            return self.__missing__(key)
        return default


class AliasVariables(dict):
    """The variables of a run's Dataset; an old complex name (ds["stress"],
    ds.stress) gives the complex variable of its _re/_im pair, with a
    DeprecationWarning. It is no variable of the Dataset: a stack, a copy
    or a saved file has only the pair."""

    def __missing__(self, key: Any) -> Any:
        new = RENAMED.get(key) if isinstance(key, str) else None
        if new is None or f"{new}_re" not in self or f"{new}_im" not in self:
            raise KeyError(key)
        _deprecated(
            f'ds["{key}"]',
            f'ds["{new}_re"] and ds["{new}_im"] (rocklab.complex_of(ds, "{new}") joins them)',
        )
        re, im = self[f"{new}_re"], self[f"{new}_im"]
        out = re + 1j * im
        out.attrs = {"units": re.attrs.get("units", "")}
        out.attrs["long_name"] = re.attrs.get("long_name", key).replace("real part of ", "", 1)
        return out


def with_aliases(ds: Any, moved: dict[str, Any]) -> Any:
    """ds with the old attribute names (moved: their values) and the old
    complex names as deprecated aliases; ds stays a plain xarray.Dataset."""
    ds._attrs = MovedAttrs(dict(ds.attrs), moved)
    ds._variables = AliasVariables(ds._variables)
    return ds


def run_facts(ds: Any) -> dict[str, Any]:
    """The facts of one run as a plain dict: the attributes, the 0-d
    per-run data variables (as Python values) and the frequency and test
    coordinates under their attribute names (freq, test)."""
    out: dict[str, Any] = dict(ds.attrs)
    for key, var in ds.data_vars.items():
        if var.ndim == 0 and is_run_fact(str(key)):
            out[str(key)] = var.values.item()
    for attr, coord in COORD_ATTRS.items():
        if coord in ds.coords and ds[coord].ndim == 0:
            out[attr] = ds[coord].values.item()
    return out
