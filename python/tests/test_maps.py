"""rocklab maps: images of a real run, placement of the cells, colour scales
that do not mislead (centred on zero, not flattened by the top rows), input
maps that are constant, maps without a finite value, and the failures a user
meets."""

import tempfile
import unittest
from pathlib import Path

import support

import matplotlib

matplotlib.use("Agg")
import numpy as np  # noqa: E402

from rocklab import maps  # noqa: E402

FIELD_IMAGES = support.RESPONSE_MAPS
MAP_PX = tuple(int(round(v * maps.DEFAULT_DPI)) for v in maps.MAP_SIZE_IN)


def cell_pixel(img, j, k, nx, ny):
    """The colour at the centre of cell (j, k) of a single-map image."""
    height, width = img.shape[:2]
    left, bottom, w, h = maps.map_axes_box(nx, ny)
    x = (left + (j - 0.5) / nx * w) * width
    y = (1.0 - (bottom + (k - 0.5) / ny * h)) * height
    return tuple(int(c) for c in img[int(y), int(x)])


def cell_colours(path, nx, ny):
    img = support.read_png(path)
    return {
        (j, k): cell_pixel(img, j, k, nx, ny) for j in range(1, nx + 1) for k in range(1, ny + 1)
    }


def colour(cmap, fraction):
    return tuple(int(round(c * 255)) for c in matplotlib.colormaps[cmap](fraction)[:3])


def close(a, b, tol=3):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def write_records(path, records):
    with open(path, "w") as f:
        for j, k, v in records:
            f.write(f" {j} {k} {v!r}\n")


