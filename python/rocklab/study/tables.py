"""The results of a study: DIR/results.csv (one row per point) and
DIR/results.nc (an xarray Dataset with one dimension per study axis).

Complex values are pairs of real variables (modulus_re, modulus_im), as in
every Dataset rocklab returns; results.nc carries CF attributes and the
provenance of the study (its file, the base deck, the programs and their
versions, the tests, the map parameters) and of each point (SHA-256 of its
deck and map, its warnings)."""

from __future__ import annotations

import math
import os
import tempfile
from pathlib import Path
from typing import TYPE_CHECKING, Any, Iterable, Sequence

from ..facts import ESTIMATES, ESTIMATE_NAMES
from ..results import ROCK_MODULUS
from ..runfolder import corner_wave, middle_wave, warning_text
from .. import stiffness
from .model import Axis, Record

if TYPE_CHECKING:
    import pandas as pd


# What each estimate is, whatever the test: the plate estimate (bonded-plate
# test only) is the rock's equivalent P-wave modulus, the others responses of
# the test that ran.
STUDY_ESTIMATE_NAMES = {
    e: f"{ROCK_MODULUS} (bonded plate)"
    if e == "plate"
    else f"response of the test: {ESTIMATE_NAMES[e]}"
    for e in ESTIMATES
}

# Values of a summary, by the dotted names of the summary's own non_finite
# list: (name, unit, description).
ESTIMATE_VALUES = (
    ("modulus_re", "Pa", "real part of the modulus of the estimate"),
    ("modulus_im", "Pa", "imaginary part of the modulus of the estimate"),
    ("velocity", "m/s", "phase velocity of the modulus and the mean density"),
    ("q", "1", "quality factor Re/Im (signed)"),
    ("inv_q_1000", "1", "1000/Q (signed)"),
)

WAVE_VALUES = (
    ("vp1", "m/s", "fast P wave velocity"),
    ("vp2", "m/s", "slow P wave 2 velocity"),
    ("vp3", "m/s", "slow P wave 3 velocity"),
    ("vs1", "m/s", "S wave 1 velocity"),
    ("vs2", "m/s", "S wave 2 velocity"),
    ("inv_q_1000_p1", "1", "1000/Q of the fast P wave"),
    ("inv_q_1000_p2", "1", "1000/Q of slow P wave 2"),
    ("inv_q_1000_p3", "1", "1000/Q of slow P wave 3"),
    ("inv_q_1000_s1", "1", "1000/Q of S wave 1"),
    ("inv_q_1000_s2", "1", "1000/Q of S wave 2"),
)

# Short long_names of the results' values (the longer text is their
# description).
SHORT_NAMES = {
    "modulus_re": "Re modulus",
    "modulus_im": "Im modulus",
    "velocity": "velocity",
    "q": "Q",
    "inv_q_1000": "1000/Q",
    "rob_med": "average density",
    "case_phiw": "case water porosity",
    "phiw_min": "least water porosity",
    "phiw_mean": "mean water porosity",
    "phiw_max": "largest water porosity",
    "resolution_min_diffusion_length": "smallest diffusion length",
    "resolution_cells_per_length": "cells per diffusion length",
    "resolution_estimated_error": "estimated error of 1000/Q",
    "resolution_uniform": "uniform sample",
    "resolution_graded": "graded grid",
    "resolution_resolved": "within the tolerance",
}

