"""The rock's stiffness from the strain-controlled tests (--test stiffness,
vertical, horizontal or shear): the summary's "stiffness" record as
variables of a run's Dataset and of a study's results, its console lines,
and its pictures (velocity and 1000/Q of the qP and qSV waves against angle,
a polar plot; against frequency and angle, an image; the entries of C
against frequency).

Variables (complex values as <name>_re and <name>_im, as everywhere):

- stiffness_re, stiffness_im (component): the entries of the sample's
  complex stiffness C in 2-D Voigt form, [<s11>, <s33>, <s13>] =
  C [<e11>, <e33>, 2<e13>], in Pa;
- average_stress_re, average_stress_im (plate_test, stress): the average
  total stress of each test at its unit strain;
- wave_velocity, wave_q, wave_inv_q_1000 (wave, angle): the phase velocity,
  Q and 1000/Q of the qP and qSV waves at each angle from the vertical (only
  when C11, C13, C33 and C55 are all known);
- c13_mismatch, c55_mismatch (0-d): |C13 - C13 horizontal| / |C13| (the
  two tests' reciprocity) and |C55 - C55 turned| / |C55| (how much the shear
  test depends on the sample's orientation).
"""

import math
import re
import textwrap
from pathlib import Path
from typing import Any, Callable, TextIO

import numpy as np

from .facts import STIFFNESS_TESTS, TEST_PLATE_TESTS

# The entries of C, in the summary's order, and what each is.
COMPONENTS: tuple[str, ...] = (
    "C11",
    "C13",
    "C13_horizontal",
    "C33",
    "C55",
    "C55_turned",
    "C15",
    "C35",
)
COMPONENT_NAMES = {
    "C11": "C11 = <s11>/<e11> of the horizontal compression",
    "C13": "C13 = <s11>/<e33> of the vertical compression",
    "C13_horizontal": "C13 = <s33>/<e11> of the horizontal compression",
    "C33": "C33 = <s33>/<e33> of the vertical compression",
    "C55": "C55 = <s13>/(2<e13>) of the shear",
    "C55_turned": "C55 of the shear turned by 90 degrees (right plate moved up)",
    "C15": "C15 = <s11>/(2<e13>) of the shear",
    "C35": "C35 = <s33>/(2<e13>) of the shear",
}
# Console labels, as the programs' report prints them.
COMPONENT_LABELS = {c: c.replace("_", " ") for c in COMPONENTS}
STRESSES = ("s11", "s33", "s13")
WAVES = ("qP", "qSV")
_WAVE_KEYS = {"qP": "qp", "qSV": "qsv"}
WAVE_VALUES = (
    ("velocity", "m/s", "velocity", "phase velocity 1/Re(1/v) of the wave"),
    ("q", "1", "Q", "quality factor Re(v^2)/Im(v^2) (signed)"),
    ("inv_q_1000", "1", "1000/Q", "1000/Q of the wave, signed: negative for an active response"),
)
MISMATCHES = (
    ("c13_mismatch", "|C13 - C13 horizontal| / |C13|: reciprocity of the two compressions"),
    ("c55_mismatch", "|C55 - C55 turned| / |C55|: the shear test's dependence on orientation"),
)
PART_SHORT = {"re": "Re", "im": "Im"}
COMPLEX_PARTS = (("re", "real part"), ("im", "imaginary part"))

# Every plate test any test runs, in the programs' order.
PLATE_TESTS: tuple[str, ...] = tuple(
    dict.fromkeys(p for t in STIFFNESS_TESTS for p in TEST_PLATE_TESTS[t])
)


def _num(x: Any) -> float:
    return math.nan if x is None else float(x)


def _pair(v: Any) -> tuple[float, float]:
    v = v if isinstance(v, (list, tuple)) and len(v) == 2 else (None, None)
    return _num(v[0]), _num(v[1])


def is_stiffness_test(test: str) -> bool:
    """Whether a test's answer is the rock's stiffness (it runs plate tests)."""
    return bool(TEST_PLATE_TESTS.get(test))


def _component_attrs(part: str, part_name: str) -> dict[str, str]:
    return {
        "units": "Pa",
        "long_name": f"{PART_SHORT[part]} stiffness",
        "description": f"{part_name} of the entry of the sample's complex stiffness C "
        "(2-D Voigt form: [<s11>, <s33>, <s13>] = C [<e11>, <e33>, 2<e13>])",
    }


