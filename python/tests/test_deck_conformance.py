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
            "a line of 2^20 + 1 characters": with_line(base, 1,
                                                       "100.0" + " " * ((1 << 20) - 4)),
            "NaN": with_line(base, 13, "+.nan"),
            "overflow": with_line(base, 1, "1.7976931348623159e308"),
            "underflow": with_line(base, 13, "1e-400"),
            "negative zero frequency": with_line(base, 1, "-0.0"),
        }
        for label, text in cases.items():
            with self.subTest(label):
                kind, details = dc.compare(support.bin_dir() / "column_sweep",
                                           dc._encode(text), random.Random(1))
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
        self.assertEqual([i for i, (a, b) in enumerate(zip(text.split("\n"), new)) if a != b],
                         [12])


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
