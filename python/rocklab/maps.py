"""Pictures of a run's maps: one PNG per map and a one-page summary.

Every field map is the response to the 1 Pa load of the test that ran; the
titles say "(per 1 Pa)" and the heading names the test (a stiffness test's
maps are those of its first strain-controlled test, "(unit strain)"). Signed fields
(strains, the cell stress of the cell-averages estimate) use a diverging
colour map centred on zero; moduli (pressure, its gradient) and the water
porosity a sequential one. The colour limits are robust: they span the
cells below the top tenth of the rows, so that the boundary layer under the
loaded top side does not flatten the rest of the map; values beyond
saturate, the colour bar then shows arrows and states the full data range.
An input map that is the same in every cell (material, uniform porosity)
gets no panel, only a line in the heading. A map with no finite value is
reported, not drawn.
"""

import math
from pathlib import Path

import numpy as np

from .facts import TEST_PLATE_TESTS
from .run_facts import run_facts

# Image sizes in inches at the default resolution of 100 dots per inch.
MAP_SIZE_IN = (6.4, 5.2)
SUMMARY_WIDTH_IN = 16.0
DEFAULT_DPI = 100
# Room for the map inside a single-map image, in figure fractions
# (left, bottom, width, height); the map keeps its aspect ratio within it.
MAP_ROOM = (0.12, 0.11, 0.62, 0.76)
COLORBAR_GAP, COLORBAR_WIDTH = 0.03, 0.035
NO_DATA_COLOUR = (0.85, 0.85, 0.85)
SEQUENTIAL = "viridis"
DIVERGING = "RdBu_r"
# Every field map is the response to the test's 1 Pa load; a stiffness
# test's maps are those of its first strain-controlled test, at unit strain.
PER_PA = " (per 1 Pa)"
PER_STRAIN = " (unit strain)"


def _per_load(ds):
    """The load a run's field maps are the response to: (title suffix,
    heading text)."""
    test = str(ds.test.values) if "test" in ds.coords else ""
    plates = TEST_PLATE_TESTS.get(test)
    if plates:
        return PER_STRAIN, f"the response of the {plates[0]} test at unit average strain"
    return PER_PA, "the response to the test's 1 Pa load"


# A map whose values spread over less than this share of its size is drawn
# as one value: the rest is rounding.
CONSTANT_SPREAD = 1e-9
SOLID_NAMES = {0: ("frame", "ice"), 1: ("sand", "shale")}


class Panel:
    def __init__(self, key, title, unit, values, kind, size=None):
        self.key, self.title, self.unit = key, title, unit
        self.values = values  # (ny, nx) array
        self.kind = kind  # "signed", "modulus", "input", "int"
        # The size the map's spread is measured against: the complex
        # field's modulus for a real or imaginary part, the pressure over
        # the cell side for its gradient; else the map's own largest value.
        self.size = size


def constant_value(panel):
    """The value of a map whose finite values spread over less than
    CONSTANT_SPREAD of its size (0 when that value is itself below it), else
    None."""
    v = np.asarray(panel.values, dtype=float)
    finite = v[np.isfinite(v)]
    if finite.size == 0 or panel.kind == "int":
        return None
    size = panel.size if panel.size is not None else float(np.abs(finite).max())
    spread = float(finite.max() - finite.min())
    if not (math.isfinite(size) and spread <= CONSTANT_SPREAD * size):
        return None
    mean = float(finite.mean())
    return 0.0 if abs(mean) <= CONSTANT_SPREAD * size else mean


def _largest(*arrays):
    with np.errstate(all="ignore"):
        m = [np.nanmax(np.abs(a)) for a in arrays if np.isfinite(a).any()]
    return float(max(m)) if m else None


