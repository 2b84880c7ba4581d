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


def run_python(code: str, timeout: float = 60) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter, so that a crash fails one test, not the run."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def python_child():
    return run_python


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
