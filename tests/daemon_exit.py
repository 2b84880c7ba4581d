"""Programs whose daemon threads are inside quillet calls when the main thread returns.

CPython up to 3.13 ends a daemon thread that asks for the interpreter lock once finalization has
begun, unwinding the C++ frames on its stack while the main thread frees objects. Shared by the
tests and by bench/exit_runs.py, which runs each program many more times."""

import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

from conftest import SUBINTERPRETERS_MODULE

# Objects that the main thread collects and frees at exit while it holds the interpreter lock:
# long enough for every daemon thread to ask for the lock meanwhile and be ended, wherever it is.
BALLAST = 100_000

# The exit code of a program whose daemon threads were not all repeating the call when the main
# thread returned: that run tested nothing.
NOT_ALL_INSIDE = 3


@dataclass(frozen=True)
class Scenario:
    call: str  # an expression for the callable each daemon thread repeats
    threads: int = 4
    setup: str = ""  # run by the main thread before it starts the daemon threads


SCENARIOS = {
    "TimeStamp(5.0, 'Europe/Berlin')": Scenario("lambda: TimeStamp(5.0, 'Europe/Berlin')"),
    "TimeStamp(5.0).stamp('%Y')": Scenario("functools.partial(TimeStamp(5.0).stamp, '%Y')"),
    "u.read(1) over a Python stream":
        Scenario("functools.partial(UnconsumingIO(Stream()).read, 1)"),
    "u.write('abc') over a Python stream":
        Scenario("functools.partial(UnconsumingIO(Stream()).write, 'abc')"),
    "UnconsumingIO('abc').read()": Scenario("lambda: UnconsumingIO('abc').read()"),
    # Freeing the UnconsumingIO closes the file, which lets other threads run.
    "UnconsumingIO(open(os.devnull)).read()":
        Scenario("lambda: UnconsumingIO(open(os.devnull)).read()"),
    # So does freeing each chunk the stream returns, once read returns. The chunks and other
    # objects with such a finaliser are defined in PROGRAM.
    "u.read(1), chunks with a finaliser":
        Scenario("functools.partial(UnconsumingIO(ChunkStream()).read, 1)"),
    # The chunk is no text: it is freed while the cast error unwinds read.
    "u.read(1), non-text chunks with a finaliser":
        Scenario("refused(UnconsumingIO(NotTextStream()).read, 1)", threads=8),
    # The decoded text cannot be encoded: it is freed while the cast error unwinds write.
    "u.write(b), decoded to a lone surrogate with a finaliser":
        Scenario("refused(UnconsumingIO(Stream()).write, SurrogateBytes(b'x'))", threads=8),
    # The datetime, and with it the zone, is freed when the TimeStamp is, in pybind11's
    # deallocation, which may not throw.
    "TimeStamp(5.0), zone with a finaliser":
        Scenario("lambda: TimeStamp(5.0)", threads=8,
                 setup="pytz.timezone = lambda name: FinalisedZone()"),
    # The operand's last reference is the comparison's own once its instance check has run.
    "TimeStamp == an operand released by the comparison":
        Scenario("compare_last_reference", threads=8),
    # Once a sub-interpreter has existed, the interpreter answers PyGILState_Check with yes on
    # every thread.
    "read(1) and TimeStamp after a sub-interpreter":
        Scenario("read_and_stamp", threads=12,
                 setup=f"import {SUBINTERPRETERS_MODULE} as interpreters\n"
                       f"interpreters.destroy(interpreters.create())"),
}

PROGRAM = """
import datetime
import functools
import os
import threading
import time
import weakref

import pytz

{setup}

from quillet.text.glance import UnconsumingIO
from quillet.time._time import TimeStamp


class LetsOthersRunWhenFreed:
    # The interpreter can end the thread inside this finaliser.
    def __del__(self):
        time.sleep(0)


class Stream:
    def read(self):
        return "x"

    def write(self, text):
        return len(text)


class Chunk(LetsOthersRunWhenFreed, str):
    pass


class ChunkStream:
    def read(self):
        return Chunk("x")


class NotText(LetsOthersRunWhenFreed):
    pass


class NotTextStream:
    def read(self):
        return NotText()


class LoneSurrogate(LetsOthersRunWhenFreed, str):
    pass


class SurrogateBytes(bytes):
    def decode(self, *arguments):
        return LoneSurrogate("\\ud800")


class FinalisedZone(LetsOthersRunWhenFreed, datetime.tzinfo):
    def utcoffset(self, moment):
        return datetime.timedelta(0)

    def dst(self, moment):
        return datetime.timedelta(0)


class LastReference(LetsOthersRunWhenFreed, float):
    # Compared through a weak proxy, which passes the referent on without a reference of its own.
    @property
    def __class__(self):
        self.holders.clear()
        return float


FIVE = TimeStamp(5.0)


def compare_last_reference():
    operand = LastReference(5.0)
    operand.holders = [operand]
    proxy = weakref.proxy(operand)
    del operand
    return proxy == FIVE


def read_and_stamp():
    UnconsumingIO(Stream()).read(1)
    TimeStamp(5.0, "Europe/Berlin")


def refused(function, *arguments):
    def call():
        try:
            function(*arguments)
        except Exception:
            pass
    return call


def repeat(ready):
    call = {call}
    call()
    ready.set()
    while True:
        call()


ballast = [[] for _ in range({ballast})]

readiness = [threading.Event() for _ in range({threads})]
threads = [threading.Thread(target=repeat, args=(ready,), daemon=True) for ready in readiness]
for thread in threads:
    thread.start()
all_ready = all([ready.wait(60) for ready in readiness])
time.sleep(0.05)
if not (all_ready and all(thread.is_alive() for thread in threads)):
    os._exit({not_all_inside})
"""


def program(scenario: Scenario) -> str:
    """The source of the program that runs scenario."""
    return PROGRAM.format(setup=scenario.setup, call=scenario.call, threads=scenario.threads,
                          ballast=BALLAST, not_all_inside=NOT_ALL_INSIDE)


def child_environment() -> dict:
    """The environment of the programs. In the sanitizer run they go without the leak check: the
    daemon threads that the exit stops inside quillet calls are still alive when LeakSanitizer
    checks the exiting process, and its tracer faults on the dynamic thread-local storage of
    such a thread (as it does on that of any thread still running at exit that has used the
    modules' thread-locals). Memory errors are still reported."""
    environment = dict(os.environ)
    if environment.get("QUILLET_SANITIZE") == "1":
        environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return environment


def run_program(scenario: Scenario) -> subprocess.CompletedProcess:
    """One fresh interpreter whose daemon threads repeat the call until the main thread
    returns."""
    return subprocess.run([sys.executable, "-c", program(scenario)], capture_output=True,
                          text=True, timeout=120, env=child_environment())


def exits(scenario: Scenario, runs: int, at_once: int = 2) -> list:
    """The finished processes of runs programs, at_once of them at a time."""
    with ThreadPoolExecutor(at_once) as pool:
        return list(pool.map(lambda _: run_program(scenario), range(runs)))
