"""Builds the test-only modules: `_probe` with the package's own CMake function, linking the
first-chance layer installed with the package, and `_foreign`, a plain pybind11 module."""

import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pybind11

import quillet

SOURCE = Path(__file__).resolve().parent
# Set by the sanitizer run: the test-only modules are instrumented like the package.
SANITIZE = os.environ.get("QUILLET_SANITIZE") == "1"
# One folder per interpreter ABI: the CMake cache records the interpreter it was configured for,
# and one checkout serves the suite on several Python versions.
BUILD = (SOURCE.parents[1] / "build"
         / f"probe{'-sanitize' if SANITIZE else ''}-{sysconfig.get_config_var('SOABI')}")


# The compiler and CMake run without the sanitizer runtimes that the sanitizer run preloads
# into the interpreter: they are not what is under test, and would report their own leaks.
TOOL_ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


def build_probe() -> Path:
    """Configures and builds once per call (incrementally), returns the folder holding both."""
    generator = ["-G", "Ninja"] if _has_ninja() else []
    subprocess.run(
        ["cmake", "-S", str(SOURCE), "-B", str(BUILD), *generator,
         "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         f"-DPython_EXECUTABLE={sys.executable}",
         f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
         f"-DQUILLET_PACKAGE_DIR={Path(quillet.__file__).resolve().parent}",
         f"-DQUILLET_SANITIZE={'ON' if SANITIZE else 'OFF'}"],
        check=True, stdout=subprocess.DEVNULL, env=TOOL_ENV)
    subprocess.run(["cmake", "--build", str(BUILD), "-j", str(os.cpu_count() or 2)],
                   check=True, stdout=subprocess.DEVNULL, env=TOOL_ENV)
    return BUILD


def _has_ninja() -> bool:
    try:
        subprocess.run(["ninja", "--version"], check=True, stdout=subprocess.DEVNULL,
                       env=TOOL_ENV)
    except (OSError, subprocess.CalledProcessError):
        return False
    return True
