"""Fixtures shared by the package's tests: small decks, the programs' folder,
running the rocklab command as a user would, and reading the pixels of an
image."""

import os
import subprocess
import sys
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
