"""Every public method, on its success and failure paths, many times over: nothing may grow."""

import datetime
import decimal
import gc
import io
import math
import sys
import tracemalloc

import pytest
import pytz

from quillet.text import glance
from quillet.text.glance import UnconsumingIO
from quillet.time import _time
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


class Stream:
    """Answers every read() with the same chunk object and every write() with the same result
    object, so that a reference kept by the caller shows on the chunk and the result."""

    def __init__(self, chunk):
        self.chunk = chunk

    def read(self):
        return self.chunk

    def write(self, text):
        return WRITE_RESULT


class Failing:
    def read(self):
        raise ZeroDivisionError

    def write(self, text):
        raise ZeroDivisionError


class Index:
    def __index__(self):
        return 2


class IndexRaises:
    def __index__(self):
        raise ZeroDivisionError


class Decodes(bytes):
    """A bytes subclass whose decode returns the watched DECODED, a lone surrogate or raises."""

    def decode(self, *args):
        if self == b"raise":
            raise ZeroDivisionError
        return DECODED if self == b"tuple" else "\ud800"


def fresh_read(stream, *size):
    """read on a new instance each call: a shared one would grow its buffer by every chunk."""
    return lambda: UnconsumingIO(stream).read(*size)


def with_module(name, module, call):
    """Runs call while sys.modules holds module under name."""
    def swapped():
        saved = sys.modules[name]
        sys.modules[name] = module
        try:
            call()
        finally:
            sys.modules[name] = saved
    return swapped


class NoStringIO:
    pass


class FailingIO:
    @staticmethod
    def StringIO(text):
        raise ZeroDivisionError


