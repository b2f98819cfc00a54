"""rocklab.run and `rocklab run`: a complete run of either test loaded, a
porosity array in the map layout of each program, maps of another size
refused by every entry point, the programs' warnings passed on, runs that do
not complete, where the programs are found, and the version."""

import json
import os
import stat
import tempfile
import unittest
import warnings
from pathlib import Path
from unittest import mock

import numpy as np

import support

import rocklab  # noqa: E402
import rocklab.stiffness  # noqa: E402
from rocklab.facts import TEST_ESTIMATES, TEST_PLATE_TESTS, TESTS  # noqa: E402
from rocklab.programs import find_program  # noqa: E402


class RunTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = Path(self.tmp.name)
        self.deck = rocklab.Deck.parse(support.deck_text(nx=6, ny=5))

    def tearDown(self):
        self.tmp.cleanup()

    def test_complete_run(self):
        """By default the bonded-plate test: its plate estimate first, the
        resolution, the provenance; test="specified" runs the other test."""
        ds = rocklab.run(
            self.deck.replace(freq=10.0), workdir=self.base / "r", bin_dir=support.bin_dir()
        )
        self.assertEqual(ds["status"].item(), 40)
        self.assertEqual(float(ds.frequency), 10.0)
        self.assertEqual(float(ds.frequency), 10.0)
        self.assertEqual(ds.cell_stress_re.shape, (5, 6))
        self.assertTrue((ds.porosity.values == 0.28).all())  # column_sweep's case value
        self.assertEqual(str(ds.test.values), "bonded")
        self.assertEqual(list(ds.estimate.values), list(rocklab.ESTIMATES))
        self.assertTrue(np.isfinite(ds.velocity.values).all())
        self.assertGreater(float(ds.velocity.sel(estimate="plate")), 1000.0)
        # A uniform sample: no flow, a real modulus to rounding.
        plate = ds.sel(estimate="plate")
        self.assertLess(abs(float(plate.modulus_im)), 1e-12 * float(plate.modulus_re))
        self.assertEqual(ds["resolution_frequency"].item(), 10.0)
        self.assertAlmostEqual(ds["resolution_cell_side"].item(), 0.01)
        self.assertEqual(ds.attrs["program"], "column_sweep")
        self.assertEqual(ds.attrs["version"], rocklab.version(support.bin_dir()))
        deck_bytes = (self.base / "r" / "deck").read_bytes()
        import hashlib

        self.assertEqual(ds["deck_sha256"].item(), hashlib.sha256(deck_bytes).hexdigest())
        self.assertEqual(ds["deck_text"].item(), deck_bytes.decode("latin-1"))
        for name in ("deck", "report.txt", "stderr.txt", "real_stress_map"):
            self.assertTrue((self.base / "r" / name).is_file(), name)
        self.assertEqual(rocklab.Deck.read(self.base / "r" / "deck")["freq"], 10.0)

        traction = rocklab.run(
            self.deck.replace(freq=10.0),
            workdir=self.base / "s",
            bin_dir=support.bin_dir(),
            test="specified",
        )
        self.assertEqual(str(traction.test.values), "specified")
        self.assertNotIn("plate", list(traction.estimate.values))
        self.assertIn("specified-traction test response", str(traction.estimate_name[0].values))
        # Runs of one test stack over frequency; a saved run reads back as it was.
        other = rocklab.run(
            self.deck.replace(freq=1000.0), workdir=self.base / "r2", bin_dir=support.bin_dir()
        )
        import xarray as xr

        stack = xr.concat([ds, other], "frequency")
        self.assertEqual(stack.velocity.sel(estimate="plate").shape, (2,))
        ds.to_netcdf(self.base / "r.nc")
        with xr.open_dataset(self.base / "r.nc") as back:
            xr.testing.assert_identical(ds, back.load())
        with self.assertRaises(ValueError):
            rocklab.run(self.deck, workdir=self.base / "x", bin_dir=support.bin_dir(), test="plate")

    def test_every_test_yields_the_estimates_of_its_record(self):
        """Each test of the programs' table runs, and its summary and Dataset
        hold the estimates its record names, in the programs' order; a
        stiffness test's, the entries of C of the plate tests it ran."""
        for t in TESTS:
            with self.subTest(test=t):
                ds = rocklab.run(
                    self.deck.replace(freq=10.0),
                    workdir=self.base / t,
                    bin_dir=support.bin_dir(),
                    test=t,
                )
                self.assertEqual(ds["status"].item(), 40)
                self.assertEqual(str(ds.test.values), t)
                summary = json.loads((self.base / t / "summary.json").read_text())
                self.assertEqual(tuple(summary["estimates"]), TEST_ESTIMATES[t])
                given = list(ds.estimate.values) if "estimate" in ds.coords else []
                self.assertEqual(sorted(given), sorted(TEST_ESTIMATES[t]))
                stiffness = summary.get("stiffness") or {}
                self.assertEqual(tuple(stiffness.get("tests", ())), TEST_PLATE_TESTS[t])
                entries = [c for c in rocklab.stiffness.COMPONENTS if c in stiffness]
                self.assertEqual(bool(entries), bool(TEST_PLATE_TESTS[t]))
                if entries:
                    self.assertEqual(list(ds.component.values), entries)
                    self.assertTrue(np.isfinite(ds.stiffness_re.values).all())

    def test_porosity_array_per_program(self):
        nx, ny = 6, 5
        field = 0.05 + 0.2 * np.add.outer(np.arange(ny) / ny, np.arange(nx) / (2 * nx))
        field[0, 0] = 0.123456
        for program, map_file in (
            ("column_sweep_b", "porosity.frac"),
            ("triplet_sweep", "phiw_binary_patchy.dat"),
        ):
            with self.subTest(program=program):
                folder = self.base / program
                ds = rocklab.run(
                    self.deck,
                    program=program,
                    porosity=field,
                    workdir=folder,
                    bin_dir=support.bin_dir(),
                )
                self.assertEqual(sorted(p.name for p in folder.glob("p*.*")), [map_file])
                self.assertEqual(rocklab.Deck.read(folder / "deck")["model"], 1)
                # Cell (j, k) of the array [k-1, j-1] is where the program put it
                # (four significant digits).
                self.assertTrue(np.allclose(ds.porosity.values, field, rtol=0, atol=5e-5))
                self.assertEqual(ds.porosity.values[0, 0], 0.1235)
                # Heterogeneous porosity gives heterogeneous pressure.
                self.assertGreater(np.ptp(ds.pressure.values[:, 2]), 0.0)
        with self.assertRaises(ValueError) as cm:
            rocklab.run(
                self.deck, porosity=field.T, workdir=self.base / "bad", bin_dir=support.bin_dir()
            )
        self.assertIn("(ny, nx) = (5, 6)", str(cm.exception))
        self.assertFalse((self.base / "bad").exists())

    def test_runs_that_do_not_complete(self):
        cases = (
            # phi_a below column_sweep's case porosity 0.28: no ice
            (self.deck.replace(phi_a=0.27), 45678, "without ice"),
            # a negative frequency: input error naming the field
            (self.deck.replace(freq=-1.0), 1, "input error"),
        )
        for deck, status, words in cases:
            with self.subTest(status=status):
                with self.assertRaises(rocklab.RunError) as cm:
                    rocklab.run(deck, workdir=self.base / str(status), bin_dir=support.bin_dir())
                e = cm.exception
                self.assertEqual(e.status, status)
                self.assertIn(words, e.meaning)
                self.assertTrue(e.message)
                self.assertEqual(e.folder, self.base / str(status))
        self.assertIn("freq", e.message)


