"""The bounded reader every file rocklab reads goes through: paths that are
refused before a byte is read (a NUL, a directory, a device, a FIFO, a file
beyond its bound), lines beyond the programs' longest (refused, or cut where
the programs' own readers refuse them), bytes that are not UTF-8 named by
line, column and value; and the commands' one line and exit status 2 for
them."""

import os
import tempfile
import unittest
from pathlib import Path

import support

from rocklab.facts import MAX_LINE  # noqa: E402
from rocklab.safe_read import (  # noqa: E402
    DECK_FILE,
    STUDY_FILE,
    Bound,
    FileRefused,
    read_bytes,
    read_text,
)


class SafeReadTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_refused_before_reading(self):
        os.mkfifo(self.base / "fifo")
        big = self.base / "big.toml"
        with open(big, "wb") as f:
            f.truncate(STUDY_FILE.max_size + 1)  # sparse
        cases = [
            (
                self.base / "a\0b.toml",
                f"study file {self.base}/a\\0b.toml: the path holds a NUL byte",
            ),
            (self.base, f"study file {self.base}: a directory, not a file"),
            ("/dev/zero", "study file /dev/zero: a device, not a file"),
            (self.base / "fifo", f"study file {self.base}/fifo: a FIFO (named pipe), not a file"),
            (
                big,
                f"study file {big}: {STUDY_FILE.max_size + 1} bytes, more than the 16 MiB a "
                f"study file may hold",
            ),
        ]
        for path, line in cases:
            with self.subTest(path=str(path)):
                with self.assertRaises(FileRefused) as cm:
                    read_text(path, STUDY_FILE)
                self.assertEqual(str(cm.exception), line)
                self.assertIsInstance(cm.exception, OSError)

    def test_a_file_larger_than_its_bound_as_it_is_read(self):
        """A size the file system does not tell (a /proc file shows 0 bytes)
        is bounded by what is read."""
        tiny = Bound("tiny file", 16)
        path = self.base / "f"
        path.write_bytes(b"x\n" * 8)
        self.assertEqual(read_bytes(path, tiny), b"x\n" * 8)
        path.write_bytes(b"x\n" * 9)
        with self.assertRaisesRegex(FileRefused, "18 bytes, more than the 16 bytes"):
            read_bytes(path, tiny)
        with self.assertRaisesRegex(FileRefused, r"^tiny file /proc/self/maps: more than"):
            read_bytes("/proc/self/maps", tiny)

    def test_lines_beyond_the_longest(self):
        path = self.base / "f"
        for k, (lengths, study, deck) in enumerate(
            [
                # Line lengths (without line end): refused by a study file at
                # line N / cut in a deck after so many bytes (None: whole).
                ([MAX_LINE, MAX_LINE, 3], None, None),
                ([5, MAX_LINE + 1, 3], 2, 6 + MAX_LINE + 1),
                ([3] * 1000 + [4 * MAX_LINE], 1001, 4000 + MAX_LINE + 1),
                ([3, 2 * MAX_LINE + 7], 2, 4 + MAX_LINE + 1),
            ]
        ):
            with self.subTest(case=k):
                data = b"\n".join(b"x" * n for n in lengths)
                path.write_bytes(data)
                if study is None:
                    self.assertEqual(read_bytes(path, STUDY_FILE), data)
                else:
                    with self.assertRaises(FileRefused) as cm:
                        read_bytes(path, STUDY_FILE)
                    self.assertEqual(
                        str(cm.exception),
                        f"study file {path}: line {study} is longer than {MAX_LINE} characters",
                    )
                self.assertEqual(read_bytes(path, DECK_FILE), data[:deck])

    def test_bytes_that_are_not_utf8(self):
        path = self.base / "s.toml"
        for data, where, byte in [
            (b'[study]\nname = "caf\xe9"\n', "line 2, column 12", "0xe9"),
            (b"\xff", "line 1, column 1", "0xff"),
            (b"a\nb\nc = \xed\xa0\x80\n", "line 3, column 5", "0xed"),  # a surrogate
            (b"a = 1\n# \xe2\x82", "line 2, column 3", "0xe2"),  # cut short
        ]:
            with self.subTest(data=data):
                path.write_bytes(data)
                with self.assertRaises(FileRefused) as cm:
                    read_text(path, STUDY_FILE)
                self.assertEqual(
                    str(cm.exception), f"study file {path}, {where}: byte {byte} is not UTF-8 text"
                )
        path.write_bytes(b"a = 1\n# caf\xc3\xa9 \x00\n")
        self.assertEqual(read_text(path, STUDY_FILE), "a = 1\n# café \x00\n")


class CommandTest(unittest.TestCase):
    """What a user sees: one line and status 2, without reading the input."""

    def test_commands_refuse_in_one_line(self):
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            (base / "base.deck").write_text(support.deck_text())
            (base / "latin.toml").write_bytes(b'[study]\nname = "caf\xe9"\ndeck = "base.deck"\n')
            (base / "nul.toml").write_text('[study]\ndeck = "base\\u0000.deck"\n')
            (base / "zero.toml").write_text('[study]\ndeck = "/dev/zero"\n')
            cases = [
                (
                    ("study", "plan", "latin.toml"),
                    "rocklab study plan: study file latin.toml, line 2, column 12: byte 0xe9 "
                    "is not UTF-8 text",
                ),
                (
                    ("study", "plan", "nul.toml"),
                    "rocklab study plan: deck base\\0.deck: the path holds a NUL byte",
                ),
                (
                    ("study", "run", "zero.toml", "--out", "out"),
                    "rocklab study run: deck /dev/zero: a device, not a file",
                ),
                (("run", "/dev/zero"), "rocklab run: deck /dev/zero: a device, not a file"),
            ]
            for argv, line in cases:
                with self.subTest(argv=argv):
                    r = support.rocklab(*argv, cwd=base)
                    self.assertEqual((r.returncode, r.stderr), (2, line + "\n"))
            self.assertFalse((base / "out").exists())


if __name__ == "__main__":
    unittest.main()
