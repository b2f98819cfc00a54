"""The deck and map readers shared by the tools, the map generator, and the
example decks: each runs to a complete run, its maps are physically sensible
and are what the documented generator command writes."""

import tempfile
import unittest
from pathlib import Path

import support

import numpy as np  # noqa: E402

import make_maps  # noqa: E402
from rocklab_io import (MAP_FILE, ToolError, format_e12_4, parse_real,  # noqa: E402
                        read_column_map, read_deck, read_porosity_map, read_triplet_map,
                        sweep_frequencies)

# The maps of the examples and the generator arguments that made them (also
# given in examples/README.md).
EXAMPLE_MAPS = {
    "patchy_permafrost_40": ["patchy", "--nx", "40", "--ny", "40", "--seed", "11",
                             "--corr", "4", "--share", "0.5", "--low", "0.05",
                             "--high", "0.30"],
    "fractal_shaley_40": ["fractal", "--nx", "40", "--ny", "40", "--seed", "7", "--beta", "3",
                          "--mean", "0.22", "--std", "0.04", "--min", "0.08", "--max", "0.34"],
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


class ReadFormsTest(unittest.TestCase):

    def test_parse_real(self):
        cases = (("100.0", 0, 100.0), ("3", 10, 3e-10), ("3.", 10, 3.0), ("1.0e-12", 10, 1e-12),
                 ("2500", 4, 0.25), ("0.2500E+00", 4, 0.25), ("1.5D3", 0, 1500.0),
                 ("-2.5e+1", 0, -25.0), ("1.0-5", 0, 1e-5), (".5", 0, 0.5),
                 ("abc", 0, None), ("1.0!", 0, None), (".", 0, None), ("", 0, None))
        for text, implied, expected in cases:
            with self.subTest(text=text, implied=implied):
                self.assertEqual(parse_real(text, implied), expected)

    def test_format_e12_4_reads_back(self):
        cases = ((0.25, "  0.2500E+00"), (0.05, "  0.5000E-01"), (1.0, "  0.1000E+01"),
                 (0.0, "  0.0000E+00"), (0.99996, "  0.1000E+01"), (0.123449, "  0.1234E+00"),
                 (-0.3, " -0.3000E+00"))
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(format_e12_4(value), text)
                self.assertEqual(len(text), 12)
                self.assertAlmostEqual(parse_real(text.strip(), 4), float(f"{value:.4g}"),
                                       places=12)

    def test_sweep_frequencies(self):
        self.assertEqual(sweep_frequencies(100.0, 100.0, 1), [100.0])
        self.assertEqual(sweep_frequencies(5.0, 50.0, 0), [5.0])
        f = sweep_frequencies(1.0, 1e4, 5)
        self.assertEqual((f[0], f[-1]), (1.0, 1e4))
        for got, want in zip(f, (1.0, 10.0, 100.0, 1000.0, 1e4)):
            self.assertAlmostEqual(got / want, 1.0, places=12)
        with self.assertRaises(ToolError):
            sweep_frequencies(0.0, 100.0, 3)
        with self.assertRaises(ToolError):
            sweep_frequencies(10.0, -1.0, 2)


class DeckReaderTest(unittest.TestCase):

    def write(self, text):
        path = Path(self.tmp.name) / "t.deck"
        path.write_text(text)
        return path

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def test_comments_read_as_the_plain_deck(self):
        # The commented example and the plain deck of the same case.
        commented = read_deck(support.EXAMPLES / "permafrost_uniform_20.deck")
        plain = read_deck(support.REPO / "tests" / "cases" / "a_permafrost_uniform_20" / "deck")
        self.assertEqual(commented.values, plain.values)
        self.assertEqual(commented.h, 0.01)

    def test_fixed_columns(self):
        lines = support.deck_text().splitlines(True)
        cases = (
            # a comment inside columns 1-20 of a layer line is not a number
            (16, "0.35 ! phi_a\n", "phi_a(1)"),
            # key_model is read from columns 1-5 only
            (7, "      1\n", None),
            # the model line must hold an integer there
            (8, "  x  \n", "model"),
        )
        for line, text, error in cases:
            with self.subTest(line=line, text=text):
                changed = lines[:line - 1] + [text] + lines[line:]
                path = self.write("".join(changed))
                if error is None:
                    self.assertEqual(read_deck(path)["key_model"], 0)
                else:
                    with self.assertRaises(ToolError) as cm:
                        read_deck(path)
                    self.assertIn(f"line {line}", str(cm.exception))
                    self.assertIn(error, str(cm.exception))

    def test_implied_decimals_on_layer_lines(self):
        lines = support.deck_text().splitlines(True)
        lines[10] = "3\n"  # akf without a decimal point: 3e-10
        deck = read_deck(self.write("".join(lines)))
        self.assertEqual(deck["layers"][0]["akf"], 3e-10)

    def test_empty_lines_skipped_before_free_values(self):
        deck = read_deck(self.write("\n\n" + support.deck_text(nx=7)))
        self.assertEqual((deck["freq"], deck["nx"], deck.line_of["freq"]), (100.0, 7, 2))

    def test_with_frequency_changes_only_the_value(self):
        text = support.deck_text().replace("100.0\n", "100.0, 5   ! freq\r\n", 1)
        deck = read_deck(self.write(text))
        new = deck.with_frequency(1e-5)
        self.assertEqual(new.splitlines(True)[0], "1.0e-05, 5   ! freq\r\n")
        self.assertEqual(new.splitlines(True)[1:], text.splitlines(True)[1:])
        self.assertEqual(read_deck(self.write(new))["freq"], 1e-5)


class MakeMapsTest(unittest.TestCase):

    def make(self, folder, args):
        r = support.run_tool("make_maps.py", *args, "--out", folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        return {p.name: p.read_bytes() for p in Path(folder).iterdir()}

    def test_seeded_and_both_layouts_agree(self):
        args = ["fractal", "--nx", "7", "--ny", "5", "--mean", "0.2", "--std", "0.05"]
        with tempfile.TemporaryDirectory() as t:
            a = self.make(Path(t) / "a", args + ["--seed", "3"])
            b = self.make(Path(t) / "b", args + ["--seed", "3"])
            c = self.make(Path(t) / "c", args + ["--seed", "4"])
            self.assertEqual(a, b)
            self.assertNotEqual(a["porosity.frac"], c["porosity.frac"])
            column = read_column_map(Path(t) / "a" / "porosity.frac", 35)
            triplet = read_triplet_map(Path(t) / "a" / "phiw_binary_patchy.dat", 35)
            self.assertEqual(column, triplet)
            # records: k outer, j inner
            jk = [tuple(map(int, line.split()[:2])) for line in
                  (Path(t) / "a" / "phiw_binary_patchy.dat").read_text().splitlines()]
            self.assertEqual(jk, [(j, k) for k in range(1, 6) for j in range(1, 8)])
            self.assertTrue(all(len(line) == 12 for line in
                                (Path(t) / "a" / "porosity.frac").read_text().splitlines()))

    def test_field_properties(self):
        patchy = make_maps.patchy_field(30, 20, 5, 3.0, 0.3, 0.05, 0.3)
        self.assertEqual(set(np.unique(patchy)), {0.05, 0.3})
        self.assertAlmostEqual(np.mean(patchy == 0.3), 0.3, delta=1 / 600)
        fractal = make_maps.fractal_field(30, 20, 5, 3.0, 0.2, 0.05, 0.1, 0.3)
        self.assertGreaterEqual(fractal.min(), 0.1)
        self.assertLessEqual(fractal.max(), 0.3)
        self.assertAlmostEqual(fractal.mean(), 0.2, delta=0.01)
        # A steeper spectrum gives smoother fields: smaller cell-to-cell jumps.
        rough = make_maps.fractal_field(30, 20, 5, 1.0, 0.2, 0.05, 0.0, 1.0)
        smooth = make_maps.fractal_field(30, 20, 5, 4.0, 0.2, 0.05, 0.0, 1.0)
        self.assertLess(np.abs(np.diff(smooth, axis=1)).mean(),
                        np.abs(np.diff(rough, axis=1)).mean())

    def test_bad_arguments(self):
        cases = ((["fractal", "--nx", "0", "--ny", "5", "--mean", "0.2", "--std", "0.1"], "--nx"),
                 (["patchy", "--nx", "5", "--ny", "5", "--low", "1.5", "--high", "0.2"], "--low"),
                 (["fractal", "--nx", "5", "--ny", "5", "--mean", "0.2", "--std", "0.1",
                   "--min", "0.3", "--max", "0.2"], "--min"))
        for args, word in cases:
            with self.subTest(args=args):
                r = support.run_tool("make_maps.py", *args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(word, r.stderr)
                self.assertNotIn("Traceback", r.stderr)


class ExamplesTest(unittest.TestCase):

    def test_decks_run_to_completion(self):
        for name, program in EXAMPLE_DECKS:
            deck_path = support.EXAMPLES / name
            with self.subTest(deck=name, program=program), tempfile.TemporaryDirectory() as t:
                deck = read_deck(deck_path)
                if deck["model"] == 1:
                    map_file = deck_path.parent / MAP_FILE[program]
                    (Path(t) / map_file.name).write_bytes(map_file.read_bytes())
                status = support.run_program(program, deck_path.read_text(), t)
                self.assertEqual(status, 40)

    def test_maps_sensible_and_reproducible(self):
        for folder, args in EXAMPLE_MAPS.items():
            here = support.EXAMPLES / folder
            deck = read_deck(here / f"{folder}.deck")
            layer = deck["layers"][0]
            with self.subTest(folder=folder), tempfile.TemporaryDirectory() as t:
                column = np.array(read_porosity_map(here / "porosity.frac", deck["nx"], deck["ny"]))
                triplet = np.array(read_porosity_map(here / "phiw_binary_patchy.dat",
                                                     deck["nx"], deck["ny"]))
                self.assertTrue(np.array_equal(column, triplet))
                self.assertGreater(column.min(), 0.0)
                if deck["key_model"] == 0:
                    self.assertLess(column.max(), layer["phi_a"])
                else:
                    self.assertLess(column.max(), 0.5)
                made = self.make_example(Path(t), args)
                for name, data in made.items():
                    self.assertEqual(data, (here / name).read_bytes(), name)

    def make_example(self, folder, args):
        r = support.run_tool("make_maps.py", *args, "--out", folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        return {p.name: p.read_bytes() for p in folder.iterdir()}


if __name__ == "__main__":
    unittest.main()
