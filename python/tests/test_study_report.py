"""rocklab study report: one self-contained HTML page of a study (plan,
counts, plots, warnings grouped by field, failed points, the points' table,
provenance, the command that resumes it), opened in Debian's headless
Chromium: it renders with no console message and shows every figure.
The browser part is skipped, with the reason, where Chromium cannot start."""

import base64
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from html.parser import HTMLParser
from pathlib import Path

import support
import test_study as ts

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


class Page(HTMLParser):
    """The images, table rows, links and scripts' sources of a page."""

    def __init__(self):
        super().__init__()
        self.images, self.rows, self.external = [], 0, []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "img":
            self.images.append(a.get("src", ""))
        if tag == "tr":
            self.rows += 1
        for key in ("src", "href"):
            if key in a and not a[key].startswith("data:"):
                self.external.append(a[key])


def chromium(page, *args):
    return subprocess.run(
        [
            CHROMIUM,
            "--headless=new",
            # Chromium will not start as root without it; users are not root
            *(["--no-sandbox"] if hasattr(os, "geteuid") and os.geteuid() == 0 else []),
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--enable-logging=stderr",
            "--v=0",
            *args,
            f"file://{page}",
        ],
        capture_output=True,
        text=True,
        timeout=120,
    )


class ReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        base = Path(cls.tmp.name)
        # On the decks' uniform grids: the 1 kHz points warn of their
        # resolution, which the page groups by field.
        cls.study = ts.write_study(
            base, ts.STUDY.replace("[study]\n", "[study]\ngrade = false\n", 1)
        )
        cls.out = base / "out"
        r = support.rocklab("study", "run", cls.study, "--out", cls.out)
        assert r.returncode == 0, r.stderr
        cls.result = support.rocklab("study", "report", cls.out)
        cls.page = cls.out / "report.html"
        cls.rows = ts.read_csv(cls.out / "results.csv")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_page_holds_the_study(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(self.result.stdout.strip(), str(self.page))
        text = self.page.read_text()
        page = Page()
        page.feed(text)
        self.assertEqual(page.external, [])  # nothing outside the page
        # One figure per program, each a whole PNG.
        self.assertEqual(len(page.images), 2)
        for i, src in enumerate(page.images):
            self.assertTrue(src.startswith("data:image/png;base64,"))
            png = Path(self.tmp.name) / f"figure{i}.png"
            png.write_bytes(base64.b64decode(src.split(",", 1)[1]))
            self.assertEqual(support.read_png(png).shape[:2], (740, 2100))
        self.assertIn("<b>16</b> points</span><span><b>16</b> complete", text)
        # The warnings grouped by field: the resolution warnings of as many
        # points as the table has.
        warned = [r["point"] for r in self.rows if "pressure diffusion length" in r["warnings"]]
        self.assertTrue(warned)
        self.assertRegex(text, rf'<tr><td>resolution</td><td class="num">{len(warned)}</td>')
        self.assertIn(f"rocklab study run {self.study} --out {self.out}", text)
        self.assertIn("[maps]", text)  # the study file, as provenance
        # 16 points, besides the plan's, warnings' and provenance's rows.
        points = re.search(r"<h2>Points</h2>(.*?)</table>", text, re.S).group(1)
        self.assertEqual(points.count("<tr"), 1 + 16)

    def test_without_results(self):
        with tempfile.TemporaryDirectory() as t:
            r = support.rocklab("study", "report", t)
            self.assertEqual(r.returncode, 2)
            self.assertIn("run the study (or rocklab study collect) first", r.stderr)
            self.assertNotIn("Traceback", r.stderr)

    @unittest.skipUnless(CHROMIUM, "Chromium is not installed (Debian: chromium)")
    def test_renders_in_chromium(self):
        r = chromium(self.page, "--dump-dom")
        if r.returncode != 0 and "<body" not in r.stdout:
            self.skipTest(f"Chromium cannot start here: {r.stderr[-500:]}")
        self.assertIn('data-figures-shown="2/2"', r.stdout)
        self.assertEqual([ln for ln in r.stderr.splitlines() if ":CONSOLE" in ln], [])
        # The check can fail: a figure whose data is damaged is not shown.
        damaged = Path(self.tmp.name) / "damaged.html"
        text = self.page.read_text()
        start = text.index("base64,") + len("base64,")
        damaged.write_text(text[:start] + "AAAA" + text[start + 4000 :])
        r = chromium(damaged, "--dump-dom")
        self.assertIn('data-figures-shown="1/2"', r.stdout)


if __name__ == "__main__":
    unittest.main()
