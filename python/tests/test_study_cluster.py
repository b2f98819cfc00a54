"""rocklab study on a Dask cluster kept to its user: the scheduler and the
workers of docs/studies.md listen on the chosen address only (the dashboard
too), and a study runs through TLS with certificates made here, while a
client without them is refused."""

import io
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import support
import test_study as ts


def listening(pid):
    """The (address, port) of every TCP socket process pid listens on."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    out = []
    for table in ("tcp", "tcp6"):
        for line in Path(f"/proc/net/{table}").read_text().splitlines()[1:]:
            f = line.split()
            if f[3] == "0A" and f[9] in inodes:  # 0A: LISTEN
                address, port = f[1].split(":")
                if table == "tcp":
                    ip = ".".join(str(int(address[i : i + 2], 16)) for i in (6, 4, 2, 0))
                else:
                    ip = (
                        "::1"
                        if address == "0" * 24 + "01000000"
                        else ("::" if set(address) == {"0"} else address)
                    )
                out.append((ip, int(port, 16)))
    return out


def descendants(pid):
    """The processes started by pid, and theirs."""
    kids = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
            except OSError:
                continue
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            kids.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for k in kids.get(todo.pop(), []):
            out.append(k)
            todo.append(k)
    return out


def make_certificates(folder):
    """A certificate authority and one certificate for 127.0.0.1 signed by it
    (openssl): (ca.pem, node.pem, node.key)."""
    folder = Path(folder)

    def run(*a):
        return subprocess.run(
            ["openssl", *map(str, a)], cwd=folder, check=True, capture_output=True
        )

    run(
        "req",
        "-x509",
        "-newkey",
        "rsa:2048",
        "-nodes",
        "-keyout",
        "ca.key",
        "-out",
        "ca.pem",
        "-days",
        "2",
        "-subj",
        "/CN=rocklab test authority",
    )
    run(
        "req",
        "-newkey",
        "rsa:2048",
        "-nodes",
        "-keyout",
        "node.key",
        "-out",
        "node.csr",
        "-subj",
        "/CN=127.0.0.1",
    )
    (folder / "san.cnf").write_text("subjectAltName=IP:127.0.0.1\n")
    run(
        "x509",
        "-req",
        "-in",
        "node.csr",
        "-CA",
        "ca.pem",
        "-CAkey",
        "ca.key",
        "-CAcreateserial",
        "-out",
        "node.pem",
        "-days",
        "2",
        "-extfile",
        "san.cnf",
    )
    return folder / "ca.pem", folder / "node.pem", folder / "node.key"


SMALL = support.STUDY.replace(', "triplet_sweep"', "").replace("seeds = [3, 4]", "seeds = [3]")


@unittest.skipUnless(support.have_distributed(), "python3-distributed is not installed")
@unittest.skipUnless(support.have_distributed(), "python3-distributed is not installed")
class ClientTest(unittest.TestCase):
    """Study.run(scheduler=...) takes a distributed.Client (used, left
    open) or a cluster object, as a notebook has them, and names what it
    cannot take."""

    def test_client_and_cluster(self):
        import distributed

        import rocklab

        with tempfile.TemporaryDirectory() as t:
            study = rocklab.Study.read(ts.write_study(t))
            with distributed.LocalCluster(
                n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None
            ) as cluster, distributed.Client(cluster, set_as_default=False) as client:
                for label, scheduler in (("client", client), ("cluster", cluster)):
                    with self.subTest(label):
                        ds = study.run(Path(t) / label, scheduler=scheduler, err=io.StringIO())
                        self.assertEqual(int((ds.status == 40).sum()), ts.N_POINTS)
                self.assertEqual(client.status, "running")  # the caller's, left open
                with self.assertRaisesRegex(
                    RuntimeError, "a distributed.Client or a cluster, not int"
                ):
                    study.run(Path(t) / "bad", scheduler=8786)


class LoopbackTest(unittest.TestCase):
    def test_documented_commands_listen_on_loopback_only(self):
        """docs/studies.md binds every server to the chosen host (127.0.0.1
        in its local example): the scheduler, its dashboard, the workers,
        their nannies and dashboards listen nowhere else."""
        doc = (support.REPO / "docs" / "studies.md").read_text()
        local = re.search(r"```sh\n# one machine.*?```", doc, re.S)
        self.assertIsNotNone(local, "docs/studies.md has no local cluster example")
        commands = [
            line
            for line in local.group(0).splitlines()
            if re.match(r"\s*dask (scheduler|worker)", line)
        ]
        self.assertEqual(len(commands), 2, commands)
        for line in commands:
            self.assertIn("--host 127.0.0.1", line)
            self.assertIn("--dashboard-address 127.0.0.1:", line)
            self.assertNotIn("--no-dashboard", line)
        with tempfile.TemporaryDirectory() as t, support.Cluster(t, workers=1, nanny=True) as c:
            procs = [c.scheduler.pid, *[w.pid for w in c.workers]]
            procs += [d for p in list(procs) for d in descendants(p)]
            sockets = [s for p in procs for s in listening(p)]
            self.assertGreaterEqual(len(sockets), 4, sockets)  # servers and dashboards
            self.assertEqual({ip for ip, _ in sockets}, {"127.0.0.1"}, sockets)


@unittest.skipUnless(
    support.have_distributed() and shutil.which("openssl"),
    "python3-distributed or openssl is not installed",
)
class TlsTest(unittest.TestCase):
    def test_study_through_tls(self):
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            study = ts.write_study(base, SMALL)
            ca, cert, key = make_certificates(base)
            local = support.rocklab(
                "study", "run", study, "--out", base / "local", "--workers", "2"
            )
            self.assertEqual(local.returncode, 0, local.stderr)
            with support.Cluster(base, tls=(ca, cert, key)) as cluster:
                self.assertTrue(cluster.address.startswith("tls://127.0.0.1:"))
                r = support.rocklab(
                    "study",
                    "run",
                    study,
                    "--out",
                    base / "tls",
                    "--scheduler",
                    cluster.address,
                    "--tls-ca-file",
                    ca,
                    "--tls-cert",
                    cert,
                    "--tls-key",
                    key,
                )
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f"on Dask cluster {cluster.address}", r.stderr)
                self.assertEqual(
                    ts.stable(ts.read_csv(base / "tls" / "results.csv")),
                    ts.stable(ts.read_csv(base / "local" / "results.csv")),
                )
                # Without the certificates: refused before anything runs.
                r = support.rocklab(
                    "study", "run", study, "--out", base / "none", "--scheduler", cluster.address
                )
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("a tls:// scheduler needs --tls-ca-file and --tls-cert", r.stderr)
                # In plain TCP, the scheduler does not answer.
                plain = cluster.address.replace("tls://", "tcp://")
                r = support.rocklab(
                    "study",
                    "run",
                    study,
                    "--out",
                    base / "plain",
                    "--scheduler",
                    plain,
                    "--worker-timeout",
                    "3",
                )
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(f"no Dask scheduler at {plain}", r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                # A certificate from another authority is refused too.
                other = base / "other"
                other.mkdir()
                oca, ocert, okey = make_certificates(other)
                r = support.rocklab(
                    "study",
                    "run",
                    study,
                    "--out",
                    base / "other-out",
                    "--scheduler",
                    cluster.address,
                    "--tls-ca-file",
                    oca,
                    "--tls-cert",
                    ocert,
                    "--tls-key",
                    okey,
                    "--worker-timeout",
                    "3",
                )
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(f"no Dask scheduler at {cluster.address}", r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                for name in ("none", "plain", "other-out"):
                    self.assertFalse((base / name / "points").exists(), name)

    def test_tls_options_need_a_tls_scheduler(self):
        with tempfile.TemporaryDirectory() as t:
            study = ts.write_study(t, SMALL)
            for extra, words in (
                (["--tls-cert", study], "only with --scheduler tls://"),
                (
                    [
                        "--scheduler",
                        "tcp://127.0.0.1:1",
                        "--tls-ca-file",
                        study,
                        "--tls-cert",
                        study,
                    ],
                    "is not tls://",
                ),
                (
                    [
                        "--scheduler",
                        "tls://127.0.0.1:1",
                        "--tls-ca-file",
                        study,
                        "--tls-cert",
                        Path(t) / "none.pem",
                    ],
                    "none.pem: no such file",
                ),
            ):
                with self.subTest(extra=extra):
                    r = support.rocklab("study", "run", study, "--out", Path(t) / "out", *extra)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(words, r.stderr)
                    self.assertNotIn("Traceback", r.stderr)


if __name__ == "__main__":
    unittest.main()
