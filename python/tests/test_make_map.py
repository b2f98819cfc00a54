"""rocklab make-map: seeded fields in both layouts, their properties, bad
arguments, and the maps of the examples, which it must make again byte for
byte and which run to completion."""

import tempfile
import unittest
from pathlib import Path

import numpy as np

import support

from rocklab import Deck, makemap  # noqa: E402
from rocklab.facts import MAP_FILE  # noqa: E402
from rocklab.mapfiles import read_column_map, read_porosity_map, read_triplet_map  # noqa: E402

# The maps of the examples and the arguments that made them (examples/README.md).
EXAMPLE_MAPS = {
    "patchy_permafrost_40": [
        "patchy",
        "--nx",
        "40",
        "--ny",
        "40",
        "--seed",
        "11",
        "--corr",
        "4",
        "--share",
        "0.5",
        "--low",
        "0.05",
        "--high",
        "0.30",
    ],
    "fractal_shaley_40": [
        "fractal",
        "--nx",
        "40",
        "--ny",
        "40",
        "--seed",
        "7",
        "--beta",
        "3",
        "--mean",
        "0.22",
        "--std",
        "0.04",
        "--min",
        "0.08",
        "--max",
        "0.34",
    ],
}
EXAMPLE_DECKS = (
    ("permafrost_uniform_20.deck", "column_sweep"),
    ("shaley_sand_uniform_20.deck", "column_sweep"),
    ("shaley_sand_uniform_20.deck", "triplet_sweep"),
    ("patchy_permafrost_40/patchy_permafrost_40.deck", "column_sweep"),
    ("patchy_permafrost_40/patchy_permafrost_40.deck", "triplet_sweep"),
    ("fractal_shaley_40/fractal_shaley_40.deck", "column_sweep_b"),
    ("fractal_shaley_40/fractal_shaley_40.deck", "triplet_sweep"),
)


def make(folder, args):
    r = support.rocklab("make-map", *args, "--out", folder)
    assert r.returncode == 0, r.stderr
    return {p.name: p.read_bytes() for p in Path(folder).iterdir()}


class MakeMapTest(unittest.TestCase):
    def test_seeded_and_both_layouts_agree(self):
        args = ["fractal", "--nx", "7", "--ny", "5", "--mean", "0.2", "--std", "0.05"]
        with tempfile.TemporaryDirectory() as t:
            a = make(Path(t) / "a", args + ["--seed", "3"])
            b = make(Path(t) / "b", args + ["--seed", "3"])
            c = make(Path(t) / "c", args + ["--seed", "4"])
            self.assertEqual(a, b)
            self.assertNotEqual(a["porosity.frac"], c["porosity.frac"])
            column = read_column_map(Path(t) / "a" / "porosity.frac")
            triplet = read_triplet_map(Path(t) / "a" / "phiw_binary_patchy.dat")
            self.assertEqual(column, triplet)
            jk = [
                tuple(map(int, line.split()[:2]))
                for line in (Path(t) / "a" / "phiw_binary_patchy.dat").read_text().splitlines()
            ]
            self.assertEqual(jk, [(j, k) for k in range(1, 6) for j in range(1, 8)])
            self.assertTrue(
                all(
                    len(line) == 12
                    for line in (Path(t) / "a" / "porosity.frac").read_text().splitlines()
                )
            )

    def test_field_properties(self):
        patchy = makemap.patchy_field(30, 20, 5, 3.0, 0.3, 0.05, 0.3)
        self.assertEqual(set(np.unique(patchy)), {0.05, 0.3})
        self.assertAlmostEqual(np.mean(patchy == 0.3), 0.3, delta=1 / 600)
        fractal = makemap.fractal_field(30, 20, 5, 3.0, 0.2, 0.05, 0.1, 0.3)
        self.assertGreaterEqual(fractal.min(), 0.1)
        self.assertLessEqual(fractal.max(), 0.3)
        self.assertAlmostEqual(fractal.mean(), 0.2, delta=0.01)
        # A steeper spectrum gives smoother fields: smaller cell-to-cell jumps.
        rough = makemap.fractal_field(30, 20, 5, 1.0, 0.2, 0.05, 0.0, 1.0)
        smooth = makemap.fractal_field(30, 20, 5, 4.0, 0.2, 0.05, 0.0, 1.0)
        self.assertLess(
            np.abs(np.diff(smooth, axis=1)).mean(), np.abs(np.diff(rough, axis=1)).mean()
        )

    def test_bad_arguments(self):
        cases = (
            (["fractal", "--nx", "0", "--ny", "5", "--mean", "0.2", "--std", "0.1"], "--nx"),
            (["patchy", "--nx", "5", "--ny", "5", "--low", "1.5", "--high", "0.2"], "--low"),
            (
                [
                    "fractal",
                    "--nx",
                    "5",
                    "--ny",
                    "5",
                    "--mean",
                    "0.2",
                    "--std",
                    "0.1",
                    "--min",
                    "0.3",
                    "--max",
                    "0.2",
                ],
                "--min",
            ),
        )
        for args, word in cases:
            with self.subTest(args=args):
                r = support.rocklab("make-map", *args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(word, r.stderr)
                self.assertNotIn("Traceback", r.stderr)


class ExamplesTest(unittest.TestCase):
    def test_decks_run_to_completion(self):
        for name, program in EXAMPLE_DECKS:
            deck_path = support.EXAMPLES / name
            with self.subTest(deck=name, program=program), tempfile.TemporaryDirectory() as t:
                deck = Deck.read(deck_path)
                if deck["model"] == 1:
                    map_file = deck_path.parent / MAP_FILE[program]
                    (Path(t) / map_file.name).write_bytes(map_file.read_bytes())
                self.assertEqual(support.run_program(program, deck_path.read_text(), t), 40)

    def test_maps_sensible_and_reproducible(self):
        for folder, args in EXAMPLE_MAPS.items():
            here = support.EXAMPLES / folder
            deck = Deck.read(here / f"{folder}.deck")
            with self.subTest(folder=folder), tempfile.TemporaryDirectory() as t:
                column = read_porosity_map(here / "porosity.frac", deck["nx"], deck["ny"])
                triplet = read_porosity_map(here / "phiw_binary_patchy.dat", deck["nx"], deck["ny"])
                self.assertTrue(np.array_equal(column, triplet))
                self.assertGreater(column.min(), 0.0)
                if deck["key_model"] == 0:
                    self.assertLess(column.max(), deck["phi_a"])
                else:
                    self.assertLess(column.max(), 0.5)
                for name, data in make(Path(t), args).items():
                    self.assertEqual(data, (here / name).read_bytes(), name)


if __name__ == "__main__":
    unittest.main()
