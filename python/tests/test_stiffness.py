"""The stiffness tests through rocklab: a uniform sample's exact stiffness and
its waves the same at every angle; horizontal layers, whose C33 is the
bonded-plate modulus, whose Im C is positive semi-definite and whose waves
follow from C at every angle in the Dataset's order; the Dataset saved and
read back, stacked over frequency; a sweep and a study of the test, their
tables, results.nc, pictures and report; the console lines of rocklab run."""

import io
import tempfile
import unittest
import warnings
from pathlib import Path

import numpy as np

import support

import rocklab  # noqa: E402
from rocklab import cli, stiffness  # noqa: E402
from rocklab.programs import ProgramWarning  # noqa: E402
from rocklab.study import read_results_csv  # noqa: E402


def entry(ds, name):
    return complex(rocklab.complex_of(ds, "stiffness").sel(component=name))


def waves_of(c11, c13, c33, c55, rho, degrees):
    """Phase velocity and 1000/Q of qP and qSV at each angle from C: the
    Christoffel equation of a medium with a vertical symmetry axis in 2-D."""
    t = np.deg2rad(np.asarray(degrees, float))
    s2, c2 = np.sin(t) ** 2, np.cos(t) ** 2
    root = np.sqrt(((c33 - c55) * c2 - (c11 - c55) * s2) ** 2 + 4 * (c13 + c55) ** 2 * s2 * c2)
    out = {}
    for wave, sign in (("qP", 1), ("qSV", -1)):
        v2 = (c11 * s2 + c33 * c2 + c55 + sign * root) / (2 * rho)
        out[wave] = (1 / np.real(1 / np.sqrt(v2)), 1000 * v2.imag / v2.real)
    return out


