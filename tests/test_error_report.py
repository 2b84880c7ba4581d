"""Native stack traces at the throw, and the Exception that carries them into Python.

The probe module throws on demand and carries the component as the package's modules do; the
foreign module plays a third-party pybind11 wheel, which the package must leave alone."""

import ast
import os
import re
import subprocess
import threading
from pathlib import Path

import pytest

import quillet.text.glance as glance_module
import quillet.time._time as time_module

PROBE_SOURCE = Path(__file__).parent / "probe" / "probe.cpp"
NATIVE_SOURCES = Path(__file__).parents[1] / "native"
LOAD_ORDER_SOURCE = PROBE_SOURCE.with_name("load_order.cpp")
HEAD = "\n--- C++ Native Stack Trace ---"
FRAMES = re.compile(r"(?:\n  [^\n]+ : \d+)+")
CPP_THROW = 0xE06D7363
MAGIC = 0x19930520


def throw_site(name, source=PROBE_SOURCE):
    """'probe.cpp : N' for the line marked 'throw site: name'."""
    for number, line in enumerate(source.read_text().splitlines(), start=1):
        if line.rstrip().endswith(f"// throw site: {name}"):
            return f"{source} : {number}"
    raise LookupError(name)


def frames_of(trace):
    assert FRAMES.fullmatch(trace), trace
    return trace[len("\n  "):].split("\n  ")


def translated(call, *args):
    """The message of the Exception that call raises, checked for its shape."""
    with pytest.raises(Exception) as caught:
        call(*args)
    assert type(caught.value) is Exception
    (message,) = caught.value.args
    return message


def split_message(message):
    """(text of the exception, frame lines) of a translated message."""
    assert message.startswith(HEAD)
    text, newline, trace = message[len(HEAD):].partition("\n")
    assert newline
    return text, frames_of(trace)


@pytest.fixture(scope="module")
def probe(probe_dir):
    import _probe
    _probe.pending_trace()
    return _probe


@pytest.fixture
def clean_thread(probe):
    """Nothing pending on this thread before and after the test, whatever the test leaves."""
    probe.pending_trace()
    yield
    probe.pending_trace()


@pytest.mark.parametrize("call, args, text, site", [
    ("fail", (b"boom",), "boom", "fail"),
    ("fail", (b"two\nlines",), "two\nlines", "fail"),
    ("fail_with_int", (), "Unknown Exception Type", "int"),
    ("fail_at_depth", (6, "deep"), "deep", "depth"),
])
def test_exception_carries_the_trace_of_its_throw(probe, clean_thread, call, args, text, site):
    message = translated(getattr(probe, call), *args)
    assert message.startswith(HEAD + text + "\n\n  ")
    frames = split_message(message.replace(text, "text", 1))[1]
    # The innermost frame is the throw itself, named by the line of the call, not the next one.
    assert frames[0] == throw_site(site)
    assert any("pybind11" in frame for frame in frames)


def test_frames_follow_the_native_calls_outward(probe, clean_thread):
    frames = split_message(translated(probe.fail_at_depth, 4, "deep"))[1]
    own = [frame for frame in frames if frame.startswith(str(PROBE_SOURCE))]
    assert own[0] == throw_site("depth")
    assert len(set(own[1:5])) == 1 and own[1] != own[0]  # the four recursive calls, one line


def test_error_of_the_standard_library_keeps_its_text_and_not_its_python_type(probe, clean_thread):
    message = translated(probe.fail_out_of_range)
    text, frames = split_message(message)
    assert text.startswith("vector::_M_range_check")
    assert frames


def test_text_that_is_not_utf8_arrives_escaped(probe, clean_thread):
    message = translated(probe.fail, b"caf\xe9 \xff!")
    assert message.startswith(HEAD + "caf\\xe9 \\xff!\n")


