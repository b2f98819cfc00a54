"""rocklab: decks, runs and results of the rock-physics programs.

    import rocklab
    deck = rocklab.Deck.read("examples/permafrost_uniform_20.deck")
    ds = rocklab.run(deck.replace(freq=10.0), program="column_sweep")
    ds.velocity.sel(estimate="plate")      # the rock's equivalent P-wave velocity

Deck reads, changes (by field name), checks and writes input decks; run()
runs a program on a deck in a run folder, by default the bonded-plate test
(test="specified" for the specified-traction test, test="stiffness" for the
rock's stiffness C and its qP and qSV waves at every angle, see
rocklab.stiffness), and returns load_run() of it, an xarray.Dataset of the
maps and the estimates (complex values as <name>_re and <name>_im;
complex_of() joins them). Study reads, plans and
runs a study file. The command `rocklab` (python3 -m rocklab) runs decks,
draws maps, makes porosity maps, sweeps frequencies, runs studies and exports
the maps for ParaView.
"""

from .deck import Deck, DeckError, read_deck
from .programs import (
    ProgramNotFound,
    ProgramWarning,
    RunError,
    find_program,
    run,
)
from .mapfiles import MapSizeError, write_porosity_map
from .facts import ESTIMATE_NAMES, ESTIMATES, TESTS
from .results import (
    DEFAULT_TEST,
    complex_of,
    estimate_label,
    load_run,
)
from .runfolder import RunFolderError, status_meaning
from .study import Study, StudyError, program_version

__all__ = [
    "Deck",
    "DeckError",
    "read_deck",
    "run",
    "load_run",
    "RunError",
    "ProgramNotFound",
    "ProgramWarning",
    "RunFolderError",
    "MapSizeError",
    "find_program",
    "write_porosity_map",
    "status_meaning",
    "complex_of",
    "estimate_label",
    "Study",
    "StudyError",
    "ESTIMATES",
    "ESTIMATE_NAMES",
    "TESTS",
    "DEFAULT_TEST",
    "version",
    "__version__",
]

from .versioning import package_version

# rocklab's own version (PEP 440); the programs built from the same commit
# report the same (version() asks them).
__version__ = package_version()

_version = None


def version(bin_dir=None):
    """The version of the programs rocklab runs (what `column_sweep --version`
    prints, derived from the git describe of the checkout they were built
    from, as __version__ is): rocklab and the programs are one source tree.
    ProgramNotFound when the programs are not found."""
    global _version
    if bin_dir is None and _version is not None:
        return _version
    found = program_version(find_program("column_sweep", bin_dir))
    if bin_dir is None:
        _version = found
    return found
