import decimal
import gc
import io
import sys
import textwrap
import types
import weakref

import pytest

from conftest import assert_unconstructed_refused

from quillet.text.glance import UnconsumingIO


class ScriptedStream:
    """Answers each read() with the next scripted chunk ("" once they run out), records the
    arguments of every read and write call and every lookup of `write`."""

    def __init__(self, *chunks):
        self.chunks = list(chunks)
        self.read_calls = []
        self.written = []
        self.write_lookups = 0

    def read(self, *args, **kwargs):
        self.read_calls.append((args, kwargs))
        return self.chunks.pop(0) if self.chunks else ""

    @property
    def write(self):
        self.write_lookups += 1
        return self.written.append


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


# ---- read ----------------------------------------------------------------------------------

# A stream, then the reads in order: (size, expected result).
READ_SEQUENCES = {
    "str stream": (lambda: "héllo", [
        (0, ""), (1, "h"), (3, "hé"), (None, "héllo"), (100, "héllo"), (6, "héllo"),
        (True, "h"), (False, ""), (2**64 - 1, "héllo"), (Index(1), "h"),
        (decimal.Decimal("3.9"), "hé"),
    ]),
    "byte stream": (lambda: io.BytesIO("abé".encode()), [
        (2, "ab"), (None, "abé"), (4, "abé"),
    ]),
    "growing stream": (lambda: ScriptedStream("ab", b"c", "", bytearray(b"d\xc3\xa9")), [
        (1, "a"), (None, "abc"), (2, "ab"), (None, "abcdé"), (None, "abcdé"),
    ]),
}


@pytest.mark.parametrize("make_stream, reads", READ_SEQUENCES.values(), ids=READ_SEQUENCES.keys())
def test_every_read_answers_from_the_start(make_stream, reads):
    u = UnconsumingIO(make_stream())
    assert [u.read(size) for size, _ in reads] == [expected for _, expected in reads]


def test_file_that_grows_extends_every_later_read(tmp_path):
    path = tmp_path / "log.txt"
    path.write_text("first\n", encoding="utf-8")
    with open(path, encoding="utf-8") as reader:
        u = UnconsumingIO(reader)
        assert u.read() == "first\n"
        with open(path, "a", encoding="utf-8") as writer:
            writer.write("sécond\n")
        assert u.read(3) == "fir"
        assert u.read() == "first\nsécond\n"


def test_read_drains_with_one_call_without_arguments():
    stream = ScriptedStream("abc")
    u = UnconsumingIO(stream)
    u.read(1)
    u.read(size=2)
    u.read()
    assert stream.read_calls == [((), {})] * 3


def test_size_counts_bytes_across_a_two_byte_character():
    u = UnconsumingIO("aé")
    assert u.read(1) == "a"
    with pytest.raises(UnicodeDecodeError):
        u.read(2)
    assert u.read(3) == "aé"
    assert u.read() == "aé"


def test_bytes_that_are_not_utf8_fail_only_where_they_are_returned():
    u = UnconsumingIO(io.BytesIO(b"ok\xffrest"))
    with pytest.raises(UnicodeDecodeError):
        u.read()
    assert u.read(2) == "ok"
    with pytest.raises(UnicodeDecodeError):
        u.read(3)


@pytest.mark.parametrize("stream, error", [
    (None, AttributeError),
    (b"bytes are not wrapped", AttributeError),
    (types.SimpleNamespace(read=lambda: 1 / 0), ZeroDivisionError),
])
def test_stream_errors_pass_unchanged(stream, error):
    with pytest.raises(error):
        UnconsumingIO(stream).read()


