"""Builds the test-only modules: `_probe` with the package's own CMake function, linking the
first-chance layer installed with the package, and `_foreign`, a plain pybind11 module."""

import os
import subprocess
import sys
from pathlib import Path

import pybind11

import quillet

SOURCE = Path(__file__).resolve().parent
BUILD = SOURCE.parents[1] / "build" / "probe"


def build_probe() -> Path:
    """Configures and builds once per call (incrementally), returns the folder holding both."""
    generator = ["-G", "Ninja"] if _has_ninja() else []
    subprocess.run(
        ["cmake", "-S", str(SOURCE), "-B", str(BUILD), *generator,
         "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         f"-DPython_EXECUTABLE={sys.executable}",
         f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
         f"-DQUILLET_PACKAGE_DIR={Path(quillet.__file__).resolve().parent}"],
        check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "-j", str(os.cpu_count() or 2)],
                   check=True, stdout=subprocess.DEVNULL)
    return BUILD


def _has_ninja() -> bool:
    try:
        subprocess.run(["ninja", "--version"], check=True, stdout=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        return False
    return True
