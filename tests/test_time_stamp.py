import builtins
import datetime
import gc
import math
import sys
import tracemalloc

import pytest
import pytz

from conftest import assert_native_error, assert_unconstructed_refused
from quillet.time._time import Stopwatch, TimeStamp

FIELDS = ("year", "month", "day", "hour", "minute", "second",
          "decisecond", "centisecond", "millisecond", "microsecond")


# ---- construction and fields -------------------------------------------------------------

@pytest.mark.parametrize("args, fields, iso", [
    ((0,), (1969, 12, 31, 19, 0, 0, 0, 0, 0, 0), "1969-12-31T19:00:00-05:00"),
    ((0, "UTC"), (1970, 1, 1, 0, 0, 0, 0, 0, 0, 0), "1970-01-01T00:00:00+00:00"),
    ((1719835200, "Europe/Berlin"), (2024, 7, 1, 14, 0, 0, 0, 0, 0, 0),
     "2024-07-01T14:00:00+02:00"),
    ((0.123456, "UTC"), (1970, 1, 1, 0, 0, 0, 1, 12, 123, 123456),
     "1970-01-01T00:00:00.123456+00:00"),
    ((1.999999, "UTC"), (1970, 1, 1, 0, 0, 1, 9, 99, 999, 999999),
     "1970-01-01T00:00:01.999999+00:00"),
    ((-1.5, "UTC"), (1969, 12, 31, 23, 59, 58, 5, 50, 500, 500000),
     "1969-12-31T23:59:58.500000+00:00"),
    ((0, b"UTC"), (1970, 1, 1, 0, 0, 0, 0, 0, 0, 0), "1970-01-01T00:00:00+00:00"),
    ((0, bytearray(b"UTC")), (1970, 1, 1, 0, 0, 0, 0, 0, 0, 0), "1970-01-01T00:00:00+00:00"),
])
def test_fields_of_the_zone(args, fields, iso):
    ts = TimeStamp(*args)
    assert tuple(getattr(ts, name) for name in FIELDS) == fields
    assert ts.ISO == iso
    assert ts.unix == float(args[0]) and type(ts.unix) is float


def test_keywords_and_int_stamp():
    ts = TimeStamp(tz="UTC", stamp=10)
    assert ts.unix == 10.0 and ts.second == 10


def _python_error(stamp, zone):
    try:
        datetime.datetime.fromtimestamp(stamp, tz=pytz.timezone(zone))
    except Exception as error:  # the error quillet must pass on unchanged
        return error
    raise AssertionError("no error")


@pytest.mark.parametrize("stamp, zone", [
    (0, "Mars/Olympus_Mons"), (math.nan, "UTC"), (math.inf, "UTC"), (-math.inf, "UTC"),
    (1e20, "UTC"), (-1e20, "America/New_York"),
])
def test_python_errors_pass_unchanged(stamp, zone):
    expected = _python_error(stamp, zone)
    with pytest.raises(type(expected)) as error:
        TimeStamp(stamp, zone)
    assert type(error.value) is type(expected) and str(error.value) == str(expected)


def test_invalid_utf8_zone_is_a_decode_error():
    with pytest.raises(UnicodeDecodeError):
        TimeStamp(0, b"\xffUTC")


@pytest.mark.parametrize("args", [("0",), (None,), (10**400,), (0, None), (0, 5), (0, "\ud800"),
                                  (), (0, "UTC", 1)])
def test_refused_arguments(args):
    with pytest.raises(TypeError):
        TimeStamp(*args)


