import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

# What differs between the CPython versions the suite runs on, said once here.
# 3.12 added the module slot by which a module refuses sub-interpreters; on 3.11 pybind11 hangs
# inside an import from one, so no test imports there.
subinterpreters_refused = pytest.mark.skipif(
    sys.version_info < (3, 12),
    reason="before 3.12 a module cannot refuse sub-interpreters: such an import hangs")

# The private module that makes and destroys sub-interpreters, renamed in 3.13.
SUBINTERPRETERS_MODULE = "_interpreters" if sys.version_info >= (3, 13) else "_xxsubinterpreters"

# For a child's code: in_subinterpreter(code) runs code in a new sub-interpreter and raises if
# the code did (from 3.13 a failure is returned, not raised).
IN_SUBINTERPRETER = f"""
import {SUBINTERPRETERS_MODULE} as interpreters

def in_subinterpreter(code):
    interpreter = interpreters.create()
    try:
        failure = interpreters.run_string(interpreter, code)
    finally:
        interpreters.destroy(interpreter)
    if failure is not None:
        raise RuntimeError(failure.formatted)
"""


def run_python(code: str, timeout: float = 60) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter, so that a crash fails one test, not the run."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def python_child():
    return run_python


def run_python_with_subinterpreters(code: str, timeout: float = 60) -> subprocess.CompletedProcess:
    """run_python, with in_subinterpreter(code) defined for the child's code."""
    return run_python(IN_SUBINTERPRETER + textwrap.dedent(code), timeout)


def assert_unconstructed_refused(module: str, cls: str, call: str) -> None:
    """`call` on `blank`, an instance of class `cls` of `module` made by __new__ alone, raises
    TypeError. Runs in a child, so that a crash fails this case only."""
    result = run_python(f"""
        from {module} import *
        blank = {cls}.__new__({cls})
        try:
            {call}
        except TypeError:
            print("TypeError")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "TypeError\n"


@pytest.fixture(scope="session")
def probe_dir():
    """Builds the test-only modules once and makes them importable (here and in children)."""
    sys.path.insert(0, str(Path(__file__).parent / "probe"))
    from build import build_probe
    folder = str(build_probe())
    sys.path.insert(0, folder)
    return folder


NATIVE_TRACE_TITLE = "\n--- C++ Native Stack Trace ---"


def assert_native_error(error: BaseException, text: str) -> None:
    """A C++ exception that escaped a bound method: a plain Exception whose message names the
    exception by a text starting with `text`, then carries frames of the package's sources."""
    assert type(error) is Exception
    message = str(error)
    assert message.startswith(NATIVE_TRACE_TITLE + text)
    frames = message.split("\n", 2)[2]
    assert frames.startswith("\n  ") and "/native/" in frames
