"""Arbitrary Python values into every constructor and method: a value or a Python exception,
never a crash or an error the classes do not name."""

import math

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import NATIVE_TRACE_TITLE
from quillet.text.glance import UnconsumingIO
from quillet.time._time import Stopwatch, Timeout, TimeStamp

FUZZ = settings(max_examples=300, derandomize=True, deadline=None,
                suppress_health_check=[HealthCheck.too_slow])


class Raises:
    """Every conversion hook raises."""

    def __float__(self):
        raise ArithmeticError("float")

    def __index__(self):
        raise ArithmeticError("index")

    def __int__(self):
        raise ArithmeticError("int")


class WrongTypes:
    """Every conversion hook returns the wrong type."""

    def __float__(self):
        return "1.0"

    def __index__(self):
        return 1.5

    def __int__(self):
        return None


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


values = st.one_of(
    st.integers(), st.integers(min_value=-2**70, max_value=2**70), st.just(10**400),
    st.floats(allow_nan=True, allow_infinity=True), st.booleans(),
    st.text(), st.text(alphabet=st.characters(categories=["Cs"])), st.binary(),
    st.binary().map(bytearray), st.none(), st.complex_numbers(),
    st.just(Raises()), st.just(WrongTypes()), st.integers().map(Index),
    st.sampled_from(["UTC", "America/New_York", "Europe/Berlin", b"Asia/Tokyo", "%Y-%m"]),
    st.builds(Stopwatch), st.just(TimeStamp(0, "UTC")),
)


def check_outcome(call):
    try:
        call()
    except SystemError:
        raise
    except Exception as error:  # any error is fine, as long as it is a Python one
        if type(error) is Exception:
            assert str(error).startswith(NATIVE_TRACE_TITLE)


@FUZZ
@given(values)
def test_stopwatch(value):
    watch = Stopwatch().start()
    for compare in (watch.__gt__, watch.__ge__, watch.__lt__, watch.__le__, watch.__eq__):
        check_outcome(lambda: compare(value))
    check_outcome(lambda: Stopwatch(value))


@FUZZ
@given(values)
def test_timeout(value):
    check_outcome(lambda: Timeout(value).timed_out)
    check_outcome(lambda: Timeout(timeout=value).check())


@FUZZ
@given(values, values)
def test_time_stamp(stamp, zone):
    check_outcome(lambda: TimeStamp(stamp))
    check_outcome(lambda: TimeStamp(stamp, zone))
    ts = TimeStamp(1.7e9, "UTC")
    check_outcome(lambda: ts.stamp(zone))
    for compare in (ts.__eq__, ts.__lt__, ts.__gt__):
        check_outcome(lambda: compare(stamp))


@pytest.mark.parametrize("stamp", [math.nan, math.inf, -1e300, 1e300, -62135596800.0,
                                   253402318800.0])
@pytest.mark.parametrize("zone", ["UTC", "Pacific/Kiritimati", "Etc/GMT+12"])
def test_time_stamp_range_edges(stamp, zone):
    check_outcome(lambda: TimeStamp(stamp, zone))


# ---- UnconsumingIO -------------------------------------------------------------------------

class Unprintable:
    def __str__(self):
        raise ArithmeticError("str")


class Decodes(bytes):
    """A bytes subclass whose decode returns a chosen value, or raises it."""

    def __new__(cls, data, decoded):
        made = super().__new__(cls, data)
        made.decoded = decoded
        return made

    def decode(self, *args):
        if isinstance(self.decoded, BaseException):
            raise self.decoded
        return self.decoded


class FuzzStream:
    """read() answers with the scripted chunks in turn (raising those that are exceptions, ""
    once they run out); write() records its argument, then raises or returns a chosen value."""

    def __init__(self, chunks, write_result):
        self.chunks = list(chunks)
        self.write_result = write_result
        self.handed = []  # what read() returned or raised, in order
        self.written = []

    def read(self):
        chunk = self.chunks.pop(0) if self.chunks else ""
        self.handed.append(chunk)
        if isinstance(chunk, BaseException):
            raise chunk
        return chunk

    def write(self, text):
        self.written.append(text)
        if isinstance(self.write_result, BaseException):
            raise self.write_result
        return self.write_result