WRITE_RESULT = object()
DECODED = ("decoded",)
TEXT = "texte écrit"
TEXT_CHUNK = "chunk: é"
BYTES_CHUNK = b"bytes chunk"
BYTEARRAY_CHUNK = bytearray(b"bytearray chunk")
INVALID_CHUNK = b"ok\xff"
NONE_STREAM, INT_STREAM = Stream(None), Stream(7)
SURROGATE_STREAM = Stream("\ud800")
TEXT_STREAM, BYTES_STREAM = Stream(TEXT_CHUNK), Stream(BYTES_CHUNK)
BYTEARRAY_STREAM, INVALID_STREAM = Stream(BYTEARRAY_CHUNK), Stream(INVALID_CHUNK)
FAILING = Failing()
SINK = UnconsumingIO(TEXT_STREAM)
EXHAUSTED = UnconsumingIO(io.StringIO(TEXT))
EXHAUSTED.read()
UNCONSTRUCTED_IO = UnconsumingIO.__new__(UnconsumingIO)
SIZES = [Index(), decimal.Decimal("2.5")]
REFUSED_SIZES = [IndexRaises(), 2**64, 1.5, "2", 1j]
WATCHED = [datetime, datetime.datetime, pytz, pytz.timezone, UTC, STAMP, WATCH, TIMEOUT, BIG,
           UNCONSTRUCTED_STAMP, _time, glance, UnconsumingIO, io, io.StringIO,
           WRITE_RESULT, DECODED, TEXT, TEXT_CHUNK, BYTES_CHUNK, BYTEARRAY_CHUNK, INVALID_CHUNK,
           NONE_STREAM, INT_STREAM, SURROGATE_STREAM, TEXT_STREAM, BYTES_STREAM,
           BYTEARRAY_STREAM, INVALID_STREAM, FAILING, SINK, EXHAUSTED, UNCONSTRUCTED_IO, *SIZES,
           *REFUSED_SIZES]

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
    "UnconsumingIO(str)": lambda: UnconsumingIO(TEXT),
    "UnconsumingIO(stream)": lambda: UnconsumingIO(stream=TEXT_STREAM),
    "UnconsumingIO(None)": lambda: UnconsumingIO(None),
    "UnconsumingIO(bytes)": lambda: UnconsumingIO(BYTES_CHUNK),
    "UnconsumingIO refused": raising(TypeError, UnconsumingIO, TEXT, TEXT),
    "UnconsumingIO io fails": with_module("io", None, raising(ImportError, UnconsumingIO, TEXT)),
    "UnconsumingIO no StringIO": with_module(
        "io", NoStringIO, raising(AttributeError, UnconsumingIO, TEXT)),
    "UnconsumingIO StringIO raises": with_module(
        "io", FailingIO, raising(ZeroDivisionError, UnconsumingIO, TEXT)),
    "init again": lambda: SINK.__init__(TEXT),
    "write str": lambda: SINK.write(TEXT),
    "write bytearray": lambda: SINK.write(BYTEARRAY_CHUNK),
    "write bytes": lambda: SINK.write(INVALID_CHUNK),
    "write bytes decoded to no str": lambda: SINK.write(Decodes(b"tuple")),
    "write bytes decode raises": raising(ZeroDivisionError, SINK.write, Decodes(b"raise")),
    "write bytes decoded not UTF-8": raising(Exception, SINK.write, Decodes(b"surrogate")),
    "write bytearray not UTF-8": raising(UnicodeDecodeError, SINK.write,
                                         bytearray(INVALID_CHUNK)),
    "write refused": raising(TypeError, SINK.write, None),
    "write lone surrogate": raising(TypeError, SINK.write, "\ud800"),
    "write stream raises": raising(ZeroDivisionError, UnconsumingIO(FAILING).write, TEXT),
    "write stream None": raising(AttributeError, UnconsumingIO(None).write, BYTES_CHUNK),
    "unconstructed write": raising(TypeError, lambda: UNCONSTRUCTED_IO.write(TEXT)),
    "read()": fresh_read(TEXT_STREAM),
    "read(n)": lambda: [UnconsumingIO(TEXT_STREAM).read(size) for size in (0, 3, True, 99)],
    "read(number)": lambda: [UnconsumingIO(BYTES_STREAM).read(size) for size in SIZES],
    "read bytearray": lambda: UnconsumingIO(BYTEARRAY_STREAM).read(size=None),
    "read exhausted": lambda: (EXHAUSTED.read(), EXHAUSTED.read(4)),
    "read from str": fresh_read(TEXT, 2),
    "read refused -1": raising(Exception, fresh_read(BYTES_STREAM, -1)),
    "read refused sizes": lambda: [raising(Exception, fresh_read(BYTES_STREAM, size))()
                                   for size in REFUSED_SIZES],
    "read refused by exhausted": raising(Exception, EXHAUSTED.read, REFUSED_SIZES[0]),
    "read chunk None": raising(Exception, UnconsumingIO(NONE_STREAM).read),
    "read chunk int": raising(Exception, UnconsumingIO(INT_STREAM).read, 1),
    "read chunk lone surrogate": raising(Exception, UnconsumingIO(SURROGATE_STREAM).read),
    "read not UTF-8": raising(UnicodeDecodeError, fresh_read(INVALID_STREAM)),
    "read cuts a character": raising(UnicodeDecodeError, fresh_read("é", 1)),
    "read stream raises": raising(ZeroDivisionError, UnconsumingIO(FAILING).read),
    "read stream None": raising(AttributeError, UnconsumingIO(None).read),
    "read stream bytes": raising(AttributeError, UnconsumingIO(BYTES_CHUNK).read, 1),
    "unconstructed read": raising(TypeError, lambda: UNCONSTRUCTED_IO.read()),
}


def test_unconstructed_operand_no_growth():
    # Few calls: pybind11's message for the refused call asks repr() of the operand, which is
    # refused in turn, down to the interpreter's recursion limit.
    calls_without_growth(raising(TypeError, lambda: STAMP == UNCONSTRUCTED_STAMP), WATCHED, 300)


@pytest.mark.parametrize("call", CASES.values(), ids=CASES.keys())
def test_no_growth(call):
    calls_without_growth(call, WATCHED)


def test_default_size_is_not_kept():
    # None is referred to from everywhere, so its count moves by a few on its own; keeping the
    # default of read once a call would move it by CALLS.
    def read_with_default():
        EXHAUSTED.read()
        UnconsumingIO(TEXT_STREAM).read()

    for _ in range(200):
        read_with_default()
    before = sys.getrefcount(None)
    for _ in range(CALLS):
        read_with_default()
    gc.collect()
    assert abs(sys.getrefcount(None) - before) < 100


def test_the_check_catches_a_leak():
    kept = []
    with pytest.raises(AssertionError):
        calls_without_growth(lambda: kept.append(STAMP), WATCHED)
