"""Finding and running the three programs."""

import shutil
import subprocess
import tempfile
import warnings
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy.typing as npt

from .deck import Deck
from .facts import COMPLETE, MAP_FILE
from .locate import ProgramNotFound, find_program  # noqa: F401 (the package names them here)
from .mapfiles import (
    COLUMN_FILE,
    check_porosity_array,
    program_layout,
    read_porosity_map,
    write_porosity_map,
)
from .facts import TESTS
from .results import DEFAULT_TEST, load_run
from .runfolder import (
    DECK_NAME,
    REPORT_NAME,
    Ending,
    STDERR_NAME,
    SUMMARY_NAME,
    folder_ending,
    program_warnings,
    warning_text,
)

if TYPE_CHECKING:
    import xarray as xr


class ProgramWarning(UserWarning):
    """A warning a program printed about its input (a value outside its
    plausible range, a map record, an unresolved diffusion length). Its
    record, as the run's summary keeps it: file, line and field (None where
    the warning names none) and text."""

    def __init__(self, text: str, record: dict[str, Any] | None = None) -> None:
        super().__init__(text)
        record = record or {}
        self.file, self.line = record.get("file"), record.get("line")
        self.field, self.text = record.get("field"), record.get("text", text)


class RunError(Exception):
    """A run that did not complete: its status (40 is complete), the meaning
    of the status, the program's message, the run folder and, when the maps
    could still be read, the loaded result."""

    def __init__(
        self,
        status: int | None,
        meaning: str,
        message: str,
        folder: str | Path,
        result: "xr.Dataset | None" = None,
    ) -> None:
        self.status, self.meaning, self.message = status, meaning, message
        self.folder, self.result = Path(folder), result
        text = f"status {status} ({meaning})"
        if message:
            text += f": {message}"
        super().__init__(f"{text}; run folder {folder}")


# Bytes a cell of a graded grid takes (its unknowns, matrix and factors),
# measured 22 to 26 KiB on graded grids of 160 to 540 cells a side; with room.
BYTES_PER_GRADED_CELL = 32 * 1024


