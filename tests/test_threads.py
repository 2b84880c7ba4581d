"""Eight threads at once on one UnconsumingIO whose stream lets other threads run, and on the
translation of native exceptions. Each scenario runs in a child interpreter (which imports this
file), so that a crash or a deadlock fails one test, not the run."""

import re
import threading
import time
from pathlib import Path

import pytest

from conftest import NATIVE_TRACE_TITLE

THREADS = 8
ROUNDS = 400
# Generous: on a loaded machine a thread may wait long for its turn; a deadlock waits forever.
JOIN_TIMEOUT = 60
FRAMES = re.compile(r"(?:\n  [^\n]+ : \d+)+")


def run_at_once(work):
    """Runs work(index) on THREADS threads started together; fails if one is still running after
    the bounded joins (a deadlock), and re-raises the first error a thread raised."""
    errors = []
    start = threading.Barrier(THREADS)

    def run(index):
        try:
            start.wait(JOIN_TIMEOUT)
            work(index)
        except BaseException as error:  # noqa: B036 - handed to the main thread
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,), daemon=True) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + JOIN_TIMEOUT
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
    assert not any(thread.is_alive() for thread in threads), "a thread is still running"
    if errors:
        raise errors[0]


def assert_prefixes(results, final, grow):
    """Every result is a prefix of the final text; if grow, one thread's successive results are
    each a prefix of the next."""
    for thread_results in results.values():
        if grow:
            for earlier, later in zip(thread_results, thread_results[1:]):
                assert later.startswith(earlier)
        for result in thread_results:
            assert final.startswith(result)


def mixed_calls(u, whole, sized, largest_size, argument):
    """work(index) for run_at_once: read(), read(n) and write(argument(index, step)) in turn,
    collecting each thread's results of read() in whole and of read(n) in sized."""
    def work(index):
        whole[index], sized[index] = [], []
        for step in range(ROUNDS):
            kind = (index + step) % 3
            if kind == 0:
                whole[index].append(u.read())
            elif kind == 1:
                size = (index * 31 + step * 7) % largest_size
                try:
                    result = u.read(size)
                except UnicodeDecodeError:  # the count cut a two-byte character
                    continue
                assert len(result.encode()) <= size
                sized[index].append(result)
            else:
                u.write(argument(index, step))
    return work


# ---- one UnconsumingIO over a stream that sleeps ------------------------------------------

class SleepingStream:
    """read() and write() sleep for 0 s, which lets other threads run, before and after their
    work. Every read() yields a new chunk "<number:é>", as str, bytes or bytearray in turn."""

    def __init__(self):
        self.lock = threading.Lock()
        self.count = 0
        self.handed = []
        self.written = []
        self.inside = 0
        self.most_inside = 0  # the most calls of read and write running at one time

    def enter(self):
        with self.lock:
            self.inside += 1
            self.most_inside = max(self.most_inside, self.inside)
        time.sleep(0)

    def leave(self):
        time.sleep(0)
        with self.lock:
            self.inside -= 1

    def read(self):
        self.enter()
        with self.lock:
            number = self.count
            self.count += 1
        chunk = f"<{number}:é>"
        self.handed.append(number)
        self.leave()
        return (chunk, chunk.encode(), bytearray(chunk.encode()))[number % 3]

    def write(self, text):
        self.enter()
        self.written.append(text)
        self.leave()
        return len(text)


def hammer_sleeping_stream():
    from quillet.text.glance import UnconsumingIO

    stream = SleepingStream()
    u = UnconsumingIO(stream)
    whole, sized = {}, {}

    def argument(index, step):
        text = f"[{index}:{step}:é]"
        return (text, text.encode(), bytearray(text.encode()))[step % 3]

    work = mixed_calls(u, whole, sized, 200, argument)
    run_at_once(work)
    assert stream.most_inside > 1  # the threads did meet inside the stream
    final = u.read()
    assert_prefixes(whole, final, grow=True)
    assert_prefixes(sized, final, grow=False)
    # Each chunk appended whole and once: none torn, lost or doubled.
    assert re.fullmatch(r"(?:<\d+:é>)*", final)
    assert sorted(int(n) for n in re.findall(r"<(\d+):", final)) == sorted(stream.handed)
    expected = [f"[{i}:{step}:é]" for i in range(THREADS) for step in range(ROUNDS)
                if (i + step) % 3 == 2]
    assert all(type(text) is str for text in stream.written)
    assert sorted(stream.written) == sorted(expected)
    return f"{len(final)} characters, at most {stream.most_inside} calls in the stream at once"


# ---- one UnconsumingIO over a file that grows while it is read -----------------------------

