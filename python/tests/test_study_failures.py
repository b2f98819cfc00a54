"""rocklab study run when things go wrong: the study process killed
(SIGKILL, or SIGTERM during its set-up) leaves no worker or program behind
and a resume starts at once; a full disk, a lost scheduler and a cluster
without workers stop the study with one line, the tables of what finished,
the resume hint and status 3."""

import errno
import io
import os
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

import support
import test_study as ts
from test_study_cluster import descendants

from rocklab import cli  # noqa: E402
from rocklab.study import run as study_run  # noqa: E402

EIGHT = support.STUDY.replace(', "triplet_sweep"', "")  # 8 points, column_sweep only


def alive(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def slow_version(folder, seconds):
    """A column_sweep whose --version takes `seconds` (the study's set-up
    waits for it on a worker)."""
    folder = Path(folder)
    folder.mkdir()
    path = folder / "column_sweep"
    path.write_text(
        f"""#!/bin/sh
if [ "$1" = "--version" ]; then sleep {seconds}; fi
exec {support.bin_dir() / 'column_sweep'} "$@"
"""
    )
    path.chmod(0o755)
    return folder


def sleeping(seconds):
    out = subprocess.run(["pgrep", "-f", f"sleep {seconds}"], capture_output=True, text=True)
    return [int(p) for p in out.stdout.split()]


class KilledStudyTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = Path(self.tmp.name)
        self.study = ts.write_study(self.base, EIGHT)
        self.out = self.base / "out"
        self.ours = []  # processes to end if a test fails

    def tearDown(self):
        for pid in self.ours:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        self.tmp.cleanup()

    def resume_completes(self):
        """The real program, at once: every point completes."""
        r = support.rocklab("study", "run", self.study, "--out", self.out, "--workers", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("8 of 8 points complete", r.stderr)
        self.assertEqual(len(ts.read_csv(self.out / "results.csv")), 8)
        self.assertFalse([p for p in (self.out / "points").iterdir() if p.name.startswith(".")])

    def test_sigkill_ends_workers_and_programs(self):
        slow = ts.slow_program(self.base / "slow-k", 43.17)
        p = ts.start_study("run", self.study, "--out", self.out, "--workers", "2", "--bin", slow)
        self.ours.append(p.pid)
        self.assertTrue(support.wait_for(lambda: len(ts.running_copies(slow, 43.17)) == 4, 60))
        workers = descendants(p.pid)
        self.ours += workers
        os.kill(p.pid, signal.SIGKILL)  # a batch system's time limit
        p.wait()
        p.stdout.close()
        p.stderr.close()
        self.assertTrue(
            support.wait_for(
                lambda: not any(alive(w) for w in workers) and not ts.running_copies(slow, 43.17),
                20,
            ),
            "workers or programs outlive the study",
        )
        self.resume_completes()

    def test_sigterm_during_set_up(self):
        """While a worker asks a program for its version (set-up, the lock held)."""
        slow = slow_version(self.base / "slow-v", 41.93)
        p = ts.start_study("run", self.study, "--out", self.out, "--workers", "2", "--bin", slow)
        self.ours.append(p.pid)
        self.assertTrue(support.wait_for(lambda: sleeping(41.93), 60))
        workers = descendants(p.pid)
        self.ours += workers
        start = time.monotonic()
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 130, err)
        self.assertLess(time.monotonic() - start, 20)
        self.assertIn(
            "rocklab study run: stopped before any point ran; to run the study: "
            f"rocklab study run {self.study} --out {self.out}",
            err,
        )
        self.assertNotIn("Traceback", err)
        self.assertTrue(
            support.wait_for(lambda: not any(alive(w) for w in workers) and not sleeping(41.93), 20)
        )
        self.resume_completes()

    def test_sigterm_while_the_points_are_laid_out(self):
        """A large study spends seconds making its points in the study process."""
        text = EIGHT.replace(
            "values = [10.0, 1000.0]", "first = 1.0\nlast = 1.0e5\npoints = 150000"
        )
        self.study.write_text(text)
        p = ts.start_study("run", self.study, "--out", self.out, "--workers", "2")
        self.ours.append(p.pid)
        self.assertTrue(support.wait_for(lambda: len(descendants(p.pid)) >= 2, 60))
        workers = descendants(p.pid)
        self.ours += workers
        time.sleep(0.5)
        start = time.monotonic()
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, err)
        self.assertLess(time.monotonic() - start, 20)
        self.assertIn("stopped before any point ran", err)
        self.assertTrue(support.wait_for(lambda: not any(alive(w) for w in workers), 20))
        self.study.write_text(EIGHT)
        self.resume_completes()


