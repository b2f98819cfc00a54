"""rocklab sweep: a three-point sweep of a small deck, the commands for a
scheduler with a later --collect, failing points, and the failures of the
tool itself."""

import csv
import math
import re
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

import support

from rocklab import ESTIMATES, load_run  # noqa: E402
from rocklab.runfolder import read_pair  # noqa: E402

SMALL = dict(nx=4, ny=3, freq="10.0", freq_max="1000.0", n_freq=3)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def png_size(path):
    img = support.read_png(path)
    return img.shape[1], img.shape[0]


class SweepTest(unittest.TestCase):
    """column_sweep over 10, 100 and 1000 Hz on a 4 x 3 permafrost deck."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        base = Path(cls.tmp.name)
        cls.deck = base / "small.deck"
        cls.deck.write_text(
            support.deck_text(**SMALL).replace("10.0\n", "10.0                 ! freq (Hz)\n", 1)
        )
        cls.out = base / "out"
        cls.result = support.rocklab(
            "sweep", cls.deck, "--bin", support.bin_dir(), "--workers", "2", "--out", cls.out
        )
        cls.rows = read_csv(cls.out / "sweep.csv") if (cls.out / "sweep.csv").is_file() else []

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_completes(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertNotIn("Traceback", self.result.stderr)
        self.assertEqual([r["status"] for r in self.rows], ["40"] * 3)

    def test_frequencies_log_spaced(self):
        f = [float(r["frequency [Hz]"]) for r in self.rows]
        self.assertEqual(len(f), 3)
        self.assertEqual((f[0], f[-1]), (10.0, 1000.0))
        self.assertAlmostEqual(f[1], 100.0, delta=1e-9)
        self.assertAlmostEqual(f[1] / f[0], f[2] / f[1], delta=1e-12)

    def test_each_point_ran_at_its_frequency(self):
        original = self.deck.read_bytes().splitlines(keepends=True)
        for r in self.rows:
            self.assertFalse(Path(r["folder"]).is_absolute())
            folder = self.out / r["folder"]
            with self.subTest(point=r["point"]):
                deck = (folder / "deck").read_bytes().splitlines(keepends=True)
                # Only the value of line 1 changes; its comment stays.
                self.assertEqual(deck[1:], original[1:])
                self.assertTrue(deck[0].endswith(b"! freq (Hz)\n"))
                self.assertEqual(float(deck[0].split()[0]), float(r["frequency [Hz]"]))
                # The run's own record of its frequency (G15.5, five digits).
                # The table holds the summary's full precision.
                run_freq, invq = read_pair(folder / "1000_over_q_anal.phiw")
                self.assertLess(abs(run_freq / float(r["frequency [Hz]"]) - 1), 1e-4)
                self.assertLess(abs(float(r["plane_wave.inv_q_1000_p1"]) / invq - 1), 1e-4)
                self.assertEqual(
                    float(r["plane_wave.vp1 [m/s]"]), read_pair(folder / "vp_anal.phiw")[1]
                )

    def test_values_of_each_point(self):
        """The bonded-plate test by default: every estimate, the plate's too."""
        for r in self.rows:
            ds = load_run(self.out / r["folder"])
            with self.subTest(point=r["point"]):
                self.assertEqual((r["test"], str(ds.test.values)), ("bonded", "bonded"))
                self.assertEqual(list(ds.estimate.values), list(ESTIMATES))
                for e in ESTIMATES:
                    one = ds.sel(estimate=e)
                    self.assertEqual(float(r[f"{e}.velocity [m/s]"]), float(one.velocity))
                    self.assertEqual(float(r[f"{e}.inv_q_1000"]), float(one.inv_q_1000))
                self.assertGreater(float(r["plate.velocity [m/s]"]), 1000.0)

    def test_plane_wave_attenuation_changes_with_frequency(self):
        invq = [float(r["plane_wave.inv_q_1000_p1"]) for r in self.rows]
        self.assertEqual(len(set(invq)), 3)

    def test_plot(self):
        # One column each: the plate, three responses, the plane wave.
        self.assertEqual(png_size(self.out / "study_column_sweep.png"), (2100, 740))

    def test_progress_on_stderr(self):
        self.assertIn("3/3 points", self.result.stderr)
        self.assertRegex(self.result.stderr, r"1/3 points, [\d.]+ s, about \d+ s left")


class SpecifiedTestSweep(unittest.TestCase):
    def test_specified_traction_test(self):
        """--test specified: the responses of that test, no plate estimate."""
        with tempfile.TemporaryDirectory() as t:
            deck = Path(t) / "small.deck"
            deck.write_text(support.deck_text(**dict(SMALL, n_freq=2)))
            out = Path(t) / "out"
            # --jobs: the older name of --workers, still taken.
            r = support.rocklab(
                "sweep",
                deck,
                "--bin",
                support.bin_dir(),
                "--out",
                out,
                "--test",
                "specified",
                "--jobs",
                "1",
            )
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = read_csv(out / "sweep.csv")
            self.assertEqual(
                [(row["test"], row["plate.velocity [m/s]"]) for row in rows],
                [("specified", "")] * 2,
            )
            self.assertTrue(all(float(row["cell_averages.velocity [m/s]"]) > 1000 for row in rows))
            self.assertEqual(str(load_run(out / rows[0]["folder"]).test.values), "specified")
            # No plate column: the three responses and the plane wave.
            self.assertEqual(png_size(out / "study_column_sweep.png"), (1680, 740))


