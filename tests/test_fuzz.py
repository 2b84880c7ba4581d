"""Arbitrary Python values into every constructor and method: a value or a Python exception,
never a crash or an error the classes do not name."""

import math

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import NATIVE_TRACE_TITLE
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
