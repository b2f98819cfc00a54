"""A study as a Slurm job array: `rocklab study run --slurm` prepares the
folders of the points not finished (as --print-commands does), splits them
into chunks and submits one sbatch array with a task per chunk; each task
runs its points one after the other with the function every pool runs
(study_exec.execute_point) and writes each point folder whole, as a local
run does, so a task stopped by scancel leaves its points finished or not
started. The same command again submits what is left; `rocklab study
collect` writes the tables from the folders.

The nodes share the study folder's file system and run the same Python and
rocklab (the interpreter and the package's folder are written into the
job script)."""

from __future__ import annotations

import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
import types
from pathlib import Path
from typing import Any, NoReturn, Sequence, TextIO

from ..facts import COMPLETE, MAP_FILE
from ..programs import find_program
from ..runfolder import finished_summary
from .design import Design
from .limits import check_study
from .model import StudyError
from .run import prepare_points
from .store import POINTS, POINT_JSON, judge, locked, write_point
from .versions import program_version
from .worker import execute_point

SLURM = "slurm"
JOBS_JSON = "jobs.json"
DEFAULT_CHUNK = 10


def _submission_folder(out_dir: str | Path) -> Path:
    """DIR/slurm/<n>: one folder per submission, so that a new one never
    rewrites the chunk lists of a job that may still run."""
    base = Path(out_dir) / SLURM
    base.mkdir(parents=True, exist_ok=True)
    n = 1 + max((int(p.name) for p in base.iterdir() if p.name.isdigit()), default=0)
    folder = base / str(n)
    folder.mkdir()
    return folder


def job_script(sub: Path, n_tasks: int, name: str) -> str:
    """The sbatch script of a submission: one array task per chunk.

    Parameters
    ----------
    sub : Path
        The submission folder.
    n_tasks : int
        The chunks.
    name : str
        The study's name (the job's name).

    Returns
    -------
    str
        The script.
    """
    package_parent = Path(__file__).resolve().parent.parent
    return (
        "#!/bin/sh\n"
        f"#SBATCH --job-name={shlex.quote('rocklab-' + name)}\n"
        f"#SBATCH --array=0-{n_tasks - 1}\n"
        f"#SBATCH --output={shlex.quote(str(sub / 'task_%a.log'))}\n"
        "#SBATCH --ntasks=1\n"
        "#SBATCH --cpus-per-task=1\n"
        "# Each task runs the points of its chunk; a point finished already is\n"
        "# passed over, so a task run again (a requeue) does only what is left.\n"
        f"export PYTHONPATH={shlex.quote(str(package_parent))}${{PYTHONPATH:+:$PYTHONPATH}}\n"
        f"exec {shlex.quote(sys.executable)} -m rocklab study slurm-task "
        f'{shlex.quote(str(sub))} --chunk "$SLURM_ARRAY_TASK_ID"\n'
    )


