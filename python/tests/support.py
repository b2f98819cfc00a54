"""Fixtures shared by the package's tests: small decks and a small study, the
programs' folder, the response maps of a run, running the rocklab command as
a user would, a local Dask cluster, and reading the pixels of an image."""

import json
import os
import subprocess
import sys
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parent
PACKAGE_ROOT = TESTS.parent
REPO = PACKAGE_ROOT.parent
EXAMPLES = REPO / "examples"
CASES = REPO / "tests" / "cases"
# The interpreter the build chose (ctest sets it), else the one running the tests.
PYTHON = os.environ.get("ROCKLAB_PYTHON") or sys.executable

sys.path.insert(0, str(PACKAGE_ROOT))


def bin_dir():
    """The folder of the built programs: $ROCKLAB_BIN (set by ctest), else a
    build folder of the source tree."""
    names = ("column_sweep", "column_sweep_b", "triplet_sweep")
    candidates = (
        [os.environ["ROCKLAB_BIN"]]
        if os.environ.get("ROCKLAB_BIN")
        else [REPO / "build" / "apps", REPO / "build-py" / "apps"]
    )
    for c in candidates:
        if all((Path(c) / n).is_file() for n in names):
            return Path(c)
    raise RuntimeError(
        "the programs are not built: set ROCKLAB_BIN to the folder holding "
        "column_sweep, column_sweep_b and triplet_sweep"
    )


# A one-layer deck; the layer lines carry their value in columns 1-20.
_DECK = """\
{freq}
{freq_max}
{n_freq}
{domain_size}
{nx}
{ny}
{key_model:>5}
{model:>5}
1
{nl}
2250000000.0
1000.0
0.001
2650.0
{ro3}
{phi_a}
{phi_layer}
1.0e-12
1.0e-12
{s3}
8.0e-05
1.0e-06
1000000.0
100000.0
0.0
38000000000.0
44000000000.0
{ak_s3}
{xmu_s3}
"""

PERMAFROST = dict(key_model=0, ro3="920.0", s3="0.0", ak_s3="8580000000.0", xmu_s3="3320000000.0")
SHALEY = dict(key_model=1, ro3="2550.0", s3="0.2", ak_s3="20900000000.0", xmu_s3="6850000000.0")