def panels(ds):
    """The panels of a loaded run, with the notes on maps left out:
    (panels, notes, problems)."""
    out, notes, problems = [], [], []
    per = _per_load(ds)[0]
    solids = SOLID_NAMES.get({"permafrost": 0, "shaley sand": 1}.get(ds.attrs.get("rock_model")))
    for name in ("material", "porosity"):
        if name not in ds:
            continue
        v = np.asarray(ds[name].values)
        finite = v[np.isfinite(v)] if v.dtype.kind == "f" else v.ravel()
        if finite.size and finite.size == v.size and np.all(finite == finite.flat[0]):
            value = finite.flat[0]
            text = "material" if name == "material" else "water porosity"
            notes.append(f"{text} {value:g} in every cell")
            continue
        if name == "material":
            out.append(Panel("material", "Material number", "", v, "int"))
        else:
            src = ds[name].attrs.get("source", "")
            out.append(Panel("porosity", f"Water porosity ({src})", "fraction", v, "input"))
    for name, text, solid in (
        ("strain1", "vertical strain", 0),
        ("strain3", "vertical strain", 1),
        ("cell_stress", "cell stress (cell-averages estimate)", None),
    ):
        pair = [ds[f"{name}_{p}"].values for p in ("re", "im") if f"{name}_{p}" in ds]
        modulus = _largest(np.hypot(*pair)) if len(pair) == 2 else None
        for part, label in (("re", "Re"), ("im", "Im")):
            var = f"{name}_{part}"
            if var not in ds:
                continue
            unit = "" if ds[var].attrs.get("units") == "1" else ds[var].attrs.get("units", "")
            who = (
                f", {solids[solid]}"
                if solids and solid is not None
                else (f", solid {solid * 2 + 1}" if solid is not None else "")
            )
            out.append(
                Panel(var, f"{label} {text}{who}{per}", unit, ds[var].values, "signed", modulus)
            )
    pressure = _largest(ds.pressure.values) if "pressure" in ds else None
    if "pressure" in ds:
        out.append(Panel("pressure", f"|fluid pressure|{per}", "Pa", ds.pressure.values, "modulus"))
    if "pressure_gradient" in ds and (ds.sizes["x"] > 2 and ds.sizes["y"] > 2):
        h = float(ds.attrs.get("h", math.nan))
        gradient = _largest(ds.pressure_gradient.values)
        if pressure is not None and h > 0:
            gradient = max(gradient or 0.0, pressure / h)
        out.append(
            Panel(
                "pressure_gradient",
                f"|pressure gradient| (interior cells){per}",
                "Pa/m",
                ds.pressure_gradient.values,
                "modulus",
                gradient,
            )
        )
    kept = []
    for p in out:
        v = p.values.astype(float)
        if not np.isfinite(v).any():
            problems.append(
                f"{p.key}: no finite value in the map (every cell NaN or " f"infinite), not drawn"
            )
        else:
            kept.append(p)
    return kept, notes, problems


def top_band(ny):
    """Rows of the boundary layer under the loaded top side that the colour
    limits leave out: a tenth of the height, at least one row (none for grids
    of one or two rows)."""
    return 0 if ny <= 2 else max(1, math.ceil(ny / 10))


def robust_limits(values):
    """(lo, hi, clipped): the range of the finite values below the top band
    of rows (values[k-1, j-1], the top row last); a limit within a tenth of
    the colour span of the data's own is widened to it. clipped tells, for
    each side, whether data lie beyond."""
    finite = values[np.isfinite(values)]
    dmin, dmax = float(finite.min()), float(finite.max())
    below = values[: values.shape[0] - top_band(values.shape[0])]
    below = below[np.isfinite(below)]
    if below.size == 0:
        return dmin, dmax, (False, False)
    lo, hi = float(below.min()), float(below.max())
    span = hi - lo
    if dmin >= lo - 0.1 * span:
        lo = dmin
    if dmax <= hi + 0.1 * span:
        hi = dmax
    return lo, hi, (lo > dmin, hi < dmax)


def scale_exponent(top):
    if top > 0 and math.isfinite(top) and (top < 1e-2 or top >= 1e4):
        return math.floor(math.log10(top))
    return 0


def map_axes_box(nx, ny, room=MAP_ROOM, size_in=MAP_SIZE_IN):
    """Where the map of nx x ny square cells sits in an image (left, bottom,
    width, height in figure fractions)."""
    left, bottom, width, height = room
    room_w, room_h = width * size_in[0], height * size_in[1]
    scale = min(room_w / nx, room_h / ny)
    w, h = nx * scale / size_in[0], ny * scale / size_in[1]
    return (left + (width - w) / 2.0, bottom + (height - h) / 2.0, w, h)


