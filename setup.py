"""Builds the tovra package's C extension with the project's own CMake build.

setuptools (see pyproject.toml) calls this for `pip install .` and
`python3 -m build --wheel`: CMake configures the tree for the interpreter
that runs the build (sys.executable, a virtual environment's included),
builds the module target alone, with libtovra linked in statically, and
the module is copied where setuptools puts the extension. The package's
Python files come from python/tovra.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def _version():
    """The project's version, as CMakeLists.txt's project() states it."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(tovra\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds each extension as the CMake target that makes it."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building tovra needs CMake 3.22 or later (Debian: cmake) and a C++20 compiler")
        work = pathlib.Path(self.build_temp).resolve() / "cmake"
        work.mkdir(parents=True, exist_ok=True)
        configure = [
            cmake, "-S", str(ROOT), "-B", str(work),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DTOVRA_PYTHON=ON",
            "-DTOVRA_TESTS=OFF",
            "-DTOVRA_SHARED=OFF",
        ]
        if shutil.which("ninja") and not (work / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        # A module that cannot be built is an error here, not a note.
        env = dict(os.environ, TOVRA_PYTHON_REQUIRED="1")
        subprocess.run(configure, check=True, env=env)
        build = [cmake, "--build", str(work), "--target", ext.target, "--parallel"]
        if self.parallel:
            build.append(str(self.parallel))
        subprocess.run(build, check=True, env=env)
        built = sorted((work / "python" / "tovra").glob("_tovra*" + _suffix()))
        if not built:
            raise RuntimeError(f"CMake made no module in {work / 'python' / 'tovra'}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


def _suffix():
    import sysconfig

    return sysconfig.get_config_var("EXT_SUFFIX")


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


setup(
    version=_version(),
    packages=["tovra"],
    package_dir={"tovra": "python/tovra"},
    package_data={"tovra": ["__init__.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("tovra._tovra", "tovra_python")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