def test_consecutive_translations_each_carry_their_own_throw(probe, clean_thread):
    first = split_message(translated(probe.fail, b"one"))[1]
    second = split_message(translated(probe.fail_with_int))[1]
    assert (first[0], second[0]) == (throw_site("fail"), throw_site("int"))
    assert probe.pending_trace() == b""


MADE_WITHOUT_THROW = """
    import importlib, sys
    sys.path.insert(0, {probe_dir!r})
    import _probe
    for name in {imported_after!r}:
        importlib.import_module(name)
    if {thrown_before}:
        try:
            _probe.fail(b"thrown")
        except Exception:
            pass
    try:
        _probe.fail_made_without_throw(b"made")
    except BaseException as error:
        print(repr((type(error).__name__, error.args[0])))
"""


# In fresh processes: whether an exception of its type was thrown before matters.
@pytest.mark.parametrize("thrown_before, imported_after", [
    (False, []),
    (True, []),
    # Their translators stand in front of the probe's.
    (False, ["quillet.time._time", "quillet.text.glance"]),
])
def test_exception_made_without_throw_carries_the_trace_of_its_rethrow(
        probe_dir, python_child, thrown_before, imported_after):
    child = python_child(MADE_WITHOUT_THROW.format(
        probe_dir=probe_dir, thrown_before=thrown_before, imported_after=imported_after))
    assert child.returncode == 0, child.stderr
    python_type, message = ast.literal_eval(child.stdout)
    assert python_type == "Exception"
    text, frames = split_message(message)
    assert (text, frames[0]) == ("made", throw_site("made"))


def test_throw_caught_natively_stays_pending_for_the_next_translation(probe, clean_thread):
    probe.throw_and_catch()
    probe.throw_and_catch()  # a second throw does not replace the pending trace
    frames = split_message(translated(probe.fail, b"later"))[1]
    assert frames[0] == throw_site("caught")
    assert throw_site("fail") not in frames
    assert split_message(translated(probe.fail, b"again"))[1][0] == throw_site("fail")


def test_public_method_translates_with_its_own_trace():
    stamp = time_module.TimeStamp(5.0)
    text, frames = split_message(translated(stamp.__eq__, 10**400))
    assert text.startswith("Unable to cast Python instance of type <class 'int'>")
    assert any("/native/time/" in frame for frame in frames)
    # A TimeoutError passing through native code in between leaves no trace behind.
    with pytest.raises(TimeoutError):
        time_module.Timeout(0).check()
    assert split_message(translated(stamp.__eq__, 10**400))[1] == frames


class ReadsNoText:
    """A stream whose read() answers with something that is no text."""

    def read(self):
        return 5


@pytest.mark.parametrize("fail, source", [
    (lambda: time_module.TimeStamp(5.0) == 10**400, "time/time_module.cpp"),
    # Refused by a header reached through the build's include folder.
    (lambda: glance_module.UnconsumingIO(ReadsNoText()).read(), "text/native_text.hpp"),
])
def test_frames_name_the_package_sources_by_their_plain_path(fail, source):
    files = [frame.rpartition(" : ")[0] for frame in split_message(translated(fail))[1]]
    # Wherever the package was built: the folder of its sources, named plainly.
    own = [file for file in files if "/native/" in file]
    assert own and all(file == os.path.normpath(file) for file in own)
    assert any(file.endswith(f"/native/{source}") for file in own)


@pytest.mark.parametrize("untranslated, python_error", [
    (lambda probe: probe.raise_python_error(), TimeoutError),
    # constructed_caster refuses an instance made by __new__ alone: reference_cast_error.
    (lambda probe: time_module.Stopwatch.__new__(time_module.Stopwatch).start(), TypeError),
])
def test_throws_that_never_reach_a_translator_leave_no_trace(
        probe, clean_thread, untranslated, python_error):
    with pytest.raises(python_error):
        untranslated(probe)
    assert probe.pending_trace() == b""
    with pytest.raises(python_error):
        untranslated(probe)
    assert split_message(translated(probe.fail, b"own"))[1][0] == throw_site("fail")


