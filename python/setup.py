"""The version of the package (PEP 440, from the git describe the programs
use, see rocklab/versioning.py), written into the built package as
rocklab/_version.py so that an installed copy needs no git."""

import importlib.util
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent


def _version():
    spec = importlib.util.spec_from_file_location("versioning", HERE / "rocklab" / "versioning.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.from_git(HERE.parent) or "0+unknown"


VERSION = _version()


class BuildPy(build_py):
    def run(self):
        super().run()
        target = Path(self.build_lib) / "rocklab" / "_version.py"
        target.write_text(f'version = "{VERSION}"\n')


setup(version=VERSION, cmdclass={"build_py": BuildPy})
