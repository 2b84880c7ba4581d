"""What both extension modules share: start-up, the module cache, exports, living side by side,
classes that Python code cannot mix up or construct twice."""

import importlib
import itertools
import subprocess
import sys
import textwrap

import pytest

from conftest import run_python_with_subinterpreters, subinterpreters_refused
from quillet.time._time import Stopwatch, Timeout


# A Python class built on a bound class and its bound subclass, and one on the subclass alone;
# and the same for the children's programs.
class Both(Timeout, Stopwatch):
    pass


class Late(Timeout):
    pass


PYTHON_SUBCLASSES = """
    from quillet.time._time import Stopwatch, Timeout

    class Both(Timeout, Stopwatch):
        pass

    class Late(Timeout):
        pass
"""


CLASSES = {
    "quillet.time._time": ["Stopwatch", "Timeout", "TimeStamp"],
    "quillet.text.glance": ["UnconsumingIO"],
}


@pytest.fixture(params=CLASSES)
def module(request):
    return importlib.import_module(request.param)


def test_module_holds_only_its_classes(module):
    public = [name for name in vars(module) if not name.startswith("__")]
    assert public == CLASSES[module.__name__]
    assert module.__doc__ is None
    for name in public:
        assert getattr(module, name).__module__ == module.__name__


def test_reimport_gives_the_same_module_and_classes(module):
    classes = [getattr(module, name) for name in CLASSES[module.__name__]]
    del sys.modules[module.__name__]
    again = importlib.import_module(module.__name__)
    assert again is module
    assert [getattr(again, name) for name in CLASSES[module.__name__]] == classes


def test_reload_changes_nothing(module):
    classes = [getattr(module, name) for name in CLASSES[module.__name__]]
    assert importlib.reload(module) is module
    assert [getattr(module, name) for name in CLASSES[module.__name__]] == classes


def test_only_the_init_function_is_exported(module):
    listing = subprocess.run(["nm", "-D", "--defined-only", module.__file__],
                             capture_output=True, text=True, check=True).stdout
    init = "PyInit_" + module.__name__.rpartition(".")[2]
    assert [line.split()[-1] for line in listing.splitlines()] == [init]


BOTH_MODULES = """
    import io
    {first}
    {second}
    from quillet.text.glance import UnconsumingIO
    from quillet.time._time import Stopwatch, TimeStamp

    watch = Stopwatch().start()
    stream = io.StringIO()
    u = UnconsumingIO(stream)
    u.write("ab")
    stream.seek(0)
    assert u.read(1) == "a" and u.read() == "ab"
    assert watch.stop().elapsed >= 0.0 and not watch.running
    assert TimeStamp(0, "UTC").ISO == "1970-01-01T00:00:00+00:00"
    try:
        u.read(-1)
    except Exception as error:
        print(type(error).__name__ + "|" + str(error))
"""

IMPORT_ORDERS = {
    "time first": ("import quillet.time._time", "import quillet.text.glance"),
    "glance first": ("import quillet.text.glance", "import quillet.time._time"),
}


# Whichever module was imported last translates glance's cast error, with the trace of the
# throw inside glance (inlined into the read, the refusing cast names its own header line).
@pytest.mark.parametrize("order", IMPORT_ORDERS)
def test_both_modules_side_by_side_in_either_order(python_child, order):
    first, second = IMPORT_ORDERS[order]
    result = python_child(BOTH_MODULES.format(first=first, second=second))
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(
        "Exception|\n--- C++ Native Stack Trace ---Unable to cast Python instance of type "
        "<class 'int'> to C++ type")
    frames = result.stdout.split("\n")[3:]
    assert frames[0].startswith("  ") and frames[0].split(" : ")[0].endswith("pybind11/cast.h")


# ---- sub-interpreters -----------------------------------------------------------------------

BOTH = list(CLASSES)
# What the main interpreter imports before the sub-interpreter tries; what the sub-interpreter
# tries, in order.
SUBINTERPRETER_IMPORTS = {
    "_time": ("", ["quillet.time._time"]),
    "glance": ("", ["quillet.text.glance"]),
    "both": ("", BOTH),
    "both, already loaded in main": ("import quillet.time._time, quillet.text.glance", BOTH),
}

IMPORT_EACH = """
import importlib
for name in {names!r}:
    try:
        importlib.import_module(name)
        print("imported", name, flush=True)
    except ImportError as error:
        print("ImportError|" + str(error), flush=True)
"""

MAIN_AFTERWARDS = """
    import re
    from quillet.text.glance import UnconsumingIO
    from quillet.time._time import Stopwatch, TimeStamp
    watch = Stopwatch().start()
    assert watch.running and watch.stop().elapsed >= 0.0
    assert UnconsumingIO("ab").read(1) == "a"
    # Translated with their traces, also where the library was first loaded by the refusing
    # sub-interpreter, whose load-time registration reached that interpreter alone.
    for fail in (lambda: TimeStamp(5.0) == 10**400, lambda: UnconsumingIO("ab").read(-1)):
        try:
            fail()
        except Exception as error:
            message = str(error)
            assert type(error) is Exception, repr(error)
            assert message.startswith("\\n--- C++ Native Stack Trace ---"), message
            assert re.search(r"(\\n  \\S.* : \\d+)+$", message), message
        else:
            raise AssertionError("no exception")
    print("main works")
"""


