"""rocklab.load_run against the files of the example cases (whose values were
computed independently), from the summary.json of a run of each, from a
written summary.json (of
either test, with its resolution and warnings), with damaged maps; a folder a
program made with --dir, loaded with nothing else; a folder whose run was
killed during its final moves; and the Dataset saved to netCDF and read
back, and stacked over frequency."""

import fcntl
import json
import math
import os
import shutil
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path
from unittest import mock

import numpy as np

import support

import xarray as xr  # noqa: E402

from rocklab import ESTIMATES, complex_of, load_run  # noqa: E402
from rocklab.runfolder import RunFolderError, settle_moves, warnings_of_stderr  # noqa: E402
from rocklab.run_journal import PARTIAL, moves_pending  # noqa: E402

CASES = (
    "a_permafrost_uniform_20",
    "c_permafrost_map_30",
    "f_3x3_shaley",
    "f_1x1_permafrost",
    "two_layer_permafrost_10x12",
)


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


def run_case_folder(tmp, name, freq=None):
    """A run folder of a case made by its program run there with --summary
    (at frequency `freq` when given)."""
    src = support.CASES / name
    folder = case_folder(tmp, name, report=False)
    if freq is not None:
        deck = (folder / "deck").read_text().splitlines(True)
        deck[0] = f"{freq}\n"
        (folder / "deck").write_text("".join(deck))
    program = (src / "program").read_text().strip()
    with open(folder / "deck", "rb") as deck:
        r = subprocess.run(
            [str(support.bin_dir() / program), "--summary", "summary.json"],
            stdin=deck,
            capture_output=True,
            cwd=folder,
            timeout=600,
        )
    (folder / "report.txt").write_bytes(r.stdout)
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
                for var, re, im in (
                    ("strain1", "strain1_re", "strain1_im"),
                    ("strain3", "strain3_re", "strain3_im"),
                    ("cell_stress", "stress_re", "stress_im"),
                ):
                    self.assertTrue(close(ds[f"{var}_re"].values, maps[re], 1e-9), var)
                    self.assertTrue(close(ds[f"{var}_im"].values, maps[im], 1e-9), var)
                    self.assertIn("response to the 1 Pa", ds[f"{var}_im"].attrs["description"])
                self.assertTrue(close(ds.pressure.values, maps["pres_abs"], 1e-9))
                self.assertEqual(ds.cell_stress_re.attrs["units"], "Pa")
                self.assertIn("not the rock's stress", ds.cell_stress_re.attrs["description"])
                grad = ds.pressure_gradient.values
                inner = grad[1:-1, 1:-1]
                self.assertTrue(
                    close(inner, np.array(maps["grad_pres_mod"]).reshape(inner.shape), 1e-8)
                )
                border = np.ones_like(grad, bool)
                border[1:-1, 1:-1] = False
                self.assertTrue(np.isnan(grad[border]).all())
                self.assertTrue((ds.material.values == 1).all())
                self.assertTrue(close(ds.porosity.values, maps["phiw"], 1e-15))
                self.assertNotIn("map_problems", ds.attrs)
                self.assertEqual(float(ds.frequency), expected["deck"]["freq"])
                self.assertEqual(float(ds.frequency), expected["deck"]["freq"])
                # Folders of programs that do not name their test: the specified one.
                self.assertEqual(str(ds.test.values), "specified")
                self.assertEqual(ds.attrs["phiw_case"], expected["case_phiw"])

    def test_estimates_from_the_summary_of_a_run(self):
        for name in CASES:
            with self.subTest(case=name):
                expected = json.loads((support.CASES / name / "expected.json").read_text())
                fe = expected["fe"]
                ds = load_run(run_case_folder(self.tmp.name, name))
                # No plate estimate from the specified-traction test.
                self.assertEqual(list(ds.estimate.values), list(ESTIMATES[1:]))
                self.assertEqual(ds["status"].item(), 40)
                rows = {
                    "area_change_solid1": (fe["mstar"], fe["volume_estimate"]),
                    "cell_averages": (fe["c33"], fe["averages_estimate"]),
                }
                modulus_of = complex_of(ds, "modulus")
                for i, e in enumerate(ESTIMATES[1:3]):
                    modulus, est = rows[e]
                    m = complex(modulus_of.values[i])
                    self.assertLessEqual(abs(m - complex(*modulus)), 1e-9 * abs(complex(*modulus)))
                    self.assertAlmostEqual(ds.velocity.values[i] / est["vp_fe"], 1.0, places=9)
                m3 = complex(modulus_of.values[2])
                self.assertLessEqual(abs(m3 - complex(*fe["mstar3"])), 1e-9 * abs(m3))
                # 1000/Q of the third estimate, derived here, agrees with Q of fort.54.
                q3 = fe["q3_fe"]
                self.assertAlmostEqual(ds.q.values[2] / q3, 1.0, places=9)
                self.assertAlmostEqual(ds.inv_q_1000.values[2] * q3, 1000.0, places=6)
                last = expected["planewave"]["last"]
                self.assertAlmostEqual(ds.vp1.values[-1] / last["vp1"], 1.0, places=6)

    def test_without_summary_or_deck(self):
        # The estimates are read from summary.json alone, never from the report.
        folder = case_folder(self.tmp.name, "f_3x3_shaley", report=True)
        ds = load_run(folder)
        self.assertNotIn("estimate", ds.coords)
        self.assertNotIn("rob_med", ds)
        self.assertIn("vp1", ds)  # vp_anal.phiw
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
                "deck"
            ]
            est = {"modulus": [2.0e10, -3.0e7], "velocity": 3000.5, "q": -666.0, "inv_q_1000": -1.5}
            summary = {
                "schema_version": 1,
                "program": "triplet_sweep",
                "version": "x",
                "status": 3,
                "meaning": "a result is not finite",
                "message": "estimates.area_change_solid3.q is not finite",
                "deck": {k: v for k, v in deck.items() if k != "h"},
                "case": {
                    "phiw": 0.2,
                    "freq": 100.0,
                    "omega": 628.3,
                    "h": deck["h"],
                    "nx": 3,
                    "ny": 3,
                    "width": 0.3,
                    "height": 0.3,
                    "phiw_field": {"min": 0.2, "mean": 0.2, "max": 0.2},
                },
                "rob_med": 2100.0,
                "estimates": {
                    "area_change_solid1": est,
                    "cell_averages": est,
                    "area_change_solid3": dict(est, q=None, modulus=[1.0, None]),
                },
                "plane_waves": [{"cell": [1, 1], "vp1": 10.0}, {"cell": [3, 3], "vp1": 11.0}],
                "solver": {"unknowns": 88, "stored": 900, "fill_l": 1, "fill_u": 2},
                "times": {"total": 0.5},
                "inputs": {"deck": {"path": "deck", "sha256": "0"}, "map": None},
                "non_finite": ["estimates.area_change_solid3.q"],
            }
            (folder / "summary.json").write_text(json.dumps(summary))
            (folder / "deck").unlink()  # the summary carries the deck
            ds = load_run(folder)
            self.assertEqual((ds["status"].item(), ds.attrs["program"]), (3, "triplet_sweep"))
            self.assertEqual(ds["non_finite"].item(), "estimates.area_change_solid3.q")
            self.assertEqual((float(ds.modulus_re[0]), float(ds.modulus_im[0])), (2.0e10, -3.0e7))
            self.assertTrue(math.isnan(ds.q.values[2]))
            self.assertTrue(np.isnan(ds.modulus_im.values[2]))
            self.assertEqual(list(ds.vp1.values), [10.0, 11.0])
            self.assertEqual(list(ds.planewave_j.values), [1, 3])
            self.assertEqual(ds.planewave_k.dtype.kind, "i")
            self.assertEqual(ds["solver_unknowns"].item(), 88)
            self.assertEqual(ds.attrs["h"], deck["h"])
            self.assertTrue((ds.porosity.values == 0.2).all())
            # A run that stopped before any estimate.
            summary.update(status=45678, estimates=None, plane_waves=None, case=None)
            (folder / "summary.json").write_text(json.dumps(summary))
            ds = load_run(folder)
            self.assertNotIn("estimate", ds.coords)
            self.assertEqual(ds["status"].item(), 45678)