class MapSizeTest(unittest.TestCase):
    """A 40 x 40 map for a 30 x 30 deck: refused by rocklab.run (array, or
    the map file beside a model = 1 deck), `rocklab run --map` and `rocklab
    study plan`, before anything runs, with one message naming both sizes;
    a map of the right size passes."""

    def test_every_entry_point(self):
        both = ("1600", "30 x 30 = 900 cells", "neither truncates nor pads")
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            deck = rocklab.Deck.parse(support.deck_text(nx=30, ny=30))
            (base / "base30.deck").write_text(deck.text())
            big = np.full((40, 40), 0.2)
            rocklab.write_porosity_map(big, base / "big")
            (base / "big" / "porosity.frac").rename(base / "porosity40x40.frac")
            cases = []
            with self.assertRaises(rocklab.MapSizeError) as cm:
                rocklab.run(deck, porosity=big, workdir=base / "a", bin_dir=support.bin_dir())
            cases.append(("array", str(cm.exception)))
            beside = base / "beside"
            beside.mkdir()
            deck.replace(model=1).write(beside / "map.deck")
            (beside / "phiw_binary_patchy.dat").write_bytes(
                (base / "big" / "phiw_binary_patchy.dat").read_bytes()
            )
            with self.assertRaises(rocklab.MapSizeError) as cm:
                rocklab.run(
                    rocklab.Deck.read(beside / "map.deck"),
                    program="triplet_sweep",
                    workdir=base / "b",
                    bin_dir=support.bin_dir(),
                )
            cases.append(("file beside the deck", str(cm.exception)))
            r = support.rocklab(
                "run",
                base / "base30.deck",
                "--map",
                base / "porosity40x40.frac",
                "--out",
                base / "c",
                "--bin",
                support.bin_dir(),
            )
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("porosity40x40.frac", r.stderr)
            cases.append(("rocklab run --map", r.stderr))
            (base / "study.toml").write_text(
                '[study]\ndeck = "base30.deck"\n[maps]\n' 'files = ["porosity40x40.frac"]\n'
            )
            r = support.rocklab("study", "plan", base / "study.toml")
            self.assertEqual(r.returncode, 2, r.stderr)
            cases.append(("rocklab study plan", r.stderr))
            for label, message in cases:
                with self.subTest(label):
                    for words in both:
                        self.assertIn(words, message)
                    self.assertNotIn("Traceback", message)
            for folder in ("a", "b", "c"):
                self.assertFalse((base / folder / "report.txt").exists(), folder)
            # The right size passes the same check.
            small = base / "small.frac"
            rocklab.write_porosity_map(np.full((30, 30), 0.2), base / "small")
            (base / "small" / "porosity.frac").rename(small)
            self.assertEqual(rocklab.mapfiles.read_porosity_map(small, 30, 30).shape, (30, 30))