def _wave_attrs(name: str, unit: str, short: str, text: str) -> dict[str, str]:
    return {"units": unit, "long_name": f"{short} at the angle", "description": text}


def _angle_coord(degrees: Any) -> tuple[str, Any, dict[str, str]]:
    return (
        "angle",
        np.asarray(degrees, float),
        {"units": "degree", "long_name": "angle of the wave normal from the vertical"},
    )


def _component_coords(names: list[str]) -> dict[str, Any]:
    return {
        "component": ("component", np.array(names, dtype=str), {"long_name": "entry of C"}),
        "component_name": (
            "component",
            np.array([COMPONENT_NAMES[c] for c in names], dtype=str),
            {"long_name": "what the entry is"},
        ),
    }


# ---------------------------------------------------------------- one run


def add_run_vars(data_vars: dict[str, Any], coords: dict[str, Any], record: dict[str, Any]) -> None:
    """The summary's stiffness record as variables of a run's Dataset: the
    entries of C the tests gave (in COMPONENTS order), each test's average
    stress, the mismatches, and the waves at every angle when C is
    complete."""
    names = [c for c in COMPONENTS if c in record]
    if names:
        values = [_pair(record[c]) for c in names]
        for i, (part, part_name) in enumerate(COMPLEX_PARTS):
            data_vars[f"stiffness_{part}"] = (
                "component",
                np.array([v[i] for v in values], float),
                _component_attrs(part, part_name),
            )
        coords.update(_component_coords(names))
    stress = record.get("average_stress") or {}
    tests = [t for t in PLATE_TESTS if t in stress]
    if tests:
        for i, (part, part_name) in enumerate(COMPLEX_PARTS):
            data_vars[f"average_stress_{part}"] = (
                ("plate_test", "stress"),
                np.array([[_pair(stress[t].get(s))[i] for s in STRESSES] for t in tests], float),
                {
                    "units": "Pa",
                    "long_name": f"{PART_SHORT[part]} average stress",
                    "description": f"{part_name} of the average total stress of each "
                    "strain-controlled test at its unit strain",
                },
            )
        coords["plate_test"] = (
            "plate_test",
            np.array(tests, dtype=str),
            {"long_name": "strain-controlled test"},
        )
        coords["stress"] = (
            "stress",
            np.array(STRESSES, dtype=str),
            {"long_name": "component of the average stress"},
        )
    for name, text in MISMATCHES:
        if name in record:
            data_vars[name] = ((), _num(record[name]), {"units": "1", "long_name": text})
    angles = record.get("angles")
    if angles and angles.get("degrees"):
        for key, unit, short, text in WAVE_VALUES:
            rows = [
                [_num((w or {}).get(key)) for w in angles.get(_WAVE_KEYS[wave]) or []]
                for wave in WAVES
            ]
            data_vars[f"wave_{key}"] = (
                ("wave", "angle"),
                np.array(rows, float),
                _wave_attrs(key, unit, short, text),
            )
        coords["angle"] = _angle_coord(angles["degrees"])
        coords["wave"] = ("wave", np.array(WAVES, dtype=str), {"long_name": "wave"})


def print_run(ds: Any, out: TextIO) -> None:
    """The stiffness of a run's Dataset as console lines: each entry of C,
    the mismatches, and the waves at every angle."""
    if "component" not in ds.coords:
        return
    for c in ds.component.values:
        one = ds.sel(component=c)
        label = f"stiffness {COMPONENT_LABELS[str(c)]} (Pa)"
        print(
            f"{label:<34}= {float(one.stiffness_re):.10g} {float(one.stiffness_im):+.6g}i",
            file=out,
        )
    for name, text in MISMATCHES:
        if name in ds:
            print(f"{name:<34}= {float(ds[name]):.3g}  ({text})", file=out)
    if "angle" in ds.coords:
        print(
            f"{'angle (deg)':>11}{'qP v (m/s)':>15}{'qP 1000/Q':>12}"
            f"{'qSV v (m/s)':>15}{'qSV 1000/Q':>12}",
            file=out,
        )
        for a in ds.angle.values:
            w = ds.sel(angle=a)
            print(
                f"{float(a):>11g}"
                f"{float(w.wave_velocity.sel(wave='qP')):>15.8g}"
                f"{float(w.wave_inv_q_1000.sel(wave='qP')):>12.4g}"
                f"{float(w.wave_velocity.sel(wave='qSV')):>15.8g}"
                f"{float(w.wave_inv_q_1000.sel(wave='qSV')):>12.4g}",
                file=out,
            )


