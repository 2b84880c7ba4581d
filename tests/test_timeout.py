import gc
import time
import weakref

import pytest

from conftest import assert_unconstructed_refused

from quillet.time._time import Stopwatch, Timeout

MESSAGE = "The operation timed out."


class Three:
    def __index__(self):
        return 3


def wait_past(timeout, limit):
    """Waits until the timeout's own elapsed time passes the limit."""
    while timeout.elapsed < limit:
        time.sleep(0.02)


@pytest.mark.parametrize("args, kwargs, timed_out_at_once", [
    ((0,), {}, True),
    ((-5,), {}, True),
    ((False,), {}, True),
    ((-2147483648,), {}, True),
    ((True,), {}, False),
    ((2147483647,), {}, False),
    ((Three(),), {}, False),
    ((), {"timeout": 3}, False),
])
def test_accepted_limits(args, kwargs, timed_out_at_once):
    t = Timeout(*args, **kwargs)
    assert t.running is True
    assert t.timed_out is timed_out_at_once
    if timed_out_at_once:
        with pytest.raises(TimeoutError, match=f"^{MESSAGE}$") as error:
            t.check()
        assert error.value.args == (MESSAGE,)
    else:
        assert t.check() is None


@pytest.mark.parametrize("args", [(2.0,), (2.5,), ("5",), (None,), (), (2**31,), (-2**31 - 1,),
                                  (1j,), (1, 2)])
def test_refused_limits(args):
    with pytest.raises(TypeError):
        Timeout(*args)


def test_times_out_once_the_limit_passes_and_stays_so():
    t = Timeout(1)
    assert not t.timed_out and t.elapsed >= 0.0
    wait_past(t, 1.0)
    assert t.timed_out
    for _ in range(3):
        with pytest.raises(TimeoutError, match=MESSAGE):
            t.check()


def test_stop_freezes_the_answer_and_start_restarts_the_countdown():
    t = Timeout(1)
    t.stop()
    frozen = t.elapsed
    time.sleep(0.05)
    assert t.elapsed == frozen and not t.timed_out
    wait = Timeout(1)
    wait_past(wait, 1.0)
    assert wait.timed_out
    wait.start()
    assert not wait.timed_out and wait.check() is None


def test_reinit_changes_nothing():
    t = Timeout(0)
    t.__init__(100)
    assert t.timed_out
    started = t.stop().elapsed
    t.__init__(0)
    assert t.elapsed == started and t.running is False


def test_is_an_unhashable_stopwatch():
    t = Timeout(1)
    assert isinstance(t, Stopwatch) and issubclass(Timeout, Stopwatch)
    assert t >= 0 and t < 1000
    with pytest.raises(TypeError):
        hash(t)
    for name in ("timed_out", "timeout", "limit"):
        with pytest.raises(AttributeError):
            setattr(t, name, 1)


def test_start_and_stop_return_one_stopwatch_view():
    t = Timeout(5)
    view = t.start()
    assert view is not t and type(view) is Stopwatch
    assert t.stop() is view
    assert view.running is False and view.elapsed == t.elapsed
    view.start()
    assert t.running is True
    with pytest.raises(AttributeError):
        view.check()


def test_view_keeps_the_timeout_alive():
    t = Timeout(5)
    alive = weakref.ref(t)
    view = t.start()
    del t
    gc.collect()
    assert alive() is not None
    assert view.running is True
    del view
    gc.collect()
    assert alive() is None


def test_a_new_view_once_the_old_one_is_gone():
    t = Timeout(5)
    first = weakref.ref(t.start())
    gc.collect()
    assert first() is None
    assert type(t.stop()) is Stopwatch


UNCONSTRUCTED_CALLS = ["blank.timed_out", "blank.check()", "blank.start()", "blank.stop()",
                       "blank.elapsed", "blank.running", "float(blank)", "blank < 1"]


@pytest.mark.parametrize("call", UNCONSTRUCTED_CALLS)
def test_unconstructed_instance_is_refused(call):
    assert_unconstructed_refused("quillet.time._time", "Timeout", call)