def colour_scale(panel):
    """(cmap name, vmin, vmax, exponent, extend, note) of a panel."""
    v = panel.values.astype(float)
    finite = v[np.isfinite(v)]
    if panel.kind == "input":
        lo, hi, clipped = float(finite.min()), float(finite.max()), (False, False)
    else:
        lo, hi, clipped = robust_limits(v)
    if panel.kind == "signed":
        top = max(abs(lo), abs(hi))
        lo, hi = (-top, top) if top > 0 else (-1.0, 1.0)
        # Symmetric limits may still hold the far side of the data.
        dmin, dmax = float(finite.min()), float(finite.max())
        clipped = (dmin < lo, dmax > hi)
        cmap = DIVERGING
    else:
        cmap = SEQUENTIAL
        if hi <= lo:
            lo, hi = lo - 0.5 * (abs(lo) or 1.0), hi + 0.5 * (abs(hi) or 1.0)
    exponent = scale_exponent(max(abs(lo), abs(hi)))
    extend = {
        (False, False): "neither",
        (True, False): "min",
        (False, True): "max",
        (True, True): "both",
    }[tuple(bool(c) for c in clipped)]
    note = ""
    if extend != "neither":
        s = 10.0**exponent
        note = (
            f"colours: rows below the top {top_band(v.shape[0])}; data "
            f"{finite.min() / s:.3g} .. {finite.max() / s:.3g}"
        )
    bad = v.size - finite.size
    return cmap, lo, hi, exponent, extend, note, bad


def draw_map(fig, ax, cax, panel, h, title_size=None):
    import matplotlib

    grid = panel.values
    ny, nx = grid.shape
    extent = (0.0, nx * h, 0.0, ny * h)
    if panel.kind == "int":
        finite = grid[np.isfinite(grid)] if grid.dtype.kind == "f" else grid.ravel()
        lo, hi = int(finite.min()), int(finite.max())
        bounds = np.arange(lo - 0.5, hi + 1.5, 1.0)
        cmap = matplotlib.colormaps["tab10"].resampled(max(len(bounds) - 1, 1))
        cmap.set_bad(NO_DATA_COLOUR)
        norm = matplotlib.colors.BoundaryNorm(bounds, cmap.N)
        im = ax.imshow(
            np.ma.masked_invalid(grid.astype(float)),
            origin="lower",
            extent=extent,
            cmap=cmap,
            norm=norm,
            interpolation="nearest",
            aspect="auto",
        )
        fig.colorbar(im, cax=cax, ticks=np.arange(lo, hi + 1))
    elif constant_value(panel) is not None:
        im = draw_constant(fig, ax, cax, panel, constant_value(panel), extent, title_size)
    else:
        cmap_name, lo, hi, exponent, extend, note, bad = colour_scale(panel)
        cmap = matplotlib.colormaps[cmap_name].copy()
        cmap.set_bad(NO_DATA_COLOUR)
        s = 10.0**exponent
        data = np.ma.masked_invalid(grid.astype(float) / s)
        im = ax.imshow(
            data,
            origin="lower",
            extent=extent,
            cmap=cmap,
            vmin=lo / s,
            vmax=hi / s,
            interpolation="nearest",
            aspect="auto",
        )
        cb = fig.colorbar(im, cax=cax, extend=extend)
        cb.formatter.set_useOffset(False)
        cb.update_ticks()
        label = f"\u00d71e{exponent} {panel.unit}".rstrip() if exponent else panel.unit
        if note:
            label = f"{label}\n{note}" if label else note
        if bad and panel.key != "pressure_gradient":
            label += f"\n{bad} cells not finite (grey)"
        if label:
            cb.set_label(label, fontsize=title_size or 10)
    ax.set_xlabel("x (m)")
    ax.set_ylabel("y (m)")
    return im


def draw_constant(fig, ax, cax, panel, value, extent, title_size=None):
    """A map that is one value to rounding: one colour (a signed map's
    colour scale symmetric about 0, as drawn otherwise), the value as the
    colour bar's only tick, and the word constant with the spread left out."""
    import matplotlib

    grid = np.asarray(panel.values, dtype=float)
    finite = grid[np.isfinite(grid)]
    spread = float(finite.max() - finite.min())
    exponent = scale_exponent(abs(value))
    s = 10.0**exponent
    shown = np.where(np.isfinite(grid), value / s, np.nan)
    cmap = matplotlib.colormaps[DIVERGING if panel.kind == "signed" else SEQUENTIAL].copy()
    cmap.set_bad(NO_DATA_COLOUR)
    half = abs(value / s) or 1.0
    lo, hi = (-half, half) if panel.kind == "signed" else (value / s - half, value / s + half)
    im = ax.imshow(
        np.ma.masked_invalid(shown),
        origin="lower",
        extent=extent,
        cmap=cmap,
        norm=matplotlib.colors.Normalize(lo, hi),
        interpolation="nearest",
        aspect="auto",
    )
    cb = fig.colorbar(im, cax=cax, ticks=[value / s])
    cb.ax.set_yticklabels([f"{value / s:.4g}"])
    unit = f"\u00d71e{exponent} {panel.unit}".rstrip() if exponent else panel.unit
    cb.set_label(
        f"constant {unit}".rstrip() + f"\n(spread {spread:.1g})", fontsize=title_size or 10
    )
    return im


