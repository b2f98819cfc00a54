"""tools/render_maps.py: images of a real run, placement of the cells, the
porosity input map, and the failures a user meets."""

import shutil
import tempfile
import unittest
from pathlib import Path

import support

import matplotlib
matplotlib.use("Agg")
import numpy as np  # noqa: E402

import make_maps  # noqa: E402
import render_maps  # noqa: E402

FIELD_IMAGES = ("strain1_real", "strain1_imag", "strain3_real", "strain3_imag",
                "stress_real", "stress_imag", "pressure", "pressure_gradient")
MAP_PX = tuple(int(round(v * render_maps.DEFAULT_DPI)) for v in render_maps.MAP_SIZE_IN)
SUMMARY_PX = tuple(int(round(v * render_maps.DEFAULT_DPI)) for v in render_maps.SUMMARY_SIZE_IN)


def cell_pixel(img, j, k, nx, ny):
    """The colour at the centre of cell (j, k) of a single-map image."""
    height, width = img.shape[:2]
    left, bottom, w, h = render_maps.map_axes_box(nx, ny)
    x = (left + (j - 0.5) / nx * w) * width
    y = (1.0 - (bottom + (k - 0.5) / ny * h)) * height
    return tuple(int(c) for c in img[int(y), int(x)])


def cell_colours(path, nx, ny):
    img = support.read_png(path)
    return {(j, k): cell_pixel(img, j, k, nx, ny)
            for j in range(1, nx + 1) for k in range(1, ny + 1)}


def expected_colour(value, lo, hi):
    cmap = matplotlib.colormaps[render_maps.CMAP]
    return tuple(int(round(c * 255)) for c in cmap((value - lo) / (hi - lo))[:3])


def close(a, b, tol=3):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def write_records(path, records):
    with open(path, "w") as f:
        for j, k, v in records:
            f.write(f" {j} {k} {v!r}\n")