class FullDiskTest(unittest.TestCase):
    """The disk fills after three points: in this process, with the writes of
    the point folders (and then of the tables) failing as a full disk does."""

    def run_study(self, study, out):
        o, e = io.StringIO(), io.StringIO()
        code = cli.main(
            ["study", "run", str(study), "--out", str(out), "--workers", "2"], out=o, err=e
        )
        return code, o.getvalue(), e.getvalue()

    def test_full_disk(self):
        with tempfile.TemporaryDirectory() as t:
            study = ts.write_study(t, EIGHT)
            out = Path(t) / "out"
            real = study_run.write_point
            written = []

            def fill_after_three(out_dir, point, *args):
                if len(written) >= 3:
                    raise OSError(
                        errno.ENOSPC,
                        os.strerror(errno.ENOSPC),
                        str(out_dir / "points" / point.key / "report.txt"),
                    )
                written.append(point.key)
                return real(out_dir, point, *args)

            with mock.patch.object(study_run, "write_point", fill_after_three):
                code, o, e = self.run_study(study, out)
            self.assertEqual(code, 3, e)
            self.assertRegex(
                e,
                rf"rocklab study run: the disk of {out} is full \(No space "
                rf"left on device, writing {out}/points/\w+/report.txt\)\n",
            )
            self.assertIn("rocklab study run: 3 of 8 points complete, 0 failed, 5 not run", e)
            self.assertIn(
                f"rocklab study run: to resume, run again: rocklab study run {study} "
                f"--out {out} --workers 2",
                e,
            )
            self.assertNotIn("Traceback", e)
            rows = ts.read_csv(out / "results.csv")
            self.assertEqual(sorted(r["key"] for r in rows), sorted(written))
            self.assertEqual(sorted(p.name for p in (out / "points").iterdir()), sorted(written))

            # Full from the start, the tables too: no stale table stays.
            def full(*args, **kwargs):
                raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), str(out / "x.tmp"))

            with mock.patch.object(study_run, "write_point", full), mock.patch.object(
                study_run, "write_csv", full
            ):
                code, o, e = self.run_study(study, out)
            self.assertEqual(code, 3, e)
            self.assertIn("results.csv and results.nc are not written", e)
            self.assertIn("3 of 8 points complete", e)
            self.assertFalse((out / "results.csv").exists())
            self.assertFalse((out / "results.nc").exists())
            self.assertEqual(o, "")

            code, o, e = self.run_study(study, out)
            self.assertEqual(code, 0, e)
            self.assertEqual(len(ts.read_csv(out / "results.csv")), 8)


@unittest.skipUnless(support.have_distributed(), "python3-distributed is not installed")
class ClusterFailureTest(unittest.TestCase):
    def run_until(self, cluster, out, finished, *extra, slow_s=1.3):
        """Starts the study on the cluster and waits for `finished` points."""
        base = out.parent
        study = ts.write_study(base, EIGHT)
        slow = ts.slow_program(base / f"slow-{slow_s}", slow_s)
        p = subprocess.Popen(
            [
                support.PYTHON,
                "-m",
                "rocklab",
                "study",
                "run",
                str(study),
                "--out",
                str(out),
                "--scheduler",
                cluster.address,
                "--bin",
                str(slow),
                *extra,
            ],
            env=support.env(),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        try:
            self.assertTrue(
                support.wait_for(lambda: len(ts.finished_folders(out)) >= finished, 120)
            )
        except BaseException:
            p.kill()
            p.communicate()
            raise
        return study, p

    def test_scheduler_lost(self):
        with tempfile.TemporaryDirectory() as t, support.Cluster(t) as cluster:
            out = Path(t) / "out"
            study, p = self.run_until(cluster, out, 2)
            cluster.end(cluster.scheduler)
            _, err = p.communicate(timeout=120)
            self.assertEqual(p.returncode, 3, err)
            self.assertIn(
                f"rocklab study run: lost the Dask scheduler at {cluster.address} ("
                "the connection closed and the running points were dropped)",
                err,
            )
            self.assertIn(
                f"to resume, run again: rocklab study run {study} --out {out} "
                f"--scheduler {cluster.address}",
                err,
            )
            self.assertNotIn("Traceback", err)
            done = ts.finished_folders(out)
            self.assertEqual(
                sorted(r["key"] for r in ts.read_csv(out / "results.csv")),
                sorted(f.name for f in done),
            )
            r = support.rocklab("study", "run", study, "--out", out, "--workers", "2")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(f"{len(done)} already finished", r.stderr)

    def test_workers_gone(self):
        with tempfile.TemporaryDirectory() as t, support.Cluster(t, workers=1) as cluster:
            out = Path(t) / "out"
            study, p = self.run_until(cluster, out, 1, "--worker-timeout", "2")
            cluster.end(cluster.workers[0])
            _, err = p.communicate(timeout=120)
            self.assertEqual(p.returncode, 3, err)
            self.assertIn(
                f"rocklab study run: no Dask worker at {cluster.address} for 2 s "
                f"(--worker-timeout)",
                err,
            )
            self.assertIn("to resume, run again:", err)
            self.assertIn("--worker-timeout 2", err)
            self.assertNotIn("Traceback", err)
            self.assertGreaterEqual(len(ts.read_csv(out / "results.csv")), 1)

    def test_no_worker_at_the_start(self):
        with tempfile.TemporaryDirectory() as t, support.Cluster(t, workers=0) as cluster:
            study = ts.write_study(t, EIGHT)
            r = support.rocklab(
                "study",
                "run",
                study,
                "--out",
                Path(t) / "out",
                "--scheduler",
                cluster.address,
                "--worker-timeout",
                "2",
            )
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(
                r.stderr.strip().splitlines()[-1],
                f"rocklab study run: no Dask worker joined the scheduler at "
                f"{cluster.address} within 2 s (--worker-timeout)",
            )
            self.assertNotIn("Traceback", r.stderr)


if __name__ == "__main__":
    unittest.main()