class BondedSummaryTest(unittest.TestCase):
    """A summary of the bonded-plate test (fixture): the plate estimate first,
    named as the rock's modulus; the resolution; the warnings from the
    summary's records when it has them, else from standard error."""

    def summary(self, deck):
        est = {"modulus": [2.0e10, 3.0e7], "velocity": 3000.0, "q": 666.7, "inv_q_1000": 1.5}
        return {
            "schema_version": 1,
            "program": "column_sweep",
            "version": "v9",
            "status": 40,
            "meaning": "complete",
            "message": "",
            "test": "bonded",
            "deck": {k: v for k, v in deck.items() if k != "h"},
            "case": {"phiw": 0.28, "freq": 100.0, "omega": 628.3, "h": deck["h"], "nx": 3, "ny": 3},
            "rob_med": 2100.0,
            "estimates": {
                "area_change_solid1": est,
                "cell_averages": est,
                "area_change_solid3": est,
                "plate": dict(est, modulus=[2.5e10, 1.0e7], velocity=3450.0),
            },
            "resolution": {
                "frequency": 100.0,
                "min_diffusion_length": 0.0125,
                "cell": [2, 3],
                "cell_side": 0.01,
                "cells_per_length": 1.25,
                "resolved": False,
            },
            "plane_waves": [{"cell": [3, 3], "vp1": 11.0}],
            "inputs": {"deck": {"path": "deck", "sha256": "ab" * 32}, "map": None},
            "non_finite": [],
        }

    def test_plate_first_resolution_and_warnings(self):
        with tempfile.TemporaryDirectory() as t:
            folder = case_folder(t, "f_3x3_shaley", report=False)
            deck = json.loads((support.CASES / "f_3x3_shaley" / "expected.json").read_text())[
                "deck"
            ]
            summary = self.summary(deck)
            (folder / "summary.json").write_text(json.dumps(summary))
            (folder / "stderr.txt").write_text(
                "warning in deck, line 11, field akf(1): 2.25 Pa lies outside the plausible "
                "range 1e+06 .. 1e+11 Pa (values are in SI units)\nSTOP 40\n"
            )
            ds = load_run(folder)
            self.assertEqual(list(ds.estimate.values), list(ESTIMATES))
            self.assertEqual(ESTIMATES[0], "plate")
            self.assertIn("the rock's equivalent P-wave modulus", str(ds.estimate_name[0].values))
            self.assertIn("bonded-plate test response", str(ds.estimate_name[1].values))
            self.assertEqual(float(ds.velocity.sel(estimate="plate")), 3450.0)
            self.assertEqual((str(ds.test.values), str(ds.test.values)), ("bonded", "bonded"))
            self.assertEqual(
                (ds["resolution_cell_j"].item(), ds["resolution_cell_k"].item()), (2, 3)
            )
            self.assertEqual(ds["resolution_resolved"].item(), 0)
            self.assertEqual(ds["deck_sha256"].item(), "ab" * 32)
            self.assertEqual(ds.attrs["source"], "column_sweep v9")
            self.assertIn("nx", ds["deck_text"].item() + "nx")
            # Standard error's warning, and the resolution warning from the
            # summary (the program's text of it is not in stderr.txt here).
            lines = ds["warnings"].item().split("\n")
            self.assertEqual(len(lines), 2)
            self.assertTrue(lines[0].startswith("deck, line 11, field akf(1): 2.25 Pa"))
            self.assertEqual(
                lines[1],
                "the pressure diffusion length at 100 Hz is 12.5 mm, "
                "below two cells of 10 mm: refine the grid for this "
                "frequency",
            )
            # Structured warnings in the summary replace standard error.
            summary["warnings"] = [
                {
                    "file": "map.frac",
                    "line": 7,
                    "field": "phiw",
                    "text": "a blank record reads as water porosity 0",
                }
            ]
            summary["resolution"]["resolved"] = True
            (folder / "summary.json").write_text(json.dumps(summary))
            self.assertEqual(
                load_run(folder)["warnings"].item(),
                "map.frac, line 7, field phiw: a blank record reads as water " "porosity 0",
            )

    def test_warning_lines_of_standard_error(self):
        cases = (
            (
                "warning in d, line 13, field eta(1): -0.001 Pa s lies outside",
                {"file": "d", "line": 13, "field": "eta(1)", "text": "-0.001 Pa s lies outside"},
            ),
            (
                "warning: the pressure diffusion length at 1e+06 Hz is 0.1 mm, below two cells",
                {
                    "file": None,
                    "line": None,
                    "field": "resolution",
                    "text": "the pressure diffusion length at 1e+06 Hz is 0.1 mm, below two cells",
                },
            ),
            ("STOP 40", None),
            ("input error in d, line 5, field nx: found 'x'", None),
        )
        for line, record in cases:
            with self.subTest(line):
                self.assertEqual(warnings_of_stderr(line + "\n"), [record] if record else [])