def synthetic_run(folder, nx, ny, model=0):
    """Map files of a run with known values: each map holds 10 k + j (scaled),
    the gradient map holds 100 (k - 1) + (j - 1) for the interior cells."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    cells = [(j, k) for k in range(1, ny + 1) for j in range(1, nx + 1)]
    write_records(folder / "matnum_p33_gnu", [(j, k, 1) for j, k in cells])
    scales = {"real_strain1_map": 1e-9, "imag_strain1_map": -1e-11, "real_strain3_map": 1e-8,
              "imag_strain3_map": 1e-10, "real_stress_map": 1.0, "imag_stress_map": -0.1,
              "mod_pressure_p33_ice": 2.0}
    for name, scale in scales.items():
        write_records(folder / name, [(j, k, (10 * k + j) * scale) for j, k in cells])
    write_records(folder / "mod_grad_pressure_p33_ice",
                  [(j - 1, k - 1, 100.0 * (k - 1) + (j - 1))
                   for k in range(2, ny) for j in range(2, nx)])
    (folder / "deck").write_text(support.deck_text(nx=nx, ny=ny, model=model))
    return folder


class RealRunTest(unittest.TestCase):
    """A 6 x 5 permafrost run of column_sweep, rendered with the deck found
    in the run folder."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.run_dir = Path(cls.tmp.name) / "run"
        cls.run_dir.mkdir()
        deck = support.deck_text(nx=6, ny=5)
        (cls.run_dir / "deck").write_text(deck)
        assert support.run_program("column_sweep", deck, cls.run_dir) == 40
        cls.result = support.run_tool("render_maps.py", cls.run_dir)
        cls.images = cls.run_dir / "images"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_renders_every_map_and_the_summary(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        names = {p.stem for p in self.images.glob("*.png")}
        self.assertEqual(names, {"material", "summary", *FIELD_IMAGES})
        self.assertNotIn("Traceback", self.result.stderr)

    def test_image_sizes(self):
        for name in ("material", *FIELD_IMAGES):
            with self.subTest(name=name):
                img = support.read_png(self.images / f"{name}.png")
                self.assertEqual((img.shape[1], img.shape[0]), MAP_PX)
        img = support.read_png(self.images / "summary.png")
        self.assertEqual((img.shape[1], img.shape[0]), SUMMARY_PX)

    def test_field_maps_are_not_blank(self):
        for name in FIELD_IMAGES:
            with self.subTest(name=name):
                colours = set(cell_colours(self.images / f"{name}.png", 6, 5).values())
                # The gradient map has 3 interior rows and the grey border.
                self.assertGreaterEqual(len(colours), 4)

    def test_material_map_is_one_colour(self):
        colours = set(cell_colours(self.images / "material.png", 6, 5).values())
        self.assertEqual(len(colours), 1)

    def test_summary_has_content(self):
        img = support.read_png(self.images / "summary.png")
        self.assertGreater(len(np.unique(img.reshape(-1, 3), axis=0)), 200)


class PlacementTest(unittest.TestCase):
    """Maps with known values: cell (j, k) must land at column j from the
    left and row k from the bottom; the gradient's records (j-1, k-1) on the
    interior cell (j, k)."""

    nx, ny = 5, 4

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.run_dir = synthetic_run(Path(cls.tmp.name) / "run", cls.nx, cls.ny)
        cls.out = Path(cls.tmp.name) / "png"
        cls.result = support.run_tool("render_maps.py", cls.run_dir, "--h", "0.5",
                                      "--out", cls.out)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_cells_in_place(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        lo, hi = 11.0, 10.0 * self.ny + self.nx
        for name in ("strain1_real", "strain1_imag", "stress_real", "pressure"):
            colours = cell_colours(self.out / f"{name}.png", self.nx, self.ny)
            for (j, k), got in colours.items():
                value = 10 * k + j
                # Negative scales reverse the order of the colours.
                if name in ("strain1_imag",):
                    value = lo + hi - value
                with self.subTest(name=name, j=j, k=k):
                    self.assertTrue(close(got, expected_colour(value, lo, hi)),
                                    f"{got} != {expected_colour(value, lo, hi)}")

    def test_gradient_on_interior_cells(self):
        colours = cell_colours(self.out / "pressure_gradient.png", self.nx, self.ny)
        grey = tuple(int(round(c * 255)) for c in render_maps.NO_DATA_COLOUR)
        values = {(j, k): 100.0 * (k - 1) + (j - 1)
                  for k in range(2, self.ny) for j in range(2, self.nx)}
        lo, hi = min(values.values()), max(values.values())
        for (j, k), got in colours.items():
            with self.subTest(j=j, k=k):
                if (j, k) in values:
                    self.assertTrue(close(got, expected_colour(values[(j, k)], lo, hi)))
                else:
                    self.assertTrue(close(got, grey), f"border cell {got}")


class PorosityMapTest(unittest.TestCase):
    """The porosity input map is drawn when the deck reads it (model = 1)."""

    def test_input_map_by_model(self):
        nx, ny = 4, 3
        phiw = [[0.1 + 0.01 * k + 0.002 * j for j in range(nx)] for k in range(ny)]
        for model, layout, image in ((1, "porosity.frac", "phiw_porosity"),
                                     (1, "phiw_binary_patchy.dat", "phiw_binary_patchy"),
                                     (0, "porosity.frac", None)):
            with self.subTest(model=model, layout=layout), tempfile.TemporaryDirectory() as t:
                run_dir = synthetic_run(Path(t) / "run", nx, ny, model=model)
                field = np.array(phiw)
                make_maps.write_maps(field, run_dir, ("column",) if layout == "porosity.frac"
                                     else ("triplet",))
                r = support.run_tool("render_maps.py", run_dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                pngs = {p.stem for p in (run_dir / "images").glob("phiw*.png")}
                if image is None:
                    self.assertEqual(pngs, set())
                    continue
                self.assertEqual(pngs, {image})
                colours = cell_colours(run_dir / "images" / f"{image}.png", nx, ny)
                lo, hi = field.min(), field.max()
                for (j, k), got in colours.items():
                    self.assertTrue(close(got, expected_colour(field[k - 1, j - 1], lo, hi)),
                                    f"cell {j},{k}")


class FailureTest(unittest.TestCase):
    """Clear messages and nonzero exits, never a traceback."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = Path(self.tmp.name)
        self.run_dir = synthetic_run(self.base / "run", 4, 4)

    def tearDown(self):
        self.tmp.cleanup()

    def check(self, args, status, *words):
        r = support.run_tool("render_maps.py", *args)
        self.assertEqual(r.returncode, status, r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        for w in words:
            self.assertIn(w, r.stderr)
        return r

    def test_no_run_folder(self):
        self.check([self.base / "nowhere"], 2, "nowhere", "no such folder")

    def test_folder_without_maps(self):
        empty = self.base / "empty"
        empty.mkdir()
        self.check([empty, "--h", "0.01"], 2, "no map of a run")

    def test_bad_deck_path(self):
        self.check([self.run_dir, "--deck", self.base / "missing.deck"], 2, "missing.deck",
                   "no such file")

    def test_cell_side_unknown(self):
        (self.run_dir / "deck").unlink()
        self.check([self.run_dir], 2, "--h", "--deck")

    def test_bad_cell_side(self):
        self.check([self.run_dir, "--h", "-1"], 2, "positive")

    def test_missing_empty_or_short_maps_render_the_rest(self):
        cases = (
            ("missing", lambda p: p.unlink(), "imag_stress_map: missing"),
            ("empty", lambda p: p.write_text(""), "imag_stress_map: empty"),
            ("short", lambda p: p.write_text(" 1 1 0.5\n"), "imag_stress_map: 1 records"),
            ("outside", lambda p: p.write_text(" 9 1 0.5\n"), "outside the 4 x 4 grid"),
            ("garbled", lambda p: p.write_text(" 1 1 x\n"), "expected 'j k value'"),
        )
        for label, damage, message in cases:
            with self.subTest(label):
                run_dir = synthetic_run(self.base / label, 4, 4)
                damage(run_dir / "imag_stress_map")
                self.check([run_dir], 1, message)
                rendered = {p.stem for p in (run_dir / "images").glob("*.png")}
                self.assertNotIn("stress_imag", rendered)
                self.assertIn("stress_real", rendered)
                self.assertIn("summary", rendered)

    def test_deck_of_another_grid(self):
        (self.run_dir / "deck").write_text(support.deck_text(nx=6, ny=6))
        self.check([self.run_dir], 2, "cover 4 x 4 cells", "6 x 6", "not this run's deck")


if __name__ == "__main__":
    unittest.main()