def submit(
    study: Design,
    out_dir: str | Path,
    bin_dir: str | Path | None = None,
    chunk: int = DEFAULT_CHUNK,
    sbatch_options: Sequence[str] = (),
    err: TextIO = sys.stderr,
) -> tuple[str | None, int, int, Path | None]:
    """Prepare the points not finished and submit them as a Slurm job array.

    Parameters
    ----------
    study : Design
        The study.
    out_dir : str or Path
        The study folder.
    bin_dir : str or Path, optional
        Where to look for the programs first.
    chunk : int
        Points per array task: ceil(points / chunk) tasks.
    sbatch_options : sequence of str
        More options of sbatch.
    err : file
        Where messages go.

    Returns
    -------
    tuple
        (job id, or None when nothing is left; points left; points of the
        study; the submission folder or None).

    Raises
    ------
    StudyError
        No sbatch, a chunk below 1, or sbatch refused the job.
    """
    if chunk < 1:
        raise StudyError(f"--chunk {chunk}: a task needs at least one point")
    sbatch = shutil.which("sbatch")
    if sbatch is None:
        raise StudyError("sbatch not found: --slurm needs Slurm's client commands on PATH")
    check_study(study)
    out_dir = Path(out_dir)
    programs = {p: find_program(p, bin_dir) for p in study.programs}
    versions = {p: program_version(path) for p, path in programs.items()}
    with locked(out_dir):
        todo, planned = prepare_points(study, out_dir, versions)
        if not todo:
            return None, 0, planned, None
        sub = _submission_folder(out_dir)
        chunks = [todo[i : i + chunk] for i in range(0, len(todo), chunk)]
        for i, points in enumerate(chunks):
            doc = {
                "study_folder": str(out_dir.resolve()),
                "bin_dir": {p: str(path.parent) for p, path in programs.items()},
                "keys": [p.key for p in points],
            }
            (sub / f"chunk_{i}.json").write_text(json.dumps(doc, indent=1) + "\n")
        script = sub / "array.sh"
        script.write_text(job_script(sub, len(chunks), study.name))
        try:
            r = subprocess.run(
                [sbatch, "--parsable", *sbatch_options, str(script)],
                capture_output=True,
                text=True,
                timeout=120,
            )
        except subprocess.TimeoutExpired:
            raise StudyError("sbatch gave no answer within 120 s") from None
        if r.returncode != 0:
            raise StudyError(f"sbatch refused the job: {r.stderr.strip() or r.stdout.strip()}")
        job = r.stdout.strip().split(";")[0]
        jobs_path = out_dir / SLURM / JOBS_JSON
        try:
            jobs = json.loads(jobs_path.read_text())
        except (OSError, ValueError):
            jobs = []
        jobs.append(
            {
                "job": job,
                "folder": os.path.relpath(sub, out_dir),
                "tasks": len(chunks),
                "points": len(todo),
                "submitted": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            }
        )
        jobs_path.write_text(json.dumps(jobs, indent=1) + "\n")
    return job, len(todo), planned, sub


def _point_of(folder: Path) -> Any:
    """What execute_point, judge and write_point need of a prepared point,
    from its folder (deck, map file, point.json)."""
    info = json.loads((folder / POINT_JSON).read_text())
    map_name = MAP_FILE.get(info["program"]) if info.get("map") else None
    return types.SimpleNamespace(
        key=info["key"],
        program=info["program"],
        version=info["version"],
        test=info["test"],
        map_info=info.get("map"),
        coords=info.get("coords", {}),
        deck_text=(folder / "deck").read_bytes().decode("latin-1"),
        map_name=map_name,
        map_bytes=(folder / map_name).read_bytes() if map_name else None,
    )


def run_task(sub: str | Path, chunk_index: int, out: TextIO = sys.stdout) -> int:
    """One array task: the points of a chunk not finished yet.

    Parameters
    ----------
    sub : str or Path
        The submission folder.
    chunk_index : int
        The chunk (SLURM_ARRAY_TASK_ID).
    out : file
        Where a line per point goes (the task's log).

    Returns
    -------
    int
        0 when each point completed, else 1.
    """

    def stop(signum: int, frame: types.FrameType | None) -> NoReturn:
        # scancel or a time limit: end the running program and remove its
        # temporary folder on the way out; its point stays not started.
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    doc = json.loads((Path(sub) / f"chunk_{chunk_index}.json").read_text())
    out_dir = Path(doc["study_folder"])
    failed = 0
    for key in doc["keys"]:
        folder = out_dir / POINTS / key
        if finished_summary(folder) is not None:
            print(f"point {key}: finished already", file=out, flush=True)
            continue
        p = _point_of(folder)
        task = {
            "key": p.key,
            "program": p.program,
            "test": p.test,
            "bin_dir": doc["bin_dir"].get(p.program),
            "deck_text": p.deck_text,
            "map_name": p.map_name,
            "map_bytes": p.map_bytes,
        }
        result = execute_point(task)
        summary, info = judge(p, result)
        write_point(out_dir, p, result, summary, info)
        status = info.get("status")
        failed += status != COMPLETE
        print(
            f"point {key}: status {status} ({info.get('meaning', '')}), "
            f"{result.get('seconds') or 0:.2f} s on {result.get('worker')}",
            file=out,
            flush=True,
        )
    return 1 if failed else 0
