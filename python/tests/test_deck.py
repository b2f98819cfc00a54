"""rocklab.Deck: the read forms, changes by name, checks, and round trips of
every deck of the project through the package's reader and through the
programs' own echo of what they read."""

import json
import random
import subprocess
import tempfile
import unittest
from pathlib import Path

import support

from rocklab import Deck, DeckError  # noqa: E402
from rocklab.deck import FIELD, LAYER_FIELDS, RUN_FIELDS  # noqa: E402
from rocklab.forms import fit_real, format_e12_4, parse_real  # noqa: E402

ALL_DECKS = sorted(
    [
        *support.EXAMPLES.glob("*.deck"),
        *support.EXAMPLES.glob("*/*.deck"),
        *support.CASES.glob("*/deck"),
    ]
)


def echo_values(stdout, n_layers):
    """The values a program echoes after reading its deck: the nine run values
    alone on the first nine lines, then each layer's labelled records."""
    lines = stdout.splitlines()
    run = {name: float(lines[i].split()[0]) for i, name in enumerate(RUN_FIELDS)}
    layers = [{} for _ in range(n_layers)]
    for name in LAYER_FIELDS:
        label = FIELD[name]["label"]
        found = [float(line[1 + len(label) :]) for line in lines if line[1:].startswith(label)]
        for n in range(n_layers):
            layers[n][name] = found[n]
    return run, layers


def echo(deck_text, program="column_sweep"):
    with tempfile.TemporaryDirectory() as t:
        r = subprocess.run(
            [str(support.bin_dir() / program)],
            input=deck_text.encode("latin-1"),
            capture_output=True,
            cwd=t,
            timeout=600,
        )
    return r.stdout.decode("latin-1")


class FormsTest(unittest.TestCase):
    def test_parse_real(self):
        cases = (
            ("100.0", 0, 100.0),
            ("3", 10, 3e-10),
            ("3.", 10, 3.0),
            ("1.0e-12", 10, 1e-12),
            ("2500", 4, 0.25),
            ("0.2500E+00", 4, 0.25),
            ("1.5D3", 0, 1500.0),
            ("-2.5e+1", 0, -25.0),
            (".5", 0, 0.5),
            ("abc", 0, None),
            ("1.0!", 0, None),
            (".", 0, None),
            ("", 0, None),
        )
        for text, implied, expected in cases:
            with self.subTest(text=text, implied=implied):
                self.assertEqual(parse_real(text, implied), expected)

    def test_format_e12_4_reads_back(self):
        cases = (
            (0.25, "  0.2500E+00"),
            (0.05, "  0.5000E-01"),
            (1.0, "  0.1000E+01"),
            (0.0, "  0.0000E+00"),
            (0.99996, "  0.1000E+01"),
            (0.123449, "  0.1234E+00"),
            (-0.3, " -0.3000E+00"),
        )
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(format_e12_4(value), text)
                self.assertAlmostEqual(
                    parse_real(text.strip(), 4), float(f"{value:.4g}"), places=12
                )

    def test_twenty_columns_exact_or_nearest(self):
        # Every value gets a text of at most 20 columns with a decimal point that
        # reads back as the value the deck then holds; values with a short
        # exact text keep it, the others lose at most the digits beyond 20 columns.
        rng = random.Random(5)
        values = [
            0.1 + 0.2,
            -(0.1 + 0.2),
            2.4200000000000003e-10,
            1e-12,
            2250000000.0,
            0.0,
            5e-324,
            1.7976931348623157e308,
            0.001 * 1.1,
        ]
        values += [rng.uniform(-1, 1) * 10.0 ** rng.randint(-300, 300) for _ in range(3000)]
        for x in values:
            text, got = fit_real(x, 20)
            self.assertLessEqual(len(text), 20, text)
            self.assertIn(".", text)
            self.assertEqual(parse_real(text, 10), got)
            if len(repr(x)) <= 18:
                self.assertEqual(got, x)
            self.assertLessEqual(abs(got - x), 1e-12 * abs(x))


