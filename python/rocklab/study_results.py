"""The results of a study: DIR/results.csv (one row per point), DIR/results.nc
(an xarray Dataset with one dimension per study axis) and the plot of
velocity and 1000/Q against frequency.

Complex values are pairs of real variables (modulus_re, modulus_im), as in
every Dataset rocklab returns; results.nc carries CF attributes and the
provenance of the study (its file, the base deck, the programs and their
versions, the tests, the map parameters) and of each point (SHA-256 of its
deck and map, its warnings)."""

import math
import os
import tempfile
import time
from pathlib import Path

import numpy as np

from .facts import COMPLETE, status_flags
from .facts import ESTIMATE_NAMES, ESTIMATES, TEST_NAMES
from . import stiffness
from .results import ROCK_MODULUS
from .runfolder import corner_wave, middle_wave, warning_text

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


def value_columns(study_axes):
    """The value columns of a study's table: every summary value, and the
    stiffness of the stiffness tests when the study runs one."""
    if stiffness.study_has_stiffness(study_axes):
        return VALUE_COLUMNS + list(stiffness.STUDY_COLUMNS)
    return VALUE_COLUMNS


VALUE_COLUMNS = list(summary_values({}))
VALUE_UNITS = {
    **{k: u for k, (_, u) in summary_values({}).items()},
    **{k: u for k, (_, u) in stiffness.summary_columns({}).items()},
}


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
        *(header(c, VALUE_UNITS[c]) for c in value_columns(study_axes)),
        header("seconds", "s"),
        "worker",
        "folder",
    ]
    rows = []
    for r in sorted(records, key=lambda r: r["index"]):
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
    point did not finish, warning_count -1 where it did not run. A study
    that runs a stiffness test also holds the stiffness of each point along
    `component` and its waves along `wave` and `angle` (rocklab.stiffness)."""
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
    if stiffness.study_has_stiffness(study_axes):
        stiffness.add_study_vars(data, coords, dims, shape, records, cell)
    return xr.Dataset(data, coords=coords, attrs={"Conventions": "CF-1.8", **(attrs or {})})


def write_netcdf(study_axes, records, path, attrs=None):
    """Writes the results Dataset to path (through a temporary file); returns
    the Dataset."""
    from . import __version__

    path = Path(path)
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    history = f"{stamp}: rocklab {__version__} wrote {path.name}"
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


# ------------------------------------------------------------ plot

PLOT_SERIES = tuple((e, STUDY_ESTIMATE_NAMES[e]) for e in ESTIMATES) + (
    ("plane_wave", "fast P plane wave in the medium of cell (nx, ny)"),
)


def _param_label(ds, name, value):
    unit = ds[name].attrs.get("units", "")
    v = f"{value:g}" if isinstance(value, (float, np.floating)) else str(value)
    return f"{ds[name].attrs.get('long_name', name)} = {v}" + (
        f" {unit}" if unit and unit != "1" else ""
    )


def failed_frequencies(ds):
    """The frequencies at which a point ran and did not complete."""
    bad = (ds.status != COMPLETE) & (ds.warning_count >= 0)
    others = [d for d in bad.dims if d != "frequency"]
    if others:
        bad = bad.any(dim=others)
    return ds.frequency.values[bad.values]


def _outside_tolerance(sub, combo, order):
    """Per frequency (in plot order), whether a point of combo is not
    resolved (its estimated error of 1000/Q above the tolerance)."""
    if "resolution_resolved" not in sub:
        return np.zeros(len(order), dtype=bool)
    r = sub["resolution_resolved"]
    r = r.sel(**{k: v for k, v in combo.items() if k in r.dims}) if combo else r
    if "realization" not in r.dims:
        r = r.expand_dims("realization")
    extra = [d for d in r.dims if d not in ("realization", "frequency")]
    if extra:
        r = r.min(dim=extra)
    values = r.transpose("realization", "frequency").values[:, order].astype(float)
    with np.errstate(all="ignore"):
        return np.asarray(np.nanmin(values, axis=0) == 0)


def plot(ds, out_dir, title=""):
    """Velocity and 1000/Q against frequency, one figure per program: one
    column per estimate with values (the plate estimate first) and one for the
    plane-wave fast P wave, one curve per combination of the tests,
    parameters and map files (samples), the realizations the study drew as
    their median with a min-max band, a dotted red line at each frequency
    where a point did not complete; one legend names every curve. Axes show
    plain values (no offset). A study of a stiffness test gets the pictures
    of rocklab.stiffness.plot_study besides. Returns the files written."""
    import matplotlib

    out_dir = Path(out_dir)
    params = [d for d in ds.status.dims if d not in ("program", "realization", "frequency")]
    freq = ds.frequency.values
    order = np.argsort(freq)
    freq = freq[order]
    n_real = ds.sizes.get("realization", 1)
    written = []
    with matplotlib.rc_context({"axes.formatter.useoffset": False}):
        for program in ds.program.values:
            written.append(_plot_program(ds, program, params, freq, order, n_real, title, out_dir))
        written += stiffness.plot_study(ds, out_dir, title)
    return written


def _plot_program(ds, program, params, freq, order, n_real, title, out_dir):
    """The figure of one program (see plot); returns its path."""
    import textwrap

    from matplotlib.figure import Figure

    sub = ds.sel(program=program)
    failed = failed_frequencies(sub)
    combos = [{}]
    for p in params:
        combos = [dict(c, **{p: v}) for c in combos for v in sub[p].values]
    series = [
        (key, label)
        for key, label in PLOT_SERIES
        if key == "plane_wave" or bool(np.isfinite(sub.velocity.sel(estimate=key).values).any())
    ]
    # A figure of its own, not pyplot's: the caller's backend (a notebook's)
    # is left as it is.
    fig = Figure(figsize=(4.2 * len(series), 7.4), dpi=100, constrained_layout=True)
    axes = fig.subplots(2, len(series), sharex=True, squeeze=False)
    for col, (key, label) in enumerate(series):
        for row, (var, ylabel) in enumerate(
            (("velocity", "velocity (m/s)"), ("inv_q_1000", "1000/Q"))
        ):
            ax = axes[row, col]
            if key == "plane_wave":
                da = sub["vp1" if var == "velocity" else "inv_q_1000_p1"]
            else:
                da = sub[var].sel(estimate=key)
            any_negative = False
            for i, combo in enumerate(combos):
                d = da.sel(**combo) if combo else da
                if "realization" not in d.dims:
                    d = d.expand_dims("realization")
                d = d.transpose("realization", "frequency").values[:, order]
                with np.errstate(all="ignore"), _quiet():
                    med = np.nanmedian(d, axis=0)
                    lo, hi = np.nanmin(d, axis=0), np.nanmax(d, axis=0)
                ok = np.isfinite(med)
                if not ok.any():
                    continue
                name = (
                    ", ".join(_param_label(sub, p, v) for p, v in combo.items() if sub.sizes[p] > 1)
                    or program
                )
                color = f"C{i % 10}"
                ax.plot(
                    freq[ok],
                    med[ok],
                    "o-",
                    color=color,
                    markersize=3,
                    linewidth=1.4,
                    label=name,
                )
                if n_real > 1:
                    ax.fill_between(freq[ok], lo[ok], hi[ok], color=color, alpha=0.2, linewidth=0)
                # Points whose estimated error of 1000/Q is above the
                # tolerance (any realization's), drawn hollow.
                # (the plane waves are analytic: no grid to resolve)
                outside = _outside_tolerance(sub, combo, order) & ok
                if key == "plane_wave":
                    outside[:] = False
                if outside.any():
                    ax.plot(
                        freq[outside],
                        med[outside],
                        "o",
                        color=color,
                        markerfacecolor="white",
                        markersize=6,
                        label="estimated error above the tolerance",
                    )
                any_negative |= bool(np.nanmin(lo[ok]) < 0)
            if any_negative:
                ax.axhline(0.0, color="black", linewidth=0.7)
            for i, f in enumerate(failed):
                ax.axvline(
                    f,
                    color="tab:red",
                    linestyle=":",
                    linewidth=1,
                    label="failed point" if i == 0 else None,
                )
            if len(freq) > 1 and freq[0] > 0 and freq[-1] / freq[0] > 20:
                ax.set_xscale("log")
            ax.grid(True, which="both", alpha=0.3)
            if row == 0:
                ax.set_title(textwrap.fill(label, 40), fontsize=10)
            else:
                ax.set_xlabel("frequency (Hz)")
            if col == 0:
                ax.set_ylabel(ylabel)
    band = f"; band: min-max of {n_real} realizations, line: median" if n_real > 1 else ""
    # One legend for every curve of the figure: a curve that has no
    # value in the first column (the specified-traction test has no
    # plate estimate) is named too.
    named = {}
    for ax in axes.flat:
        for handle, text in zip(*ax.get_legend_handles_labels()):
            named.setdefault(text, handle)
    if named:
        axes[0, 0].legend(list(named.values()), list(named), fontsize=8, loc="best")
    what = program
    if ds.sizes.get("test") == 1:
        what += f", {TEST_NAMES.get(str(ds.test.values[0]), ds.test.values[0])}"
    fig.suptitle(f"{title}: {what}{band}" if title else f"{what}{band}", fontsize=11)
    path = out_dir / f"study_{program}.png"
    fig.savefig(path)
    return path


class _quiet:
    """Silences numpy's warnings on all-NaN slices (points not run)."""

    def __enter__(self):
        import warnings

        self.cm = warnings.catch_warnings()
        self.cm.__enter__()
        warnings.simplefilter("ignore", RuntimeWarning)

    def __exit__(self, *exc):
        return self.cm.__exit__(*exc)