OTHER_VALUES = (
    ("rob_med", "kg/m3", "mean bulk density", ("rob_med",)),
    ("case_phiw", "1", "case water porosity of the program", ("case", "phiw")),
    ("case_h", "m", "cell side", ("case", "h")),
    ("phiw_min", "1", "least water porosity of the cells", ("case", "phiw_field", "min")),
    ("phiw_mean", "1", "mean water porosity of the cells", ("case", "phiw_field", "mean")),
    ("phiw_max", "1", "largest water porosity of the cells", ("case", "phiw_field", "max")),
    (
        "resolution_min_diffusion_length",
        "m",
        "smallest pressure diffusion length of the cells",
        ("resolution", "min_diffusion_length"),
    ),
    (
        "resolution_cells_per_length",
        "1",
        "smallest pressure diffusion length over the cell side",
        ("resolution", "cells_per_length"),
    ),
    (
        "resolution_estimated_error",
        "1",
        "estimated relative error of 1000/Q (0 on a uniform sample)",
        ("resolution", "estimated_error"),
    ),
    (
        "resolution_uniform",
        "1",
        "1 if no two cells differ (the test is exact on any grid), else 0",
        ("resolution", "uniform"),
    ),
    (
        "resolution_graded",
        "1",
        "1 if the run was on a graded grid, else 0",
        ("resolution", "graded"),
    ),
    (
        "resolution_resolved",
        "1",
        "1 if the estimated error of 1000/Q is within the tolerance, else 0",
        ("resolution", "resolved"),
    ),
    ("solver_unknowns", "1", "unknowns", ("solver", "unknowns")),
    ("solver_stored", "1", "stored matrix entries", ("solver", "stored")),
    ("solver_fill_l", "1", "entries of L", ("solver", "fill_l")),
    ("solver_fill_u", "1", "entries of U", ("solver", "fill_u")),
)

TIME_STAGES = (
    "deck",
    "rock_physics",
    "plane_waves",
    "assembly",
    "ordering",
    "factor_solve",
    "post",
    "close",
    "total",
)


def _get(d: Any, path: Iterable[str]) -> Any:
    for p in path:
        if not isinstance(d, dict):
            return None
        d = d.get(p)
    return d


def summary_values(summary: dict[str, Any] | None) -> dict[str, tuple[Any, str]]:
    """Every value of a summary, in table order.

    Parameters
    ----------
    summary : dict or None
        A run's summary.json (None: a point that did not finish).

    Returns
    -------
    dict
        {column: (value, unit)}; a value the run did not reach (or not finite)
        is None.
    """
    s = summary or {}
    out = {}
    for e in ESTIMATES:
        est = _get(s, ("estimates", e)) or {}
        m = est.get("modulus") or [None, None]
        vals = {
            "modulus_re": m[0],
            "modulus_im": m[1],
            "velocity": est.get("velocity"),
            "q": est.get("q"),
            "inv_q_1000": est.get("inv_q_1000"),
        }
        for name, unit, _ in ESTIMATE_VALUES:
            out[f"{e}.{name}"] = (vals[name], unit)
    for prefix, wave in (("plane_wave", corner_wave(s)), ("plane_wave_middle", middle_wave(s))):
        for name, unit, _ in WAVE_VALUES:
            out[f"{prefix}.{name}"] = (wave.get(name), unit)
    for name, unit, _, path in OTHER_VALUES:
        v = _get(s, path)
        out[name] = (int(v) if isinstance(v, bool) else v, unit)
    for stage in TIME_STAGES:
        out[f"times.{stage}"] = (_get(s, ("times", stage)), "s")
    return out


VALUE_COLUMNS = list(summary_values({}))

VALUE_UNITS = {
    **{k: u for k, (_, u) in summary_values({}).items()},
    **{k: u for k, (_, u) in stiffness.summary_columns({}).items()},
}


def value_columns(study_axes: Sequence[Axis]) -> list[str]:
    """The value columns of a study's table.

    Parameters
    ----------
    study_axes : sequence of Axis
        The study's axes.

    Returns
    -------
    list of str
        Every summary value, and the stiffness of the stiffness tests when
        the study runs one.
    """
    if stiffness.study_has_stiffness(list(study_axes)):
        return VALUE_COLUMNS + list(stiffness.STUDY_COLUMNS)
    return VALUE_COLUMNS


def header(name: str, unit: str) -> str:
    """The header of a table column.

    Parameters
    ----------
    name, unit : str
        The column's name and unit.

    Returns
    -------
    str
        The name, with the unit in brackets unless it is "1" or "".
    """
    return f"{name} [{unit}]" if unit and unit != "1" else name


def _text(v: Any) -> str:
    if v is None:
        return ""
    if isinstance(v, float):
        return repr(v) if math.isfinite(v) else ""
    return str(v)