def render_single(panel, h, title, out_path, dpi):
    from matplotlib.figure import Figure

    ny, nx = panel.values.shape
    # A figure of its own, not pyplot's: the caller's backend (a notebook's)
    # is left as it is.
    fig = Figure(figsize=MAP_SIZE_IN, dpi=dpi)
    box = map_axes_box(nx, ny)
    ax = fig.add_axes(box)
    cax = fig.add_axes((box[0] + box[2] + COLORBAR_GAP, box[1], COLORBAR_WIDTH, box[3]))
    draw_map(fig, ax, cax, panel, h)
    fig.suptitle(title, fontsize=11)
    fig.savefig(out_path, dpi=dpi)


def summary_size_in(n_panels):
    """Four panels a row, four inches a row, one inch for the heading."""
    return (SUMMARY_WIDTH_IN, 1.0 + 4.0 * max(1, -(-n_panels // 4)))


def render_summary(loaded, h, heading, out_path, dpi):
    from matplotlib.figure import Figure

    ncols = 4
    nrows = max(1, -(-len(loaded) // ncols))
    size_in = summary_size_in(len(loaded))
    fig = Figure(figsize=size_in, dpi=dpi)
    fig.suptitle(heading, fontsize=13)
    head = 1.0 / size_in[1]  # one inch for the heading
    top, bottom, left, right = 1.0 - head, 0.02, 0.04, 0.98
    cell_w = (right - left) / ncols
    cell_h = (top - bottom) / nrows
    for i, panel in enumerate(loaded):
        r, c = divmod(i, ncols)
        ny, nx = panel.values.shape
        room = (
            left + c * cell_w + 0.03,
            top - (r + 1) * cell_h + 0.12 * cell_h,
            cell_w * 0.52,
            cell_h * 0.74,
        )
        box = map_axes_box(nx, ny, room, size_in)
        ax = fig.add_axes(box)
        cax = fig.add_axes((box[0] + box[2] + 0.008, box[1], 0.01, box[3]))
        draw_map(fig, ax, cax, panel, h, title_size=8)
        ax.set_title(panel.title, fontsize=9)
    fig.savefig(out_path, dpi=dpi)


def render(ds, out_dir, dpi=DEFAULT_DPI, name=None):
    """Draws the maps of a loaded run into out_dir. Returns (paths written,
    notes, problems); problems name the maps not drawn."""
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    drawn, notes, problems = panels(ds)
    facts = run_facts(ds)
    problems = [p for p in facts.get("map_problems", "").split("\n") if p] + problems
    h = float(facts["h"])
    nx, ny = ds.sizes["x"], ds.sizes["y"]
    where = (
        f"{name or Path(facts.get('run_folder', '.')).resolve().name}: {nx} x {ny} cells, "
        f"h = {h:g} m"
    )
    if "frequency" in ds.coords:
        where += f", {float(ds.frequency):g} Hz"
    elif "freq" in facts:
        where += f", {facts['freq']:g} Hz"
    if "program" in facts:
        where += f", {facts['program']}"
    if "test_name" in facts:
        where += f", {facts['test_name']}"
    written = []
    for panel in drawn:
        path = out_dir / f"{panel.key}.png"
        render_single(panel, h, f"{panel.title}\n{where}", path, dpi)
        written.append(path)
    if drawn:
        heading = (
            where + f"\nfield maps: {_per_load(ds)[1]}" + ("; " + "; ".join(notes) if notes else "")
        )
        path = out_dir / "summary.png"
        render_summary(drawn, h, heading, path, dpi)
        written.append(path)
    return written, notes, problems