# ---------------------------------------------------------------- a study


def study_has_stiffness(study_axes: list[Any]) -> bool:
    """Whether a study runs a test whose answer is the stiffness."""
    for a in study_axes:
        if a.name == "test":
            return any(is_stiffness_test(str(t)) for t in a.values)
    return False


def summary_columns(summary: dict[str, Any] | None) -> dict[str, tuple[Any, str]]:
    """The stiffness values of a summary as columns of a study's table
    ({column: (value, unit)}): each entry of C and the mismatches; None
    where the run gave none."""
    rec = (summary or {}).get("stiffness") or {}
    out: dict[str, tuple[Any, str]] = {}
    for c in COMPONENTS:
        v = rec.get(c)
        re_im = (v[0], v[1]) if isinstance(v, list) and len(v) == 2 else (None, None)
        out[f"stiffness.{c}_re"] = (re_im[0], "Pa")
        out[f"stiffness.{c}_im"] = (re_im[1], "Pa")
    for name, _ in MISMATCHES:
        out[f"stiffness.{name}"] = (rec.get(name), "1")
    return out


STUDY_COLUMNS: tuple[str, ...] = tuple(summary_columns({}))


def add_study_vars(
    data: dict[str, Any],
    coords: dict[str, Any],
    dims: list[str],
    shape: list[int],
    records: list[dict[str, Any]],
    cell: Callable[[dict[str, Any]], tuple[int, ...]],
) -> None:
    """The stiffness of every point as variables of a study's results
    (NaN where a point gave none): stiffness_re/_im (component, ...), the
    waves (wave, angle, ...) on the angles of the points, the mismatches."""
    recs: list[tuple[tuple[int, ...], dict[str, Any]]] = []
    for r in records:
        s = (r.get("summary") or {}).get("stiffness")
        if isinstance(s, dict):
            recs.append((cell(r), s))
    comp = {p: np.full([len(COMPONENTS)] + shape, np.nan) for p, _ in COMPLEX_PARTS}
    mism = {name: np.full(shape, np.nan) for name, _ in MISMATCHES}
    degrees = sorted(
        {float(d) for _, s in recs for d in ((s.get("angles") or {}).get("degrees") or [])}
    )
    where = {d: i for i, d in enumerate(degrees)}
    waves = {key: np.full([len(WAVES), len(degrees)] + shape, np.nan) for key, *_ in WAVE_VALUES}
    for at, s in recs:
        for i, c in enumerate(COMPONENTS):
            comp["re"][(i,) + at], comp["im"][(i,) + at] = _pair(s.get(c))
        for name in mism:
            mism[name][at] = _num(s.get(name))
        angles = s.get("angles") or {}
        for k, d in enumerate(angles.get("degrees") or []):
            for w, wave in enumerate(WAVES):
                row = (angles.get(_WAVE_KEYS[wave]) or [])[k] or {}
                for key in waves:
                    waves[key][(w, where[float(d)]) + at] = _num(row.get(key))
    coords.update(_component_coords(list(COMPONENTS)))
    coords["angle"] = _angle_coord(degrees)
    coords["wave"] = ("wave", np.array(WAVES, dtype=str), {"long_name": "wave"})
    for part, part_name in COMPLEX_PARTS:
        data[f"stiffness_{part}"] = (
            ["component"] + dims,
            comp[part],
            _component_attrs(part, part_name),
        )
    for key, unit, short, text in WAVE_VALUES:
        data[f"wave_{key}"] = (
            ["wave", "angle"] + dims,
            waves[key],
            _wave_attrs(key, unit, short, text),
        )
    for name, text in MISMATCHES:
        data[name] = (dims, mism[name], {"units": "1", "long_name": text})


# ---------------------------------------------------------------- pictures