def as_buffer_bytes(chunk):
    """What a chunk adds to the buffer: nothing when read() must refuse it."""
    if isinstance(chunk, (bytes, bytearray)):
        return bytes(chunk)
    if isinstance(chunk, str):
        try:
            return chunk.encode("utf-8")
        except UnicodeEncodeError:
            pass
    return b""


errors = st.sampled_from([ZeroDivisionError("raised"), AttributeError("raised"),
                          UnicodeDecodeError("utf-8", b"\xff", 0, 1, "raised"),
                          SystemExit(1), KeyboardInterrupt()])
text_values = st.one_of(st.text(), st.text(alphabet=st.characters(categories=["Cs"])),
                        st.binary(), st.binary().map(bytearray))


def mostly(usual, other):
    """usual three times in four. (one_of would flatten the branches of a one_of and weigh
    each alike.)"""
    return st.sampled_from([usual, usual, usual, other]).flatmap(lambda strategy: strategy)


# Mostly chunks and sizes that are accepted, so that many reads succeed and their results can
# be checked.
chunks = mostly(st.one_of(st.text(), st.text().map(str.encode),
                          st.text().map(lambda text: bytearray(text.encode()))),
                st.one_of(text_values, values,
                          errors.filter(lambda e: isinstance(e, Exception))))
decoded = st.one_of(values, errors.filter(lambda e: isinstance(e, Exception)),
                    st.just(Unprintable()), st.text().map(type("Text", (str,), {})))
decodes = st.builds(Decodes, st.binary(), decoded)
write_arguments = st.one_of(values, text_values, decodes,
                            st.just(memoryview(b"ab")))
sizes = mostly(st.one_of(st.none(), st.integers(min_value=0, max_value=40)), values)
operations = st.lists(mostly(st.tuples(st.just("read"), sizes),
                             st.tuples(st.just("write"),
                                       mostly(st.one_of(text_values, decodes), write_arguments))),
                      max_size=8)


@FUZZ
@given(values, values, write_arguments)
def test_unconsuming_io_over_arbitrary_values(stream, size, argument):
    made = []
    check_outcome(lambda: made.append(UnconsumingIO(stream)))
    check_outcome(lambda: UnconsumingIO(stream=stream).read(size=size))
    for u in made:
        check_outcome(lambda: u.write(argument))
        check_outcome(lambda: u.read())
        check_outcome(lambda: u.read(size))


@FUZZ
@given(st.lists(chunks, max_size=6), mostly(values, errors), operations)
def test_unconsuming_io_reads_answer_from_the_start(script, write_result, calls):
    """Whatever the stream and the arguments do, every read that succeeds returns a prefix of
    the bytes of all accepted chunks so far, all of them for read(); the stream's own errors
    pass unchanged, and every other failure is a Python error."""
    stream = FuzzStream(script, write_result)
    u = UnconsumingIO(stream)
    buffer = b""
    for name, argument in calls:
        handed, written = len(stream.handed), len(stream.written)
        result = error = None
        try:
            result = u.read(argument) if name == "read" else u.write(argument)
        except BaseException as raised:  # SystemExit and KeyboardInterrupt from the stream too
            error = raised
        assert not isinstance(error, SystemError)
        if type(error) is Exception:
            assert str(error).startswith(NATIVE_TRACE_TITLE)
        if name == "write":
            assert result is None
            assert all(type(text) is str for text in stream.written)
            if len(stream.written) > written and isinstance(write_result, BaseException):
                assert error is write_result
            continue
        assert len(stream.handed) == handed + 1  # one read() call of the stream per read
        chunk = stream.handed[-1]
        if isinstance(chunk, BaseException):
            assert error is chunk
            continue
        buffer += as_buffer_bytes(chunk)
        if error is None:
            assert buffer.startswith(result.encode("utf-8"))
            if argument is None:
                assert result.encode("utf-8") == buffer