class FileStream:
    """Reads a file from its start and appends to it, each call a system call made without the
    interpreter lock."""

    def __init__(self, path):
        self.reader = open(path, "rb")  # buffered, with its own lock
        self.writer = open(path, "ab", buffering=0)  # each write one appending system call

    def read(self):
        return self.reader.read()

    def write(self, text):
        return self.writer.write(text.encode())


def hammer_growing_file(path):
    from quillet.text.glance import UnconsumingIO

    stream = FileStream(path)
    u = UnconsumingIO(stream)
    whole, sized = {}, {}
    work = mixed_calls(u, whole, sized, 500, lambda index, step: f"line {step} of thread {index}\n")
    run_at_once(work)
    final = u.read()
    assert_prefixes(whole, final, grow=True)
    assert_prefixes(sized, final, grow=False)
    content = Path(path).read_text()
    expected = [f"line {step} of thread {i}" for i in range(THREADS) for step in range(ROUNDS)
                if (i + step) % 3 == 2]
    assert sorted(content.splitlines()) == sorted(expected)
    # Chunks of two threads may be appended in either order, but every byte of the file is in
    # the buffer exactly once.
    assert sorted(final) == sorted(content)
    return len(final)


# ---- translated exceptions and TimeoutError at once ----------------------------------------

def native_frames(message):
    """The frames of a translated message in the package's and pybind11's sources (absolute
    paths), which come before the interpreter's own."""
    title, newline, frames = message.partition("\n\n")
    assert newline and FRAMES.fullmatch("\n" + frames), message
    lines = frames.split("\n")
    native = []
    for line in lines:
        if not line.startswith("  /"):
            break
        native.append(line)
    assert native, message
    return native


def translated_exceptions():
    from quillet.text.glance import UnconsumingIO
    from quillet.time._time import Timeout, TimeStamp

    class Sleeping:
        """Lets other threads run, then yields a chunk: text, or None, which read refuses."""

        def __init__(self, chunk):
            self.chunk = chunk

        def read(self):
            time.sleep(0)
            return self.chunk

    expired = Timeout(0)
    stamp = TimeStamp(5.0, "UTC")
    cast_error = NATIVE_TRACE_TITLE + "Unable to cast Python instance of type "
    # name: (call, expected exception type, start of its message)
    calls = {
        "check": (expired.check, TimeoutError, "The operation timed out."),
        "compare": (lambda: stamp == 10**400, Exception, cast_error + "<class 'int'>"),
        "size": (lambda: UnconsumingIO(Sleeping("ab")).read(-1), Exception,
                 cast_error + "<class 'int'>"),
        "chunk": (lambda: UnconsumingIO(Sleeping(None)).read(), Exception,
                  cast_error + "<class 'NoneType'>"),
    }
    names = sorted(calls)

    def message_of(name):
        call, error_type, start = calls[name]
        try:
            call()
        except BaseException as error:  # noqa: B036 - checked right here
            assert type(error) is error_type, repr(error)
            message = str(error)
            assert message.startswith(start), message
            return message
        raise AssertionError(f"{name} did not raise")

    # The native frames of each throw, as one thread alone sees them.
    alone = {}
    solo = threading.Thread(target=lambda: alone.update(
        (name, native_frames(message_of(name))) for name in names if name != "check"))
    solo.start()
    solo.join(JOIN_TIMEOUT)
    assert not solo.is_alive() and len(alone) == len(names) - 1

    counts = {}

    def work(index):
        # Threads start at different calls, so that unlike throws meet.
        for step in range(ROUNDS):
            name = names[(index + step) % len(names)]
            message = message_of(name)
            if name != "check":
                # A trace left by another throw would show other frames.
                assert native_frames(message) == alone[name], (name, message)
            counts[index] = counts.get(index, 0) + 1

    run_at_once(work)
    assert counts == {index: ROUNDS for index in range(THREADS)}
    return sum(counts.values())


CHILD = """
    import sys
    sys.path.insert(0, {tests!r})
    import test_threads
    print(test_threads.{scenario}(*{args!r}))
"""


@pytest.mark.parametrize("scenario", ["hammer_sleeping_stream", "hammer_growing_file",
                                      "translated_exceptions"])
def test_threads_at_once(python_child, tmp_path, scenario):
    args = (str(tmp_path / "grows.txt"),) if scenario == "hammer_growing_file" else ()
    if args:
        Path(args[0]).write_text("")
    child = python_child(CHILD.format(tests=str(Path(__file__).parent), scenario=scenario,
                                      args=args), timeout=3 * JOIN_TIMEOUT)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip()
