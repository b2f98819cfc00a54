"""rocklab: decks, runs and results of the rock-physics programs.

    import rocklab
    deck = rocklab.Deck.read("examples/permafrost_uniform_20.deck")
    ds = rocklab.run(deck.replace(freq=10.0), program="column_sweep")
    ds.stress.real.plot()

Deck reads, changes (by field name), checks and writes input decks; run()
runs a program in a run folder and returns load_run() of it, an
xarray.Dataset of the maps and the estimates. The command `rocklab` (python3
-m rocklab) draws maps, makes porosity maps, sweeps frequencies and exports
the maps for ParaView.
"""

from .deck import Deck, DeckError, read_deck
from .programs import ProgramNotFound, RunError, find_program, run, write_porosity_map
from .results import (ESTIMATE_NAMES, ESTIMATES, RunFolderError, load_run,
                      status_meaning)

__version__ = "1.0"

__all__ = ["Deck", "DeckError", "read_deck", "run", "load_run", "RunError", "ProgramNotFound",
           "RunFolderError", "find_program", "write_porosity_map", "status_meaning",
           "ESTIMATES", "ESTIMATE_NAMES", "__version__"]