POLAR_SIZE_IN = (10.0, 8.6)
IMAGE_SIZE_IN = (11.0, 8.0)
# Components drawn against frequency: the four of the waves, the second C13
# and the turned C55 dashed beside their first.
FREQUENCY_COMPONENTS = (("C11", "C33"), ("C13", "C13_horizontal"), ("C55", "C55_turned"))


def _wave_label(wave: str, key: str) -> str:
    return f"{wave} {'velocity (m/s)' if key == 'velocity' else '1000/Q'}"


def _median_over(da: Any, keep: tuple[str, ...]) -> Any:
    """The median of da over every dimension but `keep` (realizations of a
    study; NaN where none has a value)."""
    import warnings

    other = [d for d in da.dims if d not in keep]
    if not other:
        return da
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return da.median(dim=other, skipna=True)


def _polar_axes(fig: Any, where: int) -> Any:
    ax = fig.add_subplot(2, 2, where, projection="polar")
    # 0 degrees is the vertical (the symmetry axis of layers), 90 the horizontal.
    ax.set_theta_zero_location("N")
    ax.set_theta_direction(-1)
    ax.set_thetamin(0)
    ax.set_thetamax(90)
    return ax


def polar_figure(ds: Any, title: str = "") -> Any:
    """Velocity and 1000/Q of the qP and qSV waves against the angle from
    the vertical, one quarter-polar panel each: one curve per frequency of
    the Dataset (coloured from low to high), the radius the value. The
    velocity's radius starts near the least velocity, so that a small
    anisotropy shows; the panel says where. None when ds has no waves."""
    import matplotlib

    if "wave_velocity" not in ds or not np.isfinite(ds.wave_velocity.values).any():
        return None
    with matplotlib.rc_context({"axes.formatter.useoffset": False}):
        return _polar_figure(ds, title)


def _polar_figure(ds: Any, title: str) -> Any:
    from matplotlib import colormaps
    from matplotlib.cm import ScalarMappable
    from matplotlib.colors import LogNorm, Normalize
    from matplotlib.figure import Figure

    freqs = np.atleast_1d(ds.frequency.values) if "frequency" in ds.coords else np.array([np.nan])
    many = "frequency" in ds.wave_velocity.dims
    fig = Figure(figsize=POLAR_SIZE_IN, dpi=100, constrained_layout=True)
    cmap = colormaps["viridis"]
    positive = freqs[np.isfinite(freqs) & (freqs > 0)]
    norm: Any = (
        LogNorm(positive.min(), positive.max())
        if len(positive) > 1 and positive.max() / positive.min() > 20
        else Normalize(np.nanmin(freqs), np.nanmax(freqs) if len(freqs) > 1 else None)
    )
    theta = np.deg2rad(ds.angle.values)
    axes = []
    for w, wave in enumerate(WAVES):
        for k, key in enumerate(("velocity", "inv_q_1000")):
            ax = _polar_axes(fig, 2 * w + k + 1)
            axes.append(ax)
            da = _median_over(ds[f"wave_{key}"].sel(wave=wave), ("angle", "frequency"))
            lo, hi = math.inf, -math.inf
            for i, f in enumerate(freqs):
                v = da.isel(frequency=i).values if many else da.values
                ok = np.isfinite(v)
                if not ok.any():
                    continue
                colour = cmap(norm(f)) if len(freqs) > 1 else "C0"
                ax.plot(theta[ok], v[ok], "-", color=colour, linewidth=1.3)
                lo, hi = min(lo, float(v[ok].min())), max(hi, float(v[ok].max()))
            if math.isfinite(lo):
                if key == "velocity":
                    pad = max(0.05 * (hi - lo), 1e-4 * hi)
                    ax.set_rorigin(lo - 4 * pad)
                    ax.set_rlim(lo - pad, hi + pad)
                else:
                    ax.set_rlim(min(0.0, lo), hi + max(0.05 * (hi - lo), 1e-12))
            ax.set_title(_wave_label(wave, key), fontsize=10)
            ax.set_xlabel("angle from the vertical (deg)", fontsize=8)
            ax.tick_params(labelsize=8)
            ax.grid(True, alpha=0.4)
    if len(freqs) > 1:
        bar = fig.colorbar(ScalarMappable(norm=norm, cmap=cmap), ax=axes, shrink=0.6)
        bar.set_label("frequency (Hz)")
    elif math.isfinite(float(freqs[0])):
        title = f"{title}, {float(freqs[0]):g} Hz" if title else f"{float(freqs[0]):g} Hz"
    fig.suptitle(
        textwrap.fill(f"{title}: qP and qSV against angle" if title else "qP and qSV", 90),
        fontsize=11,
    )
    return fig