def deck_text(
    nx=6,
    ny=5,
    freq="100.0",
    freq_max="100.0",
    n_freq=1,
    model=0,
    phi_a="0.35",
    phi_layer="0.25",
    rock=PERMAFROST,
):
    """A small deck; h = 0.01 m (domain_size = ny * 0.01 m)."""
    return _DECK.format(
        freq=freq,
        freq_max=freq_max,
        n_freq=n_freq,
        domain_size=repr(ny * 0.01),
        nx=nx,
        ny=ny,
        model=model,
        nl=max(ny // 2, 1),
        phi_a=phi_a,
        phi_layer=phi_layer,
        **rock,
    )


# The response maps of a run's Dataset (complex ones as _re and _im).
RESPONSE_MAPS = (
    "strain1_re",
    "strain1_im",
    "strain3_re",
    "strain3_im",
    "cell_stress_re",
    "cell_stress_im",
    "pressure",
    "pressure_gradient",
)

# A study of a 6 x 5 permafrost deck with fractal maps: 2 programs x 2 permeabilities x
# 2 realizations x 2 frequencies = 16 points.
STUDY = """\
[study]
name = "small"
deck = "small.deck"
programs = ["column_sweep", "triplet_sweep"]

[frequency]
values = [10.0, 1000.0]

[parameters]
capa_1_0 = [1.0e-13, 1.0e-12]
eta = 0.002

[maps]
kind = "fractal"
seeds = [3, 4]
mean = 0.2
std = 0.04
max = 0.3
"""


def env(**extra):
    """The environment of a rocklab process started by a test: the package
    and the programs found from the source tree."""
    e = dict(
        os.environ,
        PYTHONDONTWRITEBYTECODE="1",
        MPLBACKEND="Agg",
        PYTHONPATH=str(PACKAGE_ROOT),
        ROCKLAB_BIN=str(bin_dir()),
    )
    e.update(extra)
    return e


def wait_for(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def have_distributed():
    try:
        import distributed

        return bool(distributed.__version__)
    except ImportError:
        return False


class Cluster:
    """A Dask scheduler and `workers` single-thread workers started with the
    options of docs/studies.md on 127.0.0.1 (free ports): every server, the
    dashboard included, bound to loopback; with tls=(ca, cert, key) every
    connection encrypted and authenticated. nanny=True keeps the workers'
    nannies (the documented way)."""

    def __init__(self, folder, workers=2, tls=None, nanny=False):
        self.folder = Path(folder)
        self.n_workers, self.tls, self.nanny = workers, tls, nanny
        self.scheduler = None
        self.workers = []

    def _tls_args(self):
        if not self.tls:
            return []
        ca, cert, key = self.tls
        return ["--tls-ca-file", str(ca), "--tls-cert", str(cert), "--tls-key", str(key)]

    def security(self):
        if not self.tls:
            return None
        from distributed import Security

        ca, cert, key = self.tls
        return Security(
            tls_ca_file=str(ca),
            tls_client_cert=str(cert),
            tls_client_key=str(key),
            require_encryption=True,
        )

    def __enter__(self):
        sched_file = self.folder / "scheduler.json"
        logs = self.folder / "logs"
        logs.mkdir(exist_ok=True)
        try:
            protocol = ["--protocol", "tls"] if self.tls else []
            self.scheduler = self._start(
                [
                    "distributed.cli.dask_scheduler",
                    "--host",
                    "127.0.0.1",
                    "--port",
                    "0",
                    "--dashboard-address",
                    "127.0.0.1:0",
                    *protocol,
                    *self._tls_args(),
                    "--scheduler-file",
                    str(sched_file),
                ],
                logs / "scheduler.log",
            )
            if not wait_for(lambda: sched_file.is_file() and sched_file.stat().st_size, 60):
                raise RuntimeError(
                    "the Dask scheduler did not start: "
                    + (logs / "scheduler.log").read_text()[-2000:]
                )
            self.address = json.loads(sched_file.read_text())["address"]
            for i in range(self.n_workers):
                self.add_worker(i)
            if self.n_workers:
                from distributed import Client

                with Client(self.address, timeout=60, security=self.security()) as c:
                    c.wait_for_workers(self.n_workers, timeout=60)
        except BaseException:
            self.__exit__()
            raise
        return self

    def add_worker(self, i):
        nanny = [] if self.nanny else ["--no-nanny"]
        self.workers.append(
            self._start(
                [
                    "distributed.cli.dask_worker",
                    self.address,
                    "--host",
                    "127.0.0.1",
                    "--nthreads",
                    "1",
                    *nanny,
                    "--dashboard-address",
                    "127.0.0.1:0",
                    *self._tls_args(),
                    "--local-directory",
                    str(self.folder / f"worker{i}"),
                ],
                self.folder / "logs" / f"worker{i}.log",
            )
        )

    def _start(self, args, log):
        with open(log, "w") as f:
            return subprocess.Popen(
                [PYTHON, "-m", *args],
                stdout=f,
                stderr=subprocess.STDOUT,
                env=env(),
                cwd=self.folder,
                start_new_session=True,
            )

    def end(self, proc):
        if proc.poll() is None:
            proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def __exit__(self, *exc):
        for p in reversed(self.workers):
            self.end(p)
        if self.scheduler is not None:
            self.end(self.scheduler)


def rocklab(*args, cwd=None, env=None):
    """Runs 'python3 -m rocklab ARGS' from the source tree; returns the
    CompletedProcess."""
    full_env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", MPLBACKEND="Agg")
    full_env["PYTHONPATH"] = str(PACKAGE_ROOT)
    full_env.update(env or {})
    return subprocess.run(
        [PYTHON, "-m", "rocklab", *map(str, args)],
        cwd=cwd,
        env=full_env,
        capture_output=True,
        text=True,
        timeout=600,
    )


def run_program(program, deck, folder):
    """Runs a program on the deck text in folder; returns its exit code."""
    with open(Path(folder) / "report.txt", "w") as out:
        return subprocess.run(
            [str(bin_dir() / program)],
            input=deck.encode(),
            stdout=out,
            stderr=subprocess.DEVNULL,
            cwd=folder,
            timeout=600,
        ).returncode


def read_png(path):
    """The image as an array of 8-bit RGB values [row][column][channel]."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.image
    import numpy as np

    img = matplotlib.image.imread(str(path))
    if img.dtype != np.uint8:
        img = np.round(img * 255).astype(np.uint8)
    return img[:, :, :3]
