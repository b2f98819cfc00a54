"""rocklab.load_run against the files of the example cases (whose values were
computed independently), from the console report, from a summary.json, and
with damaged maps."""

import json
import math
import shutil
import tempfile
import unittest
from pathlib import Path

import numpy as np

import support

from rocklab import ESTIMATES, load_run  # noqa: E402
from rocklab.results import RunFolderError  # noqa: E402

CASES = ("a_permafrost_uniform_20", "c_permafrost_map_30", "f_3x3_shaley", "f_1x1_permafrost",
         "two_layer_permafrost_10x12")


def case_folder(tmp, name, report=True):
    """A run folder of a case: its expected files, deck, map file and, when
    asked, its expected console report as report.txt."""
    src = support.CASES / name
    folder = Path(tempfile.mkdtemp(dir=tmp)) / name
    shutil.copytree(src / "expected_files", folder)
    shutil.copyfile(src / "deck", folder / "deck")
    if (src / "porosity.frac").is_file():
        shutil.copyfile(src / "porosity.frac", folder / "porosity.frac")
    if report:
        shutil.copyfile(src / "expected_stdout.txt", folder / "report.txt")
    return folder


def close(a, b, rel):
    a, b = np.asarray(a), np.asarray(b)
    if b.size == 0:
        return a.size == 0
    return np.all(np.abs(a - b) <= rel * np.max(np.abs(b)))


class CasesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_maps_and_coordinates(self):
        for name in CASES:
            with self.subTest(case=name):
                expected = json.loads((support.CASES / name / "expected.json").read_text())
                ds = load_run(case_folder(self.tmp.name, name))
                nx, ny, h = expected["deck"]["nx"], expected["deck"]["ny"], expected["h"]
                self.assertEqual((ds.sizes["x"], ds.sizes["y"]), (nx, ny))
                self.assertTrue(np.allclose(ds.x.values, (np.arange(nx) + 0.5) * h, rtol=1e-15))
                self.assertEqual(ds.x.attrs["units"], "m")
                self.assertEqual(list(ds.j.values), list(range(1, nx + 1)))
                maps = expected["maps"]
                for var, re, im in (("strain1", "strain1_re", "strain1_im"),
                                    ("strain3", "strain3_re", "strain3_im"),
                                    ("stress", "stress_re", "stress_im")):
                    self.assertTrue(close(ds[var].values.real, maps[re], 1e-9), var)
                    self.assertTrue(close(ds[var].values.imag, maps[im], 1e-9), var)
                self.assertTrue(close(ds.pressure.values, maps["pres_abs"], 1e-9))
                self.assertEqual(ds.stress.attrs["units"], "Pa")
                grad = ds.pressure_gradient.values
                inner = grad[1:-1, 1:-1]
                self.assertTrue(close(inner, np.array(maps["grad_pres_mod"]).reshape(inner.shape),
                                      1e-8))
                border = np.ones_like(grad, bool)
                border[1:-1, 1:-1] = False
                self.assertTrue(np.isnan(grad[border]).all())
                self.assertTrue((ds.material.values == 1).all())
                self.assertTrue(close(ds.porosity.values, maps["phiw"], 1e-15))
                self.assertNotIn("map_problems", ds.attrs)
                self.assertEqual(ds.attrs["freq"], expected["deck"]["freq"])
                self.assertEqual(ds.attrs["phiw_case"], expected["case_phiw"])

    def test_estimates_from_the_report_and_result_files(self):
        for name in CASES:
            with self.subTest(case=name):
                expected = json.loads((support.CASES / name / "expected.json").read_text())
                fe = expected["fe"]
                ds = load_run(case_folder(self.tmp.name, name))
                self.assertEqual(list(ds.estimate.values), list(ESTIMATES))
                self.assertEqual(ds.attrs["status"], 40)
                rows = {"area_change_solid1": (fe["mstar"], fe["volume_estimate"]),
                        "cell_averages": (fe["c33"], fe["averages_estimate"])}
                for i, e in enumerate(ESTIMATES[:2]):
                    modulus, est = rows[e]
                    m = complex(ds.modulus.values[i])
                    self.assertLessEqual(abs(m - complex(*modulus)), 1e-9 * abs(complex(*modulus)))
                    self.assertAlmostEqual(ds.velocity.values[i] / est["vp_fe"], 1.0, places=9)
                m3 = complex(ds.modulus.values[2])
                self.assertLessEqual(abs(m3 - complex(*fe["mstar3"])), 1e-9 * abs(m3))
                # 1000/Q of the third estimate, derived here, agrees with Q of fort.54.
                q3 = fe["q3_fe"]
                self.assertAlmostEqual(ds.q.values[2] / q3, 1.0, places=9)
                self.assertAlmostEqual(ds.inv_q_1000.values[2] * q3, 1000.0, places=6)
                last = expected["planewave"]["last"]
                self.assertAlmostEqual(ds.vp1.values[-1] / last["vp1"], 1.0, places=6)

    def test_without_report_or_deck(self):
        folder = case_folder(self.tmp.name, "f_3x3_shaley", report=False)
        ds = load_run(folder)
        self.assertNotIn("estimate", ds.coords)        # no report: no estimates
        self.assertIn("vp1", ds)                        # vp_anal.phiw
        (folder / "deck").unlink()
        with self.assertRaises(RunFolderError) as cm:
            load_run(folder)
        self.assertIn("cell side unknown", str(cm.exception))
        ds = load_run(folder, h=0.5)
        self.assertEqual(ds.sizes["x"], 3)
        self.assertAlmostEqual(float(ds.y.values[-1]), 1.25)