# The modules keep state that belongs to one interpreter: each refuses to load in another, and
# the refusal costs the main interpreter nothing. A hang or crash fails one case.
@subinterpreters_refused
@pytest.mark.parametrize("loaded_before, tried", SUBINTERPRETER_IMPORTS.values(),
                         ids=SUBINTERPRETER_IMPORTS)
def test_import_in_a_subinterpreter_is_refused_and_the_main_interpreter_still_works(
        loaded_before, tried):
    tries = IMPORT_EACH.format(names=tried)
    result = run_python_with_subinterpreters(
        f"{loaded_before}\nin_subinterpreter({tries!r})\n" + textwrap.dedent(MAIN_AFTERWARDS))
    assert result.returncode == 0, result.stderr
    *refusals, last = result.stdout.splitlines()
    assert last == "main works"
    assert len(refusals) == len(tried)
    for name, refusal in zip(tried, refusals):
        kind, _, message = refusal.partition("|")
        assert kind == "ImportError"
        assert name in message and "subinterpreters" in message


# ---- classes that Python code cannot mix up -------------------------------------------------

# Every class of both modules, and a Python subclass that adds no attributes of its own.
INSTANCES = {
    "Stopwatch": "Stopwatch()",
    "Timeout": "Timeout(5)",
    "TimeStamp": "TimeStamp(0, 'UTC')",
    "UnconsumingIO": "UnconsumingIO('abc')",
    "Lap": "Lap()",
}
PAIRS = list(itertools.permutations(INSTANCES, 2))

ASSIGN_CLASS = """
    from quillet.text.glance import UnconsumingIO
    from quillet.time._time import Stopwatch, Timeout, TimeStamp

    class Lap(Stopwatch):
        __slots__ = ()

    x = {instance}
    try:
        x.__class__ = {target}
    except TypeError as error:
        print(error)
    print(type(x).__name__)
    del x
"""


# Once assigned, the methods of one class would read the native object of another.
@pytest.mark.parametrize("source, target", PAIRS, ids=[f"{a}->{b}" for a, b in PAIRS])
def test_class_assignment_between_the_classes_is_refused(python_child, source, target):
    result = python_child(ASSIGN_CLASS.format(instance=INSTANCES[source], target=target))
    assert result.returncode == 0, result.stderr
    refusal, kept = result.stdout.splitlines()
    assert refusal.startswith("__class__ assignment: ")
    assert kept == source


# A Python class deriving from two of them would hold two native objects in one instance, which
# __class__ assignment could then mix up with an instance holding one.
BOUND_CLASSES = {"Stopwatch": "quillet.time._time", "Timeout": "quillet.time._time",
                 "TimeStamp": "quillet.time._time", "UnconsumingIO": "quillet.text.glance"}
UNRELATED = [pair for pair in itertools.permutations(BOUND_CLASSES, 2)
             if set(pair) != {"Stopwatch", "Timeout"}]


@pytest.mark.parametrize("first, second", UNRELATED, ids=[f"{a}+{b}" for a, b in UNRELATED])
def test_a_python_class_cannot_derive_from_two_unrelated_classes(first, second):
    bases = tuple(getattr(importlib.import_module(BOUND_CLASSES[name]), name)
                  for name in (first, second))
    with pytest.raises(TypeError, match="multiple bases have instance lay-out conflict"):
        type("Both", bases, {})


def test_a_python_class_may_derive_from_a_class_and_its_subclass():
    both = Both(1000)
    assert both.running and not both.timed_out


def test_python_subclasses_of_one_class_stay_assignable():
    class Short(Timeout):
        pass

    class Long(Timeout):
        pass

    t = Short(1000)
    t.__class__ = Long
    assert type(t) is Long and not t.timed_out


