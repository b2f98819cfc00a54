"""DIR/results.nc: the results of a study as an xarray Dataset with one
dimension per study axis, CF attributes and the provenance of the study and
of each point."""

from __future__ import annotations

import os
import tempfile
import time
from pathlib import Path
from typing import TYPE_CHECKING, Any, Iterable, Sequence

import numpy as np

from .model import Axis, Record
from ..facts import ESTIMATES, status_flags
from ..runfolder import warning_text
from ..versioning import package_version
from .. import stiffness
from .tables import (
    ESTIMATE_VALUES,
    OTHER_VALUES,
    SHORT_NAMES,
    STUDY_ESTIMATE_NAMES,
    TIME_STAGES,
    WAVE_VALUES,
    _get,
    new_file_mode,
    summary_values,
)

if TYPE_CHECKING:
    import xarray as xr


def dataset(
    study_axes: Sequence[Axis], records: Iterable[Record], attrs: dict[str, Any] | None = None
) -> xr.Dataset:
    """The results as an xarray.Dataset.

    Parameters
    ----------
    study_axes : sequence of Axis
        The study's axes: one dimension each (program, test, the parameters,
        realization, frequency), and `estimate` for the estimates (the plate
        first; NaN for the specified-traction test).
    records : iterable of dict
        The finished points' records.
    attrs : dict, optional
        Attributes of the Dataset.

    Returns
    -------
    xarray.Dataset
        Points not run or without a value hold NaN, status -1 where the point
        did not finish, warning_count -1 where it did not run. A study that
        runs a stiffness test also holds the stiffness of each point along
        `component` and its waves along `wave` and `angle` (rocklab.stiffness).
    """
    import xarray as xr

    dims = [a.name for a in study_axes]
    shape = [len(a) for a in study_axes]
    index = {a.name: {v: i for i, v in enumerate(a.values)} for a in study_axes}

    def cell(r: Record) -> tuple[int, ...]:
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
    finished = list(records)  # read twice: the variables, then the stiffness
    for r in finished:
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

    coords: dict[str, tuple[Any, ...]] = {}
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
        meta: dict[str, Any] = {"units": unit, "long_name": SHORT_NAMES.get(name, desc)}
        if name in SHORT_NAMES:
            meta["description"] = desc
        if name == "resolution_resolved":
            meta.update(flag_values=np.array([0.0, 1.0]), flag_meanings="unresolved resolved")
        data[name] = (dims, other[name], meta)
    for s in TIME_STAGES:
        data[f"time_{s}"] = (dims, times[s], {"units": "s", "long_name": f"time of {s}"})
    if stiffness.study_has_stiffness(list(study_axes)):
        stiffness.add_study_vars(data, coords, dims, shape, finished, cell)
    return xr.Dataset(data, coords=coords, attrs={"Conventions": "CF-1.8", **(attrs or {})})


def write_netcdf(
    study_axes: Sequence[Axis],
    records: Iterable[Record],
    path: str | Path,
    attrs: dict[str, Any] | None = None,
) -> xr.Dataset:
    """Write results.nc through a temporary file.

    Parameters
    ----------
    study_axes : sequence of Axis
        The study's axes.
    records : iterable of dict
        The finished points' records.
    path : str or Path
        The file.
    attrs : dict, optional
        Attributes of the Dataset (a history line is added).

    Returns
    -------
    xarray.Dataset
        The Dataset written (see `dataset`).
    """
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
