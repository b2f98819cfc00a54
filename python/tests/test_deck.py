"""rocklab.Deck: the read forms, changes by name, checks, and round trips of
every deck of the project through the package's reader and through the
programs' own echo of what they read."""

import json
import random
import subprocess
import tempfile
import unittest
from unittest import mock
from pathlib import Path

import support

from rocklab import Deck, DeckError, ProgramNotFound  # noqa: E402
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
            (5, "four\n", "line 5", '"four"'),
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
        self.assertIn("line 15, field ro3(1): found the end of the file", str(cm.exception))

    def test_without_the_programs(self):
        # Reading a deck needs the programs: a message that says so, no traceback.
        missing = ProgramNotFound("program column_sweep not found (looked in: /nowhere)")
        text = support.deck_text().replace("0.001\n", "0.0011\n")  # a text not checked yet
        with mock.patch("rocklab.deck.find_program", side_effect=missing):
            with self.assertRaises(DeckError) as cm:
                Deck.parse(text)
        self.assertEqual(
            str(cm.exception),
            "a deck is read by the programs' --check: program column_sweep not found "
            "(looked in: /nowhere)",
        )

    def test_fixed_columns_and_implied_decimals(self):
        lines = support.deck_text().splitlines(True)
        lines[6] = "      1\n"  # key_model: columns 1-5 only, blank reads 0
        lines[10] = "3\n"  # akf without a decimal point: 3e-10
        deck = Deck.parse("\n\n" + "".join(lines))  # empty lines before a free value
        self.assertEqual((deck["key_model"], deck["akf"]), (0, 3e-10))


def with_line(text, number, new):
    lines = text.split("\n")
    lines[number - 1] = new
    return "\n".join(lines)


class EdgeDecksTest(unittest.TestCase):
    """Decks at the edges of the read forms: what the programs refuse, the
    Deck refuses with their line and field; a deck they read, changed in
    three values, differs in those lines only and reads back (check()
    compares what the programs read with the values the Deck holds)."""

    def test_edges_of_the_read_forms(self):
        base = support.deck_text(nx=3, ny=2, model=1)
        lines = base.split("\n")
        cases = {  # label: (text, the refusal's line and field, or None)
            # Only '\n' ends a line: a form feed, NEL or U+2028 is part of the line.
            "form feed after key_model": (with_line(base, 7, lines[6] + "\f"), None),
            "NEL after nx": (with_line(base, 5, "3\x85"), "line 5, field nx"),
            "U+2028 in a comment": (with_line(base, 1, "100.0 ! a\u2028b"), None),
            "lone CR line ends": (base.replace("\n", "\r"), "line 2, field freq_max"),
            "CR LF line ends": (base.replace("\n", "\r\n"), None),
            "CR inside a fixed field": (with_line(base, 12, "10\r00.0"), None),
            # ASCII digits only.
            "Arabic-Indic digit": (with_line(base, 5, "\u0663"), "line 5, field nx"),
            "fullwidth digit in a real": (
                with_line(base, 13, "0.00\uff11"),
                "line 13, field eta(1)",
            ),
            # Integers: the programs' int, and at most 13 digits read.
            "nx 2^31 - 1": (with_line(base, 5, "2147483647"), None),
            "n_freq 2^31": (with_line(base, 3, "2147483648"), "line 3, field n_freq"),
            "n_freq -2^31": (with_line(base, 3, "-2147483648"), "line 3, field n_freq"),
            "thirteen digits": (with_line(base, 3, "0000000000001"), None),
            "fourteen-digit exponent": (with_line(base, 1, "1e00000000000002"), None),
            "exponent beyond the digits read": (
                with_line(base, 1, "1e99999999999999"),
                "line 1, field freq",
            ),
            # Blank lines before a free value: at most 10,000.
            "10,000 blank lines": (with_line(base, 4, "\n" * 10000 + lines[3]), None),
            "10,001 blank lines": (
                with_line(base, 4, "\n" * 10001 + lines[3]),
                "line 10004, field domain_size",
            ),
            "a line of 2^20 characters": (
                with_line(base, 1, "100.0" + " " * ((1 << 20) - 5)),
                None,
            ),
            "a line of 2^20 + 1 characters": (
                with_line(base, 1, "100.0" + " " * ((1 << 20) - 4)),
                "line 1, field freq",
            ),
            "NaN": (with_line(base, 13, "+.nan"), "line 13, field eta(1)"),
            "overflow": (with_line(base, 1, "1.7976931348623159e308"), "line 1, field freq"),
            "underflow": (with_line(base, 13, "1e-400"), None),
            "negative zero frequency": (with_line(base, 1, "-0.0"), None),
        }
        for label, (text, refused) in cases.items():
            with self.subTest(label):
                if refused is not None:
                    with self.assertRaises(DeckError) as cm:
                        Deck.parse(text, "edge.deck")
                    self.assertIn(f"input error in edge.deck, {refused}: found ", str(cm.exception))
                    continue
                deck = Deck.parse(text)
                changed = deck.replace(freq=250.0, eta=0.0025, ak_s1=3.1e10)
                changed.check()
                old, new = deck.text().split("\n"), changed.text().split("\n")
                self.assertEqual(len(old), len(new))
                differ = [i for i, (a, b) in enumerate(zip(old, new)) if a != b]
                at = [deck.line_of(name) for name in ("freq", "eta", "ak_s1")]
                self.assertEqual(differ, [i - 1 for i in at])
                self.assertEqual(Deck.parse(changed.text()), changed)

    def test_form_feed_keeps_the_study_lines(self):
        """A form feed after key_model shifts no value, and a changed eta
        lands on the eta line."""
        base = support.deck_text(nx=3, ny=2, model=1)
        text = with_line(base, 7, base.split("\n")[6] + "\f")
        deck = Deck.parse(text)
        self.assertEqual((deck["model"], deck["akf"], deck["eta"]), (1, 2.25e9, 0.001))
        new = deck.replace(eta=0.002).text().split("\n")
        self.assertEqual([i for i, (a, b) in enumerate(zip(text.split("\n"), new)) if a != b], [12])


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
        self.assertIn("stop 11 in", str(cm.exception))
        self.assertIn("line 17, field phi_layer(1)", str(cm.exception))
        for bad in (dict(nx=0), dict(ny=-1), dict(key_model=2), dict(nl=0)):
            with self.subTest(bad=bad), self.assertRaises(DeckError):
                self.deck.replace(**bad).check()
        # Values in the units of the console labels (GPa, g/cm^3) are flagged.
        warnings = self.deck.replace(akf=2.25, ro2=1.0).check()
        self.assertEqual(len(warnings), 2)
        self.assertTrue(warnings[0].startswith("akf(1): 2.25 Pa lies outside"), warnings)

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
                except DeckError as e:
                    # The decks the programs refuse, or stop on as they read them.
                    name = path.parent.name
                    self.assertTrue(name == "input_short_deck" or name.startswith("fail_11"), e)
                    self.assertIn(f" in {path}, line ", str(e))
                    continue
                self.assertEqual(deck.text(), path.read_text(encoding="latin-1"))
                changed = deck.replace(
                    freq=deck["freq"] * 3.0, eta=deck["eta"] * 1.1, ak_s1=deck["ak_s1"] / 3.0
                )
                self.assertEqual(Deck.parse(changed.text()), changed)
                run, layers = echo_values(echo(changed.text()), changed["n_layers"])
                self.assertEqual(run, {k: float(changed[k]) for k in RUN_FIELDS})
                self.assertEqual(layers, changed.layers)