def synthetic_run(folder, nx, ny, model=0, values=None):
    """Map files of a run with known values: by default each map holds
    (10 k + j) times a scale, the gradient map 100 (k - 1) + (j - 1) on the
    interior cells; values: {file: function(j, k)} replaces some."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    cells = [(j, k) for k in range(1, ny + 1) for j in range(1, nx + 1)]
    write_records(folder / "matnum_p33_gnu", [(j, k, 1) for j, k in cells])
    scales = {
        "real_strain1_map": 1e-9,
        "imag_strain1_map": -1e-11,
        "real_strain3_map": 1e-8,
        "imag_strain3_map": 1e-10,
        "real_stress_map": 1.0,
        "imag_stress_map": -0.1,
        "mod_pressure_p33_ice": 2.0,
    }
    for name, scale in scales.items():
        f = (values or {}).get(name, lambda j, k, s=scale: (10 * k + j) * s)
        write_records(folder / name, [(j, k, f(j, k)) for j, k in cells])
    write_records(
        folder / "mod_grad_pressure_p33_ice",
        [(j - 1, k - 1, 100.0 * (k - 1) + (j - 1)) for k in range(2, ny) for j in range(2, nx)],
    )
    (folder / "deck").write_text(support.deck_text(nx=nx, ny=ny, model=model))
    return folder


class RealRunTest(unittest.TestCase):
    """A 6 x 5 permafrost run of column_sweep, drawn with the deck found in
    the run folder."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.run_dir = Path(cls.tmp.name) / "run"
        cls.run_dir.mkdir()
        deck = support.deck_text(nx=6, ny=5)
        (cls.run_dir / "deck").write_text(deck)
        assert support.run_program("column_sweep", deck, cls.run_dir) == 40
        cls.result = support.rocklab("maps", cls.run_dir)
        cls.images = cls.run_dir / "images"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_field_and_the_summary(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        names = {p.stem for p in self.images.glob("*.png")}
        # Material and porosity are the same in every cell: no panel, a note.
        self.assertEqual(names, {"summary", *FIELD_IMAGES})
        self.assertIn("no panel: material 1 in every cell", self.result.stdout)
        self.assertIn("no panel: water porosity 0.28 in every cell", self.result.stdout)
        for name in FIELD_IMAGES:
            with self.subTest(name=name):
                img = support.read_png(self.images / f"{name}.png")
                self.assertEqual((img.shape[1], img.shape[0]), MAP_PX)
                # Not blank: the rows of the uniform sample differ (a field of one
                # sign and small spread stays near one colour, zero being white).
                colours = set(cell_colours(self.images / f"{name}.png", 6, 5).values())
                self.assertGreaterEqual(len(colours), 2)
        img = support.read_png(self.images / "summary.png")
        self.assertEqual(img.shape[1], 1600)
        self.assertGreater(len(np.unique(img.reshape(-1, 3), axis=0)), 200)


class ColourTest(unittest.TestCase):
    """Known values: cell (j, k) at column j from the left and row k from the
    bottom, in the colour its value gets."""

    nx, ny = 5, 4

    def render(self, values=None, **kw):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        run_dir = synthetic_run(Path(self.tmp.name) / "run", self.nx, self.ny, values=values, **kw)
        out = Path(self.tmp.name) / "png"
        r = support.rocklab("maps", run_dir, "--h", "0.5", "--out", out)
        return r, out

    def test_signed_fields_centred_on_zero(self):
        # Values -19 .. 15: the diverging map spans -19 .. 19, white at zero.
        r, out = self.render({"real_stress_map": lambda j, k: 10 * k + j - 30.0})
        self.assertEqual(r.returncode, 0, r.stderr)
        for (j, k), got in cell_colours(out / "cell_stress_re.png", self.nx, self.ny).items():
            v = 10 * k + j - 30.0
            with self.subTest(j=j, k=k):
                self.assertTrue(
                    close(got, colour(maps.DIVERGING, (v + 19.0) / 38.0)), f"{got} for {v}"
                )
        # All values of one sign keep zero at the centre: no red for negatives.
        colours = cell_colours(out / "strain1_im.png", self.nx, self.ny)
        for got in colours.values():
            self.assertGreater(got[2], got[0])  # blue side only

    def test_top_row_does_not_flatten_the_scale(self):
        # Rows 1-3 hold 1..15, the loaded top row 1000: the rows below still
        # use the whole colour map, the top row saturates.
        def pressure(j, k):
            return 1000.0 if k == self.ny else 5.0 * (k - 1) + j

        r, out = self.render({"mod_pressure_p33_ice": pressure})
        self.assertEqual(r.returncode, 0, r.stderr)
        colours = cell_colours(out / "pressure.png", self.nx, self.ny)
        lo, hi = 1.0, 15.0
        for (j, k), got in colours.items():
            v = min(pressure(j, k), hi)
            with self.subTest(j=j, k=k):
                self.assertTrue(close(got, colour(maps.SEQUENTIAL, (v - lo) / (hi - lo))))

    def test_gradient_on_interior_cells(self):
        r, out = self.render()
        colours = cell_colours(out / "pressure_gradient.png", self.nx, self.ny)
        grey = tuple(int(round(c * 255)) for c in maps.NO_DATA_COLOUR)
        values = {
            (j, k): 100.0 * (k - 1) + (j - 1) for k in range(2, self.ny) for j in range(2, self.nx)
        }
        lo, hi = min(values.values()), max(values.values())
        for (j, k), got in colours.items():
            with self.subTest(j=j, k=k):
                expected = (
                    colour(maps.SEQUENTIAL, (values[(j, k)] - lo) / (hi - lo))
                    if (j, k) in values
                    else grey
                )
                self.assertTrue(close(got, expected), f"{got} != {expected}")


class ConstantMapTest(unittest.TestCase):
    """A map whose values spread over less than about 1e-9 of its size (the
    complex field's modulus for a part, the pressure over the cell side for
    its gradient) is one value: rounding is not drawn at full contrast."""

    def test_which_maps_are_constant(self):
        rng = np.random.default_rng(1)
        noise = rng.standard_normal((5, 6))
        border = np.full((5, 6), np.nan)
        border[1:-1, 1:-1] = 2e-13 * np.abs(noise[1:-1, 1:-1])
        cases = [
            # (label, values, kind, size, expected: a value, or None for a map)
            ("uniform strain", -3.3e-11 * (1 + 1e-13 * noise), "signed", None, -3.3e-11),
            ("its imaginary part", 3e-26 * noise, "signed", 3.3e-11, 0.0),
            ("the same alone", 3e-26 * noise, "signed", None, None),
            ("pressure", 0.1467 * (1 + 1e-15 * noise), "modulus", None, 0.1467),
            ("a real variation", 0.1467 * (1 + 1e-6 * noise), "modulus", None, None),
            ("gradient of a uniform pressure", border, "modulus", 0.1467 / 0.01, 0.0),
            ("a gradient that varies", border * 1e12, "modulus", 0.1467 / 0.01, None),
        ]
        for label, values, kind, size, expected in cases:
            with self.subTest(label):
                found = maps.constant_value(maps.Panel("p", label, "", values, kind, size))
                if expected is None:
                    self.assertIsNone(found)
                else:
                    self.assertIsNotNone(found)
                    self.assertAlmostEqual(found, expected, delta=1e-9 * abs(expected or 1e-30))

    def test_drawn_in_one_colour(self):
        # A uniform sample's maps as the programs write them: rounding noise
        # on the pressure and on the imaginary strain.
        nx, ny = 5, 4
        noise = {
            (j, k): ((7 * j + 3 * k) % 5 - 2) for j in range(1, nx + 1) for k in range(1, ny + 1)
        }
        values = {
            "mod_pressure_p33_ice": lambda j, k: 0.1467433508 * (1 + 1e-15 * noise[j, k]),
            "real_strain1_map": lambda j, k: -3.3025e-11 * (1 + 1e-14 * noise[j, k]),
            "imag_strain1_map": lambda j, k: 2.8e-26 * noise[j, k],
        }
        with tempfile.TemporaryDirectory() as t:
            run_dir = synthetic_run(Path(t) / "run", nx, ny, values=values)
            out = Path(t) / "png"
            r = support.rocklab("maps", run_dir, "--h", "0.01", "--out", out)
            self.assertEqual(r.returncode, 0, r.stderr)
            white = colour(maps.DIVERGING, 0.5)
            for name, expected in (
                ("pressure", None),
                ("strain1_re", colour(maps.DIVERGING, 0.0)),  # negative: the far blue
                ("strain1_im", white),  # zero to rounding: white
            ):
                with self.subTest(name):
                    colours = set(cell_colours(out / f"{name}.png", nx, ny).values())
                    self.assertEqual(len(colours), 1, colours)
                    if expected is not None:
                        self.assertTrue(close(colours.pop(), expected), name)
            # A field that varies is drawn as before.
            colours = set(cell_colours(out / "strain3_re.png", nx, ny).values())
            self.assertGreater(len(colours), 5)


class InputMapTest(unittest.TestCase):
    def test_porosity_and_material_drawn_when_they_vary(self):
        nx, ny = 4, 3
        field = np.array([[0.1 + 0.01 * k + 0.002 * j for j in range(nx)] for k in range(ny)])
        with tempfile.TemporaryDirectory() as t:
            run_dir = synthetic_run(Path(t) / "run", nx, ny, model=1)
            from rocklab import write_porosity_map

            write_porosity_map(field, run_dir, ("column",))
            write_records(
                run_dir / "matnum_p33_gnu",
                [(j, k, 1 + (k > 1)) for k in range(1, ny + 1) for j in range(1, nx + 1)],
            )
            r = support.rocklab("maps", run_dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            images = run_dir / "images"
            self.assertTrue((images / "material.png").is_file())
            colours = cell_colours(images / "porosity.png", nx, ny)
            lo, hi = field.min(), field.max()
            for (j, k), got in colours.items():
                self.assertTrue(
                    close(got, colour(maps.SEQUENTIAL, (field[k - 1, j - 1] - lo) / (hi - lo)))
                )


class FailureTest(unittest.TestCase):
    """Messages and nonzero exits, never a traceback."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = Path(self.tmp.name)
        self.run_dir = synthetic_run(self.base / "run", 4, 4)

    def tearDown(self):
        self.tmp.cleanup()

    def check(self, args, status, *words):
        r = support.rocklab("maps", *args)
        self.assertEqual(r.returncode, status, r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        for w in words:
            self.assertIn(w, r.stderr)
        return r

    def test_map_without_a_finite_value_is_named_not_drawn(self):
        write_records(
            self.run_dir / "real_stress_map",
            [(j, k, float("nan")) for k in range(1, 5) for j in range(1, 5)],
        )
        self.check([self.run_dir], 1, "cell_stress_re: no finite value")
        drawn = {p.stem for p in (self.run_dir / "images").glob("*.png")}
        self.assertNotIn("cell_stress_re", drawn)
        self.assertIn("cell_stress_im", drawn)

    def test_damaged_map_named_rest_drawn(self):
        (self.run_dir / "imag_stress_map").write_text(" 1 1 0.5\n")
        self.check([self.run_dir], 1, "imag_stress_map: 1 records")
        drawn = {p.stem for p in (self.run_dir / "images").glob("*.png")}
        self.assertNotIn("cell_stress_im", drawn)
        self.assertIn("cell_stress_re", drawn)
        self.assertIn("summary", drawn)

    def test_nothing_drawn(self):
        empty = self.base / "empty"
        empty.mkdir()
        cases = (
            ([self.base / "nowhere"], "no such folder"),
            ([empty, "--h", "0.01"], "no map of a run"),
            ([self.run_dir, "--deck", self.base / "missing.deck"], "no such file"),
            ([self.run_dir, "--h", "-1"], "positive"),
        )
        for args, words in cases:
            with self.subTest(words):
                self.check(args, 2, words)
        (self.run_dir / "deck").unlink()
        self.check([self.run_dir], 2, "cell side unknown")


if __name__ == "__main__":
    unittest.main()
