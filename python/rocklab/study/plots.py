"""The plots of a study's results: velocity and 1000/Q against frequency, one
figure per program."""

from __future__ import annotations

import textwrap
import warnings
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from ..facts import COMPLETE, ESTIMATES, TEST_NAMES
from .tables import STUDY_ESTIMATE_NAMES
from .. import stiffness

if TYPE_CHECKING:
    import xarray as xr


PLOT_SERIES = tuple((e, STUDY_ESTIMATE_NAMES[e]) for e in ESTIMATES) + (
    ("plane_wave", "fast P plane wave in the medium of cell (nx, ny)"),
)


def _param_label(ds: xr.Dataset, name: str, value: Any) -> str:
    unit = ds[name].attrs.get("units", "")
    v = f"{value:g}" if isinstance(value, (float, np.floating)) else str(value)
    return f"{ds[name].attrs.get('long_name', name)} = {v}" + (
        f" {unit}" if unit and unit != "1" else ""
    )


def failed_frequencies(ds: xr.Dataset) -> npt.NDArray[np.float64]:
    """The frequencies at which a point ran and did not complete.

    Parameters
    ----------
    ds : xarray.Dataset
        The results.

    Returns
    -------
    ndarray
        The frequencies (Hz).
    """
    bad = (ds.status != COMPLETE) & (ds.warning_count >= 0)
    others = [d for d in bad.dims if d != "frequency"]
    if others:
        bad = bad.any(dim=others)
    return np.asarray(ds.frequency.values[bad.values], dtype=np.float64)


def _outside_tolerance(
    sub: xr.Dataset, combo: dict[str, Any], order: npt.NDArray[np.intp]
) -> npt.NDArray[np.bool_]:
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


def plot(ds: xr.Dataset, out_dir: str | Path, title: str = "") -> list[Path]:
    """Plot velocity and 1000/Q against frequency, one figure per program.

    One column per estimate with values (the plate estimate first) and one for
    the plane-wave fast P wave; one curve per combination of the tests,
    parameters and map files (samples); the realizations the study drew as
    their median with a min-max band; a dotted red line at each frequency where
    a point did not complete; one legend names every curve. Axes show plain
    values (no offset). A study of a stiffness test gets the pictures of
    rocklab.stiffness.plot_study besides.

    Parameters
    ----------
    ds : xarray.Dataset
        The results (netcdf.dataset).
    out_dir : str or Path
        The folder of the figures.
    title : str
        The figures' title.

    Returns
    -------
    list of Path
        The files written.
    """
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


def _plot_program(
    ds: xr.Dataset,
    program: str,
    params: list[str],
    freq: npt.NDArray[np.float64],
    order: npt.NDArray[np.intp],
    n_real: int,
    title: str,
    out_dir: Path,
) -> Path:
    """The figure of one program (see plot); returns its path."""
    from matplotlib.figure import Figure

    sub = ds.sel(program=program)
    failed = failed_frequencies(sub)
    combos: list[dict[str, Any]] = [{}]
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
                values = d.transpose("realization", "frequency").values[:, order]
                with np.errstate(all="ignore"), _quiet():
                    med = np.nanmedian(values, axis=0)
                    lo, hi = np.nanmin(values, axis=0), np.nanmax(values, axis=0)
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
    named: dict[Any, Any] = {}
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

    def __enter__(self) -> None:
        self.cm = warnings.catch_warnings()
        self.cm.__enter__()
        warnings.simplefilter("ignore", RuntimeWarning)

    def __exit__(self, *exc: Any) -> bool | None:
        self.cm.__exit__(*exc)
        return None