def grade_budget(concurrency: int = 1) -> int | None:
    """The most cells of a graded grid that `concurrency` runs side by side
    leave room for in this machine's available memory; None where the
    memory is not known."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    avail = int(line.split()[1]) * 1024
                    break
            else:
                return None
    except (OSError, ValueError, IndexError):
        return None
    return max(int(avail / (max(concurrency, 1) * BYTES_PER_GRADED_CELL)), 10000)


def program_args(
    program: str | Path,
    test: str = DEFAULT_TEST,
    grade: bool = True,
    tolerance: float | None = None,
    verify: bool = False,
    grade_cells: int | None = None,
    angle_step: float | None = None,
) -> list[str]:
    """The command line of a run in a prepared folder: the deck read from
    DECK_NAME (so that messages name it), the folder as the run folder
    (--dir), the test, the summary and the grid: graded (--grade, rocklab's
    default: converged to the tolerance at every frequency) or the deck's
    own uniform one, within grade_cells cells (coarsened to fit, its
    estimated error grown); the tolerance of 1000/Q (default 1 %) and
    --verify; the stiffness tests' waves every angle_step degrees
    (--angle-step, default 5)."""
    extra = ["--grade"] if grade else []
    if angle_step is not None:
        extra += ["--angle-step", repr(float(angle_step))]
    if grade and grade_cells is not None:
        extra += ["--grade-cells", str(int(grade_cells))]
    if tolerance is not None:
        extra += ["--tolerance", repr(float(tolerance))]
    if verify and grade:
        extra.append("--verify")
    return [
        str(program),
        "--deck",
        DECK_NAME,
        "--dir",
        ".",
        "--summary",
        SUMMARY_NAME,
        "--test",
        test,
        *extra,
    ]


def start_run(
    program: str | Path,
    folder: str | Path,
    test: str = DEFAULT_TEST,
    grade: bool = True,
    tolerance: float | None = None,
    verify: bool = False,
    grade_cells: int | None = None,
    angle_step: float | None = None,
) -> tuple[Ending, int]:
    """Runs a program in a prepared folder (deck in DECK_NAME, read with
    --deck so that messages name it) as its run folder (--dir), so that the
    folder keeps the deck and summary.json beside the results; the console
    report and standard error are kept in report.txt and stderr.txt.
    Returns (the run's ending, exit code)."""
    folder = Path(folder)
    summary = folder / SUMMARY_NAME
    if summary.exists():
        summary.unlink()
    with open(folder / REPORT_NAME, "wb") as fout, open(folder / STDERR_NAME, "wb") as ferr:
        proc = subprocess.run(
            program_args(program, test, grade, tolerance, verify, grade_cells, angle_step),
            stdin=subprocess.DEVNULL,
            stdout=fout,
            stderr=ferr,
            cwd=folder,
            check=False,
        )
    return folder_ending(folder, proc.returncode), proc.returncode


def check_test(test: str) -> str:
    if test not in TESTS:
        raise ValueError(f"test {test!r}: expected one of {', '.join(TESTS)}")
    return test


def run(
    deck: Deck | str | Path,
    program: str = "column_sweep",
    porosity: npt.ArrayLike | None = None,
    workdir: str | Path | None = None,
    bin_dir: str | Path | None = None,
    test: str = DEFAULT_TEST,
    grade: bool = True,
    tolerance: float | None = None,
    verify: bool = False,
    angle_step: float | None = None,
) -> "xr.Dataset":
    """Runs a program on a deck and returns the loaded result (load_run).

    grade: solve on a graded grid, refined toward the interfaces of the
    porosity map down to a fraction of the pressure diffusion length (the
    default; False: the deck's uniform grid). tolerance: the largest
    estimated error of 1000/Q (default 0.01). verify: with grade, the errors
    of the estimates from a second, finer grid (resolution_verified_*).
    angle_step: the stiffness tests' qP and qSV waves every angle_step
    degrees from the vertical (default 5; only with a stiffness test).

    deck: a Deck or a deck file. test: "bonded" (the bonded-plate test,
    whose plate estimate is the rock's equivalent P-wave modulus; the
    default) or "specified" (the specified-traction test, the programs' own
    default). porosity: an (ny, nx) array of water porosities, written as the
    program's map file; the deck is then run with model = 1 (porosity.frac
    keeps four significant digits). A deck with model = 1 and no porosity
    given takes the program's map file from beside the deck file. A map,
    array or file, must hold one value per cell of the deck's grid
    (MapSizeError, a ValueError, otherwise). workdir: the run folder
    (created; default a new temporary folder, kept).

    Every warning the program prints, as the run's summary lists it (file,
    line, field, text), is issued as a ProgramWarning (with those
    attributes) and kept in ds["warnings"], one per line. Raises RunError (status, meaning,
    message) when the run does not complete, ProgramNotFound, DeckError or
    ValueError before it starts.
    """
    if not isinstance(deck, Deck):
        deck = Deck.read(deck)
    check_test(test)
    exe = find_program(program, bin_dir)
    name = Path(program).name
    map_name = MAP_FILE.get(name, COLUMN_FILE)
    source = None
    if porosity is not None:
        field = check_porosity_array(porosity, deck["nx"], deck["ny"])
    elif deck["model"] == 1:
        source = deck.path.parent / map_name if deck.path is not None else None
        if source is not None and source.is_file():
            read_porosity_map(source, deck["nx"], deck["ny"])
    folder = (
        Path(workdir) if workdir is not None else Path(tempfile.mkdtemp(prefix=f"rocklab_{name}_"))
    )
    folder.mkdir(parents=True, exist_ok=True)
    if porosity is not None:
        deck = deck.replace(model=1)
        layout = program_layout(name) if name in MAP_FILE else "column"
        write_porosity_map(field, folder, (layout,))
    elif deck["model"] == 1:
        if source is None or not source.is_file():
            if not (folder / map_name).is_file():
                beside = f" (in {deck.path.parent.resolve()})" if deck.path is not None else ""
                raise ValueError(
                    f"the deck reads a porosity map (model = 1): give porosity, "
                    f"or put {map_name} beside the deck{beside}"
                )
            read_porosity_map(folder / map_name, deck["nx"], deck["ny"])
        elif source.resolve() != (folder / map_name).resolve():
            shutil.copyfile(source, folder / map_name)
    deck.write(folder / DECK_NAME)
    ending, code = start_run(
        exe, folder, test, grade, tolerance, verify, grade_budget(2 if verify else 1), angle_step
    )
    for w in program_warnings(folder):
        warnings.warn(ProgramWarning(warning_text(w), w), stacklevel=2)
    if ending.status != COMPLETE:
        try:
            result = load_run(folder)
        except Exception:
            result = None
        # A run killed by a signal has no status: its exit code stands for it.
        status = ending.status if ending.status is not None else code
        raise RunError(status, ending.meaning, ending.message, folder, result)
    return load_run(folder)
