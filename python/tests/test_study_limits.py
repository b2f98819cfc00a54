"""What a study must satisfy before any point runs: plan and run refuse the
same files with the same one-line message (repeated values, too many
points, decks and maps the programs refuse, seeds and values out of range),
nothing runs for a refused file, a study of 10^9 points is refused at once,
and mutated study files never give a traceback."""

import tempfile
import time
import unittest
from pathlib import Path

import support
import study_fuzz
import test_study as ts

from rocklab.forms import format_e12_4  # noqa: E402

STUDY = ts.STUDY  # 16 points: 2 programs x 2 capa_1_0 x 2 seeds x 2 frequencies
PATCHY = STUDY.replace('kind = "fractal"', 'kind = "patchy"\ncorr = [1.0, 2.0]').replace(
    "mean = 0.2\nstd = 0.04\nmax = 0.3", "low = 0.05\nhigh = 0.3"
)
FILES = STUDY.replace(
    'kind = "fractal"\nseeds = [3, 4]\nmean = 0.2\nstd = 0.04\nmax = 0.3',
    'files = ["a.frac", "b.frac"]',
)


def column_map(values):
    return "".join(format_e12_4(v) + "\n" for v in values)


class RefusalTest(unittest.TestCase):
    def refused_alike(self, folder, text, words, *extra):
        """plan and run refuse the study with the same one line holding
        `words`; run leaves no folder."""
        path = ts.write_study(folder, text)
        out = Path(folder) / "out"
        plan = support.rocklab("study", "plan", path, *extra)
        run = support.rocklab("study", "run", path, "--out", out, "--workers", "1", *extra)
        self.assertEqual(plan.returncode, 2, plan.stdout + plan.stderr)
        self.assertEqual(run.returncode, 2, run.stderr)
        line = plan.stderr.strip()
        self.assertEqual(len(line.splitlines()), 1, line)
        self.assertIn(words, line)
        self.assertEqual(run.stderr.strip(), line.replace("study plan:", "study run:", 1))
        self.assertFalse(out.exists())

    def test_refused_files(self):
        cases = {
            # Repeated values: a repeated point would never complete.
            "repeated frequency": (
                STUDY.replace("[10.0, 1000.0]", "[10.0, 10.0]"),
                "[frequency]: 10 Hz comes twice",
            ),
            "band with equal ends": (
                STUDY.replace("values = [10.0, 1000.0]", "first = 10.0\nlast = 10.0\npoints = 3"),
                "[frequency]: 10 Hz comes twice",
            ),
            "repeated parameter": (
                STUDY.replace("[1.0e-13, 1.0e-12]", "[1.0e-13, 1.0e-13]"),
                "[parameters] capa_1_0: 1e-13 comes twice",
            ),
            "one value in the deck": (
                STUDY.replace(
                    "[1.0e-13, 1.0e-12]", "[1.2345678901234567e-13, 1.2345678901234568e-13]"
                ),
                "are the same value in the deck (1.23456789012346e-13)",
            ),
            "same integer twice": (
                STUDY.replace("eta = 0.002", "nx = [6, 6.0]"),
                "[parameters] nx: 6 and 6.0 are the same value",
            ),
            "model with maps": (
                STUDY.replace("eta = 0.002", "model = [0, 1]"),
                "runs every point with model = 1",
            ),
            "repeated program": (
                STUDY.replace('"triplet_sweep"', '"column_sweep"'),
                "programs: column_sweep is repeated",
            ),
            "repeated map parameter": (
                PATCHY.replace("[1.0, 2.0]", "[2.0, 2.0]"),
                "corr: 2.0 is repeated",
            ),
            "a map value above 1": (
                FILES,
                "b.frac (column layout, 6 x 5 cells): line 21: "
                "water porosity 1.2, expected a value from 0 to 1",
            ),
            "same map twice": (
                FILES.replace('"b.frac"', '"c.frac"'),
                "a.frac and c.frac give the same map",
            ),
            # Decks the programs refuse.
            "no cells": (
                STUDY.replace("eta = 0.002", "nx = [6, 0]"),
                "line 5, field nx: found 0, expected an integer from 1 to 2147483647",
            ),
            "rock model 7": (
                STUDY.replace("eta = 0.002", "key_model = 7"),
                "line 7, field key_model: found 7, expected an integer from 0 to 1",
            ),
            "permafrost phi_layer": (
                STUDY.replace("eta = 0.002", "phi_a = [0.35, 0.2]"),
                "line 17, field phi_layer(1): found 0.25, expected a water porosity below",
            ),
            "NaN value": (
                STUDY.replace("eta = 0.002", "eta = [nan]"),
                "eta: expected a finite number, got nan",
            ),
            "integer beyond the programs'": (
                STUDY.replace("eta = 0.002", "n_freq = 4294967296"),
                "line 3, field n_freq: found 4294967296, expected an integer from",
            ),
            # Maps the programs refuse, or that cannot be made.
            "patchy high 1.5": (
                PATCHY.replace("high = 0.3", "high = 1.5"),
                "high: 1.5 is not a water porosity (fraction) from 0 to 1",
            ),
            "std NaN": (
                STUDY.replace("std = 0.04", "std = nan"),
                "std: nan is not a finite number",
            ),
            "negative std": (
                STUDY.replace("std = 0.04", "std = -0.04"),
                "std: -0.04, expected a standard deviation of at least 0",
            ),
            "min above max": (
                STUDY.replace("max = 0.3", "max = 0.3\nmin = 0.4"),
                "min (0.4) must be below max (0.3)",
            ),
            "seed 2^32": (
                STUDY.replace("[3, 4]", "[3, 4294967296]"),
                "seeds: a list of whole numbers from 0 to 4294967295",
            ),
            "a deck as map": (
                FILES.replace('"a.frac", "b.frac"', '"small.deck"'),
                "small.deck (column layout, 6 x 5 cells): line 1: water "
                "porosity 100.0, expected a value from 0 to 1",
            ),
            "short map": (
                FILES.replace('"a.frac", "b.frac"', '"short.frac"'),
                "short.frac (column layout, 6 x 5 cells): the file ends before "
                "the record of cell j=6, k=4 (line 24)",
            ),
            "map with a NaN": (
                FILES.replace('"a.frac", "b.frac"', '"nan.frac"'),
                "nan.frac (column layout, 6 x 5 cells): line 3: nan is not " "a finite number",
            ),
            "triplets with a null item": (
                FILES.replace('"a.frac", "b.frac"', '"null.dat"'),
                "null.dat (triplet layout, 6 x 5 cells): line 2: "
                "found '1,,2 0.2', expected 'j k phiw'",
            ),
            # Too many points.
            "band beyond the limit": (
                STUDY.replace(
                    "values = [10.0, 1000.0]", "first = 1.0\nlast = 10.0\n" "points = 1000001"
                ),
                "points: 1000001 points, more than the limit of "
                "1000000 points of a study (--max-points)",
            ),
        }
        with tempfile.TemporaryDirectory() as t:
            folder = Path(t)
            values = [0.05 + 0.01 * i for i in range(30)]
            (folder / "a.frac").write_text(column_map(values))
            (folder / "c.frac").write_text(column_map(values))
            (folder / "b.frac").write_text(column_map(values[:20] + [1.2] + values[21:]))
            (folder / "short.frac").write_text(column_map(values[:23]))
            (folder / "nan.frac").write_text(
                column_map(values[:2]) + "  NaN\n" + column_map(values[3:])
            )
            (folder / "null.dat").write_text("1 1 0.2\n1,,2 0.2\n")
            for label, (text, words) in cases.items():
                with self.subTest(label):
                    self.refused_alike(folder, text, words)

    def test_limit_of_points(self):
        with tempfile.TemporaryDirectory() as t:
            self.refused_alike(
                t,
                STUDY,
                "16 points, more than the limit of 10 " "(--max-points 16 to plan or run it)",
                "--max-points",
                "10",
            )
            r = support.rocklab("study", "plan", Path(t) / "study.toml", "--max-points", "16")
            self.assertEqual(r.returncode, 0, r.stderr)

    def test_a_billion_points_refused_at_once(self):
        values = ", ".join(f"{1e-3 * (1 + i / 1000):.6g}" for i in range(1000))
        text = (
            STUDY.replace("values = [10.0, 1000.0]", "first = 1.0\nlast = 1.0e5\npoints = 1000")
            .replace("[1.0e-13, 1.0e-12]", f"[{values}]")
            .replace("eta = 0.002", f"eta = [{values}]")
            .replace('programs = ["column_sweep", ' '"triplet_sweep"]', "")
        )
        with tempfile.TemporaryDirectory() as t:
            start = time.monotonic()
            self.refused_alike(t, text, "2000000000 points, more than the limit of 1000000")
            self.assertLess(time.monotonic() - start, 60)


