"""rocklab.run_journal: the final moves that a program killed during them
leaves in its folder, completed as the programs complete them."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import support

from rocklab.run_journal import PARTIAL, complete_moves, moves_pending  # noqa: E402


def files_of(folder):
    return {
        p.relative_to(folder).as_posix(): p.read_bytes()
        for p in sorted(Path(folder).rglob("*"))
        if p.is_file() and not p.is_symlink()
    }


class CompleteMoves(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def folder(self, journal, moved=()):
        """An earlier run's a, b, d and a link at c; the new run wrote a, b, c
        and listed its moves; the moves in `moved` were made."""
        d = self.tmp / "run"
        shutil.rmtree(d, ignore_errors=True)
        (d / PARTIAL).mkdir(parents=True)
        for n in "abd":
            (d / n).write_text(f"old {n}\n")
        (self.tmp / "outside").write_text("keep\n")
        if (d / "c").is_symlink():
            (d / "c").unlink()
        os.symlink(self.tmp / "outside", d / "c")
        for n in "abc":
            (d / PARTIAL / n).write_text(f"new {n}\n")
        (d / PARTIAL / "moves").write_text(journal)
        for n in moved:
            os.replace(d / PARTIAL / n, d / n)
        return d

    JOURNAL = "rocklab moves 1\nmove a\nmove b\nmove c\nremove d\nend\n"

    def test_completes_after_any_number_of_moves(self):
        want = {"a": b"new a\n", "b": b"new b\n", "c": b"new c\n"}
        for moved in ((), ("a",), ("a", "b"), ("a", "b", "c")):
            with self.subTest(moved=moved):
                d = self.folder(self.JOURNAL, moved)
                self.assertTrue(moves_pending(d))
                self.assertTrue(complete_moves(d))
                self.assertEqual(files_of(d), want)
                self.assertFalse((d / PARTIAL).exists())
                self.assertFalse((d / "c").is_symlink())
                self.assertEqual((self.tmp / "outside").read_text(), "keep\n")
                self.assertFalse(complete_moves(d))  # nothing left to do

    def test_a_list_cut_short_or_foreign_is_left_alone(self):
        for text in (
            "rocklab moves 1\nmove a\n",
            "move a\nend\n",
            "rocklab moves 1\nmove ../x\nend\n",
        ):
            with self.subTest(text=text):
                d = self.folder(text)
                before = files_of(d)
                self.assertFalse(complete_moves(d))
                self.assertEqual(files_of(d), before)

    def test_a_folder_held_by_a_run_is_left_to_it(self):
        import fcntl

        d = self.folder(self.JOURNAL)
        fd = os.open(d, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.assertFalse(complete_moves(d))
            self.assertTrue(moves_pending(d))
        finally:
            os.close(fd)
        self.assertTrue(complete_moves(d))

    def test_a_program_killed_during_its_moves(self):
        """A program whose moves are slowed is killed once its list exists;
        completing the list gives the files of a whole run of its deck."""
        lib = (
            Path(os.environ.get("ROCKLAB_BUILD_DIR", support.REPO / "build"))
            / "tests"
            / "librp_slow_rename.so"
        )
        if not lib.is_file():
            self.skipTest("no library to slow the moves in this build")
        prog = support.bin_dir() / "column_sweep"
        deck = support.CASES / "f_3x3_shaley" / "deck"
        ref = self.tmp / "ref"
        ref.mkdir()
        with open(deck) as f:
            subprocess.run(
                [prog],
                stdin=f,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                cwd=ref,
                check=False,
            )
        killed = self.tmp / "killed"
        killed.mkdir()
        env = dict(os.environ, LD_PRELOAD=str(lib), RP_SLOW_RENAME_MS="200")
        with open(deck) as f:
            p = subprocess.Popen(
                [prog],
                stdin=f,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                cwd=killed,
                env=env,
            )
        deadline = time.monotonic() + 60
        while not moves_pending(killed) and time.monotonic() < deadline:
            time.sleep(0.005)
        time.sleep(0.3)  # one or two moves made
        p.send_signal(signal.SIGKILL)
        p.wait()
        self.assertTrue(moves_pending(killed))
        self.assertNotEqual(files_of(killed), files_of(ref))
        self.assertTrue(complete_moves(killed))
        self.assertEqual(files_of(killed), files_of(ref))


if __name__ == "__main__":
    unittest.main()
