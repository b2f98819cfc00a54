"""The study as users hold it: a Design that reads itself from a study file,
checks itself, tells its plan and runs.

    study = Study.read("study.toml")
    print(study.plan(out="out/study"))
    ds = study.run("out/study", workers=4)       # the results Dataset
"""

from __future__ import annotations

import sys
from pathlib import Path
from typing import TYPE_CHECKING, TextIO

from ..results import DEFAULT_TEST
from .design import Design
from .limits import check_study
from .model import DEFAULT_MAX_POINTS
from .plan import StudyPlan
from .pools import make_pool
from .reader import deck_map, read_design
from .run import StudyInterrupted, StudyRun
from .store import locked

if TYPE_CHECKING:
    import distributed
    import xarray as xr


class Study(Design):
    """The axes of a study, what every point runs, and how to run them.

    The constructor is that of `Design`; `Study.read` reads a study file.

    Examples
    --------
    >>> study = Study.read("study.toml")  # doctest: +SKIP
    >>> ds = study.run("out/study", workers=4)  # doctest: +SKIP
    """

    @classmethod
    def read(cls, path: str | Path, max_points: int = DEFAULT_MAX_POINTS) -> "Study":
        """The study of a study file (paths in it relative to its folder); a
        frequency band of more than max_points points is refused unmade."""
        return read_study(path, max_points)

    def plan(
        self,
        out: str | Path | None = None,
        workers: int | None = None,
        bin_dir: str | Path | None = None,
        max_points: int = DEFAULT_MAX_POINTS,
    ) -> "StudyPlan":
        """A StudyPlan: the axes, the number of points, the estimated time
        and disk, and with `out` (the study's folder) the points finished
        there. Checks the study first (see check)."""
        return StudyPlan(self, out, workers, bin_dir, max_points)

    def run(
        self,
        out: str | Path,
        workers: int | None = None,
        scheduler: "str | distributed.Client | None" = None,
        bin_dir: str | Path | None = None,
        err: TextIO | None = None,
        name: str = "rocklab study",
        security: "distributed.Security | None" = None,
        worker_timeout: float = 30.0,
        max_points: int = DEFAULT_MAX_POINTS,
    ) -> "xr.Dataset":
        """Runs every point not finished in the folder `out`, on `workers`
        local processes (default: one per core) or on the Dask cluster at
        `scheduler` (tcp://HOST:PORT, or tls://HOST:PORT with `security`, a
        distributed.Security; or a distributed.Client, used and left open, or
        a cluster such as distributed.LocalCluster), with progress and the
        decks' warnings on err
        (default standard error); writes out/results.csv and out/results.nc
        and returns the results Dataset. Running it again resumes.

        The study is checked first (see check). worker_timeout: with a
        scheduler, the seconds to wait for it and for a worker. Attributes of
        the Dataset: points_planned, points_finished, points_complete,
        points_failed, points_with_warnings, interrupted (Ctrl-C or SIGTERM
        during the run), failure (what stopped the run after its points
        started: the scheduler or the workers lost, the disk full; "" when
        nothing did; the tables are then removed if the disk refused them).
        Ctrl-C before any point ran raises StudyInterrupted."""
        err = err or sys.stderr
        # The whole study is refused before anything runs or DIR is made.
        self.check(max_points)
        for w in self.warnings():
            print(f"{name}: warning: {w}", file=err)
        out_dir = Path(out)
        if bin_dir and scheduler is None:
            bin_dir = str(Path(bin_dir).resolve())
        run = None
        with locked(out_dir):
            pool = make_pool(workers, scheduler, worker_timeout, security)
            try:
                run = StudyRun(self, out_dir, pool, bin_dir=bin_dir, err=err, name=name)
                todo = run.plan(run.versions())
                done = len(run.points) - len(todo)
                print(
                    f"{name}: {len(run.points)} points, {done} already finished in "
                    f"{out_dir}, {len(todo)} to run on {pool.where}",
                    file=err,
                )
                ds = run.run(todo)
            except KeyboardInterrupt:
                # Workers and programs end with the study; DIR is released.
                pool.abort()
                raise StudyInterrupted(run is not None and run.started) from None
            finally:
                pool.close()
        return ds

    def check(self, max_points: int = DEFAULT_MAX_POINTS) -> None:
        """Refuses, before any point runs, a study of more than max_points
        points, a repeated point, a deck the programs would refuse at some
        point of the study and a map (file or generated) they would refuse
        or whose records are not the grid of every deck it is run with."""
        check_study(self, max_points)


def read_study(path: str | Path, max_points: int = DEFAULT_MAX_POINTS) -> Study:
    """Read a study file.

    Parameters
    ----------
    path : str or Path
        The study file (TOML); the paths in it are relative to its folder.
    max_points : int
        A frequency band of more points than this is refused before it is made.

    Returns
    -------
    Study
        The study of the file.

    Raises
    ------
    StudyError
        The file cannot be read, or a value in it is refused (the message
        names the file, the table and the key).
    """
    return read_design(path, max_points, Study)


def sweep_study(deck, program, freqs, test=DEFAULT_TEST, grade=True, tolerance=None):
    """The study of `rocklab sweep`: one deck's band on one program and test,
    with the program's map file from beside the deck when the deck reads
    one."""
    realizations = None
    if deck["model"] == 1:
        realizations = [deck_map(deck, [program])]
    # Repeated frequencies are refused by check_study, in a study's words.
    return Study(
        deck,
        [program],
        freqs,
        realizations=realizations,
        name=Path(deck.path).stem if deck.path else "sweep",
        tests=[test],
        check_repeats=False,
        grade=grade,
        tolerance=tolerance,
    )
