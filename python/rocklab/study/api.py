"""The study as users hold it: a Design that reads itself from a study file,
checks itself, tells its plan and runs.

    study = Study.read("study.toml")
    print(study.plan(out="out/study"))
    ds = study.run("out/study", workers=4)       # the results Dataset
"""

from __future__ import annotations

import sys
from pathlib import Path
from typing import TYPE_CHECKING, Iterable, TextIO

from ..deck import Deck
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
    def read(cls, path: str | Path, max_points: int = DEFAULT_MAX_POINTS) -> Study:
        """Read a study file (see `read_study`).

        Parameters
        ----------
        path : str or Path
            The study file; the paths in it are relative to its folder.
        max_points : int
            A frequency band of more points than this is refused unmade.

        Returns
        -------
        Study
            The study of the file.
        """
        return read_study(path, max_points)

    def plan(
        self,
        out: str | Path | None = None,
        workers: int | None = None,
        bin_dir: str | Path | None = None,
        max_points: int = DEFAULT_MAX_POINTS,
    ) -> StudyPlan:
        """What the study runs and takes (the study is checked first, see `check`).

        Parameters
        ----------
        out : str or Path, optional
            The study's folder: the points finished there are counted.
        workers : int, optional
            The workers of the estimate (default: one per core).
        bin_dir : str or Path, optional
            Where to look for the programs first.
        max_points : int
            The most points the study may have.

        Returns
        -------
        StudyPlan
            The axes, the number of points, the estimated time and disk.
        """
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
        """Run every point not finished in the folder `out`; running it again resumes.

        The study is checked first (see `check`); the decks' warnings and the
        progress go to `err`. Writes out/results.csv and out/results.nc.

        Parameters
        ----------
        out : str or Path
            The study folder.
        workers : int, optional
            Local worker processes (default: one per core).
        scheduler : str, distributed.Client or cluster, optional
            A Dask cluster instead: tcp://HOST:PORT, or tls://HOST:PORT with
            `security`; a distributed.Client (used and left open); or a cluster
            such as distributed.LocalCluster.
        bin_dir : str or Path, optional
            Where to look for the programs first.
        err : file, optional
            Where progress and warnings go (default: standard error).
        name : str
            The command, for the messages.
        security : distributed.Security, optional
            The TLS credentials of a tls:// scheduler.
        worker_timeout : float
            With a scheduler, the seconds to wait for it and for a worker.
        max_points : int
            The most points the study may have.

        Returns
        -------
        xarray.Dataset
            The results. Attributes: points_planned, points_finished,
            points_complete, points_failed, points_with_warnings, interrupted
            (Ctrl-C or SIGTERM during the run), failure (what stopped the run after
            its points started: the scheduler or the workers lost, the disk full;
            "" when nothing did; the tables are then removed if the disk refused
            them).

        Raises
        ------
        StudyInterrupted
            Ctrl-C before any point ran.
        StudyError
            The study is refused, or another run holds the folder.
        """
        err = err or sys.stderr
        # The whole study is refused before anything runs or DIR is made.
        self.check(max_points)
        for w in self.warnings():
            print(f"{name}: warning: {w}", file=err)
        out_dir = Path(out)
        # Local workers look where this process does; a cluster's where given.
        where: str | None = str(bin_dir) if bin_dir else None
        if bin_dir and scheduler is None:
            where = str(Path(bin_dir).resolve())
        run = None
        with locked(out_dir):
            pool = make_pool(workers, scheduler, worker_timeout, security)
            try:
                run = StudyRun(self, out_dir, pool, bin_dir=where, err=err, name=name)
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
        """Refuse, before any point runs, a study the programs would not complete.

        A study of more than `max_points` points, a repeated point, a deck the
        programs would refuse at some point of the study, and a map (file or
        generated) they would refuse or whose records are not the grid of every
        deck it is run with.

        Parameters
        ----------
        max_points : int
            The most points the study may have.

        Raises
        ------
        StudyError
            Naming the file's table and value.
        """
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


def sweep_study(
    deck: Deck,
    program: str,
    freqs: Iterable[float],
    test: str = DEFAULT_TEST,
    grade: bool = True,
    tolerance: float | None = None,
) -> Study:
    """The study of `rocklab sweep`: one deck's band on one program and test.

    Parameters
    ----------
    deck : Deck
        The deck; its map file is taken from beside it when it reads one.
    program : str
        The program.
    freqs : iterable of float
        The frequencies (Hz).
    test : str
        The test.
    grade : bool
        Run on a graded grid (the default) or the deck's uniform one.
    tolerance : float, optional
        The grading's tolerance.

    Returns
    -------
    Study
        The study (repeated frequencies are refused by its check).
    """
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
