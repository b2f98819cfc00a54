"""What a study runs and takes: its axes, its size, the points finished in its
folder, and the estimated time and disk."""

from __future__ import annotations

import os
from pathlib import Path

from ..runfolder import finished_summary
from .design import Design
from .limits import check_study
from .model import DEFAULT_MAX_POINTS
from .progress import duration, size_text
from .store import POINTS, POINT_JSON, read_json
from .versions import local_program_versions


class StudyPlan:
    """What a study runs and takes; str() gives what `rocklab study plan` prints.

    The study is checked first (limits.check_study).

    Parameters
    ----------
    study : Design
        The study.
    out : str or Path, optional
        The study folder: the points finished there are counted, and their
        measured time and disk make the estimate.
    workers : int, optional
        The workers (default: one per core).
    bin_dir : str or Path, optional
        Where to look for the programs first.
    max_points : int
        The most points the study may have.

    Attributes
    ----------
    study, axes, size, workers
        The study, its axes, its number of points, the workers.
    finished : int or None
        The points finished in the folder (None without a folder).
    left : int
        The points left.
    seconds : float
        The time of the points left, on `workers` workers.
    bytes : float
        The disk of the whole study.
    basis : str
        What the estimate stands on.
    warnings : list of str
        The warnings of the points' decks, each with the points it concerns.
    """

    def __init__(
        self,
        study: Design,
        out: str | Path | None = None,
        workers: int | None = None,
        bin_dir: str | Path | None = None,
        max_points: int = DEFAULT_MAX_POINTS,
    ) -> None:
        check_study(study, max_points)
        self.study, self.out = study, Path(out) if out else None
        self.workers = workers or os.cpu_count() or 1
        self.axes = study.axes()
        self.size = study.size
        self.warnings = study.warnings()
        self.finished, measured_s, measured_b = None, None, None
        if self.out and (self.out / POINTS).is_dir():
            versions = local_program_versions(study.programs, bin_dir)
            secs, sizes = [], []
            self.finished = 0
            for p in study.iter_points(versions):
                folder = self.out / POINTS / p.key
                if finished_summary(folder) is None:
                    continue
                self.finished += 1
                info = read_json(folder / POINT_JSON)
                if info.get("seconds"):
                    secs.append(info["seconds"])
                sizes.append(sum(f.stat().st_size for f in folder.iterdir() if f.is_file()))
            measured_s = sum(secs) / len(secs) if secs else None
            measured_b = sum(sizes) / len(sizes) if sizes else None
        self.left = self.size - (self.finished or 0)
        seconds, self.bytes = study.estimate(self.workers, measured_s, measured_b)
        self.seconds = seconds * (self.left / self.size if self.size else 0.0)
        self.basis = "measured in the folder" if measured_s else "from the grid size"

    def lines(self) -> list[str]:
        """The plan as lines of text: the axes, the points finished, the estimate."""
        out = [f"study {self.study.name}: {self.size} points"]
        for a in self.axes:
            vals = ", ".join(f"{v:g}" if isinstance(v, float) else str(v) for v in a.values[:6])
            more = f", ... ({len(a)} values)" if len(a) > 6 else ""
            unit = f" ({a.unit})" if a.unit and a.unit != "1" else ""
            out.append(f"  {a.name}{unit}: {len(a)} x  {vals}{more}")
        if self.finished is not None:
            out.append(
                f"{self.finished} of {self.size} points finished in {self.out}, "
                f"{self.left} left"
            )
        time = (
            f"{duration(self.seconds)} on {self.workers} worker(s)"
            if self.left
            else "nothing left to run"
        )
        out.append(
            f"estimate ({self.basis}): {time}, {size_text(self.bytes)} of disk for the whole study"
        )
        return out

    def __str__(self) -> str:
        return "\n".join(self.lines())