class RepeatedValuesTest(unittest.TestCase):
    def test_the_runs_refusal_comes_before_any_point(self):
        """A repeated value used to leave a point that never completed; now the
        file is refused and nothing runs, and the corrected file runs whole."""
        with tempfile.TemporaryDirectory() as t:
            text = STUDY.replace(', "triplet_sweep"', "").replace("seeds = [3, 4]", "seeds = [3]")
            path = ts.write_study(t, text.replace("[10.0, 1000.0]", "[10.0, 1000.0, 10.0]"))
            out = Path(t) / "out"
            r = support.rocklab("study", "run", path, "--out", out, "--workers", "2")
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertFalse(out.exists())
            path.write_text(text)
            r = support.rocklab("study", "run", path, "--out", out, "--workers", "2")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("4 of 4 points complete", r.stderr)


class FuzzTest(unittest.TestCase):
    def test_mutated_study_files(self):
        """study_fuzz.py runs thousands; here a few hundred."""
        counts, found = study_fuzz.run(400, seed=11)
        self.assertEqual([(i, f) for i, _, f in found], [])
        self.assertGreater(counts["accepted"], 20)
        self.assertGreater(counts["refused"], 200)

    def test_mutated_bytes_and_paths(self):
        """Study files of any bytes (not UTF-8, NUL, cut characters, lines
        beyond the programs' longest) and decks, maps and study files that
        are devices, FIFOs, directories, beyond their bounds or hold a NUL:
        no traceback, no wait, plan and run alike."""
        counts, found = study_fuzz.run(2500, seed=13, raw=True)
        self.assertEqual([(i, f) for i, _, f in found], [])
        self.assertGreater(counts["accepted"], 100)
        self.assertGreater(counts["refused"], 2000)


if __name__ == "__main__":
    unittest.main()
