"""The version of rocklab and of the programs, as PEP 440: the release named
by the file VERSION of the source tree (or by a tag vX.Y on the commit's
history), a dev or post number counted in commits, the commit as a local
label. cmake/RocklabVersion.cmake computes the same string for the programs
from the same git describe; a build of the package writes it into
rocklab/_version.py, so that an installed copy needs no git."""

import functools
import re
import subprocess
from pathlib import Path

# git describe --always --dirty --tags --long: TAG-N-gHASH or HASH, each
# maybe followed by -dirty.
_TAGGED = re.compile(r"^(?P<tag>.+)-(?P<n>[0-9]+)-g(?P<hash>[0-9a-f]+)(?P<dirty>-dirty)?$")
_UNTAGGED = re.compile(r"^(?P<hash>[0-9a-f]+)(?P<dirty>-dirty)?$")
# A tag that names a release: v1, 1.2, v0.4.1 (other tags are ignored).
_RELEASE = re.compile(r"^v?(?P<release>[0-9]+(\.[0-9]+)*)$")


def pep440(describe: str, count: int, base: str) -> str:
    """The version of a checkout: describe is git describe --always --dirty
    --tags --long, count the number of commits of HEAD, base the release of
    the file VERSION. A release tag on HEAD gives the tag itself, N commits
    after it TAG.postN; without one, base.devCOUNT. The commit and a dirty
    tree are the local label: 0.4.dev237+gd7c2586.dirty."""
    describe = describe.strip()
    m = _TAGGED.match(describe)
    release = _RELEASE.match(m.group("tag")) if m else None
    if m and release:
        n = int(m.group("n"))
        if n == 0:
            version = release.group("release")
            return version + ("+dirty" if m.group("dirty") else "")
        version = f"{release.group('release')}.post{n}"
    else:
        m = m or _UNTAGGED.match(describe)
        if not m:
            return f"{base}.dev0+unknown"
        version = f"{base}.dev{count}"
    return f"{version}+g{m.group('hash')}" + (".dirty" if m.group("dirty") else "")


def from_git(root: Path) -> str | None:
    """The version of the checkout at root, None when root is not one (or
    git is missing)."""
    base_file = root / "VERSION"
    if not base_file.is_file():
        return None
    base = base_file.read_text().strip()

    def git(*args: str) -> str | None:
        try:
            r = subprocess.run(["git", *args], cwd=root, capture_output=True, text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            return None
        return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else None

    describe = git("describe", "--always", "--dirty", "--tags", "--long")
    count = git("rev-list", "--count", "HEAD")
    if describe is None or count is None:
        return f"{base}.dev0+unknown"
    return pep440(describe, int(count), base)


@functools.cache
def package_version() -> str:
    """rocklab's own version: the one written when the package was built or
    installed, else (the source tree) that of its checkout."""
    try:
        from ._version import version

        return str(version)
    except ImportError:
        pass
    found = from_git(Path(__file__).resolve().parents[2])
    return found or "0+unknown"