# Each case sets up construct(), which makes a new instance `me` and runs a construction that
# constructs `me` once more from Python code it calls, and kept(), which tells which of the two
# native objects `me` holds: the nested construction's, which finished first.
REENTRANT = {
    "Timeout, the limit's __index__": ("""
        from quillet.time._time import Timeout

        class Limit:
            def __index__(self):
                Timeout.__init__(me, 0)
                return 1000

        class T(Timeout):
            def __init__(self, limit):
                global me
                me = self
                super().__init__(limit)

        def construct():
            T(Limit())

        def kept():
            return me.timed_out
    """, "quillet.time._time.Timeout", "True"),
    "TimeStamp, the stamp's __float__": ("""
        from quillet.time._time import TimeStamp

        class Stamp:
            def __float__(self):
                TimeStamp.__init__(me, 0, "Europe/Paris")
                return 5.0

        def construct():
            global me
            me = TimeStamp.__new__(TimeStamp)
            TimeStamp.__init__(me, Stamp(), "UTC")

        def kept():
            return me.ISO
    """, "quillet.time._time.TimeStamp", "1970-01-01T01:00:00+01:00"),
    "UnconsumingIO, a replaced io.StringIO": ("""
        import io
        from quillet.text.glance import UnconsumingIO

        StringIO = io.StringIO

        def constructing_string_io(text):
            UnconsumingIO.__init__(me, StringIO("inner"))
            return StringIO(text)

        def construct():
            global me
            me = UnconsumingIO.__new__(UnconsumingIO)
            io.StringIO = constructing_string_io
            try:
                UnconsumingIO.__init__(me, "outer")
            finally:
                io.StringIO = StringIO

        def kept():
            return me.read()
    """, "quillet.text.glance.UnconsumingIO", "inner"),
}

# The native heap in use, as the C library counts it: the refused construction's native object
# is no Python object, so only the heap shows whether it was destroyed.
HEAP_IN_USE = """
    import ctypes

    class MallocInfo(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
            "fordblks", "keepcost")]

    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallocInfo

    def heap_in_use():
        info = libc.mallinfo2()
        return info.uordblks + info.hblkhd
"""

REPEAT_REFUSED = HEAP_IN_USE + """
    import gc

    def refused():
        try:
            construct()
        except TypeError as error:
            return str(error)
        return "constructed twice"

    print(refused())
    print(kept())
    for _ in range(200):
        refused()
    gc.collect()
    before = heap_in_use()
    for _ in range(2000):
        refused()
    del me
    gc.collect()
    print(heap_in_use() - before)
"""

# The C library's smallest block is 32 bytes: leaking one a construction grows the heap by 64 kB.
HEAP_SLACK = 16_000


@pytest.mark.parametrize("case, cls, kept", REENTRANT.values(), ids=REENTRANT.keys())
def test_reentrant_construction_is_refused(python_child, case, cls, kept):
    result = python_child(textwrap.dedent(case) + textwrap.dedent(REPEAT_REFUSED))
    assert result.returncode == 0, result.stderr
    error, held, growth = result.stdout.splitlines()
    assert error == (f"{cls}.__init__(): the instance was constructed by another __init__ call "
                     "while this one ran")
    assert held == kept
    assert int(growth) < HEAP_SLACK


INVALID_SELF = "__init__(self, ...) called with invalid or missing `self` argument"


# A base class's __init__ on an instance that holds its native object changes nothing, as a
# second __init__ of the class itself does; on one that holds none it has no storage to
# construct in (a bound subclass keeps its native object under its own class alone).
@pytest.mark.parametrize("instance, outcome", [
    ("Timeout(5)", "None False"),
    ("Late(5)", "None False"),
    ("Both(5)", "None False"),
    ("Timeout.__new__(Timeout)", INVALID_SELF),
    ("Late.__new__(Late)", INVALID_SELF),
    ("Both.__new__(Both)", INVALID_SELF),
])
def test_base_class_init_on_an_instance_of_a_bound_subclass(python_child, instance, outcome):
    result = python_child(textwrap.dedent(PYTHON_SUBCLASSES) + textwrap.dedent(f"""
        x = {instance}
        try:
            print(Stopwatch.__init__(x), x.timed_out)
        except TypeError as error:
            print(error)
    """))
    assert result.returncode == 0, result.stderr
    assert result.stdout == outcome + "\n"


# Python classes built on Timeout, whether or not they list Stopwatch too, give their instances
# the same storage: __class__ may move an instance between them, and nothing reads one native
# object as another (the sanitizer run would report it).
def test_class_assignment_among_python_subclasses_keeps_the_native_object():
    blank = Late.__new__(Late)
    blank.__class__ = Both
    with pytest.raises(TypeError, match="invalid or missing `self`"):
        Stopwatch.__init__(blank)
    blank.__class__ = Late
    with pytest.raises(TypeError, match="incompatible function arguments"):
        blank.start()
    Timeout.__init__(blank, 1000)
    assert blank.start().running and not blank.timed_out

    both = Both(1000)
    assert Stopwatch.__init__(both) is None
    both.__class__ = Late
    assert not both.timed_out and both.stop().running is False
    both.__class__ = Both
    assert not both.timed_out and both > -1


SWAPPED_AWAY = HEAP_IN_USE + PYTHON_SUBCLASSES + """
    def swapped_away():
        x = Both(1)
        Stopwatch.__init__(x)
        x.__class__ = Late

    for _ in range(1000):
        swapped_away()
    before = heap_in_use()
    for _ in range(20000):
        swapped_away()
    print(heap_in_use() - before)
"""


# An instance moved to another class by __class__ assignment still frees its one native object.
def test_an_instance_moved_between_python_subclasses_is_freed(python_child):
    result = python_child(SWAPPED_AWAY)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) < HEAP_SLACK