class WarningTest(unittest.TestCase):
    """akf = 2.25 (GPa given for Pa): the program's warning reaches the user
    as a Python warning and ds["warnings"].item(), and on `rocklab run`'s
    standard error."""

    def test_plausibility_warning(self):
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            deck = rocklab.Deck.parse(support.deck_text(nx=4, ny=3)).replace(akf=2.25)
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                ds = rocklab.run(deck, workdir=base / "r", bin_dir=support.bin_dir())
            found = [
                str(w.message) for w in caught if issubclass(w.category, rocklab.ProgramWarning)
            ]
            akf = [w for w in found if "akf" in w]
            self.assertEqual(
                akf,
                [
                    "deck, line 11, field akf(1): 2.25 Pa lies outside the "
                    "plausible range 1e+06 .. 1e+11 Pa (values are in SI units)"
                ],
            )
            self.assertEqual(ds["warnings"].item().split("\n"), found)
            # The warning as the summary records it, not as standard error
            # prints it: file, line and field travel with the Python warning.
            record = next(w.message for w in caught if "akf" in str(w.message))
            self.assertEqual((record.file, record.line, record.field), ("deck", 11, "akf(1)"))
            summary = json.loads((base / "r" / "summary.json").read_text())
            self.assertEqual(summary["warnings"][0]["text"], record.text)
            (base / "r" / "stderr.txt").unlink()
            self.assertEqual(rocklab.load_run(base / "r")["warnings"].item(), ds["warnings"].item())
            deck.write(base / "gpa.deck")
            r = support.rocklab(
                "run", base / "gpa.deck", "--out", base / "c", "--bin", support.bin_dir()
            )
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(
                [line for line in r.stderr.splitlines() if "akf" in line],
                [f"rocklab run: warning: {akf[0]}"],
            )
            self.assertIn("rock's equivalent P-wave modulus", r.stdout)
            self.assertRegex(
                r.stdout,
                r"resolution at 100 Hz: smallest pressure diffusion " r"length [\d.e+-]+ mm",
            )


