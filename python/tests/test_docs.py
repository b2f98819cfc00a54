"""The documents and example files point to what exists: no `tools/` folder
(the scripts there became `rocklab` commands), and the example decks still
read as before their comments changed; what docs/results.md says of the
--check message holds for the programs."""

import json
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

import support

from rocklab import Deck  # noqa: E402

DOCUMENTS = [
    support.REPO / "README.md",
    *sorted((support.REPO / "docs").glob("*.md")),
    *sorted(support.EXAMPLES.rglob("*.md")),
    *sorted(support.EXAMPLES.rglob("*.deck")),
    *sorted((support.REPO / "bench").glob("*.md")),
    *sorted((support.REPO / "bench" / "decks").rglob("*.deck")),
]


class ReferencesTest(unittest.TestCase):
    def test_no_tools_folder(self):
        self.assertFalse((support.REPO / "tools").exists())
        for path in DOCUMENTS:
            with self.subTest(path=path.relative_to(support.REPO)):
                # docs/tools.md is a document of its own, not the folder.
                text = re.sub(r"(docs/)?tools\.md", "", path.read_text(encoding="utf-8"))
                self.assertNotRegex(text, r"(?<![\w./-])tools/")

    def test_example_decks_read(self):
        for path in [p for p in DOCUMENTS if p.suffix == ".deck"]:
            with self.subTest(path=path.name):
                deck = Deck.read(path)
                self.assertEqual(deck.check(), [])  # no value out of its range
                self.assertEqual(deck.text(), path.read_text(encoding="latin-1"))


def _run_and_check(deck):
    """(run's standard error, run's summary message, --check message) of
    column_sweep on a deck."""
    program = str(support.bin_dir() / "column_sweep")
    with tempfile.TemporaryDirectory() as t:
        summary = Path(t) / "summary.json"
        run = subprocess.run(
            [program, "--deck", str(deck), "--summary", str(summary)],
            cwd=t,
            capture_output=True,
            text=True,
        )
        check = subprocess.run(
            [program, "--check", "--deck", str(deck)], cwd=t, capture_output=True, text=True
        )
        return run.stderr.strip(), json.loads(summary.read_text())["message"], check


class CheckMessageTest(unittest.TestCase):
    """The `message` row of the --check object, against both programs' runs."""

    def test_message_row(self):
        text = (support.REPO / "docs" / "results.md").read_text(encoding="utf-8")
        section = text[text.index("## 13. The check-only mode") :]
        row = next(line for line in section.splitlines() if line.startswith("| `message` |"))
        with tempfile.TemporaryDirectory() as t:
            bad = Path(t) / "bad.deck"
            lines = (support.CASES / "fail_11_equal" / "deck").read_text().split("\n")
            lines[4] = "abc"  # nx
            bad.write_text("\n".join(lines))
            # Statuses 1 and 2: the line the run writes, its summary's message.
            stderr, message, check = _run_and_check(bad)
            self.assertIn("For statuses 1 and 2 the line the run writes", row)
            self.assertEqual(json.loads(check.stdout)["message"], stderr)
            self.assertEqual(message, stderr)
            self.assertEqual(check.stderr.strip(), stderr)
        # Status 11: the run writes only STOP 11, its summary has no message,
        # --check writes the line the row shows.
        stderr, message, check = _run_and_check(support.CASES / "fail_11_equal" / "deck")
        self.assertIn(f"the run itself writes only `{stderr}` on standard error", row)
        self.assertEqual(message, "")
        self.assertIn("its summary's `message` is empty", row)
        template = re.search(r"`(stop 11 in [^`]*)`", row)[1]
        pattern = re.escape(template).replace("…", ".+")
        for name, what in (("DECK", r"\S+"), ("L", r"\d+"), (r"\(i\)", r"\(\d\)")):
            pattern = pattern.replace(name, what)
        got = json.loads(check.stdout)["message"]
        self.assertRegex(got, "^" + pattern + "$")
        self.assertEqual(check.stderr.strip(), got)


if __name__ == "__main__":
    unittest.main()
