import subprocess
import sys
import textwrap

import pytest


def run_python(code: str, timeout: float = 60) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter, so that a crash fails one test, not the run."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def python_child():
    return run_python


NATIVE_TRACE_TITLE = "\n--- C++ Native Stack Trace ---"


def assert_native_error(error: BaseException, text: str) -> None:
    """A C++ exception that escaped a bound method, carrying `text` as its own message."""
    assert text in str(error)