class StackTest(unittest.TestCase):
    """What each run said stays with it in a stack: three frequencies of
    which only the highest is too fine for the uniform grid (h = 1 cm) of a
    sample of two halves (a uniform one would be exact on any grid; a graded
    grid would resolve it)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        base = Path(cls.tmp.name)
        deck = rocklab.Deck.parse(support.deck_text(nx=4, ny=3))
        cls.freqs = (0.01, 0.1, 1e5)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", rocklab.ProgramWarning)
            halves = np.full((3, 4), 0.30)
            halves[:, 2:] = 0.05
            cls.runs = [
                rocklab.run(
                    deck.replace(freq=f), porosity=halves, workdir=base / f"f{f:g}", grade=False
                )
                for f in cls.freqs
            ]
        cls.summaries = [
            json.loads((base / f"f{f:g}" / "summary.json").read_text()) for f in cls.freqs
        ]
        cls.base = base

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_concat_keeps_each_run(self):
        import xarray as xr

        band = xr.concat(self.runs, "frequency")
        resolved = [int(s["resolution"]["resolved"]) for s in self.summaries]
        self.assertEqual(resolved, [1, 1, 0])  # the fixture shows the fault
        self.assertEqual(list(band.frequency.values), list(self.freqs))
        self.assertEqual(list(band.resolution_resolved.values), resolved)
        self.assertEqual(list(band.status.values), [s["status"] for s in self.summaries])
        self.assertEqual(
            list(band.resolution_min_diffusion_length.values),
            [s["resolution"]["min_diffusion_length"] for s in self.summaries],
        )
        self.assertEqual(
            list(band.deck_sha256.values), [s["inputs"]["deck"]["sha256"] for s in self.summaries]
        )
        self.assertEqual(
            list(band.times_total.values), [s["times"]["total"] for s in self.summaries]
        )
        said = [str(w) for w in band.warnings.values]
        self.assertEqual(said[:2], ["", ""])
        self.assertIn("pressure diffusion length at 100000 Hz", said[2])
        # The attributes are what the three share, nothing of one run alone.
        for name in ("status", "warnings", "resolution_resolved", "deck_sha256", "times_total"):
            self.assertNotIn(name, band.attrs)
        self.assertEqual(band.attrs["program"], "column_sweep")
        self.assertEqual(band.attrs["version"], rocklab.version(support.bin_dir()))
        # Saved and read back as it was, facts and all.
        band.to_netcdf(self.base / "band.nc")
        with xr.open_dataset(self.base / "band.nc") as back:
            xr.testing.assert_identical(band, back.load())
        import netCDF4

        with netCDF4.Dataset(self.base / "band.nc") as nc:
            for name in ("x", "y", "frequency", "j", "k"):
                self.assertNotIn("_FillValue", nc[name].ncattrs(), name)
            self.assertIn("normal_end", nc["status"].flag_meanings.split())
            for name, var in nc.variables.items():
                self.assertLessEqual(len(var.long_name), 40, (name, var.long_name))

    def test_old_names_answer_with_a_warning(self):
        ds = self.runs[2]
        cases = [
            (lambda: ds.attrs["status"], ds["status"].item()),
            (lambda: ds.attrs.get("warnings"), ds["warnings"].item()),
            (lambda: ds.attrs["resolution_resolved"], 0),
            (lambda: ds.attrs["deck_sha256"], ds["deck_sha256"].item()),
            (lambda: ds.attrs["freq"], 1e5),
            (lambda: ds.attrs["test"], "bonded"),
        ]
        for get, want in cases:
            with self.assertWarns(DeprecationWarning):
                self.assertEqual(get(), want)
        with self.assertWarnsRegex(
            DeprecationWarning, r'ds\["stress"\] is now ds\["cell_stress_re"\]'
        ):
            stress = ds["stress"]
        np.testing.assert_array_equal(stress, rocklab.complex_of(ds, "cell_stress"))
        self.assertEqual(stress.dims, ("y", "x"))
        with self.assertWarns(DeprecationWarning):
            np.testing.assert_array_equal(ds.strain1, rocklab.complex_of(ds, "strain1"))
        # Aliases only: neither a variable nor a saved attribute.
        self.assertNotIn("stress", ds.data_vars)
        self.assertNotIn("status", dict(ds.attrs))
        with self.assertRaises(KeyError):
            ds["no_such_variable"]
        with self.assertRaises(KeyError):
            ds.attrs["no_such_attribute"]


class VersionTest(unittest.TestCase):
    def test_same_version_as_the_programs(self):
        import subprocess

        program = subprocess.run(
            [str(support.bin_dir() / "column_sweep"), "--version"], capture_output=True, text=True
        ).stdout.split()[-1]
        r = support.rocklab("--version", env={"ROCKLAB_BIN": str(support.bin_dir())})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, f"rocklab {program}\n")


class FindProgramTest(unittest.TestCase):
    def test_order(self):
        # --bin, ROCKLAB_BIN, the install prefix's bin, the source tree's
        # build/apps, PATH: each found while the ones before it are absent.
        with tempfile.TemporaryDirectory() as t:
            dirs = {}
            for name in ("explicit", "env", "prefix", "build", "path"):
                d = Path(t) / name
                d.mkdir()
                exe = d / "column_sweep"
                exe.write_text("#!/bin/sh\n")
                exe.chmod(exe.stat().st_mode | stat.S_IXUSR)
                dirs[name] = d
            env = {
                "ROCKLAB_BIN": str(dirs["env"]),
                "PATH": f"{dirs['path']}{os.pathsep}{os.environ.get('PATH', '')}",
            }
            with (
                mock.patch.dict(os.environ, env),
                mock.patch("rocklab.locate.install_bin", return_value=dirs["prefix"]),
                mock.patch("rocklab.locate.source_tree_bin", return_value=dirs["build"]),
            ):
                self.assertEqual(
                    find_program("column_sweep", dirs["explicit"]).parent, dirs["explicit"]
                )
                self.assertEqual(find_program("column_sweep").parent, dirs["env"])
                del os.environ["ROCKLAB_BIN"]
                self.assertEqual(find_program("column_sweep").parent, dirs["prefix"])
                (dirs["prefix"] / "column_sweep").unlink()
                self.assertEqual(find_program("column_sweep").parent, dirs["build"])
                (dirs["build"] / "column_sweep").unlink()
                self.assertEqual(find_program("column_sweep").parent, dirs["path"])
                # --bin is the only place looked in when given.
                with self.assertRaises(rocklab.ProgramNotFound):
                    find_program("column_sweep", Path(t))

    def test_the_source_tree_finds_its_build(self):
        # Imported from python/ of the source tree, as PYTHONPATH=python does,
        # the package looks in build/apps of that tree; installed, in bin/ of
        # its prefix.
        from rocklab import locate

        self.assertEqual(locate.source_tree_bin(), support.REPO / "build" / "apps")
        self.assertIsNone(locate.install_bin())
        with tempfile.TemporaryDirectory() as t:
            package = Path(t) / "lib" / "python3.11" / "site-packages" / "rocklab"
            package.mkdir(parents=True)
            with mock.patch.object(locate, "__file__", str(package / "locate.py")):
                self.assertEqual(locate.install_bin(), Path(t).resolve() / "bin")
                self.assertIsNone(locate.source_tree_bin())
        if (support.REPO / "build" / "apps" / "column_sweep").is_file():
            r = support.rocklab("--version", env={"ROCKLAB_BIN": "", "PATH": "/usr/bin:/bin"})
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertNotIn("unknown", r.stderr)  # the programs of build/apps were found


if __name__ == "__main__":
    unittest.main()
