"""rocklab.run: a complete run loaded, a porosity array in the map layout of
each program, runs that do not complete, and where the programs are found."""

import os
import stat
import tempfile
import unittest
from pathlib import Path
from unittest import mock

import numpy as np

import support

import rocklab  # noqa: E402
from rocklab.programs import find_program  # noqa: E402


class RunTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = Path(self.tmp.name)
        self.deck = rocklab.Deck.parse(support.deck_text(nx=6, ny=5))

    def tearDown(self):
        self.tmp.cleanup()

    def test_complete_run(self):
        ds = rocklab.run(self.deck.replace(freq=10.0), workdir=self.base / "r",
                         bin_dir=support.bin_dir())
        self.assertEqual(ds.attrs["status"], 40)
        self.assertEqual(ds.attrs["freq"], 10.0)
        self.assertEqual(ds.stress.shape, (5, 6))
        self.assertTrue((ds.porosity.values == 0.28).all())      # column_sweep's case value
        self.assertTrue(np.isfinite(ds.velocity.values).all())
        self.assertGreater(float(ds.velocity.sel(estimate="cell_averages")), 1000.0)
        for name in ("deck", "report.txt", "stderr.txt", "real_stress_map"):
            self.assertTrue((self.base / "r" / name).is_file(), name)
        self.assertEqual(rocklab.Deck.read(self.base / "r" / "deck")["freq"], 10.0)

    def test_porosity_array_per_program(self):
        nx, ny = 6, 5
        field = 0.05 + 0.2 * np.add.outer(np.arange(ny) / ny, np.arange(nx) / (2 * nx))
        field[0, 0] = 0.123456
        for program, map_file in (("column_sweep_b", "porosity.frac"),
                                  ("triplet_sweep", "phiw_binary_patchy.dat")):
            with self.subTest(program=program):
                folder = self.base / program
                ds = rocklab.run(self.deck, program=program, porosity=field, workdir=folder,
                                 bin_dir=support.bin_dir())
                self.assertEqual(sorted(p.name for p in folder.glob("p*.*")), [map_file])
                self.assertEqual(rocklab.Deck.read(folder / "deck")["model"], 1)
                # Cell (j, k) of the array [k-1, j-1] is where the program put it
                # (four significant digits).
                self.assertTrue(np.allclose(ds.porosity.values, field, rtol=0, atol=5e-5))
                self.assertEqual(ds.porosity.values[0, 0], 0.1235)
                # Heterogeneous porosity gives heterogeneous pressure.
                self.assertGreater(np.ptp(ds.pressure.values[:, 2]), 0.0)
        with self.assertRaises(ValueError) as cm:
            rocklab.run(self.deck, porosity=field.T, workdir=self.base / "bad",
                        bin_dir=support.bin_dir())
        self.assertIn("(ny, nx) = (5, 6)", str(cm.exception))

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


class FindProgramTest(unittest.TestCase):

    def test_order(self):
        with tempfile.TemporaryDirectory() as t:
            dirs = {}
            for name in ("explicit", "env", "path"):
                d = Path(t) / name
                d.mkdir()
                exe = d / "column_sweep"
                exe.write_text("#!/bin/sh\n")
                exe.chmod(exe.stat().st_mode | stat.S_IXUSR)
                dirs[name] = d
            env = {"ROCKLAB_BIN": str(dirs["env"]),
                   "PATH": f"{dirs['path']}{os.pathsep}{os.environ.get('PATH', '')}"}
            with mock.patch.dict(os.environ, env):
                self.assertEqual(find_program("column_sweep", dirs["explicit"]).parent,
                                 dirs["explicit"])
                self.assertEqual(find_program("column_sweep").parent, dirs["env"])
                del os.environ["ROCKLAB_BIN"]
                self.assertEqual(find_program("column_sweep").parent, dirs["path"])
                with self.assertRaises(rocklab.ProgramNotFound):
                    find_program("column_sweep", Path(t))


if __name__ == "__main__":
    unittest.main()
