import importlib
import subprocess
import sys

import quillet.time._time as time_module


def test_module_holds_only_its_classes():
    public = [name for name in vars(time_module) if not name.startswith("__")]
    assert public == ["Stopwatch", "Timeout", "TimeStamp"]
    assert time_module.__doc__ is None
    assert time_module.__name__ == "quillet.time._time"


def test_reimport_gives_the_same_module_and_classes():
    stopwatch = time_module.Stopwatch
    del sys.modules["quillet.time._time"]
    again = importlib.import_module("quillet.time._time")
    assert again is time_module
    assert again.Stopwatch is stopwatch


def test_reload_changes_nothing():
    stopwatch = time_module.Stopwatch
    assert importlib.reload(time_module) is time_module
    assert time_module.Stopwatch is stopwatch


def test_only_the_init_function_is_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", time_module.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit__time"]


def test_instances_take_no_new_attributes():
    s = time_module.Stopwatch()
    try:
        s.lap = 1
    except AttributeError:
        pass
    else:
        raise AssertionError("dynamic attribute accepted")