class CommandsTest(unittest.TestCase):
    """--print-commands prepares the folders; the commands run as printed;
    --collect gathers what they left."""

    def test_print_then_collect(self):
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            deck = base / "small.deck"
            deck.write_text(support.deck_text(**SMALL))
            out = base / "out"
            r = support.rocklab(
                "sweep", deck, "--bin", support.bin_dir(), "--out", out, "--print-commands"
            )
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.splitlines()
            self.assertEqual(len(lines), 3)
            program = support.bin_dir().resolve() / "column_sweep"
            for line in lines:
                m = re.fullmatch(
                    r"cd (\S+) && (\S+) --test bonded --grade --grade-cells \d+ --exit-zero "
                    r"--summary summary\.json "
                    r"< deck > report\.txt 2> stderr\.txt",
                    line,
                )
                self.assertIsNotNone(m, line)
                self.assertEqual(Path(m.group(2)), program)
                # Written as a study writes a point: the deck and what the point is.
                self.assertTrue((Path(m.group(1)) / "deck").is_file())
                self.assertTrue((Path(m.group(1)) / "point.json").is_file())
                self.assertFalse((Path(m.group(1)) / "report.txt").exists())
            self.assertFalse((out / "sweep.csv").exists())

            # Each command exits 0 when its point completes, as a batch
            # scheduler, xargs or set -e expect, and keeps its messages.
            for line in lines:
                done = subprocess.run(["bash", "-c", line], timeout=300, capture_output=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                folder = Path(line.split()[1])
                self.assertTrue((folder / "stderr.txt").is_file())
            r = support.rocklab("sweep", deck, "--out", out, "--collect")
            self.assertNotIn("Traceback", r.stderr)
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = read_csv(out / "sweep.csv")
            self.assertEqual([row["status"] for row in rows], ["40"] * 3)
            self.assertTrue(all(float(row["cell_averages.velocity [m/s]"]) > 0 for row in rows))

    def test_a_reader_that_stops_early(self):
        # | head -n 1 on more commands than a pipe holds: no message about the
        # closed pipe, the status of a program ended by SIGPIPE, and the note
        # on standard error (printed first) still says how to collect.
        with tempfile.TemporaryDirectory() as t:
            deck = Path(t) / "many.deck"
            deck.write_text(support.deck_text(**dict(SMALL, n_freq=600)))
            proc = subprocess.Popen(
                [
                    support.PYTHON,
                    "-m",
                    "rocklab",
                    "sweep",
                    str(deck),
                    "--bin",
                    str(support.bin_dir()),
                    "--out",
                    str(Path(t) / "out"),
                    "--print-commands",
                ],
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                env=support.env(),
                text=True,
            )
            first = proc.stdout.readline()
            proc.stdout.close()
            stderr = proc.stderr.read()
            self.assertEqual(proc.wait(timeout=300), 141, stderr)
            self.assertTrue(first.startswith("cd "), first)
            self.assertNotIn("Broken pipe", stderr)
            self.assertNotIn("Traceback", stderr)
            self.assertIn("600 point folders prepared", stderr)
            self.assertIn("--collect", stderr)


def failing_wrapper(folder, real_program, low, high):
    """A stand-in for column_sweep that runs the real program, but with phi_a
    below the case water porosity (status 45678) when the deck's frequency
    lies between low and high. The deck is the file after --deck, else
    standard input."""
    path = Path(folder) / "column_sweep"
    path.write_text(
        f"""#!/bin/sh
file=""; prev=""
for a in "$@"; do [ "$prev" = "--deck" ] && file="$a"; prev="$a"; done
if [ -n "$file" ]; then deck=$(cat "$file"); else deck=$(cat); fi
freq=$(printf '%s\\n' "$deck" | awk 'NR==1 {{print $1 + 0}}')
if awk -v f="$freq" 'BEGIN {{ exit !(f > {low} && f < {high}) }}'; then
  deck=$(printf '%s\\n' "$deck" | sed '16s/.*/0.27/')
fi
if [ -n "$file" ]; then printf '%s\\n' "$deck" > "$file"; fi
printf '%s\\n' "$deck" | {real_program} "$@"
"""
    )
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


class FailingPointTest(unittest.TestCase):
    def test_one_point_fails_the_others_complete(self):
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            fake_bin = base / "bin"
            fake_bin.mkdir()
            failing_wrapper(fake_bin, support.bin_dir() / "column_sweep", 50, 500)
            deck = base / "small.deck"
            deck.write_text(support.deck_text(**SMALL))
            out = base / "out"
            r = support.rocklab("sweep", deck, "--bin", fake_bin, "--out", out)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            self.assertRegex(
                r.stderr, r"point 1 \(100 Hz\) failed: status 45678 " r"\(exit code 110\)"
            )
            rows = read_csv(out / "sweep.csv")
            self.assertEqual(
                [(row["status"], row["exit_code"]) for row in rows],
                [("40", "40"), ("45678", "110"), ("40", "40")],
            )
            self.assertEqual(rows[1]["cell_averages.velocity [m/s]"], "")
            self.assertEqual(rows[1]["plane_wave.inv_q_1000_p1"], "")
            for row in (rows[0], rows[2]):
                self.assertTrue(math.isfinite(float(row["cell_averages.velocity [m/s]"])))
            self.assertTrue((out / "study_column_sweep.png").is_file())

    def test_every_point_fails(self):
        # phi_a 0.27 lies below column_sweep's case water porosity 0.28.
        with tempfile.TemporaryDirectory() as t:
            deck = Path(t) / "no_ice.deck"
            deck.write_text(support.deck_text(**SMALL, phi_a="0.27"))
            r = support.rocklab("sweep", deck, "--bin", support.bin_dir(), "--out", Path(t) / "out")
            self.assertEqual(r.returncode, 1, r.stderr)
            rows = read_csv(Path(t) / "out" / "sweep.csv")
            self.assertEqual([row["status"] for row in rows], ["45678"] * 3)
            self.assertIn("0 of 3 points complete", r.stderr)


class MapDeckTest(unittest.TestCase):
    """A deck with model = 1 takes the program's map file from beside it."""

    def test_map_file_copied_for_the_program(self):
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            deck = base / "map.deck"
            deck.write_text(
                support.deck_text(nx=3, ny=3, model=1, freq="10.0", freq_max="100.0", n_freq=2)
            )
            (base / "phiw_binary_patchy.dat").write_text(
                "".join(f"{j} {k} 0.{10 + j + 3 * k}\n" for k in (1, 2, 3) for j in (1, 2, 3))
            )
            r = support.rocklab(
                "sweep",
                deck,
                "--bin",
                support.bin_dir(),
                "--program",
                "triplet_sweep",
                "--out",
                base / "out",
            )
            self.assertEqual(r.returncode, 0, r.stderr)
            for row in read_csv(base / "out" / "sweep.csv"):
                folder = base / "out" / row["folder"]
                self.assertEqual(
                    (folder / "phiw_binary_patchy.dat").read_text(),
                    (base / "phiw_binary_patchy.dat").read_text(),
                )


class ToolFailureTest(unittest.TestCase):
    """Faults met before any run: message, exit status 2, no traceback."""

    def test_table(self):
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            good = base / "good.deck"
            good.write_text(support.deck_text(**SMALL))
            bad_value = base / "bad_value.deck"
            bad_value.write_text(support.deck_text(**SMALL).replace("\n4\n", "\nfour\n", 1))
            short = base / "short.deck"
            short.write_text("".join(support.deck_text(**SMALL).splitlines(True)[:12]))
            map_deck = base / "maps" / "map.deck"
            map_deck.parent.mkdir()
            map_deck.write_text(support.deck_text(**SMALL, model=1))
            zero_band = base / "zero.deck"
            zero_band.write_text(support.deck_text(**dict(SMALL, freq="0.0")))
            huge_band = base / "huge.deck"
            huge_band.write_text(support.deck_text(**dict(SMALL, n_freq=2147483647)))
            one_frequency = base / "one.deck"
            one_frequency.write_text(support.deck_text(**dict(SMALL, freq_max="10.0")))
            empty_bin = base / "empty_bin"
            empty_bin.mkdir()
            bins = ["--bin", support.bin_dir(), "--out", base / "out"]
            cases = (
                ("no deck", [base / "missing.deck", *bins], ["missing.deck", "no such file"]),
                ("bad value", [bad_value, *bins], ['line 5, field nx: found "four"']),
                ("short deck", [short, *bins], ["field eta(1): found the end of the file"]),
                ("no map file", [map_deck, *bins], ["model = 1", "porosity.frac"]),
                (
                    "no map file for triplet_sweep",
                    [map_deck, *bins, "--program", "triplet_sweep"],
                    ["phiw_binary_patchy.dat"],
                ),
                ("zero frequency", [zero_band, *bins], ["positive frequencies"]),
                (
                    "n_freq 2^31 - 1",
                    [huge_band, *bins],
                    ["n_freq = 2147483647: more than the " "limit of 1000000 points"],
                ),
                ("a band of one frequency", [one_frequency, *bins], ["10 Hz comes twice"]),
                ("no program", [good, "--bin", empty_bin], ["column_sweep not found"]),
                (
                    "nothing to collect",
                    [good, "--out", base / "none", "--collect"],
                    ["--print-commands"],
                ),
            )
            for label, args, words in cases:
                with self.subTest(label):
                    r = support.rocklab("sweep", *args, cwd=base)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertNotIn("Traceback", r.stderr)
                    for w in words:
                        self.assertIn(w, r.stderr)


if __name__ == "__main__":
    unittest.main()
