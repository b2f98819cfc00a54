#!/usr/bin/python3
"""Renders the field maps of a finished run as PNG images.

RUN_DIR is the working directory of a run. Every map found there becomes one
image with a colour bar, axes in metres and a title: the material numbers
(matnum_p33_gnu), the water-porosity input map (porosity.frac or
phiw_binary_patchy.dat, when present and the deck selects the map file), the
real and imaginary vertical strains of both solids, the real and imaginary
vertical stress, the modulus of the fluid pressure and of its gradient (the
gradient covers the interior cells only; the border is drawn grey). A
one-page summary.png holds all panels.

The cell side h comes from --h, or from the deck given with --deck, or from
the deck found in RUN_DIR (a file named "deck" or a single *.deck file).

Exit status: 0 all maps rendered; 1 some maps were missing, empty or
unreadable (the others are rendered); 2 nothing could be rendered.
"""

import argparse
import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "share" / "rocklab" / "python"))

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from rocklab_io import (MAP_FILES, ToolError, read_deck, read_field_records,  # noqa: E402
                        read_porosity_map)

# Image sizes in inches at the default resolution of 100 dots per inch.
MAP_SIZE_IN = (6.4, 5.2)
SUMMARY_SIZE_IN = (16.0, 12.0)
DEFAULT_DPI = 100
# Room for the map inside a single-map image, in figure fractions
# (left, bottom, width, height); the map keeps its aspect ratio within it.
MAP_ROOM = (0.13, 0.11, 0.66, 0.76)
COLORBAR_GAP, COLORBAR_WIDTH = 0.03, 0.035
NO_DATA_COLOUR = (0.85, 0.85, 0.85)
CMAP = "viridis"

SOLID_NAMES = {0: ("frame", "ice"), 1: ("sand", "shale")}


class Panel:
    def __init__(self, key, file, title, unit, offset=0, kind="real"):
        self.key, self.file, self.title, self.unit = key, file, title, unit
        self.offset = offset   # records hold j - offset, k - offset
        self.kind = kind


def panels(key_model=None):
    s1, s3 = SOLID_NAMES.get(key_model, ("", ""))
    n1 = f"solid 1 ({s1})" if s1 else "solid 1"
    n3 = f"solid 3 ({s3})" if s3 else "solid 3"
    return [
        Panel("material", "matnum_p33_gnu", "Material number", "", kind="int"),
        Panel("strain1_real", "real_strain1_map", f"Re vertical strain, {n1}", ""),
        Panel("strain1_imag", "imag_strain1_map", f"Im vertical strain, {n1}", ""),
        Panel("strain3_real", "real_strain3_map", f"Re vertical strain, {n3}", ""),
        Panel("strain3_imag", "imag_strain3_map", f"Im vertical strain, {n3}", ""),
        Panel("stress_real", "real_stress_map", "Re vertical stress", "Pa"),
        Panel("stress_imag", "imag_stress_map", "Im vertical stress", "Pa"),
        Panel("pressure", "mod_pressure_p33_ice", "|fluid pressure|", "Pa"),
        Panel("pressure_gradient", "mod_grad_pressure_p33_ice",
              "|pressure gradient| (interior cells)", "Pa/m", offset=1),
    ]


def porosity_panel(name):
    stem = name.split(".")[0]
    key = stem if stem.startswith("phiw_") else "phiw_" + stem
    return Panel(key, name, f"Water porosity, input map {name}", "fraction", kind="input")


def map_axes_box(nx, ny, room=MAP_ROOM, size_in=MAP_SIZE_IN):
    """Where the map of nx x ny square cells sits in a single-map image
    (left, bottom, width, height in figure fractions)."""
    left, bottom, width, height = room
    room_w, room_h = width * size_in[0], height * size_in[1]
    scale = min(room_w / nx, room_h / ny)
    w, h = nx * scale / size_in[0], ny * scale / size_in[1]
    return (left + (width - w) / 2.0, bottom + (height - h) / 2.0, w, h)


def grid_from_records(records, nx, ny, offset, path):
    """Rows [k-1][j-1]; cells without a record are NaN."""
    grid = np.full((ny, nx), np.nan)
    for j, k, v in records:
        jj, kk = j + offset, k + offset
        if not (1 <= jj <= nx and 1 <= kk <= ny):
            raise ToolError(f"{path}: record for cell ({jj}, {kk}) lies outside the "
                            f"{nx} x {ny} grid")
        grid[kk - 1, jj - 1] = v
    return grid