def layers(ny, nx):
    """Horizontal layers two cells thick: water-rich 0.30, ice-rich 0.05."""
    return np.where((np.arange(ny) // 2) % 2 == 0, 0.30, 0.05)[:, None] * np.ones((1, nx))


class StiffnessRunTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def run_test(self, deck, name, **kw):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ProgramWarning)
            return rocklab.run(
                deck, workdir=self.base / name, bin_dir=support.bin_dir(), grade=False, **kw
            )

    def test_uniform_sample(self):
        """A uniform 4 x 4 sample: C11 = C33, C13 = C11 - 2 C55 (both C13
        and both C55 alike), C15 = C35 = 0, Im C = 0 to rounding; qP and qSV
        the same at every angle, sqrt(C33/rho) and sqrt(C55/rho). The
        Dataset saves and reads back as it was; the console and rocklab maps
        show it."""
        import xarray as xr

        deck = rocklab.Deck.parse(support.deck_text(nx=4, ny=4)).replace(freq=10.0)
        ds = self.run_test(deck, "u", test="stiffness")
        self.assertEqual(list(ds.component.values), list(stiffness.COMPONENTS))
        c11, c33, c55 = entry(ds, "C11"), entry(ds, "C33"), entry(ds, "C55")
        size = abs(c11)
        self.assertLess(abs(c11 - c33), 1e-10 * size)
        for name, value in (
            ("C13", c11 - 2 * c55),
            ("C13_horizontal", c11 - 2 * c55),
            ("C55_turned", c55),
            ("C15", 0.0),
            ("C35", 0.0),
        ):
            with self.subTest(entry=name):
                self.assertLess(abs(entry(ds, name) - value), 1e-10 * size)
        self.assertLess(np.abs(ds.stiffness_im.values).max(), 1e-12 * size)
        rho = float(ds.rob_med)
        for wave, modulus in (("qP", c33.real), ("qSV", c55.real)):
            with self.subTest(wave=wave):
                v = ds.wave_velocity.sel(wave=wave).values
                self.assertEqual(v.shape, (19,))  # 0 to 90 degrees by 5
                self.assertLess(np.ptp(v), 1e-10 * v.mean())
                self.assertAlmostEqual(v.mean() / np.sqrt(modulus / rho), 1.0, places=10)
                self.assertLess(np.abs(ds.wave_inv_q_1000.sel(wave=wave).values).max(), 1e-9)
        # Each test's average stress at its unit strain holds the entries.
        s = rocklab.complex_of(ds, "average_stress")
        self.assertEqual(complex(s.sel(plate_test="vertical", stress="s33")), c33)
        self.assertEqual(complex(s.sel(plate_test="horizontal", stress="s11")), c11)
        self.assertLess(float(ds.c13_mismatch), 1e-10)
        # The maps are the vertical test's, at unit strain: both solids strained by 1.
        for name in ("strain1_re", "strain3_re"):
            np.testing.assert_allclose(ds[name].values, 1.0, rtol=0, atol=1e-10)

        ds.to_netcdf(self.base / "u.nc")
        with xr.open_dataset(self.base / "u.nc") as back:
            xr.testing.assert_identical(ds, back.load())

        out = io.StringIO()
        code = cli.main(
            ["run", str(self.base / "u" / "deck"), "--out", str(self.base / "c"), "--no-grade"]
            + ["--bin", str(support.bin_dir()), "--test", "stiffness"],
            out=out,
            err=io.StringIO(),
        )
        self.assertEqual(code, 0)
        text = out.getvalue()
        self.assertRegex(text, r"stiffness C11 \(Pa\) +=")
        self.assertRegex(text, r"stiffness C55 turned \(Pa\) +=")
        rows = [ln.split() for ln in text.splitlines() if ln[:11].strip() == "45"]
        self.assertEqual(len(rows), 1)  # the 45-degree row: qP and qSV, velocity and 1000/Q
        qp45 = float(ds.wave_velocity.sel(wave="qP", angle=45.0))
        self.assertAlmostEqual(float(rows[0][1]), qp45, delta=1e-7 * qp45)
        code = cli.main(["maps", str(self.base / "c")], out=io.StringIO(), err=io.StringIO())
        self.assertEqual(code, 0)
        img = support.read_png(self.base / "c" / "images" / "stiffness_polar.png")
        self.assertGreater(len(np.unique(img.reshape(-1, 3), axis=0)), 20)

    def test_angle_step(self):
        """angle_step reaches the program: the waves at 0, 40, 80 and 90
        degrees; a load test refuses it (the program's refusal, a RunError)."""
        deck = rocklab.Deck.parse(support.deck_text(nx=2, ny=2)).replace(freq=10.0)
        ds = self.run_test(deck, "a", test="stiffness", angle_step=40)
        self.assertEqual(list(ds.angle.values), [0.0, 40.0, 80.0, 90.0])
        with self.assertRaises(rocklab.RunError):
            self.run_test(deck, "b", test="bonded", angle_step=40)

    def test_one_plate_test(self):
        """--test vertical alone: C13 and C33, its own average stress, no
        waves (C is not complete), the console without an angle table."""
        deck = rocklab.Deck.parse(support.deck_text(nx=4, ny=4)).replace(freq=10.0)
        ds = self.run_test(deck, "v", test="vertical")
        self.assertEqual(list(ds.component.values), ["C13", "C33"])
        self.assertEqual(list(ds.plate_test.values), ["vertical"])
        self.assertNotIn("angle", ds.dims)
        self.assertNotIn("c13_mismatch", ds)
        out = io.StringIO()
        stiffness.print_run(ds, out)
        self.assertEqual(len(out.getvalue().splitlines()), 2)
        self.assertEqual(stiffness.plot_run(ds, self.base / "img"), [])

    def test_horizontal_layers(self):
        """Horizontal layers at three frequencies: C33 is the bonded-plate
        modulus (the plates coincide on layers), Im C is positive
        semi-definite, the waves of the Dataset are those of its C at each
        angle; the runs stack over frequency and draw."""
        import xarray as xr

        deck = rocklab.Deck.parse(support.deck_text(nx=4, ny=6))
        field = layers(6, 4)
        runs = []
        for f in (1.0, 100.0, 1e4):
            ds = self.run_test(deck.replace(freq=f), f"s{f:g}", test="stiffness", porosity=field)
            plate = self.run_test(deck.replace(freq=f), f"b{f:g}", porosity=field)
            modulus = complex(rocklab.complex_of(plate, "modulus").sel(estimate="plate"))
            with self.subTest(frequency=f):
                self.assertLess(abs(entry(ds, "C33") - modulus), 1e-10 * abs(modulus))
                self.assertGreater(entry(ds, "C33").imag, 0.0)
                c = np.array(
                    [
                        [entry(ds, "C11"), entry(ds, "C13"), entry(ds, "C15")],
                        [entry(ds, "C13"), entry(ds, "C33"), entry(ds, "C35")],
                        [entry(ds, "C15"), entry(ds, "C35"), entry(ds, "C55")],
                    ]
                )
                self.assertGreater(np.linalg.eigvalsh(c.imag).min(), -1e-12 * abs(c).max())
                c13 = (entry(ds, "C13") + entry(ds, "C13_horizontal")) / 2
                want = waves_of(
                    entry(ds, "C11"),
                    c13,
                    entry(ds, "C33"),
                    entry(ds, "C55"),
                    float(ds.rob_med),
                    ds.angle.values,
                )
                for wave, (v, inv_q) in want.items():
                    np.testing.assert_allclose(ds.wave_velocity.sel(wave=wave), v, rtol=1e-12)
                    np.testing.assert_allclose(
                        ds.wave_inv_q_1000.sel(wave=wave), inv_q, rtol=1e-9, atol=1e-9
                    )
                # layers: qP faster along them than across
                qp = ds.wave_velocity.sel(wave="qP")
                self.assertGreater(float(qp.sel(angle=90.0)), float(qp.sel(angle=0.0)))
            runs.append(ds)
        stack = xr.concat(runs, "frequency")
        self.assertEqual(stack.wave_velocity.dims, ("frequency", "wave", "angle"))
        self.assertEqual(stack.stiffness_re.shape, (3, 8))
        for make in (stiffness.polar_figure, stiffness.angle_image_figure):
            self.assertIsNotNone(make(stack, "layers"))


class StiffnessSweepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        base = Path(cls.tmp.name)
        text = support.deck_text(nx=4, ny=6, freq="1.0", freq_max="10000.0", n_freq=3, model=1)
        (base / "layers.deck").write_text(text)
        rocklab.write_porosity_map(layers(6, 4), base, ("column",))
        cls.out = base / "sweep"
        cls.proc = support.rocklab(
            "sweep",
            base / "layers.deck",
            "--test",
            "stiffness",
            "--no-grade",
            "--workers",
            "2",
            "--bin",
            support.bin_dir(),
            "--out",
            cls.out,
        )

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_sweep(self):
        """rocklab sweep --test stiffness: sweep.csv holds each point's C,
        results.nc stacks C and the waves over frequency as each point's
        run gave them, the pictures are drawn."""
        import xarray as xr

        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        table = read_results_csv(self.out / "sweep.csv")
        self.assertEqual(len(table), 3)
        self.assertTrue(all(v != "" for v in table["stiffness.C11_re [Pa]"]))
        with xr.open_dataset(self.out / "results.nc") as ds:
            ds.load()
        one = ds.squeeze()
        self.assertEqual(one.stiffness_re.dims, ("component", "frequency"))
        self.assertEqual(one.wave_velocity.dims, ("wave", "angle", "frequency"))
        for _, row in table.iterrows():
            with self.subTest(point=row["point"]):
                run = rocklab.load_run(self.out / row["folder"])
                at = one.sel(frequency=float(run.frequency))
                np.testing.assert_array_equal(
                    at.stiffness_im.sel(component=run.component).values, run.stiffness_im.values
                )
                np.testing.assert_array_equal(at.wave_inv_q_1000.values, run.wave_inv_q_1000.values)
        for kind in ("components", "polar", "angles"):
            with self.subTest(picture=kind):
                path = self.out / f"study_column_sweep_stiffness_{kind}.png"
                self.assertGreater(
                    len(np.unique(support.read_png(path).reshape(-1, 3), axis=0)), 20
                )

    def test_study_of_both_tests(self):
        """A study whose test axis is ["bonded", "stiffness"]: the stiffness
        of the stiffness points only, the plate estimate of the bonded ones;
        its report shows the stiffness pictures."""
        import xarray as xr

        base = self.out.parent
        (base / "both.toml").write_text(
            '[study]\nname = "both"\ndeck = "layers.deck"\ntest = ["bonded", "stiffness"]\n'
            "grade = false\n\n[frequency]\nvalues = [1.0, 100.0]\n\n"
            '[maps]\nfiles = ["porosity.frac"]\n'
        )
        args = ["study", "run", base / "both.toml", "--out", base / "both", "--workers", "2"]
        proc = support.rocklab(*args, "--bin", support.bin_dir())
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with xr.open_dataset(base / "both" / "results.nc") as ds:
            ds.load()
        bonded, stiff = ds.sel(test="bonded"), ds.sel(test="stiffness")
        self.assertTrue(np.isnan(bonded.stiffness_re.values).all())
        self.assertTrue(np.isfinite(stiff.stiffness_re.values).all())
        self.assertTrue(np.isfinite(bonded.velocity.sel(estimate="plate").values).all())
        self.assertTrue(np.isnan(stiff.velocity.sel(estimate="plate").values).all())
        proc = support.rocklab("study", "report", base / "both")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        page = (base / "both" / "report.html").read_text()
        self.assertIn("study_column_sweep_stiffness_polar: qP and qSV", page)
        self.assertEqual(page.count("<figure>"), 4)


if __name__ == "__main__":
    unittest.main()
