"""A single-node Slurm cluster of the test's own: munged, slurmctld and
slurmd started in a temporary folder (their key, sockets, state, spool and
logs there), listening on loopback ports chosen free, ended on exit. Clients
reach it through SLURM_CONF (env()). Needs Debian's slurm-wlm and munge and
root (slurmd runs jobs as their user)."""

import os
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

BINARIES = ("munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel", "sinfo")


def why_not():
    """Why a cluster cannot start here, or None."""
    missing = [b for b in BINARIES if shutil.which(b) is None]
    if missing:
        return f"Slurm cannot start: {', '.join(missing)} not found (Debian: slurm-wlm, munge)"
    if os.geteuid() != 0:
        return "Slurm cannot start: slurmd needs root to run jobs"
    return None


def _free_ports(n):
    socks = []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        socks.append(s)
    ports = [s.getsockname()[1] for s in socks]
    for s in socks:
        s.close()
    return ports


class SlurmCluster:
    def __init__(self, folder, cpus=2):
        self.folder = Path(folder)
        self.cpus = cpus
        self.node = socket.gethostname().split(".")[0]

    def env(self, base=None):
        return dict(base if base is not None else os.environ, SLURM_CONF=str(self.conf))

    def __enter__(self):
        d = self.folder
        for sub in ("munge", "state", "spool"):
            (d / sub).mkdir(parents=True)
        (d / "munge").chmod(0o700)
        key = d / "munge" / "munge.key"
        key.write_bytes(os.urandom(1024))
        key.chmod(0o400)
        self.socket = d / "munge" / "munge.socket"
        subprocess.run(
            [
                "munged",
                "--force",
                f"--key-file={key}",
                f"--socket={self.socket}",
                f"--pid-file={d / 'munge' / 'munged.pid'}",
                f"--log-file={d / 'munge' / 'munged.log'}",
                f"--seed-file={d / 'munge' / 'munged.seed'}",
            ],
            check=True,
            capture_output=True,
            timeout=30,
        )
        ctld, slurmd = _free_ports(2)
        self.conf = d / "slurm.conf"
        (d / "plugstack.conf").write_text("")
        self.conf.write_text(
            f"""ClusterName=rocklabtest
SlurmctldHost={self.node}(127.0.0.1)
SlurmctldPort={ctld}
SlurmdPort={slurmd}
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthType=auth/munge
AuthInfo=socket={self.socket}
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation={d / 'state'}
SlurmdSpoolDir={d / 'spool'}
SlurmctldPidFile={d / 'slurmctld.pid'}
SlurmdPidFile={d / 'slurmd.pid'}
SlurmctldLogFile={d / 'slurmctld.log'}
SlurmdLogFile={d / 'slurmd.log'}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
PlugStackConfig={d / 'plugstack.conf'}
KillWait=2
NodeName={self.node} NodeAddr=127.0.0.1 CPUs={self.cpus} RealMemory=1000 State=UNKNOWN
PartitionName=test Nodes={self.node} Default=YES MaxTime=INFINITE State=UP
"""
        )
        env = self.env()
        try:
            subprocess.run(
                ["slurmctld", "-f", str(self.conf)], check=True, env=env, capture_output=True
            )
            subprocess.run(
                ["slurmd", "-f", str(self.conf), "-N", self.node],
                check=True,
                env=env,
                capture_output=True,
            )
            end = time.monotonic() + 60
            while time.monotonic() < end:
                r = subprocess.run(
                    ["sinfo", "-h", "-o", "%T"], env=env, capture_output=True, text=True
                )
                if r.returncode == 0 and r.stdout.strip() == "idle":
                    return self
                time.sleep(0.3)
            raise RuntimeError("the Slurm node did not become idle: " + self.logs())
        except BaseException:
            self.__exit__(None, None, None)
            raise

    def logs(self):
        out = []
        for name in ("slurmctld.log", "slurmd.log"):
            p = self.folder / name
            if p.is_file():
                out.append(f"{name}: {p.read_text()[-1500:]}")
        return "\n".join(out)

    def pids(self):
        found = []
        for name in ("slurmd.pid", "slurmctld.pid", "munge/munged.pid"):
            p = self.folder / name
            try:
                found.append(int(p.read_text().split()[0]))
            except (OSError, ValueError, IndexError):
                pass
        return found

    def jobs(self, job):
        """The array tasks of job still queued or running."""
        r = subprocess.run(
            ["squeue", "-h", "-j", str(job), "-o", "%i %T"],
            env=self.env(),
            capture_output=True,
            text=True,
        )
        return [line for line in r.stdout.splitlines() if line.strip()]

    def wait(self, job, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not self.jobs(job):
                return True
            time.sleep(0.5)
        return False

    def __exit__(self, *exc):
        # The daemons this cluster started, by their pid files.
        for pid in self.pids():
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        end = time.monotonic() + 10
        for pid in self.pids():
            while time.monotonic() < end:
                try:
                    os.kill(pid, 0)
                except OSError:
                    break
                time.sleep(0.1)