def angle_image_figure(ds: Any, title: str = "") -> Any:
    """Velocity and 1000/Q of the qP and qSV waves as images over frequency
    (logarithmic when the band spans more than a decade and a half) and
    angle. None unless ds has waves at two frequencies or more."""
    from matplotlib.figure import Figure

    if (
        "wave_velocity" not in ds
        or "frequency" not in ds.wave_velocity.dims
        or ds.sizes["frequency"] < 2
        or not np.isfinite(ds.wave_velocity.values).any()
    ):
        return None
    order = np.argsort(ds.frequency.values)
    freq = ds.frequency.values[order]
    angle = ds.angle.values
    fig = Figure(figsize=IMAGE_SIZE_IN, dpi=100, constrained_layout=True)
    axes = fig.subplots(2, 2, sharex=True, sharey=True)
    log = freq[0] > 0 and freq[-1] / freq[0] > 20
    for w, wave in enumerate(WAVES):
        for k, key in enumerate(("velocity", "inv_q_1000")):
            ax = axes[w, k]
            da = _median_over(ds[f"wave_{key}"].sel(wave=wave), ("angle", "frequency"))
            z = da.transpose("angle", "frequency").values[:, order]
            mesh = ax.pcolormesh(
                _edges(freq, log),
                _edges(angle, False),
                np.ma.masked_invalid(z),
                shading="flat",
                cmap="viridis" if key == "velocity" else "magma",
            )
            bar = fig.colorbar(mesh, ax=ax)
            bar.set_label(_wave_label(wave, key))
            bar.formatter.set_useOffset(False)
            bar.update_ticks()
            if log:
                ax.set_xscale("log")
            ax.set_title(_wave_label(wave, key), fontsize=10)
            if w == 1:
                ax.set_xlabel("frequency (Hz)")
            if k == 0:
                ax.set_ylabel("angle from the vertical (deg)")
    fig.suptitle(
        f"{title}: qP and qSV over frequency and angle" if title else "qP and qSV", fontsize=11
    )
    return fig


def _edges(centres: Any, log: bool) -> Any:
    """Cell edges around the centres of an image (midpoints; in log space
    for a logarithmic axis)."""
    c = np.log10(centres) if log else np.asarray(centres, float)
    if len(c) == 1:
        e = np.array([c[0] - 0.5, c[0] + 0.5])
    else:
        mid = (c[1:] + c[:-1]) / 2
        e = np.concatenate([[c[0] - (mid[0] - c[0])], mid, [c[-1] + (c[-1] - mid[-1])]])
    return 10**e if log else e