class SummaryTest(unittest.TestCase):
    """A summary.json as the programs write it: its values win, null sections
    are absent or NaN."""

    def test_summary_values(self):
        with tempfile.TemporaryDirectory() as t:
            folder = case_folder(t, "f_3x3_shaley", report=False)
            deck = json.loads((support.CASES / "f_3x3_shaley" / "expected.json").read_text())[
                "deck"]
            est = {"modulus": [2.0e10, -3.0e7], "velocity": 3000.5, "q": -666.0,
                   "inv_q_1000": -1.5}
            summary = {
                "schema_version": 1, "program": "triplet_sweep", "version": "x",
                "status": 3, "meaning": "a result is not finite",
                "message": "estimates.area_change_solid3.q is not finite",
                "deck": {k: v for k, v in deck.items() if k != "h"},
                "case": {"phiw": 0.2, "freq": 100.0, "omega": 628.3, "h": deck["h"], "nx": 3,
                         "ny": 3, "width": 0.3, "height": 0.3,
                         "phiw_field": {"min": 0.2, "mean": 0.2, "max": 0.2}},
                "rob_med": 2100.0,
                "estimates": {"area_change_solid1": est, "cell_averages": est,
                              "area_change_solid3": dict(est, q=None, modulus=[1.0, None])},
                "plane_waves": [{"cell": [1, 1], "vp1": 10.0}, {"cell": [3, 3], "vp1": 11.0}],
                "solver": {"unknowns": 88, "stored": 900, "fill_l": 1, "fill_u": 2},
                "times": {"total": 0.5},
                "inputs": {"deck": {"path": "deck", "sha256": "0"}, "map": None},
                "non_finite": ["estimates.area_change_solid3.q"],
            }
            (folder / "summary.json").write_text(json.dumps(summary))
            (folder / "deck").unlink()          # the summary carries the deck
            ds = load_run(folder)
            self.assertEqual((ds.attrs["status"], ds.attrs["program"]), (3, "triplet_sweep"))
            self.assertEqual(ds.attrs["non_finite"], "estimates.area_change_solid3.q")
            self.assertEqual(complex(ds.modulus.values[0]), complex(2.0e10, -3.0e7))
            self.assertTrue(math.isnan(ds.q.values[2]))
            self.assertTrue(np.isnan(complex(ds.modulus.values[2]).imag))
            self.assertEqual(list(ds.vp1.values), [10.0, 11.0])
            self.assertEqual(ds.attrs["solver_unknowns"], 88)
            self.assertEqual(ds.attrs["h"], deck["h"])
            self.assertTrue((ds.porosity.values == 0.2).all())
            # A run that stopped before any estimate.
            summary.update(status=45678, estimates=None, plane_waves=None, case=None)
            (folder / "summary.json").write_text(json.dumps(summary))
            ds = load_run(folder)
            self.assertNotIn("estimate", ds.coords)
            self.assertEqual(ds.attrs["status"], 45678)


class DamagedTest(unittest.TestCase):

    def test_problems_named_rest_loaded(self):
        cases = (
            ("missing", lambda p: p.unlink(), "imag_stress_map: missing"),
            ("empty", lambda p: p.write_text(""), "imag_stress_map: empty"),
            ("short", lambda p: p.write_text(" 1 1 0.5\n"), "imag_stress_map: 1 records"),
            ("outside", lambda p: p.write_text(" 9 1 0.5\n"), "outside the 3 x 3 grid"),
            ("garbled", lambda p: p.write_text(" 1 1 x\n"), "expected 'j k value'"),
        )
        for label, damage, message in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as t:
                folder = case_folder(t, "f_3x3_shaley")
                damage(folder / "imag_stress_map")
                ds = load_run(folder)
                self.assertIn(message, ds.attrs["map_problems"])
                self.assertNotIn("stress", ds)
                self.assertIn("strain1", ds)

    def test_deck_of_another_grid(self):
        with tempfile.TemporaryDirectory() as t:
            folder = case_folder(t, "f_3x3_shaley")
            (folder / "deck").write_text(support.deck_text(nx=6, ny=6))
            with self.assertRaises(RunFolderError) as cm:
                load_run(folder)
            self.assertIn("not this run's deck", str(cm.exception))


if __name__ == "__main__":
    unittest.main()
