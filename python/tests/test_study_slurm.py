"""rocklab study run --slurm on a real single-node Slurm (munged, slurmctld
and slurmd of the test's own, on loopback): the study runs to completion as
a job array and `rocklab study collect` gives the tables of a local run;
after scancel, the same command submits only what is left and the study
completes. Skipped, with the reason, where Slurm cannot start."""

import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import slurm_cluster
import support
import test_study as ts

WHY_NOT = slurm_cluster.why_not()


def rocklab(cluster, *args, **env):
    return support.rocklab(*args, env=cluster.env(support.env(**env)))


@unittest.skipIf(WHY_NOT, WHY_NOT or "")
class SlurmStudyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.base = Path(cls.tmp.name)
        try:
            cls.cluster = slurm_cluster.SlurmCluster(cls.base / "slurm").__enter__()
        except (OSError, RuntimeError, subprocess.CalledProcessError) as e:
            cls.tmp.cleanup()
            raise unittest.SkipTest(f"Slurm cannot start here: {e}")

    @classmethod
    def tearDownClass(cls):
        cls.cluster.__exit__(None, None, None)
        cls.tmp.cleanup()

    def submit(self, study, out, *extra, **env):
        r = rocklab(self.cluster, "study", "run", study, "--out", out, "--slurm", *extra, **env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        return r

    def test_daemons_listen_on_loopback_only(self):
        from test_study_cluster import listening

        pids = self.cluster.pids()
        self.assertEqual(len(pids), 3)  # slurmd, slurmctld, munged
        sockets = [s for pid in pids for s in listening(pid)]
        self.assertTrue(sockets)
        self.assertEqual({ip for ip, _ in sockets}, {"127.0.0.1"}, sockets)

    def test_array_runs_the_study_as_a_local_run_does(self):
        folder = self.base / "array"
        folder.mkdir()
        study = ts.write_study(folder)
        r = self.submit(study, folder / "out", "--chunk", "3")
        job = r.stdout.strip()
        self.assertRegex(job, r"^\d+$")
        self.assertIn(f"16 submitted as Slurm job {job}: 6 array task(s)", r.stderr)
        self.assertTrue(self.cluster.wait(job, 300), self.cluster.logs())
        r = rocklab(self.cluster, "study", "collect", folder / "out")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("16 of 16 points complete", r.stderr)
        # The same table as the study run on this machine.
        local = rocklab(self.cluster, "study", "run", study, "--out", folder / "local")
        self.assertEqual(local.returncode, 0, local.stderr)
        self.assertEqual(
            ts.stable(ts.read_csv(folder / "out" / "results.csv")),
            ts.stable(ts.read_csv(folder / "local" / "results.csv")),
        )
        # Every point finished: nothing more to submit.
        r = self.submit(study, folder / "out")
        self.assertEqual(r.stdout, "")
        self.assertIn("all 16 points finished", r.stderr)

    def test_resumes_after_scancel(self):
        folder = self.base / "cancel"
        folder.mkdir()
        # One program (the slow copy is a column_sweep): 8 points.
        one = ts.STUDY.replace(
            'programs = ["column_sweep", "triplet_sweep"]', 'program = "column_sweep"'
        )
        study = ts.write_study(folder, one)
        slow = ts.slow_program(folder / "slow", 1.0)
        out = folder / "out"
        # The tasks' temporary folders (the jobs take the submitter's
        # environment): a cancelled task removes its own.
        tmp = folder / "tmp"
        tmp.mkdir()
        r = self.submit(study, out, "--chunk", "2", "--bin", slow, TMPDIR=str(tmp))
        job = r.stdout.strip()
        # Cancel once some points have finished and others have not.
        end = time.monotonic() + 120
        while time.monotonic() < end and len(ts.finished_folders(out)) < 2:
            time.sleep(0.2)
        subprocess.run(["scancel", job], env=self.cluster.env(), check=True)
        self.assertTrue(self.cluster.wait(job, 60), self.cluster.logs())
        done = len(ts.finished_folders(out))
        self.assertGreaterEqual(done, 2)
        self.assertLess(done, 8)
        # Cancelled tasks leave no half-written point folder, no temporary one.
        self.assertFalse([p for p in (out / "points").iterdir() if p.name.startswith(".")])
        self.assertEqual(list(tmp.iterdir()), [])
        r = self.submit(study, out, "--chunk", "2", "--bin", slow)
        self.assertIn(f"{done} finished in {out}, {8 - done} submitted", r.stderr)
        self.assertTrue(self.cluster.wait(r.stdout.strip(), 300), self.cluster.logs())
        r = rocklab(self.cluster, "study", "collect", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = ts.read_csv(out / "results.csv")
        self.assertEqual([row["status"] for row in rows], ["40"] * 8)


class SlurmMessagesTest(unittest.TestCase):
    def test_without_sbatch(self):
        with tempfile.TemporaryDirectory() as t:
            study = ts.write_study(t)
            empty = Path(t) / "empty"
            empty.mkdir()
            r = support.rocklab(
                "study", "run", study, "--out", Path(t) / "out", "--slurm", env={"PATH": str(empty)}
            )
            self.assertEqual(r.returncode, 2)
            self.assertIn("sbatch not found", r.stderr)
            self.assertNotIn("Traceback", r.stderr)


if __name__ == "__main__":
    unittest.main()
