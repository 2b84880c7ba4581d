import decimal
import fractions
import math
import time

import pytest

from conftest import assert_unconstructed_refused

from quillet.time._time import Stopwatch


def wait_until_clock_moves(stopwatch):
    """Waits until a running stopwatch reads more than before, without assuming how long."""
    before = stopwatch.elapsed
    while stopwatch.elapsed == before:
        time.sleep(0.001)


@pytest.fixture
def stopped():
    """A stopwatch stopped after a short, positive interval."""
    s = Stopwatch().start()
    time.sleep(0.002)
    return s.stop()


def test_new_stopwatch_reports_no_time():
    s = Stopwatch()
    assert s.running is False
    assert s.elapsed == -1.0
    assert float(s) == -1.0
    assert int(s) == -1
    assert s == -1 and s < 0 and not s > 0


def test_stop_before_start_keeps_no_time_and_start_runs_normally():
    s = Stopwatch().stop()
    assert s.running is False and s.elapsed == -1.0
    s.start()
    assert s.running is True
    assert s.elapsed >= 0.0


def test_running_elapsed_never_decreases():
    s = Stopwatch().start()
    readings = [s.elapsed for _ in range(1000)]
    assert readings == sorted(readings)
    assert readings[0] >= 0.0


def test_stop_freezes_elapsed(stopped):
    frozen = stopped.elapsed
    time.sleep(0.002)
    assert stopped.elapsed == frozen == float(stopped)
    assert frozen > 0.0
    assert stopped.running is False


def test_second_stop_moves_the_end(stopped):
    first = stopped.elapsed
    time.sleep(0.002)
    assert stopped.stop().elapsed > first


@pytest.mark.parametrize("restart", ["start", "stop_then_start"])
def test_start_begins_a_new_interval(restart):
    s = Stopwatch().start()
    time.sleep(0.01)
    if restart == "stop_then_start":
        s.stop()
    old = s.elapsed
    s.start()
    assert s.running is True
    assert s.elapsed < old


def test_start_and_stop_return_the_same_object():
    s = Stopwatch()
    assert s.start() is s
    assert s.stop() is s


def test_subclass_instance_comes_back_itself():
    class Lap(Stopwatch):
        pass

    lap = Lap()
    assert lap.start() is lap and type(lap.stop()) is Lap


def test_started_in_one_expression_stays_alive():
    s = Stopwatch().start()
    wait_until_clock_moves(s)
    assert s.running and s.elapsed > 0.0


def test_int_truncates_toward_zero(stopped):
    assert int(stopped) == math.trunc(stopped.elapsed)
    assert isinstance(int(stopped), int)


# Operand, then the expected results of >, >=, <, <=, == against a stopped watch whose elapsed
# time lies strictly between 0 and 1000 seconds.
@pytest.mark.parametrize("operand, gt, ge, lt, le, eq", [
    (0, True, True, False, False, False),
    (False, True, True, False, False, False),
    (True, False, False, True, True, False),
    (1000.0, False, False, True, True, False),
    (fractions.Fraction(1000, 1), False, False, True, True, False),
    (decimal.Decimal("-3"), True, True, False, False, False),
    (math.inf, False, False, True, True, False),
    (-math.inf, True, True, False, False, False),
    (math.nan, False, False, False, False, False),
    (10**300, False, False, True, True, False),
])
def test_comparisons_with_numbers(stopped, operand, gt, ge, lt, le, eq):
    assert (stopped > operand, stopped >= operand, stopped < operand,
            stopped <= operand, stopped == operand) == (gt, ge, lt, le, eq)
    assert (stopped != operand) is (not eq)


def test_comparisons_use_exact_elapsed(stopped):
    value = stopped.elapsed
    assert stopped == value and stopped >= value and stopped <= value
    assert not (stopped > value or stopped < value)
    # Reflected: the number on the left is answered by the stopwatch.
    assert value == stopped and value - 1 < stopped and value + 1 > stopped


def test_comparison_with_another_stopwatch_uses_its_elapsed(stopped):
    never = Stopwatch()
    assert stopped > never and never < stopped and never == Stopwatch()


def test_comparison_with_itself_while_running():
    s = Stopwatch().start()
    assert s >= s
    assert s <= s or s > s  # the operand is read first, elapsed() second


@pytest.mark.parametrize("operand", [None, "1", b"1", bytearray(b"1"), 1j, 10**400, object()])
@pytest.mark.parametrize("compare", [
    lambda s, x: s > x, lambda s, x: s >= x, lambda s, x: s < x, lambda s, x: s <= x,
    lambda s, x: s == x, lambda s, x: s != x,
    lambda s, x: x > s, lambda s, x: x < s, lambda s, x: x == s, lambda s, x: x != s,
])
def test_refused_operands_raise_type_error(stopped, operand, compare):
    with pytest.raises(TypeError):
        compare(stopped, operand)


def test_failing_float_conversion_becomes_type_error(stopped):
    class Broken:
        def __float__(self):
            raise ValueError("no")

    with pytest.raises(TypeError):
        stopped < Broken()


def test_unhashable_and_read_only(stopped):
    assert Stopwatch.__hash__ is None
    with pytest.raises(TypeError):
        hash(stopped)
    for name in ("elapsed", "running", "anything"):
        with pytest.raises(AttributeError):
            setattr(stopped, name, 1)


@pytest.mark.parametrize("args", [(1,), (None,), (1, 2)])
def test_constructor_takes_no_arguments(args):
    with pytest.raises(TypeError):
        Stopwatch(*args)


def test_member_order():
    # __init__ is left out: the interpreter puts its slot wrapper first when the type is made.
    expected = ["_pybind11_conduit_v1_", "start", "stop", "__int__", "__float__", "__gt__",
                "__ge__", "__lt__", "__le__", "__eq__", "elapsed", "running"]
    assert [name for name in vars(Stopwatch) if name in expected] == expected
    assert "__init__" in vars(Stopwatch)


def test_signatures_show_declared_types():
    assert "typing.SupportsFloat | typing.SupportsIndex" in Stopwatch.__gt__.__doc__
    assert Stopwatch.start.__doc__.startswith(
        "start(self: quillet.time._time.Stopwatch) -> quillet.time._time.Stopwatch")


UNCONSTRUCTED_CALLS = {
    "start": "blank.start()", "stop": "blank.stop()", "int": "int(blank)",
    "float": "float(blank)", "gt": "blank > 0", "ge": "blank >= 0", "lt": "blank < 0",
    "le": "blank <= 0", "eq": "blank == 0", "elapsed": "blank.elapsed",
    "running": "blank.running", "operand": "Stopwatch() < blank",
}


@pytest.mark.parametrize("call", UNCONSTRUCTED_CALLS.values(), ids=UNCONSTRUCTED_CALLS.keys())
def test_unconstructed_instance_is_refused(call):
    assert_unconstructed_refused("quillet.time._time", "Stopwatch", call)