@pytest.mark.parametrize("call", [
    lambda: UnconsumingIO("a").read(1, 2),
    lambda: UnconsumingIO("a").read(count=1),
    lambda: UnconsumingIO.read(io.StringIO("a")),
], ids=["two sizes", "other keyword", "other self"])
def test_unsuitable_read_arguments_raise_type_error(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


def test_failed_stream_read_leaves_the_buffer_unchanged():
    stream = ScriptedStream("ab")
    u = UnconsumingIO(stream)
    assert u.read() == "ab"
    stream.read = lambda: 1 / 0
    with pytest.raises(ZeroDivisionError):
        u.read(1)
    del stream.read
    stream.chunks = ["cd"]
    assert u.read() == "abcd"


def test_size_conversion_reading_through_the_same_object_sees_a_whole_buffer():
    stream = ScriptedStream("ab", "cd")
    u = UnconsumingIO(stream)

    class ReadsWhileConverted:
        def __index__(self):
            u.read()
            return 3

    assert u.read(ReadsWhileConverted()) == "abc"
    assert u.read() == "abcd"


# ---- failed conversions: reach Python through the native error reporting ------------------
#
# A refused size or a stream chunk that is not text is a native cast error, which the error
# reporting turns into exactly Exception, its message headed by the native trace title and the
# cast error's text.

TRACE_TITLE = "\n--- C++ Native Stack Trace ---"

# Scripted chunks, the size given to the failing read, the refused object's type, and what a
# read() afterwards returns.
CAST_FAILURES = {
    "size -1": (["ab"], -1, int, "ab"),
    "size 2**64": (["ab"], 2**64, int, "ab"),
    "size 1.5": (["ab"], 1.5, float, "ab"),
    "size 2.0": (["ab"], 2.0, float, "ab"),
    "size digits str": (["ab"], "1", str, "ab"),
    "size complex": (["ab"], 1j, complex, "ab"),
    "chunk None": (["ab", None, "cd"], None, type(None), "abcd"),
    "chunk int": (["ab", 7, "cd"], 0, int, "abcd"),
    "chunk lone surrogate": (["ab", "\ud800", "cd"], None, str, "abcd"),
}


@pytest.mark.parametrize("chunks, size, refused, afterwards", CAST_FAILURES.values(),
                         ids=CAST_FAILURES.keys())
def test_translated_cast_error(chunks, size, refused, afterwards):
    u = UnconsumingIO(ScriptedStream(*chunks))
    if len(chunks) > 1:
        u.read()
    with pytest.raises(Exception) as caught:
        u.read(size)
    assert caught.type is Exception
    assert str(caught.value).startswith(
        f"{TRACE_TITLE}Unable to cast Python instance of type {refused} to C++ type")
    assert u.read() == afterwards


class DecodesToLoneSurrogate(bytes):
    def decode(self, *args):
        return "\ud800"


def test_translated_cast_error_from_write():
    stream = ScriptedStream()
    with pytest.raises(Exception) as caught:
        UnconsumingIO(stream).write(DecodesToLoneSurrogate(b"a"))
    assert caught.type is Exception
    assert str(caught.value).startswith(
        f"{TRACE_TITLE}Unable to cast Python instance of type <class 'str'> to C++ type")
    assert stream.write_lookups == 0


# ---- write ---------------------------------------------------------------------------------

class Undecodable(bytes):
    def decode(self, *args, **kwargs):
        return ("decoded", args, kwargs)


# The argument, then the one object the stream's write receives.
WRITES = {
    "str": ("héllo", "héllo"),
    "str subclass": (type("Text", (str,), {})("ab"), "ab"),
    "bytearray": (bytearray("é".encode()), "é"),
    "empty str": ("", ""),
    "bytes": ("é".encode(), "é"),
    "bytes with invalid utf-8": (b"a\xffb\xc3", "ab"),
    "bytes subclass with its own decode": (Undecodable(b"x"),
                                           "('decoded', ('utf-8', 'ignore'), {})"),
}


@pytest.mark.parametrize("argument, received", WRITES.values(), ids=WRITES.keys())
def test_write_hands_the_stream_a_plain_str(argument, received):
    stream = ScriptedStream()
    assert UnconsumingIO(stream).write(argument) is None
    assert stream.written == [received]
    assert type(stream.written[0]) is str


def test_invalid_bytearray_fails_before_the_stream_is_touched():
    stream = ScriptedStream()
    with pytest.raises(UnicodeDecodeError):
        UnconsumingIO(stream).write(bytearray(b"a\xff"))
    assert stream.write_lookups == 0 and stream.written == []


def test_write_looks_up_the_stream_method_on_each_call():
    stream = ScriptedStream()
    u = UnconsumingIO(stream)
    u.write("a")
    u.write(b"b")
    assert stream.write_lookups == 2


OVERLOADS = ("1. (self: quillet.text.glance.UnconsumingIO, arg0: str) -> None\n"
             "    2. (self: quillet.text.glance.UnconsumingIO, arg0: bytes) -> None")


@pytest.mark.parametrize("args, kwargs", [
    ((None,), {}), ((memoryview(b"a"),), {}), (("\ud800",), {}), ((1,), {}), ((), {}),
    (("a", "b"), {}), ((), {"text": "a"}),
], ids=["None", "memoryview", "lone surrogate", "int", "nothing", "two", "keyword"])
def test_unsuitable_write_lists_both_overloads_in_order(args, kwargs):
    stream = ScriptedStream()
    with pytest.raises(TypeError) as caught:
        UnconsumingIO(stream).write(*args, **kwargs)
    assert OVERLOADS in str(caught.value)
    assert stream.written == []


def test_writes_are_not_seen_by_reads():
    stream = io.StringIO()
    u = UnconsumingIO(stream)
    u.write("abc")
    assert stream.getvalue() == "abc"
    assert u.read() == ""


def test_write_before_the_first_read_overwrites_the_start_of_a_str():
    u = UnconsumingIO("hello world")
    u.write("HELLO")
    assert u.read() == " world"


@pytest.mark.parametrize("argument", ["a", b"a"])
def test_stream_write_errors_pass_unchanged(argument):
    with pytest.raises(AttributeError):
        UnconsumingIO(None).write(argument)


# ---- construction --------------------------------------------------------------------------

def test_str_subclass_is_wrapped_like_str():
    u = UnconsumingIO(type("Text", (str,), {})("abc"))
    assert u.read(2) == "ab"


def test_io_is_imported_on_each_construction_from_str(monkeypatch):
    made = []
    fake_io = types.ModuleType("io")
    fake_io.StringIO = lambda *args, **kwargs: made.append((args, kwargs)) or io.StringIO("x")
    monkeypatch.setitem(sys.modules, "io", fake_io)
    assert UnconsumingIO("abc").read() == "x"
    assert made == [(("abc",), {})]


def test_stream_is_taken_by_keyword_and_none_is_kept():
    u = UnconsumingIO(stream=None)
    with pytest.raises(AttributeError):
        u.read()


@pytest.mark.parametrize("args, kwargs", [((), {}), (("a", "b"), {}), ((), {"source": "a"})])
def test_constructor_takes_exactly_the_stream(args, kwargs):
    with pytest.raises(TypeError):
        UnconsumingIO(*args, **kwargs)


def test_calling_init_again_changes_nothing():
    u = UnconsumingIO("abc")
    assert u.read(1) == "a"
    u.__init__("xyz")
    u.__init__(None)
    assert u.read() == "abc"


UNCONSTRUCTED_CALLS = {"read": "blank.read()", "read size": "blank.read(1)",
                       "write str": "blank.write('a')", "write bytes": "blank.write(b'a')"}


@pytest.mark.parametrize("call", UNCONSTRUCTED_CALLS.values(), ids=UNCONSTRUCTED_CALLS.keys())
def test_unconstructed_instance_is_refused(call):
    assert_unconstructed_refused("quillet.text.glance", "UnconsumingIO", call)


# ---- references and garbage collection -----------------------------------------------------

def test_stream_chunks_and_arguments_are_released():
    chunk = b"a chunk"
    stream = types.SimpleNamespace(read=lambda: chunk, write=lambda text: None)
    text = "written"
    before = sys.getrefcount(stream), sys.getrefcount(chunk), sys.getrefcount(text)
    u = UnconsumingIO(stream)
    for _ in range(10):
        u.read()
        u.write(text)
    assert sys.getrefcount(chunk) == before[1] and sys.getrefcount(text) == before[2]
    del u
    assert sys.getrefcount(stream) == before[0]


def test_collector_sees_the_stream():
    stream = io.StringIO()
    assert stream in gc.get_referents(UnconsumingIO(stream))
    assert gc.get_referents(UnconsumingIO.__new__(UnconsumingIO)) == [UnconsumingIO]


class Owner(UnconsumingIO):
    pass


def stream_referring_to_its_reader(owner_type):
    stream = io.StringIO("abc")
    reader = owner_type(stream)
    stream.reader = reader
    return weakref.ref(reader), weakref.ref(stream)


@pytest.mark.parametrize("owner_type", [UnconsumingIO, Owner])
def test_cycle_through_the_stream_is_collected(owner_type):
    reader, stream = stream_referring_to_its_reader(owner_type)
    gc.collect()
    assert reader() is None and stream() is None


def test_cycle_through_a_subclass_instance_stored_on_the_stream_is_collected():
    class Holder(UnconsumingIO):
        def __init__(self, stream):
            super().__init__(stream)
            stream.holder = self

    holder = weakref.ref(Holder(io.StringIO("abc")))
    gc.collect()
    assert holder() is None


def test_a_long_chain_of_readers_over_readers_is_freed(python_child):
    result = python_child("""
        from quillet.text.glance import UnconsumingIO
        reader = None
        for _ in range(300_000):
            reader = UnconsumingIO(reader)
        del reader
        print("freed")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "freed\n"


# Calls the type's clear slot as the collector does on a cycle, while other members of the
# cycle may still call the instance.
CLEAR_SLOT = """
    import ctypes, io
    from quillet.text.glance import UnconsumingIO
    get_slot = ctypes.pythonapi.PyType_GetSlot
    get_slot.restype = ctypes.c_void_p
    get_slot.argtypes = [ctypes.py_object, ctypes.c_int]
    tp_clear = 51
    clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(get_slot(UnconsumingIO, tp_clear))

    class Raw(io.RawIOBase):
        def readable(self):
            return True

        def writable(self):
            return True

        def readall(self):
            clear(u)
            return b"abc"

        def write(self, data):
            clear(u)
            return len(data)

    def report(call):
        try:
            print(repr(call()))
        except AttributeError as error:
            print(error)
"""

CLEARED = {
    "unconstructed": """
        u = UnconsumingIO.__new__(UnconsumingIO)
        assert clear(u) == 0
        print("cleared")
    """,
    "after a read": """
        u = UnconsumingIO("abc")
        assert u.read(1) == "a"
        assert clear(u) == 0
        for call in (u.read, lambda: u.write("x"), lambda: u.write(b"x")):
            report(call)
    """,
    # The stream's own method drops the last reference to the stream while it runs.
    "while the stream writes": """
        u = UnconsumingIO(io.TextIOWrapper(Raw(), line_buffering=True))
        report(lambda: u.write("line\\n"))
        report(lambda: u.write("line\\n"))
    """,
    "while the stream reads": """
        u = UnconsumingIO(io.BufferedReader(Raw()))
        report(u.read)
        report(u.read)
    """,
}

NO_STREAM = "'NoneType' object has no attribute"


@pytest.mark.parametrize("script, expected", [
    (CLEARED["unconstructed"], ["cleared"]),
    (CLEARED["after a read"], [NO_STREAM] * 3),
    (CLEARED["while the stream writes"], ["None", NO_STREAM]),
    (CLEARED["while the stream reads"], ["'abc'", NO_STREAM]),
], ids=CLEARED.keys())
def test_cleared_instance_raises_a_python_error(python_child, script, expected):
    result = python_child(textwrap.dedent(CLEAR_SLOT) + textwrap.dedent(script))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == len(expected)
    assert all(line.startswith(head) for line, head in zip(lines, expected))
