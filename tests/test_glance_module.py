import importlib
import subprocess
import sys

import pytest

import quillet.text.glance as glance_module
from quillet.text.glance import UnconsumingIO


def test_module_holds_only_its_class():
    public = [name for name in vars(glance_module) if not name.startswith("__")]
    assert public == ["UnconsumingIO"]
    assert glance_module.__doc__ is None
    assert glance_module.__name__ == "quillet.text.glance"
    assert UnconsumingIO.__module__ == "quillet.text.glance"
    assert UnconsumingIO.__qualname__ == "UnconsumingIO"


def test_member_order():
    # __init__ is left out: the interpreter puts its slot wrapper first when the type is made.
    expected = ["_pybind11_conduit_v1_", "write", "read"]
    assert [name for name in vars(UnconsumingIO) if name in expected] == expected
    assert "__init__" in vars(UnconsumingIO)


def test_signatures():
    assert UnconsumingIO.__init__.__doc__.startswith(
        "__init__(self: quillet.text.glance.UnconsumingIO, stream: object) -> None")
    assert UnconsumingIO.read.__doc__.startswith(
        "read(self: quillet.text.glance.UnconsumingIO, size: object = None) -> str")
    write = UnconsumingIO.write.__doc__
    assert write.index("arg0: str) -> None") < write.index("arg0: bytes) -> None")


def test_reimport_gives_the_same_module_and_class():
    del sys.modules["quillet.text.glance"]
    again = importlib.import_module("quillet.text.glance")
    assert again is glance_module
    assert again.UnconsumingIO is UnconsumingIO


def test_reload_changes_nothing():
    assert importlib.reload(glance_module) is glance_module
    assert glance_module.UnconsumingIO is UnconsumingIO


def test_only_the_init_function_is_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", glance_module.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit_glance"]


def test_instances_hash_and_compare_by_identity():
    u, other = UnconsumingIO(None), UnconsumingIO(None)
    assert hash(u) == object.__hash__(u)
    assert u == u and u != other
    assert len({u, other, u}) == 2


@pytest.mark.parametrize("name", ["stream", "buffer", "anything"])
def test_instances_take_no_new_attributes(name):
    u = UnconsumingIO("abc")
    with pytest.raises(AttributeError):
        setattr(u, name, 1)
    assert not hasattr(u, "__dict__")


def test_subclass_keeps_the_behaviour():
    class Peek(UnconsumingIO):
        def peek(self, size):
            return self.read(size)

    p = Peek("abc")
    p.extra = "subclasses have a dict"
    assert p.peek(1) == "a" and p.read() == "abc"


BOTH_MODULES = """
    import io
    {first}
    {second}
    from quillet.text.glance import UnconsumingIO
    from quillet.time._time import Stopwatch

    watch = Stopwatch().start()
    stream = io.StringIO()
    u = UnconsumingIO(stream)
    u.write("ab")
    stream.seek(0)
    assert u.read(1) == "a" and u.read() == "ab"
    assert watch.stop().elapsed >= 0.0 and not watch.running
    try:
        u.read(-1)
    except Exception as error:
        print(type(error).__name__ + "|" + str(error))
"""

IMPORT_ORDERS = {
    "time first": ("import quillet.time._time", "import quillet.text.glance"),
    "glance first": ("import quillet.text.glance", "import quillet.time._time"),
}


def run_both_modules(python_child, order):
    first, second = IMPORT_ORDERS[order]
    result = python_child(BOTH_MODULES.format(first=first, second=second))
    assert result.returncode == 0, result.stderr
    return result.stdout


@pytest.mark.parametrize("order", IMPORT_ORDERS)
def test_both_modules_work_side_by_side(python_child, order):
    assert "Unable to cast Python instance of type <class 'int'>" in run_both_modules(
        python_child, order)


# Whichever module was imported last translates glance's cast error, with the trace of the
# throw inside glance (inlined into the read, the refusing cast names its own header line).
@pytest.mark.parametrize("order", IMPORT_ORDERS)
def test_translated_cast_error_with_both_modules(python_child, order):
    output = run_both_modules(python_child, order)
    assert output.startswith(
        "Exception|\n--- C++ Native Stack Trace ---Unable to cast Python instance of type "
        "<class 'int'> to C++ type")
    frames = output.split("\n")[3:]
    assert frames[0].startswith("  ") and frames[0].split(" : ")[0].endswith("pybind11/cast.h")
