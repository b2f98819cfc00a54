"""Command-line options that several rocklab commands share, written once so
that they read, default and check alike."""

import argparse
import os

from .facts import (
    ESTIMATE_NAMES,
    PROGRAM_DEFAULT_TEST,
    PROGRAMS,
    ROCK_MODULUS_ESTIMATES,
    TEST_ESTIMATES,
    TEST_LOADS,
    TEST_NAMES,
    TESTS,
)
from .forms import positive_int
from .results import DEFAULT_TEST
from .study import DEFAULT_MAX_POINTS


def add_program(p: argparse.ArgumentParser) -> None:
    p.add_argument(
        "--program",
        choices=PROGRAMS,
        default="column_sweep",
        help="program to run (default column_sweep)",
    )


def add_bin(p: argparse.ArgumentParser, text: str = "folder holding the programs") -> None:
    p.add_argument("--bin", metavar="DIR", help=text)


def add_test(p: argparse.ArgumentParser) -> None:
    p.add_argument(
        "--test",
        choices=TESTS,
        default=DEFAULT_TEST,
        help="; ".join(
            f"{t}: the {TEST_NAMES[t]} ({TEST_LOADS[t]})"
            + "".join(
                f", whose {ESTIMATE_NAMES[e]} estimate is the rock's equivalent P-wave modulus"
                for e in TEST_ESTIMATES[t]
                if e in ROCK_MODULUS_ESTIMATES
            )
            + (", the default" if t == DEFAULT_TEST else "")
            + (", the programs' default" if t == PROGRAM_DEFAULT_TEST else "")
            for t in TESTS
        ),
    )


def add_grading(p: argparse.ArgumentParser, verify: bool = True) -> None:
    """--no-grade and --tolerance (and --verify)."""
    p.add_argument(
        "--no-grade",
        dest="grade",
        action="store_false",
        help="solve on the deck's uniform grid instead of a graded one (the default: the "
        "grid refined toward the interfaces of the map down to a fraction of the "
        "pressure diffusion length, converged to the tolerance at every frequency)",
    )
    p.add_argument(
        "--tolerance",
        type=tolerance_value,
        metavar="T",
        help="largest estimated error of 1000/Q accepted, as 1%% or 0.01 (default 1%%)",
    )
    if verify:
        p.add_argument(
            "--verify",
            action="store_true",
            help="also solve on a grid graded once more and report every estimate's error",
        )


def tolerance_value(text: str) -> float:
    """A tolerance given as 1% or 0.01."""
    t = text.strip()
    try:
        v = float(t[:-1]) / 100.0 if t.endswith("%") else float(t)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a tolerance such as 1% or 0.01")
    if not 1e-6 <= v <= 0.5:
        raise argparse.ArgumentTypeError(f"{text!r}: a tolerance is from 0.0001% to 50%")
    return v


def add_workers(
    p: argparse.ArgumentParser | argparse._MutuallyExclusiveGroup,
    text: str = "workers running points at once (default: the number of cores)",
    cores_default: bool = True,
) -> None:
    """--workers N; --jobs N is an older name of it, still taken but no longer
    shown."""
    default = (os.cpu_count() or 1) if cores_default else None
    p.add_argument("--workers", type=positive_int, default=default, metavar="N", help=text)
    p.add_argument("--jobs", type=positive_int, dest="workers", help=argparse.SUPPRESS)


def add_max_points(p: argparse.ArgumentParser) -> None:
    p.add_argument(
        "--max-points",
        metavar="N",
        type=positive_int,
        default=DEFAULT_MAX_POINTS,
        help=f"refuse a study of more than N points (default {DEFAULT_MAX_POINTS})",
    )


def add_cell_side(p: argparse.ArgumentParser, deck_text: str = "the run's deck") -> None:
    """The cell side of a run folder read without its deck: --h, or the deck."""
    g = p.add_mutually_exclusive_group()
    g.add_argument("--h", type=float, metavar="METRES", help="cell side h in metres")
    g.add_argument("--deck", metavar="FILE", help=deck_text)