class ReaderTest(unittest.TestCase):
    def test_commented_example_reads_as_the_plain_deck(self):
        commented = Deck.read(support.EXAMPLES / "permafrost_uniform_20.deck")
        plain = Deck.read(support.CASES / "a_permafrost_uniform_20" / "deck")
        self.assertEqual(commented, plain)
        self.assertEqual(commented.h, 0.01)

    def test_faults_name_line_and_field(self):
        lines = support.deck_text().splitlines(True)
        cases = (
            (16, "0.35 ! phi_a\n", "line 16", "phi_a(1)"),  # comment inside columns 1-20
            (8, "  x  \n", "line 8", "model"),
            (5, "four\n", "line 5", "'four'"),
            (5, "0\n", "line 5", "from 1 to"),
        )
        for line, text, *words in cases:
            with self.subTest(line=line, text=text):
                with self.assertRaises(DeckError) as cm:
                    Deck.parse("".join(lines[: line - 1] + [text] + lines[line:]))
                for w in words:
                    self.assertIn(w, str(cm.exception))
        with self.assertRaises(DeckError) as cm:
            Deck.parse("".join(lines[:14]))
        self.assertIn("ends before the value of ro3(1)", str(cm.exception))

    def test_fixed_columns_and_implied_decimals(self):
        lines = support.deck_text().splitlines(True)
        lines[6] = "      1\n"  # key_model: columns 1-5 only, blank reads 0
        lines[10] = "3\n"  # akf without a decimal point: 3e-10
        deck = Deck.parse("\n\n" + "".join(lines))  # empty lines before a free value
        self.assertEqual((deck["key_model"], deck["akf"]), (0, 3e-10))


class ReplaceTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = Path(self.tmp.name) / "t.deck"
        self.path.write_text(
            support.deck_text()
            .replace("100.0\n", "100.0, 5   ! freq\r\n", 1)
            .replace("0.001\n", "0.001               ! eta\n")
        )
        self.deck = Deck.read(self.path)

    def tearDown(self):
        self.tmp.cleanup()

    def test_only_changed_values_change(self):
        new = self.deck.replace(freq=1e-5, eta=0.002, model=1)
        old_lines = self.deck.text().splitlines(True)
        new_lines = new.text().splitlines(True)
        changed = {i: (a, b) for i, (a, b) in enumerate(zip(old_lines, new_lines)) if a != b}
        self.assertEqual(sorted(changed), [0, 7, 12])
        self.assertEqual(new_lines[0], "1.0e-05, 5   ! freq\r\n")
        self.assertEqual(new_lines[7], "    1\n")
        self.assertEqual(new_lines[12], "0.002               ! eta\n")
        self.assertEqual(self.deck.text(), self.path.read_bytes().decode())
        back = Deck.parse(new.text())
        self.assertEqual((back["freq"], back["eta"], back["model"]), (1e-5, 0.002, 1))

    def test_a_changed_line_keeps_its_other_bytes(self):
        """A study writes its decks line for line: the value's text is replaced,
        the blanks, comments and line end around it stay."""
        base = support.deck_text().split("\n")
        cases = (  # (line number, field, new value, line, line written)
            (13, "eta", 0.002, "0.001   ", "0.002   "),
            (13, "eta", 0.002, "   0.001            ! eta", "   0.002            ! eta"),
            (13, "eta", 0.002, "0.001\r", "0.002\r"),
            (
                13,
                "eta",
                0.0012345678901234,
                "0.001               ! eta",
                "0.0012345678901234  ! eta",
            ),
            (
                13,
                "eta",
                0.0012345678901234,
                "         0.001      ! eta",
                "  0.0012345678901234! eta",
            ),
            (7, "key_model", 1, "    0   ! key_model", "    1   ! key_model"),
            (7, "key_model", 1, "0", "1"),
            (1, "freq", 2.5, " 100.0, 5 ! freq\r", " 2.5, 5 ! freq\r"),
        )
        for number, field, value, line, expected in cases:
            with self.subTest(line=line, value=value):
                lines = list(base)
                lines[number - 1] = line
                deck = Deck.parse("\n".join(lines))
                new = deck.replace(**{field: value})
                written = new.text().split("\n")
                self.assertEqual(written[number - 1], expected)
                self.assertEqual(
                    written[: number - 1] + written[number:], lines[: number - 1] + lines[number:]
                )
                self.assertEqual(Deck.parse(new.text())[field], value)

    def test_names_kinds_and_layers(self):
        with self.assertRaises(DeckError) as cm:
            self.deck.replace(viscosity=0.1)
        self.assertIn("viscosity", str(cm.exception))
        with self.assertRaises(DeckError) as cm:
            self.deck.replace(etta=0.1)
        self.assertIn("did you mean eta", str(cm.exception))
        for bad in (
            dict(nx=2.5),
            dict(nx="20"),
            dict(freq="fast"),
            dict(eta=float("nan")),
            dict(model=True),
        ):
            with self.subTest(bad=bad), self.assertRaises(DeckError):
                self.deck.replace(**bad)
        two = self.deck.replace(n_layers=2)
        self.assertEqual(two.layers[1], two.layers[0])
        two = two.replace(layer=2, eta=0.005, nl=1)
        self.assertEqual([x["eta"] for x in two.layers], [0.001, 0.005])
        back = Deck.parse(two.text())
        self.assertEqual(back, two)
        self.assertEqual(Deck.parse(two.replace(n_layers=1).text()), self.deck)
        # A value that needs more than 20 columns is rounded to what the program reads.
        rounded = self.deck.replace(akf=2.4200000000000003e-10)
        self.assertEqual(Deck.parse(rounded.text())["akf"], rounded["akf"])

    def test_check(self):
        self.assertEqual(self.deck.check(), [])
        with self.assertRaises(DeckError) as cm:
            self.deck.replace(phi_layer=0.35).check()
        self.assertIn("status 11", str(cm.exception))
        for bad in (dict(nx=0), dict(ny=-1), dict(key_model=2), dict(nl=0)):
            with self.subTest(bad=bad), self.assertRaises(DeckError):
                self.deck.replace(**bad).check()
        # Values in the units of the console labels (GPa, g/cm^3) are flagged.
        warnings = self.deck.replace(akf=2.25, ro2=1.0).check()
        self.assertEqual(len(warnings), 2)
        self.assertTrue(warnings[0].startswith("akf(1) = 2.25"))

    def test_table_matches_the_contract(self):
        table = json.loads((support.PACKAGE_ROOT / "rocklab" / "deck_fields.json").read_text())
        self.assertEqual(
            [f["name"] for f in table["run_fields"]],
            [
                "freq",
                "freq_max",
                "n_freq",
                "domain_size",
                "nx",
                "ny",
                "key_model",
                "model",
                "n_layers",
            ],
        )
        self.assertEqual(len(table["layer_fields"]), 20)
        forms = {f["form"] for f in table["run_fields"] + table["layer_fields"]}
        self.assertEqual(forms, {"free_real", "free_int", "i5", "g20.10"})


class RoundTripTest(unittest.TestCase):
    """Every deck of the project, changed and written by the package, reads
    back to the same values: through the package's reader, and through the
    program, whose echo prints every value it read with 17 digits."""

    def test_every_deck(self):
        for path in ALL_DECKS:
            with self.subTest(deck=str(path.relative_to(support.REPO))):
                try:
                    deck = Deck.read(path)
                except DeckError:
                    self.assertEqual(path.parent.name, "input_short_deck")
                    continue
                self.assertEqual(deck.text(), path.read_text(encoding="latin-1"))
                changed = deck.replace(
                    freq=deck["freq"] * 3.0, eta=deck["eta"] * 1.1, ak_s1=deck["ak_s1"] / 3.0
                )
                self.assertEqual(Deck.parse(changed.text()), changed)
                if path.parent.name.startswith("fail_11"):
                    continue  # stops before echoing the layers
                run, layers = echo_values(echo(changed.text()), changed["n_layers"])
                self.assertEqual(run, {k: float(changed[k]) for k in RUN_FIELDS})
                self.assertEqual(layers, changed.layers)


if __name__ == "__main__":
    unittest.main()