def grid_size(run_dir, deck):
    """nx, ny from the largest j, k of the cell maps; a deck given must agree."""
    size = None
    for name in ("matnum_p33_gnu", "real_strain1_map", "real_stress_map",
                 "mod_pressure_p33_ice"):
        path = run_dir / name
        if path.is_file():
            try:
                records = read_field_records(path)
            except ToolError:
                continue
            if records:
                size = (max(r[0] for r in records), max(r[1] for r in records))
                break
    if deck is not None:
        if size is not None and size != (deck["nx"], deck["ny"]):
            raise ToolError(f"the maps in {run_dir} cover {size[0]} x {size[1]} cells, the "
                            f"deck {deck.path} {deck['nx']} x {deck['ny']}: not this run's deck")
        return deck["nx"], deck["ny"]
    if size is None:
        raise ToolError(f"no map of a run in {run_dir} (matnum_p33_gnu, real_strain1_map, "
                        f"real_stress_map and mod_pressure_p33_ice are missing or empty)")
    return size


def load_panel(panel, run_dir, nx, ny):
    """The panel's grid, or raises ToolError saying what is wrong."""
    path = run_dir / panel.file
    if not path.is_file():
        raise ToolError(f"{path.name}: missing")
    if panel.kind == "input":
        return np.array(read_porosity_map(path, nx, ny), dtype=float)
    records = read_field_records(path)
    expected = nx * ny if panel.offset == 0 else max(nx - 2, 0) * max(ny - 2, 0)
    if not records and expected:
        raise ToolError(f"{path.name}: empty (the run did not get that far?)")
    grid = grid_from_records(records, nx, ny, panel.offset, path.name)
    if len(records) != expected:
        raise ToolError(f"{path.name}: {len(records)} records, expected {expected} "
                        f"for a {nx} x {ny} grid")
    return grid


def draw_map(ax, cax, grid, h, panel, fig):
    ny, nx = grid.shape
    cmap = plt.get_cmap(CMAP).copy()
    cmap.set_bad(NO_DATA_COLOUR)
    data = np.ma.masked_invalid(grid)
    extent = (0.0, nx * h, 0.0, ny * h)
    if panel.kind == "int":
        finite = data.compressed()
        lo, hi = (int(finite.min()), int(finite.max())) if finite.size else (0, 1)
        bounds = np.arange(lo - 0.5, hi + 1.5, 1.0)
        cmap = plt.get_cmap("tab10", max(len(bounds) - 1, 1)).copy()
        cmap.set_bad(NO_DATA_COLOUR)
        norm = matplotlib.colors.BoundaryNorm(bounds, cmap.N)
        im = ax.imshow(data, origin="lower", extent=extent, cmap=cmap, norm=norm,
                       interpolation="nearest", aspect="auto")
        cb = fig.colorbar(im, cax=cax, ticks=np.arange(lo, hi + 1))
        label = panel.unit
    else:
        # Very small or large values are shown scaled, the power in the label.
        exponent = 0
        top = float(np.nanmax(np.abs(grid))) if np.isfinite(grid).any() else 0.0
        if top > 0 and math.isfinite(top) and (top < 1e-2 or top >= 1e4):
            exponent = math.floor(math.log10(top))
        shown = data / 10.0 ** exponent
        im = ax.imshow(shown, origin="lower", extent=extent, cmap=cmap,
                       interpolation="nearest", aspect="auto")
        cb = fig.colorbar(im, cax=cax)
        cb.formatter.set_useOffset(False)
        cb.update_ticks()
        label = f"\u00d71e{exponent} {panel.unit}".rstrip() if exponent else panel.unit
    if label:
        cb.set_label(label)
    ax.set_xlabel("x (m)")
    ax.set_ylabel("y (m)")
    return im


def render_single(grid, h, panel, title, out_path, dpi):
    ny, nx = grid.shape
    fig = plt.figure(figsize=MAP_SIZE_IN, dpi=dpi)
    box = map_axes_box(nx, ny)
    ax = fig.add_axes(box)
    cax = fig.add_axes((box[0] + box[2] + COLORBAR_GAP, box[1], COLORBAR_WIDTH, box[3]))
    draw_map(ax, cax, grid, h, panel, fig)
    fig.suptitle(title, fontsize=11)
    fig.savefig(out_path, dpi=dpi)
    plt.close(fig)


