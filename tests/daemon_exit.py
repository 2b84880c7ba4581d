"""Programs whose daemon threads are inside quillet calls when the main thread returns.

CPython ends a daemon thread that asks for the interpreter lock once finalization has begun,
unwinding the C++ frames on its stack while the main thread frees objects. Shared by the tests
and by bench/exit_runs.py, which runs each program many more times."""

import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

# The call each daemon thread repeats, by the name it is reported under.
SCENARIOS = {
    "TimeStamp(5.0, 'Europe/Berlin')": "lambda: TimeStamp(5.0, 'Europe/Berlin')",
    "TimeStamp(5.0).stamp('%Y')": "functools.partial(TimeStamp(5.0).stamp, '%Y')",
    "u.read(1) over a Python stream": "functools.partial(UnconsumingIO(Stream()).read, 1)",
    "u.write('abc') over a Python stream":
        "functools.partial(UnconsumingIO(Stream()).write, 'abc')",
    "UnconsumingIO('abc').read()": "lambda: UnconsumingIO('abc').read()",
    # Freeing the UnconsumingIO closes the file, which lets other threads run.
    "UnconsumingIO(open(os.devnull)).read()": "lambda: UnconsumingIO(open(os.devnull)).read()",
    # So does freeing each chunk the stream returns, once read returns.
    "u.read(1), chunks with a finaliser":
        "functools.partial(UnconsumingIO(ChunkStream()).read, 1)",
}

THREADS = 4

PROGRAM = """
import functools
import os
import threading
import time

from quillet.text.glance import UnconsumingIO
from quillet.time._time import TimeStamp


class Stream:
    def read(self):
        return "x"

    def write(self, text):
        return len(text)


class Chunk(str):
    def __del__(self):
        time.sleep(0)


class ChunkStream:
    def read(self):
        return Chunk("x")


def repeat(ready):
    call = {call}
    call()
    ready.set()
    while True:
        call()


readiness = [threading.Event() for _ in range({threads})]
for ready in readiness:
    threading.Thread(target=repeat, args=(ready,), daemon=True).start()
for ready in readiness:
    ready.wait(60)
time.sleep(0.05)
"""


def run_program(call: str) -> subprocess.CompletedProcess:
    """One fresh interpreter whose daemon threads repeat call until the main thread returns."""
    code = textwrap.dedent(PROGRAM.format(call=call, threads=THREADS))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)


def exits(call: str, runs: int, at_once: int = 2) -> list:
    """The finished processes of runs programs, at_once of them at a time."""
    with ThreadPoolExecutor(at_once) as pool:
        return list(pool.map(lambda _: run_program(call), range(runs)))
