"""The documents and example files point to what exists: no `tools/` folder
(the scripts there became `rocklab` commands), and the example decks still
read as before their comments changed."""

import re
import unittest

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


if __name__ == "__main__":
    unittest.main()
