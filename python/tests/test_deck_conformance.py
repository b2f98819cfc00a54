"""rocklab.Deck reads decks as the programs do: chosen decks at the edges of
the read forms, then a few hundred mutated decks (deck_conformance.py runs
thousands), each compared with what the program itself read."""

import random
import unittest

import support
import deck_conformance as dc

from rocklab import Deck, DeckError  # noqa: E402


def accepted(text):
    try:
        Deck.parse(text).check()
        return True
    except DeckError:
        return False


def with_line(text, number, new):
    lines = text.split("\n")
    lines[number - 1] = new
    return "\n".join(lines)


class EdgeTest(unittest.TestCase):
    def test_edges_of_the_read_forms(self):
        base = support.deck_text(nx=3, ny=2, model=1)
        lines = base.split("\n")
        cases = {
            # Only '\n' ends a line: a form feed, NEL or U+2028 is part of the line.
            "form feed after key_model": with_line(base, 7, lines[6] + "\f"),
            "NEL after nx": with_line(base, 5, "3\x85"),
            "U+2028 in a comment": with_line(base, 1, "100.0 ! a\u2028b"),
            "lone CR line ends": base.replace("\n", "\r"),
            "CR LF line ends": base.replace("\n", "\r\n"),
            "CR inside a fixed field": with_line(base, 12, "10\r00.0"),
            # ASCII digits only.
            "Arabic-Indic digit": with_line(base, 5, "\u0663"),
            "fullwidth digit in a real": with_line(base, 13, "0.00\uff11"),
            # Integers: the programs' int, and at most 13 digits read.
            "nx 2^31 - 1": with_line(base, 5, "2147483647"),
            "n_freq 2^31": with_line(base, 3, "2147483648"),
            "n_freq -2^31": with_line(base, 3, "-2147483648"),
            "thirteen digits": with_line(base, 3, "0000000000001"),
            "fourteen-digit exponent": with_line(base, 1, "1e00000000000002"),
            "exponent beyond the digits read": with_line(base, 1, "1e99999999999999"),
            # Blank lines before a free value: at most 10,000.
            "10,000 blank lines": with_line(base, 4, "\n" * 10000 + lines[3]),
            "10,001 blank lines": with_line(base, 4, "\n" * 10001 + lines[3]),
            "a line of 2^20 characters": with_line(base, 1, "100.0" + " " * ((1 << 20) - 5)),
            "a line of 2^20 + 1 characters": with_line(base, 1, "100.0" + " " * ((1 << 20) - 4)),
            "NaN": with_line(base, 13, "+.nan"),
            "overflow": with_line(base, 1, "1.7976931348623159e308"),
            "underflow": with_line(base, 13, "1e-400"),
            "negative zero frequency": with_line(base, 1, "-0.0"),
        }
        for label, text in cases.items():
            with self.subTest(label):
                kind, details = dc.compare(
                    support.bin_dir() / "column_sweep", dc._encode(text), random.Random(1)
                )
                self.assertIn(kind, ("both", "neither"), details)
                # Deck.parse of the text (not its bytes) agrees too.
                self.assertEqual(accepted(text), kind == "both")

    def test_form_feed_keeps_the_study_lines(self):
        """The deck of the report: a form feed after key_model shifts no value,
        and a changed eta lands on the eta line."""
        base = support.deck_text(nx=3, ny=2, model=1)
        text = with_line(base, 7, base.split("\n")[6] + "\f")
        deck = Deck.parse(text)
        self.assertEqual((deck["model"], deck["akf"], deck["eta"]), (1, 2.25e9, 0.001))
        new = deck.replace(eta=0.002).text().split("\n")
        self.assertEqual([i for i, (a, b) in enumerate(zip(text.split("\n"), new)) if a != b], [12])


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


class MutatedDecksTest(unittest.TestCase):
    def test_mutated_decks_read_alike(self):
        counts, found = dc.run(300, seed=7)
        self.assertEqual(found, [])
        self.assertEqual(counts["disagree"] + counts["inconclusive"], 0)
        # Both outcomes are well represented.
        self.assertGreater(counts["both"], 60)
        self.assertGreater(counts["neither"], 60)


if __name__ == "__main__":
    unittest.main()