def components_figure(ds: Any, title: str = "") -> Any:
    """Re C and 1000/Q of each entry (Im C / Re C, times 1000; Im C of the
    two C13, which are no wave's modulus) against frequency: C11 and C33,
    C13 and its horizontal twin, C55 and the turned one. None unless ds
    has entries at two frequencies or more."""
    from matplotlib.figure import Figure

    if (
        "stiffness_re" not in ds
        or "frequency" not in ds.stiffness_re.dims
        or ds.sizes["frequency"] < 2
        or not np.isfinite(ds.stiffness_re.values).any()
    ):
        return None
    order = np.argsort(ds.frequency.values)
    freq = ds.frequency.values[order]
    fig = Figure(figsize=(4.2 * len(FREQUENCY_COMPONENTS), 7.0), dpi=100, constrained_layout=True)
    axes = fig.subplots(2, len(FREQUENCY_COMPONENTS), sharex=True, squeeze=False)
    re = _median_over(ds.stiffness_re, ("component", "frequency"))
    im = _median_over(ds.stiffness_im, ("component", "frequency"))
    for col, pair in enumerate(FREQUENCY_COMPONENTS):
        for n, c in enumerate(pair):
            if c not in ds.component.values:
                continue
            r = re.sel(component=c).transpose("frequency").values[order]
            i = im.sel(component=c).transpose("frequency").values[order]
            if not np.isfinite(r).any():
                continue
            style = "o-" if n == 0 else "s--"
            # C13 is not a modulus of a wave: its Im/Re is no Q; its Im is shown
            with np.errstate(all="ignore"):
                q = i if c.startswith("C13") else 1000.0 * i / r
            axes[0, col].plot(freq, r, style, markersize=3, label=COMPONENT_LABELS[c])
            axes[1, col].plot(freq, q, style, markersize=3, label=COMPONENT_LABELS[c])
        for row in (0, 1):
            ax = axes[row, col]
            if freq[0] > 0 and freq[-1] / freq[0] > 20:
                ax.set_xscale("log")
            ax.grid(True, which="both", alpha=0.3)
            ax.ticklabel_format(axis="y", useOffset=False)
            if ax.get_legend_handles_labels()[0]:
                ax.legend(fontsize=8)
        axes[0, col].set_ylabel("Re C (Pa)")
        axes[1, col].set_ylabel("Im C (Pa)" if pair[0] == "C13" else "1000 Im C / Re C")
        axes[1, col].set_xlabel("frequency (Hz)")
    fig.suptitle(f"{title}: the stiffness C" if title else "the stiffness C", fontsize=11)
    return fig


# Pictures of a study and of a run: (file suffix, figure maker, caption).
FIGURES = (
    ("components", components_figure, "the entries of C against frequency"),
    ("polar", polar_figure, "qP and qSV velocity and 1000/Q against angle, one curve a frequency"),
    ("angles", angle_image_figure, "qP and qSV velocity and 1000/Q over frequency and angle"),
)
CAPTIONS = {suffix: text for suffix, _, text in FIGURES}


def _part(value: Any) -> str:
    """A coordinate value as a piece of a file name."""
    text = f"{value:g}" if isinstance(value, (float, np.floating)) else str(value)
    return re.sub(r"[^A-Za-z0-9.+-]+", "_", text).strip("_")


def plot_study(ds: Any, out_dir: str | Path, title: str = "") -> list[Path]:
    """The stiffness pictures of a study's results, one set per program,
    stiffness test and combination of the other axes that vary (parameters,
    map files; the realizations drawn as their median):
    study_<program>_<test>[_<axis>-<value>...]_{components,polar,angles}.png.
    Returns the files written."""
    out_dir = Path(out_dir)
    if "wave_velocity" not in ds and "stiffness_re" not in ds:
        return []
    tests = [str(t) for t in np.atleast_1d(ds.test.values) if is_stiffness_test(str(t))]
    others = [
        d
        for d in ds.status.dims
        if d not in ("program", "test", "frequency", "realization") and ds.sizes[d] > 1
    ]
    combos: list[dict[str, Any]] = [{}]
    for d in others:
        combos = [dict(c, **{d: v}) for c in combos for v in ds[d].values]
    written = []
    for program in np.atleast_1d(ds.program.values):
        for test in tests:
            for combo in combos:
                one = ds.sel(program=program, test=test, **combo)
                if not np.isfinite(one.stiffness_re.values).any():
                    continue
                named = [f"{k}-{_part(v)}" for k, v in combo.items()]
                stem = "_".join(["study", _part(program), _part(test), *named])
                what = ", ".join(
                    [x for x in (title, str(program), str(test)) if x]
                    + [f"{k} = {_part(v)}" for k, v in combo.items()]
                )
                for suffix, make, _ in FIGURES:
                    fig = make(one, what)
                    if fig is not None:
                        path = out_dir / f"{stem}_{suffix}.png"
                        fig.savefig(path)
                        written.append(path)
    return written


def plot_run(ds: Any, out_dir: str | Path, dpi: int = 100) -> list[Path]:
    """The polar plot of a stiffness run (stiffness_polar.png in out_dir);
    nothing for a run without waves. Returns the files written."""
    program = ds.attrs.get("program", "")
    test = str(ds.test.values) if "test" in ds.coords else ""
    fig = polar_figure(ds, ", ".join(x for x in (program, test) if x))
    if fig is None:
        return []
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    path = out_dir / "stiffness_polar.png"
    fig.savefig(path, dpi=dpi)
    return [path]