def test_throw_on_a_native_thread_fills_only_that_threads_trace(probe, clean_thread):
    thread_trace, caller_trace = probe.trace_on_native_thread()
    assert frames_of(thread_trace.decode())[0] == throw_site("caught")
    assert caller_trace == b""


@pytest.mark.parametrize("code, parameters, magic, recorded", [
    (CPP_THROW, 3, MAGIC, True),
    (CPP_THROW, 4, MAGIC, True),
    (0xC0000005, 3, MAGIC, False),  # an access violation's code
    (CPP_THROW + 1, 3, MAGIC, False),
    (CPP_THROW, 2, MAGIC, False),
    (CPP_THROW, 3, MAGIC + 1, False),
    (CPP_THROW, 3, MAGIC | 1 << 32, False),  # the magic compared in its full width
])
def test_only_records_of_a_cpp_throw_are_captured(probe, clean_thread, code, parameters, magic,
                                                   recorded):
    trace = probe.dispatch_record(code, parameters, magic)
    assert (trace != b"") is recorded
    if recorded:
        assert str(PROBE_SOURCE) in frames_of(trace.decode())[0]


def test_the_registration_precedes_the_modules_other_load_time_initializers(probe_dir):
    import _load_order
    trace = _load_order.trace_at_load().decode()
    assert frames_of(trace)[0] == throw_site("load", LOAD_ORDER_SOURCE)


def test_throw_inside_a_handler_does_not_come_back_to_the_handlers(probe_dir, python_child):
    child = python_child(f"""
        import sys
        sys.path.insert(0, {probe_dir!r})
        import _probe
        assert _probe.handler_calls_after_one_throw() == 1
        _probe.pending_trace()
        try:
            _probe.fail(b"still")
        except Exception as error:
            assert error.args[0].startswith("\\n--- C++ Native Stack Trace ---still\\n\\n  ")
        """)
    assert child.returncode == 0, child.stderr


@pytest.mark.parametrize("text, trimmed", [
    ("  a b  ", "a b"),
    ("a", "a"),
    ("", ""),
    ("    ", ""),
    ("\t a \n", "\t a \n"),
    (" \ta\n ", "\ta\n"),
])
def test_trim_removes_only_spaces_at_either_end(probe, text, trimmed):
    assert probe.trim(text) == trimmed


