"""The version of the package (PEP 440, from the git describe the programs
use, see rocklab/versioning.py), written into the built package as
rocklab/_version.py so that an installed copy needs no git."""

import runpy
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent


def _version():
    # rocklab/versioning.py run on its own: the package is not importable
    # before it is built
    versioning = runpy.run_path(str(HERE / "rocklab" / "versioning.py"))
    return versioning["from_git"](HERE.parent) or "0+unknown"


VERSION = _version()


class BuildPy(build_py):
    def run(self):
        super().run()
        target = Path(self.build_lib) / "rocklab" / "_version.py"
        target.write_text(f'version = "{VERSION}"\n')


setup(version=VERSION, cmdclass={"build_py": BuildPy})