def render_summary(loaded, h, heading, out_path, dpi):
    ncols, nrows = 4, 3
    fig = plt.figure(figsize=SUMMARY_SIZE_IN, dpi=dpi)
    fig.suptitle(heading, fontsize=14)
    top, bottom, left, right = 0.92, 0.05, 0.05, 0.98
    cell_w = (right - left) / ncols
    cell_h = (top - bottom) / nrows
    for i, (panel, grid) in enumerate(loaded):
        r, c = divmod(i, ncols)
        ny, nx = grid.shape
        room = (left + c * cell_w + 0.035, top - (r + 1) * cell_h + 0.045,
                cell_w * 0.56, cell_h * 0.72)
        box = map_axes_box(nx, ny, room, SUMMARY_SIZE_IN)
        ax = fig.add_axes(box)
        cax = fig.add_axes((box[0] + box[2] + 0.008, box[1], 0.01, box[3]))
        draw_map(ax, cax, grid, h, panel, fig)
        ax.set_title(panel.title, fontsize=9)
    fig.savefig(out_path, dpi=dpi)
    plt.close(fig)


def find_deck(run_dir):
    named = run_dir / "deck"
    if named.is_file():
        return named
    decks = sorted(run_dir.glob("*.deck"))
    return decks[0] if len(decks) == 1 else None


def main(argv=None):
    ap = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 1)[1], formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("run_dir", metavar="RUN_DIR", help="working directory of a finished run")
    ap.add_argument("--out", help="folder for the images (default RUN_DIR/images)")
    g = ap.add_mutually_exclusive_group()
    g.add_argument("--h", type=float, metavar="METRES", help="cell side h in metres")
    g.add_argument("--deck", metavar="FILE", help="the run's deck, for h = domain_size/ny")
    ap.add_argument("--dpi", type=int, default=DEFAULT_DPI,
                    help=f"resolution (default {DEFAULT_DPI}: single maps "
                         f"{int(MAP_SIZE_IN[0] * DEFAULT_DPI)} x {int(MAP_SIZE_IN[1] * DEFAULT_DPI)}"
                         f" pixels, summary {int(SUMMARY_SIZE_IN[0] * DEFAULT_DPI)} x "
                         f"{int(SUMMARY_SIZE_IN[1] * DEFAULT_DPI)})")
    args = ap.parse_args(argv)
    prog = "render_maps"
    try:
        return run(args)
    except ToolError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"{prog}: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 2


def run(args):
    run_dir = Path(args.run_dir)
    if not run_dir.is_dir():
        raise ToolError(f"run folder {run_dir}: no such folder")
    if args.dpi <= 0:
        raise ToolError("--dpi must be positive")
    deck = None
    if args.deck:
        deck = read_deck(args.deck)
    elif args.h is None:
        found = find_deck(run_dir)
        if found is None:
            raise ToolError(f"cell side unknown: give --h METRES or --deck FILE (no deck "
                            f"named 'deck' or a single *.deck file in {run_dir})")
        deck = read_deck(found)
    h = args.h if args.h is not None else deck.h
    if not (h > 0 and math.isfinite(h)):
        raise ToolError(f"the cell side must be a positive length, got h = {h}")
    nx, ny = grid_size(run_dir, deck)
    key_model = deck["key_model"] if deck is not None else None

    wanted = panels(key_model)
    for name in MAP_FILES:
        if (run_dir / name).is_file() and (deck is None or deck["model"] == 1):
            wanted.insert(1, porosity_panel(name))

    loaded, problems = [], []
    for panel in wanted:
        try:
            loaded.append((panel, load_panel(panel, run_dir, nx, ny)))
        except ToolError as e:
            problems.append(str(e))
    # A grid of one or two cells per side has no interior cells.
    if nx <= 2 or ny <= 2:
        problems = [p for p in problems if not p.startswith("mod_grad_pressure_p33_ice")]
        loaded = [(p, g) for p, g in loaded if p.key != "pressure_gradient"]
    if not loaded:
        raise ToolError(f"no map of a run in {run_dir}: " + "; ".join(problems))

    out_dir = Path(args.out) if args.out else run_dir / "images"
    out_dir.mkdir(parents=True, exist_ok=True)
    where = f"{run_dir.resolve().name}: {nx} x {ny} cells, h = {h:g} m"
    if deck is not None:
        where = f"{deck.path.name} in {where}"
    written = []
    for panel, grid in loaded:
        path = out_dir / f"{panel.key}.png"
        render_single(grid, h, panel, f"{panel.title}\n{where}", path, args.dpi)
        written.append(path)
    summary = out_dir / "summary.png"
    render_summary(loaded, h, where, summary, args.dpi)
    written.append(summary)
    for path in written:
        print(path)
    for p in problems:
        print(f"render_maps: not rendered: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
