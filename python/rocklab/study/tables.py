"""TABLES"""

from __future__ import annotations

import math
import os
import tempfile
import time
from pathlib import Path

import numpy as np
from ..facts import ESTIMATES, ESTIMATE_NAMES, status_flags
from ..results import ROCK_MODULUS
from ..runfolder import corner_wave, middle_wave, warning_text
from ..versioning import package_version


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


def _get(d, path):
    for p in path:
        if not isinstance(d, dict):
            return None
        d = d.get(p)
    return d


def summary_values(summary):
    """Every value of a summary as {column: (value, unit)}, in table order;
    a value the run did not reach (or not finite) is None."""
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

VALUE_UNITS = {k: u for k, (_, u) in summary_values({}).items()}


def header(name, unit):
    return f"{name} [{unit}]" if unit and unit != "1" else name


def _text(v):
    if v is None:
        return ""
    if isinstance(v, float):
        return repr(v) if math.isfinite(v) else ""
    return str(v)


def new_file_mode() -> int:
    """The mode a file created by open() gets under the process's umask.
    Temporary files are created private (0600); they get this mode before
    they are renamed into place, so the tables read like the other outputs."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def atomic_write(path, data):
    """Writes bytes to path through a temporary file beside it."""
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


def results_table(study_axes, records):
    """The table of results.csv as a pandas.DataFrame of texts: one row per
    finished point, in the study's order: its coordinates, status, meaning,
    message, warnings (one line each), every summary value (units in the
    header), the run's time on its worker and its folder."""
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
        *(header(c, VALUE_UNITS[c]) for c in VALUE_COLUMNS),
        header("seconds", "s"),
        "worker",
        "folder",
    ]
    rows = []
    for r in sorted(records, key=lambda r: r["index"]):
        vals = summary_values(r.get("summary"))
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
                *(_text(vals[col][0]) for col in VALUE_COLUMNS),
                _text(r.get("seconds")),
                r.get("worker") or "",
                r["folder"],
            ]
        )
    return pd.DataFrame(rows, columns=columns, dtype=object)


def write_csv(study_axes, records, path):
    """Writes results.csv (see results_table) through a temporary file."""
    text = results_table(study_axes, records).to_csv(index=False, lineterminator="\n")
    atomic_write(path, text.encode())


def read_results_csv(path):
    """results.csv as a pandas.DataFrame of texts (an empty cell is '')."""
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