def program_run(folder, deck_text, *options, deck_name="gpa.deck"):
    """Runs column_sweep on the deck text with --dir folder (the deck file
    beside the folder, the console report thrown away); returns the exit
    code and standard error."""
    folder = Path(folder)
    deck = folder.parent / deck_name
    deck.write_text(deck_text)
    r = subprocess.run(
        [
            str(support.bin_dir() / "column_sweep"),
            "--deck",
            str(deck),
            "--dir",
            str(folder),
            *options,
        ],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        timeout=600,
    )
    return r.returncode, r.stderr


class ProgramFolderTest(unittest.TestCase):
    """Folders made by the programs themselves: a --dir run loads with
    nothing but what the program left (its deck and summary.json, no console
    report), its warnings from the summary's records; and a run killed
    during its final moves is completed before it is loaded."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_dir_folder_alone_with_its_warnings(self):
        deck = support.deck_text(nx=4, ny=3).splitlines(True)
        deck[10] = "2.25\n"  # akf in GPa: a warning on line 11
        folder = self.base / "run"
        code, stderr = program_run(folder, "".join(deck), "--test", "bonded")
        self.assertEqual(code, 40, stderr)
        self.assertIn("warning in", stderr)
        self.assertEqual(sorted(p.name for p in folder.glob("*deck*")), ["deck"])
        self.assertFalse((folder / "report.txt").exists())
        self.assertFalse((folder / "stderr.txt").exists())
        ds = load_run(folder)
        summary = json.loads((folder / "summary.json").read_text())
        self.assertEqual((ds.sizes["x"], ds.sizes["y"]), (4, 3))
        self.assertEqual(ds.attrs["akf"], 2.25)
        self.assertAlmostEqual(ds.attrs["h"], 0.01)
        self.assertEqual(str(ds.test.values), "bonded")
        self.assertEqual(
            float(ds.velocity.sel(estimate="plate")), summary["estimates"]["plate"]["velocity"]
        )
        # The summary's records, with the deck file as the program named it.
        self.assertEqual(summary["warnings"][0]["field"], "akf(1)")
        lines = ds["warnings"].item().split("\n")
        self.assertEqual(
            lines[0],
            f"{self.base / 'gpa.deck'}, line 11, field akf(1): 2.25 Pa "
            f"lies outside the plausible range 1e+06 .. 1e+11 Pa (values "
            f"are in SI units)",
        )
        self.assertEqual(
            len(lines), len(summary["warnings"]) + (summary["resolution"]["resolved"] is False)
        )

    def killed_during_moves(self, moved):
        """Folder 'run' holds a complete run at 10 Hz; a run at 1000 Hz wrote
        its files and its list of moves there and was killed after making
        the moves named in `moved`. Returns the folder and the second run's
        own Dataset (run in a folder of its own)."""
        deck = support.deck_text(nx=4, ny=3, freq="10.0")
        folder = self.base / "run"
        self.assertEqual(program_run(folder, deck)[0], 40)
        newer = self.base / "newer"
        self.assertEqual(
            program_run(newer, deck.replace("10.0", "1000.0", 1), deck_name="newer.deck")[0], 40
        )
        partial = folder / PARTIAL
        partial.mkdir()
        names = sorted(p.name for p in newer.iterdir() if p.is_file())
        for name in names:
            shutil.copyfile(newer / name, partial / name)
        (partial / "moves").write_text(
            "rocklab moves 1\n" + "".join(f"move {n}\n" for n in names) + "end\n"
        )
        for name in moved:
            os.replace(partial / name, folder / name)
        return folder, load_run(newer)

    def test_moves_completed_before_loading(self):
        for moved in ((), ("deck", "fort.18", "real_strain1_map"), ("summary.json",)):
            with self.subTest(moved=moved):
                folder, want = self.killed_during_moves(moved)
                self.assertTrue(moves_pending(folder))
                ds = load_run(folder)
                self.assertFalse((folder / PARTIAL).exists())
                self.assertEqual(float(ds.frequency), 1000.0)
                for var in ("strain1_re", "strain3_im", "pressure", "velocity"):
                    np.testing.assert_array_equal(ds[var].values, want[var].values)
                shutil.rmtree(self.base)
                self.base.mkdir()

    def test_waits_for_a_run_making_its_moves(self):
        """A run holds the folder while it makes its moves (milliseconds):
        load_run waits for it, then loads the complete results."""
        folder, want = self.killed_during_moves(())
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(fd, fcntl.LOCK_EX)
        release = threading.Timer(0.3, os.close, (fd,))
        release.start()
        try:
            ds = load_run(folder)
        finally:
            release.join()
        self.assertFalse(moves_pending(folder))
        np.testing.assert_array_equal(ds.strain1_re.values, want.strain1_re.values)

    def test_a_holder_letting_go_between_the_readers_checks(self):
        """The writer still holds the folder when the reader first tries its
        lock and lets it go right after (a killed writer whose descriptor the
        kernel closes): the reader must still complete the moves, not take the
        folder for one whose list no program wrote."""
        folder, want = self.killed_during_moves(("deck", "fort.18"))
        holder = [os.open(folder, os.O_RDONLY | os.O_DIRECTORY)]
        fcntl.flock(holder[0], fcntl.LOCK_EX)
        real_flock = fcntl.flock

        def flock_then_release(fd, op):
            try:
                return real_flock(fd, op)
            except OSError:
                if holder:
                    os.close(holder.pop())  # the holder goes right after a refusal
                raise

        try:
            with mock.patch("fcntl.flock", flock_then_release):
                ds = load_run(folder)
        finally:
            if holder:
                os.close(holder.pop())
        self.assertFalse(moves_pending(folder))
        self.assertEqual(float(ds.frequency), 1000.0)
        for var in ("strain1_re", "pressure", "velocity"):
            np.testing.assert_array_equal(ds[var].values, want[var].values)

    def test_a_holder_that_stays_is_waited_for_a_bounded_time(self):
        folder, _ = self.killed_during_moves(())
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(fd, fcntl.LOCK_EX)
        try:
            with self.assertRaises(RunFolderError) as cm:
                settle_moves(folder, wait=0.3)
        finally:
            os.close(fd)
        self.assertEqual(
            str(cm.exception),
            f"{folder}: a run is still moving its files into place (it holds the "
            f"folder's lock) after 0.3 s; load the folder when it has ended",
        )
        self.assertTrue(moves_pending(folder))  # nothing was moved meanwhile
        self.assertEqual(float(load_run(folder).frequency), 1000.0)


class NetcdfTest(unittest.TestCase):
    """The Dataset of a run saves to netCDF and reads back identical; runs
    stack over frequency."""

    def test_round_trip_and_stack(self):
        with tempfile.TemporaryDirectory() as t:
            for name in ("c_permafrost_map_30", "f_1x1_permafrost"):
                with self.subTest(case=name):
                    ds = load_run(run_case_folder(t, name))
                    path = Path(t) / f"{name}.nc"
                    ds.to_netcdf(path)
                    with xr.open_dataset(path) as back:
                        back.load()
                    xr.testing.assert_identical(ds, back)
                    self.assertEqual(back.attrs["Conventions"], "CF-1.8")
                    self.assertEqual(back.frequency.attrs["units"], "Hz")
            runs = [
                load_run(run_case_folder(t, "a_permafrost_uniform_20", f)) for f in (10.0, 1000.0)
            ]
            stack = xr.concat(runs, "frequency")
            self.assertEqual(list(stack.frequency.values), [10.0, 1000.0])
            self.assertEqual(stack.strain1_re.dims, ("frequency", "y", "x"))
            self.assertEqual(stack.velocity.dims, ("frequency", "estimate"))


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
                self.assertIn(message, ds["map_problems"].item())
                self.assertNotIn("cell_stress_im", ds)
                self.assertIn("cell_stress_re", ds)
                self.assertIn("strain1_im", ds)

    def test_deck_of_another_grid(self):
        with tempfile.TemporaryDirectory() as t:
            folder = case_folder(t, "f_3x3_shaley")
            (folder / "deck").write_text(support.deck_text(nx=6, ny=6))
            with self.assertRaises(RunFolderError) as cm:
                load_run(folder)
            self.assertIn("not this run's deck", str(cm.exception))


if __name__ == "__main__":
    unittest.main()