class StudyDeckTest(unittest.TestCase):
    def test_study_writes_its_decks_line_for_line(self):
        """Each point's deck is the base deck's bytes with the values of its
        point replaced in their lines: Latin-1 comments, CR LF line ends,
        blank lines and tabs stay, and the program reads the new values."""
        import json
        import tempfile
        from pathlib import Path

        base = support.deck_text(nx=3, ny=2).replace("\n", "\r\n")
        lines = base.split("\r\n")
        lines[0] = "100.0\t! fr\xe9quence (Hz)"
        lines[12] = "0.001               ! viscosit\xe9 de l'eau"
        lines[3:3] = ["", "\t"]
        data = "\r\n".join(lines).encode("latin-1")
        study = """\
[study]
deck = "base.deck"

[frequency]
values = [10.0, 2500.0]

[parameters]
eta = [0.0012345678901234, 0.002]
"""
        with tempfile.TemporaryDirectory() as t:
            (Path(t) / "base.deck").write_bytes(data)
            (Path(t) / "study.toml").write_text(study)
            out = Path(t) / "out"
            r = support.rocklab(
                "study", "run", Path(t) / "study.toml", "--out", out, "--workers", "2"
            )
            self.assertEqual(r.returncode, 0, r.stderr)
            folders = sorted((out / "points").iterdir())
            self.assertEqual(len(folders), 4)
            for folder in folders:
                written = (folder / "deck").read_bytes().split(b"\r\n")
                summary = json.loads((folder / "summary.json").read_text())
                freq, eta = summary["deck"]["freq"], summary["deck"]["layers"][0]["eta"]
                self.assertIn(
                    (freq, eta),
                    [(f, e) for f in (10.0, 2500.0) for e in (0.0012345678901234, 0.002)],
                )
                old = data.split(b"\r\n")
                self.assertEqual(
                    [i for i, (a, b) in enumerate(zip(old, written)) if a != b], [0, 14]
                )
                self.assertEqual(written[0], f"{freq!r}\t! fr\xe9quence (Hz)".encode("latin-1"))
                self.assertEqual(
                    written[14],
                    f"{eta!r}".ljust(20).encode() + "! viscosit\xe9 de l'eau".encode("latin-1"),
                )
                self.assertEqual(len(written), len(old))


if __name__ == "__main__":
    unittest.main()