def test_works_without_pytz(python_child):
    result = python_child("""
        import sys
        sys.modules["pytz"] = None
        from quillet.time._time import TimeStamp
        for _ in range(2):
            try:
                TimeStamp(0)
            except ImportError as error:
                print("ImportError")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ImportError\nImportError\n"


class StandInZones:
    """A module that import hooks hand out for pytz."""

    @staticmethod
    def timezone(name):
        raise LookupError(f"stand-in for {name}")


def tracing(imported, answer=None):
    """An __import__ that records each import, then answers with answer(name) when it gives an
    object, else imports as the interpreter does."""
    def hook(name, *args, **kwargs):
        imported.append((name, args, kwargs))
        made = answer(name) if answer else None
        return made if made is not None else ORIGINAL_IMPORT(name, *args, **kwargs)
    return hook


def refusing_pytz(name):
    if name == "pytz":
        raise ImportError("no zones today")


ORIGINAL_IMPORT = builtins.__import__


# Each construction imports through the __import__ that the calling code sees, as an import
# statement would: a replaced one is called, and what it answers is used.
@pytest.mark.parametrize("answer, outcome", [
    (None, "1970-01-01T00:00:00+00:00"),
    (lambda name: StandInZones if name == "pytz" else None, LookupError("stand-in for UTC")),
    (refusing_pytz, ImportError("no zones today")),
])
def test_imports_go_through_a_replaced_import_function(monkeypatch, answer, outcome):
    imported = []
    monkeypatch.setattr(builtins, "__import__", tracing(imported, answer))
    for _ in range(2):
        if isinstance(outcome, Exception):
            with pytest.raises(type(outcome)) as caught:
                TimeStamp(0, "UTC")
            assert caught.value.args == outcome.args
        else:
            assert TimeStamp(0, "UTC").ISO == outcome
    monkeypatch.undo()
    # As `import datetime` in this module: its globals, no locals, no from-list, level 0.
    assert imported == [(name, (globals(), None, None, 0), {})
                        for name in ("datetime", "pytz")] * 2


@pytest.mark.parametrize("name", FIELDS + ("unix", "ISO", "other"))
def test_fields_are_read_only(name):
    ts = TimeStamp(0)
    before = getattr(ts, name, None)
    with pytest.raises(AttributeError):
        setattr(ts, name, 1)
    assert getattr(ts, name, None) == before


def test_failed_constructions_leave_no_references_behind():
    zone = pytz.timezone("UTC")
    watched = [datetime, datetime.datetime, pytz, pytz.timezone, zone]

    calls = [(math.nan, "UTC"), (1e20, "UTC"), (0.0, "UTC"), (0, "No/Such_Zone")] * 300

    def construct_many():
        for args in calls:
            try:
                TimeStamp(*args)
            except (ValueError, OverflowError, pytz.UnknownTimeZoneError):
                pass

    def growth():
        gc.collect()
        start, _ = tracemalloc.get_traced_memory()
        construct_many()
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - start

    tracemalloc.start()
    construct_many()  # warms the caches of pytz and of the tracer itself
    gc.collect()
    before = [sys.getrefcount(obj) for obj in watched]
    # A leak grows every round; caches elsewhere in the process settle. A leaked float alone
    # would be 24 bytes a call.
    growths = [growth() for _ in range(3)]
    tracemalloc.stop()
    assert [sys.getrefcount(obj) for obj in watched] == before
    assert min(growths) < 16 * len(calls)


def test_time_stamp_keeps_its_datetime_alive():
    ts = TimeStamp(1719835200, "Europe/Berlin")
    gc.collect()
    assert ts.stamp("%H:%M %Z") == "14:00 CEST"


# ---- operations --------------------------------------------------------------------------

def test_stamp_formats():
    ts = TimeStamp(1719835200, "Europe/Berlin")
    assert ts.stamp() == ts.stamp("%Y-%m-%d %H:%M:%S") == "2024-07-01 14:00:00"
    assert ts.stamp(format="%H") == "14"
    assert ts.stamp(b"%Y") == ts.stamp(bytearray(b"%Y")) == ts.stamp("%Y") == "2024"


@pytest.mark.parametrize("fmt, error", [(b"\xff", UnicodeDecodeError), (None, TypeError),
                                        (5, TypeError), ("\ud800", TypeError)])
def test_stamp_refuses(fmt, error):
    with pytest.raises(error):
        TimeStamp(0).stamp(fmt)


@pytest.mark.parametrize("stamp, whole", [
    (1700000000.9, 1700000000), (-0.5, 0), (-5.7, -5), (2147483647.9, 2147483647),
    (2147483648.0, 2147483648), (-2147483649.5, -2147483649), (253402300799.0, 253402300799),
])
def test_int_truncates_toward_zero_past_2038(stamp, whole):
    ts = TimeStamp(stamp, "UTC")
    assert int(ts) == whole and float(ts) == stamp


def test_repr_closes_its_quote():
    ts = TimeStamp(1704085200)
    assert ts.ISO == "2024-01-01T00:00:00-05:00"
    assert repr(ts) == str(ts) == "<TimeStamp '2024-01-01T00:00:00-05:00'>"
    assert len(repr(ts)) == 39


class Later(TimeStamp):
    pass


class FloatSub(float):
    pass


FIVE = TimeStamp(5.0, "UTC")
RAISES = TypeError


# Operand against a stamp at 5.0: expected ==, !=, <, > (RAISES: Python's own TypeError).
@pytest.mark.parametrize("operand, eq, ne, lt, gt", [
    (TimeStamp(5.0, "Asia/Tokyo"), True, False, False, False),
    (Later(6.0, "UTC"), False, True, True, False),
    (5, True, False, False, False),
    (6, False, True, True, False),
    (4.5, False, True, False, True),
    (FloatSub(5.0), True, False, False, False),
    (True, False, True, False, True),
    (math.nan, False, True, False, False),
    (10**300, False, True, True, False),
    (-math.inf, False, True, False, True),
    (None, False, True, RAISES, RAISES),
    ("x", False, True, RAISES, RAISES),
    (b"5", False, True, RAISES, RAISES),
    (object(), False, True, RAISES, RAISES),
], ids=repr)
def test_comparisons(operand, eq, ne, lt, gt):
    forward = [lambda: FIVE == operand, lambda: FIVE != operand,
               lambda: FIVE < operand, lambda: FIVE > operand]
    reflected = [lambda: operand == FIVE, lambda: operand != FIVE,
                 lambda: operand > FIVE, lambda: operand < FIVE]
    for expected, compare in zip([eq, ne, lt, gt] * 2, forward + reflected):
        if expected is RAISES:
            with pytest.raises(TypeError, match="not supported between instances"):
                compare()
        else:
            assert compare() is expected


def test_true_equals_a_stamp_at_one():
    assert TimeStamp(1.0, "UTC") == True  # noqa: E712


def test_a_stamp_at_minus_one_equals_no_non_number():
    minus_one = TimeStamp(-1.0, "UTC")
    assert minus_one != None and minus_one != "x"  # noqa: E711


def test_stopwatch_operand_is_asked_itself():
    never_started = Stopwatch()  # elapsed -1.0
    assert not (FIVE == never_started) and FIVE != never_started
    assert FIVE > never_started and not FIVE < never_started
    assert never_started < FIVE


@pytest.mark.parametrize("compare", [lambda: FIVE <= 5, lambda: FIVE >= FIVE,
                                     lambda: FIVE <= "x", lambda: 5 >= FIVE])
def test_no_ordering_but_lt_and_gt(compare):
    with pytest.raises(TypeError):
        compare()


@pytest.mark.parametrize("compare", [lambda: FIVE == 10**400, lambda: FIVE < 10**400,
                                     lambda: 10**400 == FIVE])
def test_int_beyond_double_is_a_cast_error(compare):
    with pytest.raises(Exception) as error:
        compare()
    assert_native_error(error.value, "Unable to cast Python instance of type <class 'int'>")


def test_operand_only_claiming_the_class_is_a_cast_error():
    class Impostor:
        __class__ = TimeStamp

    with pytest.raises(Exception) as error:
        FIVE == Impostor()
    assert_native_error(error.value, "Unable to cast Python instance of type")


def test_failing_instance_test_passes_unchanged():
    class Strange:
        @property
        def __class__(self):
            raise LookupError("no class")

    with pytest.raises(LookupError, match="no class"):
        FIVE == Strange()


def test_unhashable():
    assert TimeStamp.__hash__ is None
    with pytest.raises(TypeError):
        hash(FIVE)


def test_member_order():
    expected = ["_pybind11_conduit_v1_", "stamp", *FIELDS, "unix", "ISO", "__float__",
                "__int__", "__repr__", "__eq__", "__lt__", "__gt__"]
    assert [name for name in vars(TimeStamp) if name in expected] == expected


UNCONSTRUCTED_CALLS = ["blank.stamp()", "float(blank)", "int(blank)", "repr(blank)",
                       "blank == 1", "blank < 1", "blank > 1", "blank.year", "blank.ISO",
                       "blank.unix", "TimeStamp(5.0) == blank", "TimeStamp(5.0) < blank"]


@pytest.mark.parametrize("call", UNCONSTRUCTED_CALLS)
def test_unconstructed_instance_is_refused(call):
    assert_unconstructed_refused("quillet.time._time", "TimeStamp", call)