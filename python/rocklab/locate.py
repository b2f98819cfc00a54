"""Where the programs are: the folders looked in, in order, and the path of
a program. The deck reader and the runs find their programs here."""

import os
import shutil
from pathlib import Path


class ProgramNotFound(Exception):
    pass


def install_bin() -> Path | None:
    """bin/ of the prefix the package is installed in (a venv, a --prefix or
    cmake --install prefix, /usr): <prefix>/lib/pythonX.Y/site-packages/rocklab
    or <prefix>/lib/python3/dist-packages/rocklab; None in a source tree."""
    here = Path(__file__).resolve().parent
    if here.parent.name in ("site-packages", "dist-packages") and len(here.parents) > 3:
        return here.parents[3] / "bin"
    return None


def source_tree_bin() -> Path | None:
    """build/apps of the source tree the package is imported from
    (python/rocklab beside CMakeLists.txt); None for an installed package."""
    root = Path(__file__).resolve().parents[2]
    if (root / "CMakeLists.txt").is_file() and (root / "python" / "rocklab").is_dir():
        return root / "build" / "apps"
    return None


def program_folders(bin_dir: str | Path | None = None) -> list[tuple[str, Path]]:
    """Where the programs are looked for, in order, each with its origin:
    bin_dir (--bin) alone when given; else $ROCKLAB_BIN, bin/ of the package's
    install prefix, build/apps of its source tree, then PATH (not listed)."""
    if bin_dir is not None:
        return [("--bin", Path(bin_dir))]
    folders = []
    if os.environ.get("ROCKLAB_BIN"):
        folders.append(("ROCKLAB_BIN", Path(os.environ["ROCKLAB_BIN"])))
    for origin, folder in (("install prefix", install_bin()), ("build", source_tree_bin())):
        if folder is not None:
            folders.append((origin, folder))
    return folders


def find_program(name: str | Path, bin_dir: str | Path | None = None) -> Path:
    """The path of a program: in bin_dir when given, else in $ROCKLAB_BIN,
    else in bin/ of the prefix the package is installed in, else in
    build/apps of the source tree the package comes from, else on PATH."""
    if os.sep in str(name):
        candidates = [Path(name)]
    else:
        candidates = [folder / name for _, folder in program_folders(bin_dir)]
        on_path = shutil.which(name) if bin_dir is None else None
        if on_path:
            candidates.append(Path(on_path))
    for c in candidates:
        if c.is_file() and os.access(c, os.X_OK):
            return c.resolve()
    looked = ", ".join(str(c.parent) for c in candidates) or "ROCKLAB_BIN unset, not on PATH"
    raise ProgramNotFound(
        f"program {name} not found (looked in: {looked}); build the programs "
        f"(cmake --build build), or give their folder with --bin or ROCKLAB_BIN"
    )
