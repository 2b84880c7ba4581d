"""Every public method, on its success and failure paths, many times over: nothing may grow."""

import datetime
import gc
import math
import sys
import tracemalloc

import pytest
import pytz

from quillet.time._time import Stopwatch, Timeout, TimeStamp

CALLS = 10_000
# A leak of one small object a call (a float is 24 bytes) would grow memory by 240 kB.
MEMORY_SLACK = 48_000


def calls_without_growth(call, watched=(), calls=CALLS):
    """Runs call `calls` times; fails if watched refcounts or traced memory grow."""
    for _ in range(200):  # fill caches and free lists first
        call()
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in watched]
    tracemalloc.start()
    try:
        start, _ = tracemalloc.get_traced_memory()
        for _ in range(calls):
            call()
        gc.collect()
        end, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert [sys.getrefcount(obj) for obj in watched] == counts
    assert end - start < MEMORY_SLACK


def raising(error, function, *args):
    def call():
        try:
            function(*args)
        except error:
            return
        raise AssertionError(f"{function} did not raise {error}")
    return call


class Impostor:
    __class__ = TimeStamp


UTC = pytz.timezone("UTC")
STAMP = TimeStamp(1.7e9, "UTC")
WATCH = Stopwatch().start()
TIMEOUT = Timeout(1000)
EXPIRED = Timeout(0)
UNCONSTRUCTED_WATCH = Stopwatch.__new__(Stopwatch)
UNCONSTRUCTED_STAMP = TimeStamp.__new__(TimeStamp)
BIG = 10**400
WATCHED = [datetime, datetime.datetime, pytz, pytz.timezone, UTC, STAMP, WATCH, TIMEOUT, BIG,
           UNCONSTRUCTED_STAMP]

CASES = {
    "Stopwatch()": lambda: Stopwatch(),
    "Stopwatch(1)": raising(TypeError, Stopwatch, 1),
    "start/stop": lambda: WATCH.start().stop(),
    "elapsed/running": lambda: (WATCH.elapsed, WATCH.running),
    "int/float": lambda: (int(WATCH), float(WATCH)),
    "compare number": lambda: (WATCH < 5, WATCH >= 2.5, WATCH == STAMP),
    "compare refused": raising(TypeError, lambda: WATCH < None),
    "compare int too big": raising(TypeError, lambda: WATCH < BIG),
    "unconstructed stopwatch": raising(TypeError, lambda: UNCONSTRUCTED_WATCH.start()),
    "Timeout(n)": lambda: Timeout(5),
    "Timeout refused": raising(TypeError, Timeout, 2.5),
    "Timeout view": lambda: Timeout(5).start().stop(),
    "timed_out/check": lambda: (TIMEOUT.timed_out, TIMEOUT.check()),
    "check raises": raising(TimeoutError, EXPIRED.check),
    "TimeStamp()": lambda: TimeStamp(1.7e9),
    "TimeStamp(bytes zone)": lambda: TimeStamp(0, b"UTC"),
    "TimeStamp unknown zone": raising(pytz.UnknownTimeZoneError, TimeStamp, 0, "No/Zone"),
    "TimeStamp NaN": raising(ValueError, TimeStamp, math.nan, "UTC"),
    "TimeStamp out of range": raising(OverflowError, TimeStamp, 1e20, "UTC"),
    "TimeStamp zone not UTF-8": raising(UnicodeDecodeError, TimeStamp, 0, b"\xff"),
    "TimeStamp refused": raising(TypeError, TimeStamp, "0"),
    "fields": lambda: (STAMP.year, STAMP.microsecond, STAMP.unix, STAMP.ISO),
    "stamp": lambda: (STAMP.stamp(), STAMP.stamp(b"%Y"), STAMP.stamp(bytearray(b"%H"))),
    "stamp not UTF-8": raising(UnicodeDecodeError, STAMP.stamp, b"\xff"),
    "stamp refused": raising(TypeError, STAMP.stamp, None),
    "float/int/repr": lambda: (float(STAMP), int(STAMP), repr(STAMP)),
    "compare stamps": lambda: (STAMP == STAMP, STAMP < 5, STAMP > 2.5),
    "compare declined": lambda: (STAMP == None, STAMP == "x"),  # noqa: E711
    "compare declined raising": raising(TypeError, lambda: STAMP < None),
    "compare cast error": raising(Exception, lambda: STAMP == BIG),
    "compare impostor": raising(Exception, lambda: STAMP == Impostor()),
}


def test_unconstructed_operand_no_growth():
    # Few calls: pybind11's message for the refused call asks repr() of the operand, which is
    # refused in turn, down to the interpreter's recursion limit.
    calls_without_growth(raising(TypeError, lambda: STAMP == UNCONSTRUCTED_STAMP), WATCHED, 300)


@pytest.mark.parametrize("call", CASES.values(), ids=CASES.keys())
def test_no_growth(call):
    calls_without_growth(call, WATCHED)


def test_the_check_catches_a_leak():
    kept = []
    with pytest.raises(AssertionError):
        calls_without_growth(lambda: kept.append(STAMP), WATCHED)
