"""Studies: many runs of the programs as one experiment.

A study file (TOML) names a base deck, the program or programs, the test or
tests (bonded-plate by default), a frequency band or list, values of deck
fields and the porosity maps (files, or realizations generated like `rocklab
make-map` with a list of seeds). The study is the Cartesian product of these
axes; each point is one run.

    study = Study.read("study.toml")
    print(study.plan(out="out/study"))
    ds = study.run("out/study", workers=4)       # the results Dataset

A point is defined by what it runs: the deck text, the map file bytes, the
program, the program's version and the test. Its folder under DIR/points/ is
named by a hash of these, so a rerun of the same or an extended study finds
the points already done and runs only the rest.

The package, from the bottom up (a module imports only those above it in
this list):

- `model`: the axes, the maps (realizations) and the points, StudyError;
- `versions`: the programs' versions (part of a point's key);
- `design`: the Design of a study, its axes and the points it lays out;
- `limits`: the checks of a whole study before anything runs;
- `reader`: the study file;
- `tables`: results.csv; `netcdf`: results.nc; `plots`: the plots;
- `store`: the study folder (point folders, the lock, the plan file);
- `progress`: the progress line; `worker`: what runs on a worker;
  `pools`: local processes or a Dask cluster;
- `run`: running the points, resumably; `plan`: what a study runs and takes;
- `api`: the Study (read, check, plan, run), read_study, sweep_study;
- `report`, `slurm`, `cli`: the HTML report, Slurm job arrays, the command.
"""

from ..band import log_band
from .model import (
    DEFAULT_MAX_POINTS,
    MAP_AXIS_PREFIX,
    MAP_KINDS,
    SEED_LIMIT,
    Axis,
    Point,
    Realization,
    StudyError,
    linear_band,
    point_key,
    positive_log_band,
    read_map_file,
)
from .versions import local_program_versions, program_version
from .design import Design
from .limits import check_study
from .reader import read_design
from .tables import SWEEP_COLUMNS, atomic_write, read_results_csv, write_csv
from .netcdf import dataset, write_netcdf
from .plots import plot
from .store import POINTS, RESULTS_CSV, RESULTS_NC, StudyLocked, collect_study, locked
from .worker import execute_point
from .pools import DaskPool, LocalPool, PoolLost, make_pool
from .run import RunFailure, StudyInterrupted, StudyRun, prepare_points
from .plan import StudyPlan
from .api import Study, read_study, sweep_study

__all__ = [
    "DEFAULT_MAX_POINTS",
    "MAP_AXIS_PREFIX",
    "MAP_KINDS",
    "POINTS",
    "RESULTS_CSV",
    "RESULTS_NC",
    "SEED_LIMIT",
    "SWEEP_COLUMNS",
    "Axis",
    "DaskPool",
    "Design",
    "LocalPool",
    "Point",
    "PoolLost",
    "Realization",
    "RunFailure",
    "Study",
    "StudyError",
    "StudyInterrupted",
    "StudyLocked",
    "StudyPlan",
    "StudyRun",
    "atomic_write",
    "check_study",
    "dataset",
    "collect_study",
    "execute_point",
    "linear_band",
    "local_program_versions",
    "locked",
    "log_band",
    "make_pool",
    "plot",
    "point_key",
    "positive_log_band",
    "prepare_points",
    "program_version",
    "read_design",
    "read_map_file",
    "read_results_csv",
    "read_study",
    "sweep_study",
    "write_csv",
    "write_netcdf",
]