def dataset(study_axes, records, attrs=None):
    """The results as an xarray.Dataset: one dimension per study axis
    (program, test, the parameters, realization, frequency) and `estimate`
    for the estimates (the plate first; NaN for the specified-traction
    test); points not run or without a value hold NaN, status -1 where the
    point did not finish, warning_count -1 where it did not run."""
    import xarray as xr

    dims = [a.name for a in study_axes]
    shape = [len(a) for a in study_axes]
    index = {a.name: {v: i for i, v in enumerate(a.values)} for a in study_axes}

    def cell(r):
        return tuple(index[a.name][r["coords"][a.name]] for a in study_axes)

    status = np.full(shape, -1, dtype=np.int32)
    seconds = np.full(shape, np.nan)
    n_warnings = np.full(shape, -1, dtype=np.int32)
    texts = {
        name: np.full(shape, "", dtype=object) for name in ("warnings", "deck_sha256", "map_sha256")
    }
    est = {name: np.full([len(ESTIMATES)] + shape, np.nan) for name, _, _ in ESTIMATE_VALUES}
    waves = {name: np.full(shape, np.nan) for name, _, _ in WAVE_VALUES}
    other = {name: np.full(shape, np.nan) for name, _, _, _ in OTHER_VALUES}
    times = {s: np.full(shape, np.nan) for s in TIME_STAGES}
    for r in records:
        at = cell(r)
        if r["status"] is not None:
            status[at] = r["status"]
        if r.get("seconds") is not None:
            seconds[at] = r["seconds"]
        if r.get("warnings") is not None:
            n_warnings[at] = len(r["warnings"])
            texts["warnings"][at] = "\n".join(warning_text(x) for x in r["warnings"])
        for name in ("deck", "map"):
            sha = _get(r.get("summary") or {}, ("inputs", name, "sha256"))
            if sha:
                texts[f"{name}_sha256"][at] = sha
        vals = summary_values(r.get("summary"))
        for i, e in enumerate(ESTIMATES):
            for name in est:
                v = vals[f"{e}.{name}"][0]
                if v is not None:
                    est[name][(i,) + at] = v
        for name in waves:
            v = vals[f"plane_wave.{name}"][0]
            if v is not None:
                waves[name][at] = v
        for name, _, _, _ in OTHER_VALUES:
            v = vals[name][0]
            if v is not None:
                other[name][at] = v
        for s in TIME_STAGES:
            v = vals[f"times.{s}"][0]
            if v is not None:
                times[s][at] = v

    coords = {}
    for a in study_axes:
        values = a.values
        if a.name == "realization":
            coords["realization"] = (
                "realization",
                np.arange(len(values)),
                {"long_name": "porosity map realization"},
            )
            coords["realization_label"] = (
                "realization",
                np.array(values, dtype=str),
                {"long_name": "porosity map"},
            )
        elif a.name in ("program", "test", "sample"):
            coords[a.name] = (a.name, np.array(values, dtype=str), {"long_name": a.label})
        else:
            coords[a.name] = (a.name, np.array(values), {"units": a.unit, "long_name": a.label})
    coords["estimate"] = ("estimate", np.array(ESTIMATES, dtype=str))
    coords["estimate_name"] = (
        "estimate",
        np.array([STUDY_ESTIMATE_NAMES[e] for e in ESTIMATES], dtype=str),
        {"long_name": "what the estimate is"},
    )
    data = {
        "status": (
            dims,
            status,
            {
                "long_name": "run status",
                "description": "the program's status: 40 complete, -1 not run or no status",
                **status_flags({-1: "not_run"}),
            },
        ),
        "seconds": (
            dims,
            seconds,
            {
                "units": "s",
                "long_name": "run time",
                "description": "wall clock of the run on its worker",
            },
        ),
        "warning_count": (
            dims,
            n_warnings,
            {
                "units": "1",
                "long_name": "warnings",
                "description": "number of warnings of the program (-1 not run)",
            },
        ),
        "warnings": (
            dims,
            texts["warnings"],
            {"long_name": "program's warnings", "description": "one a line"},
        ),
        "deck_sha256": (dims, texts["deck_sha256"], {"long_name": "SHA-256 of the deck"}),
        "map_sha256": (dims, texts["map_sha256"], {"long_name": "SHA-256 of the map file"}),
    }
    for name, unit, desc in ESTIMATE_VALUES:
        data[name] = (
            ["estimate"] + dims,
            est[name],
            {"units": unit, "long_name": SHORT_NAMES[name], "description": desc},
        )
    for name, unit, desc in WAVE_VALUES:
        data[name] = (
            dims,
            waves[name],
            {
                "units": unit,
                "long_name": f"plane wave {name}",
                "description": f"{desc}, plane wave of cell (nx, ny)",
            },
        )
    for name, unit, desc, _ in OTHER_VALUES:
        meta = {"units": unit, "long_name": SHORT_NAMES.get(name, desc)}
        if name in SHORT_NAMES:
            meta["description"] = desc
        if name == "resolution_resolved":
            meta.update(flag_values=np.array([0.0, 1.0]), flag_meanings="unresolved resolved")
        data[name] = (dims, other[name], meta)
    for s in TIME_STAGES:
        data[f"time_{s}"] = (dims, times[s], {"units": "s", "long_name": f"time of {s}"})
    return xr.Dataset(data, coords=coords, attrs={"Conventions": "CF-1.8", **(attrs or {})})


def write_netcdf(study_axes, records, path, attrs=None):
    """Writes the results Dataset to path (through a temporary file); returns
    the Dataset."""
    path = Path(path)
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    history = f"{stamp}: rocklab {package_version()} wrote {path.name}"
    ds = dataset(study_axes, records, {**(attrs or {}), "history": history})
    # Coordinates are never missing: no fill value on them.
    encoding = {name: {"_FillValue": None} for name in ds.coords}
    fd, tmp = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".nc", dir=path.parent)
    os.close(fd)
    try:
        ds.to_netcdf(tmp, engine="netcdf4", encoding=encoding)
        os.chmod(tmp, new_file_mode())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
    return ds