def test_threads_translating_at_once_each_get_their_own_message(probe):
    results = {}

    def translate_repeatedly(index):
        text = f"thread {index}"
        for _ in range(40):
            try:
                probe.fail_without_gil(5, text)  # throws without the interpreter lock
            except Exception as error:
                message = error.args[0]
            results.setdefault(index, []).append(message)

    threads = [threading.Thread(target=translate_repeatedly, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
        assert not thread.is_alive()
    assert sorted(results) == list(range(8))
    for index, messages in results.items():
        for message in messages:
            text, frames = split_message(message)
            assert text == f"thread {index}"
            assert frames[0] == throw_site("depth")


CHILD_CHECKS = """
    import sys
    sys.path.insert(0, {probe_dir!r})
    import importlib
    for name in {order!r}:
        importlib.import_module(name)
    import _foreign, _probe
    # The third-party module keeps pybind11's own translations ...
    assert list(_foreign.numbers()) == [1, 2, 3]
    assert [n for n in _foreign.numbers()] == [1, 2, 3]
    try:
        _foreign.at(7)
    except IndexError:
        pass
    # (also one made without a throw, raised only by its rethrow)
    for fail in (lambda: _foreign.fail_at_depth(3, "foreign"),
                 lambda: _foreign.fail_made_without_throw("foreign")):
        try:
            fail()
        except RuntimeError as error:
            assert type(error) is RuntimeError and str(error) == "foreign"
        else:
            raise AssertionError("no RuntimeError")
    # ... its exceptions leave no trace behind for the package's next one ...
    assert _probe.pending_trace() == b""
    # ... and the package's exceptions are still translated with their own trace.
    try:
        _probe.fail(b"ours")
    except Exception as error:
        assert type(error) is Exception
        message = error.args[0]
    assert message.startswith("\\n--- C++ Native Stack Trace ---ours\\n\\n  "), message
    assert {fail_site!r} in message, message
"""


@pytest.mark.parametrize("order", [
    ["_foreign", "quillet.time._time", "_probe"],
    ["quillet.time._time", "_probe", "_foreign"],
    ["_probe", "_foreign", "quillet.time._time"],
    ["quillet.time._time", "_foreign", "_probe"],
])
def test_third_party_module_keeps_its_exceptions_in_any_import_order(probe_dir, python_child,
                                                                     order):
    child = python_child(CHILD_CHECKS.format(probe_dir=probe_dir, order=order,
                                             fail_site=throw_site("fail")))
    assert child.returncode == 0, child.stderr


# pybind11's own mappings of a third-party module's exceptions, which quillet leaves alone.
FOREIGN_KINDS = {
    "out_of_range": "IndexError",
    "overflow_error": "OverflowError",
    "bad_alloc": "MemoryError",
    "value_error": "ValueError",
    "stop_iteration": "StopIteration",
    "cast": "RuntimeError",
}

FOREIGN_AFTER_QUILLETS_OWN = """
    import io, sys
    sys.path.insert(0, {probe_dir!r})
    if {quillet_first}:
        import quillet.text.glance, quillet.time._time
    import _foreign
    import quillet.text.glance, quillet.time._time
    try:
        quillet.time._time.TimeStamp(5.0) == 10**400
    except Exception as error:
        assert type(error) is Exception and "Native Stack Trace" in str(error), error
    else:
        raise AssertionError("no exception")
    caught = set()
    for _ in range(20):
        try:
            _foreign.fail_with({kind!r})
        except BaseException as error:
            caught.add(type(error).__name__)
    print(sorted(caught), _foreign.uncaught_exceptions(),
          repr(_foreign.write_to_cerr(io.StringIO(), "abc")))
"""


# Each exception of the third-party module keeps its Python type, and its C++ runtime's count
# of exceptions in flight stays 0: std::cerr still flushes into Python.
@pytest.mark.parametrize("quillet_first", [True, False], ids=["quillet first", "quillet after"])
@pytest.mark.parametrize("kind", FOREIGN_KINDS)
def test_third_party_exceptions_leave_their_runtime_as_they_found_it(probe_dir, python_child,
                                                                     kind, quillet_first):
    child = python_child(FOREIGN_AFTER_QUILLETS_OWN.format(probe_dir=probe_dir, kind=kind,
                                                           quillet_first=quillet_first))
    assert child.returncode == 0, child.stderr
    assert child.stdout == f"['{FOREIGN_KINDS[kind]}'] 0 'abc'\n"


ALTERNATING_MODULES = """
    import quillet.{first}, quillet.{second}
    from quillet.text.glance import UnconsumingIO
    from quillet.time._time import TimeStamp

    class NumberStream:
        def read(self):
            return 5

    stamp, reader = TimeStamp(5.0), UnconsumingIO(NumberStream())
    for _ in range(3):
        for folder, fail in [("time", lambda: stamp == 10**400), ("text", reader.read)]:
            try:
                fail()
            except Exception as error:
                print(repr((folder, error.args[0])))
"""


# One translator serves both modules; each message still carries the frames of its own throw.
@pytest.mark.parametrize("first, second", [("time._time", "text.glance"),
                                           ("text.glance", "time._time")])
def test_both_modules_alternating_each_carry_their_own_frames(python_child, first, second):
    child = python_child(ALTERNATING_MODULES.format(first=first, second=second))
    assert child.returncode == 0, child.stderr
    messages = [ast.literal_eval(line) for line in child.stdout.splitlines()]
    assert [folder for folder, _ in messages] == ["time", "text"] * 3
    for folder, message in messages:
        other = "text" if folder == "time" else "time"
        frames = split_message(message)[1]
        assert any(f"/native/{folder}/" in frame for frame in frames), message
        assert not any(f"/native/{other}/" in frame for frame in frames), message


def test_the_first_chance_layer_exports_only_its_own_functions():
    library = Path(time_module.__file__).parents[1] / "libquillet_first_chance.so"
    listing = subprocess.run(["nm", "-D", "--defined-only", str(library)],
                             capture_output=True, text=True, check=True).stdout
    names = [line.split()[-1] for line in listing.splitlines()]
    assert names and all(name.startswith("quillet_fc_") for name in names)


# The environment of the C compiler: without the sanitizer runtimes that the sanitizer run
# preloads into the interpreter (they would report the compiler's own leaks).
COMPILER_ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


@pytest.fixture(scope="module")
def callers(tmp_path_factory):
    """Two C libraries that call back into Python, each from a line of its own:
    {name: (library path, frame entry of the call)}."""
    folder = tmp_path_factory.mktemp("callers")
    built = {}
    for name, line in [("first", 1), ("second", 5)]:
        source = folder / f"{name}.c"
        source.write_text("\n" * (line - 1) + "void call_cb(void (*cb)(void)) { cb(); }\n")
        library = folder / f"lib{name}.so"
        subprocess.run(["cc", "-g", "-shared", "-fPIC", "-o", str(library), str(source)],
                       check=True, env=COMPILER_ENV)
        built[name] = (str(library), f"{source} : {line}")
    return built


CALL_THROUGH_LIBRARIES = """
    import ctypes, _ctypes, os, shutil
    from quillet.time._time import TimeStamp

    messages = []

    def translate():
        try:
            TimeStamp(5.0) == 10**400
        except Exception as error:
            messages.append(error.args[0])

    callback = ctypes.CFUNCTYPE(None)(translate)
    if {translate_first}:
        translate()
    addresses = []
    for path in {paths!r}:
        if {one_path!r}:
            # A new file under the name of the one unloaded, as a rebuilt library is.
            shutil.copyfile(path, {one_path!r} + ".part")
            os.replace({one_path!r} + ".part", {one_path!r})
            path = {one_path!r}
        library = ctypes.CDLL(path)
        addresses.append(ctypes.cast(library.call_cb, ctypes.c_void_p).value)
        library.call_cb(callback)
        _ctypes.dlclose(library._handle)
    print(repr((addresses, messages[{translate_first:d}:])))
"""


@pytest.mark.parametrize("translate_first, names, same_name", [
    # The second library is loaded where the first one was unloaded from ...
    (False, ["first", "second"], False),
    # ... and under the same file name.
    (False, ["first", "second"], True),
    # A library loaded after the first lookup, beside files that were reported before it.
    (True, ["first"], False),
])
def test_frames_name_the_library_loaded_at_the_time(callers, python_child, translate_first,
                                                    names, same_name):
    one_path = str(Path(callers["first"][0]).with_name("libcaller.so")) if same_name else None
    child = python_child(CALL_THROUGH_LIBRARIES.format(
        translate_first=translate_first, paths=[callers[name][0] for name in names],
        one_path=one_path))
    assert child.returncode == 0, child.stderr
    addresses, messages = ast.literal_eval(child.stdout)
    if len(set(addresses)) > 1:
        pytest.skip("the loader did not map the second library where the first one was")
    for name, message in zip(names, messages, strict=True):
        frames = split_message(message)[1]
        assert callers[name][1] in frames
        others = [callers[other][1].partition(" : ")[0] for other in callers if other != name]
        assert not any(frame.startswith(tuple(others)) for frame in frames)