def new_file_mode() -> int:
    """The mode of a new file: 0o666 less the process's umask."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def atomic_write(path: str | Path, data: bytes) -> None:
    """Write a file whole through a temporary file beside it.

    Parameters
    ----------
    path : str or Path
        The file.
    data : bytes
        Its bytes.
    """
    path = Path(path)
    fd, tmp = tempfile.mkstemp(prefix=f".{path.name}.", dir=path.parent)
    try:
        os.fchmod(fd, new_file_mode())
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def results_table(study_axes: Sequence[Axis], records: Iterable[Record]) -> pd.DataFrame:
    """The table of results.csv.

    Parameters
    ----------
    study_axes : sequence of Axis
        The study's axes.
    records : iterable of dict
        The finished points' records (store.record_of).

    Returns
    -------
    pandas.DataFrame
        Texts, one row per finished point in the study's order: its coordinates,
        status, meaning, message, warnings (one line each), every summary value
        (units in the header), the run's time on its worker and its folder.
    """
    import pandas as pd

    sample = (
        [a.name for a in study_axes if a.name in ("realization", "sample")] or ["realization"]
    )[0]
    axes = [a for a in study_axes if a.name not in ("program", "test", "frequency", sample)]
    columns = [
        "point",
        "key",
        "program",
        "test",
        header("frequency", "Hz"),
        *(header(a.name, a.unit) for a in axes),
        sample,
        "status",
        "meaning",
        "message",
        "warnings",
        "exit_code",
        *(header(c, VALUE_UNITS[c]) for c in value_columns(study_axes)),
        header("seconds", "s"),
        "worker",
        "folder",
    ]
    rows = []
    for r in sorted(records, key=lambda r: int(r["index"])):
        vals = summary_values(r.get("summary"))
        vals.update(stiffness.summary_columns(r.get("summary")))
        c = r["coords"]
        rows.append(
            [
                str(r["index"]),
                r["key"],
                r["program"],
                c["test"],
                _text(c["frequency"]),
                *(_text(c[a.name]) for a in axes),
                c[sample],
                _text(r["status"]),
                r["meaning"],
                r["message"],
                "\n".join(warning_text(x) for x in r.get("warnings") or []),
                _text(r["exit_code"]),
                *(_text(vals[col][0]) for col in value_columns(study_axes)),
                _text(r.get("seconds")),
                r.get("worker") or "",
                r["folder"],
            ]
        )
    return pd.DataFrame(rows, columns=columns, dtype=object)


def write_csv(study_axes: Sequence[Axis], records: Iterable[Record], path: str | Path) -> None:
    """Write results.csv (see `results_table`) through a temporary file.

    Parameters
    ----------
    study_axes : sequence of Axis
        The study's axes.
    records : iterable of dict
        The finished points' records.
    path : str or Path
        The file.
    """
    text = results_table(study_axes, records).to_csv(index=False, lineterminator="\n")
    atomic_write(path, text.encode())


def read_results_csv(path: str | Path) -> pd.DataFrame:
    """Read results.csv.

    Parameters
    ----------
    path : str or Path
        The file.

    Returns
    -------
    pandas.DataFrame
        Its texts (an empty cell is '').
    """
    import pandas as pd

    return pd.read_csv(path, dtype=str, keep_default_na=False)


# The columns of a sweep's table (sweep.csv), named as in results.csv.
SWEEP_COLUMNS = [
    "point",
    header("frequency", "Hz"),
    "test",
    "status",
    "exit_code",
    *(
        header(f"{e}.{name}", VALUE_UNITS[f"{e}.{name}"])
        for e in ESTIMATES
        for name in ("velocity", "inv_q_1000")
    ),
    header("plane_wave.vp1", VALUE_UNITS["plane_wave.vp1"]),
    header("plane_wave.inv_q_1000_p1", VALUE_UNITS["plane_wave.inv_q_1000_p1"]),
    header("resolution_min_diffusion_length", "m"),
    "resolution_cells_per_length",
    "resolution_estimated_error",
    "resolution_resolved",
    "folder",
]
