"""Times quillet beside pure-Python baselines in one process, interleaved.

Usage: python bench/run.py [--repeat N]
Prints nanoseconds per call (the minimum over the repeats) and the ratio quillet / Python.
Floor rows show pybind11's own fixed cost of a bound call on an empty class.
Exception rows: a C++ throw translated with its native stack trace (quillet column) beside the
same throw in a plain pybind11 module translated without a trace (python column), which here
also passes quillet's translator. Below the table, from fresh processes: that traceless round
trip with quillet not loaded, and the first, cold translation with its trace (timed once).
"""

import argparse
import io
import subprocess
import sys
import textwrap
import timeit
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "probe"))

import baseline  # noqa: E402
from build import build_probe  # noqa: E402

PROBE_DIR = str(build_probe())
sys.path.insert(0, PROBE_DIR)
import _foreign  # noqa: E402
import _probe  # noqa: E402
from quillet.text import glance  # noqa: E402
from quillet.time import _time  # noqa: E402


def rows():
    """(name, quillet statement, Python statement or None, globals for both)."""
    yield from floor_rows()
    yield from stopwatch_rows()
    yield from timeout_rows()
    yield from time_stamp_rows()
    yield from unconsuming_io_rows()
    yield from exception_rows()


def floor_rows():
    """pybind11's own cost of a bound call on an empty class."""
    floor = {"f": _probe.Floor()}
    yield "floor: empty method", "f.nothing()", None, floor
    yield "floor: empty property", "f.field", None, floor


def stopwatch_rows():
    stopwatches = {"Q": _time.Stopwatch, "P": baseline.Stopwatch,
                   "q": _time.Stopwatch().start(), "p": baseline.Stopwatch().start()}
    yield "Stopwatch()", "Q()", "P()", stopwatches
    for name, stmt in [("start()", "{}.start()"), ("stop()", "{}.stop()"),
                       ("elapsed", "{}.elapsed"), ("float()", "float({})"),
                       ("< 5", "{} < 5")]:
        yield f"Stopwatch {name}", stmt.format("q"), stmt.format("p"), stopwatches


# Native frames between the bound function and the throw; the interpreter adds its own below.
THROW_DEPTH = 8
CATCH = "try:\n    {}.fail_at_depth(%d, 'failed')\nexcept Exception:\n    pass" % THROW_DEPTH


def exception_rows():
    """A warm translated exception with its trace, beside pybind11's traceless translation."""
    names = {"probe": _probe, "foreign": _foreign}
    yield (f"throw, trace, depth {THROW_DEPTH}", CATCH.format("probe"), CATCH.format("foreign"),
           names)


def in_fresh_process(imports, timing):
    code = textwrap.dedent(f"""
        import sys, time, timeit
        sys.path.insert(0, {PROBE_DIR!r})
        import {imports}
        """) + textwrap.dedent(timing)
    return float(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                check=True).stdout)


def print_exception_figures(number):
    traceless = in_fresh_process("_foreign", f"""
        statement = {CATCH.format("_foreign")!r}
        best = min(timeit.repeat(statement, globals=globals(), number={number}, repeat=7))
        print(best / {number} * 1e9)
        """)
    cold = in_fresh_process("quillet.time._time, _probe", f"""
        start = time.perf_counter()
        exec({CATCH.format("_probe")!r})
        print((time.perf_counter() - start) * 1e3)
        """)
    print(f"throw, no trace, quillet not loaded: {traceless:.1f} ns")
    print(f"first translated exception of a process (cold): {cold:.1f} ms")


def timeout_rows():
    timeouts = {"Q": _time.Timeout, "P": baseline.Timeout,
                "q": _time.Timeout(1000), "p": baseline.Timeout(1000)}
    yield "Timeout(n)", "Q(1000)", "P(1000)", timeouts
    yield "Timeout timed_out", "q.timed_out", "p.timed_out", timeouts
    yield "Timeout check()", "q.check()", "p.check()", timeouts
    timeouts.update(q0=_time.Timeout(0), p0=baseline.Timeout(0))
    raising = "try:\n    {}.check()\nexcept TimeoutError:\n    pass"
    yield "Timeout check() raising", raising.format("q0"), raising.format("p0"), timeouts


def time_stamp_rows():
    """Construction makes the same Python calls on both sides; a field read is compared with
    reading the attribute of a datetime."""
    stamps = {"Q": _time.TimeStamp, "P": baseline.TimeStamp,
              "q": _time.TimeStamp(1.7e9), "p": baseline.TimeStamp(1.7e9),
              "q2": _time.TimeStamp(1.8e9), "p2": baseline.TimeStamp(1.8e9)}
    stamps["dt"] = stamps["p"].datetime_object
    yield "TimeStamp(x)", "Q(1.7e9)", "P(1.7e9)", stamps
    yield "TimeStamp .year (vs datetime)", "q.year", "dt.year", stamps
    for name, stmt in [("stamp()", "{}.stamp()"), ("float()", "float({})"),
                       ("== number", "{} == 5"), ("< other", "{0} < {0}2")]:
        yield f"TimeStamp {name}", stmt.format("q"), stmt.format("p"), stamps


def unconsuming_io_rows():
    """UnconsumingIO: reads of 1 MB already drained, where the copy and UTF-8 decode dominate,
    beside that decode alone and StringIO.getvalue(); a write of one line beside the stream's
    own write."""
    text = baseline.megabyte_of_text()
    drained = glance.UnconsumingIO(text)
    drained.read()
    reads = {"u": drained, "n": len(text.encode()), "data": text.encode(),
             "s": io.StringIO(text)}
    yield "1 MB read() vs decode", "u.read()", "data.decode()", reads
    yield "1 MB read(n) vs decode", "u.read(n)", "data.decode()", reads
    yield "1 MB read() vs getvalue()", "u.read()", "s.getvalue()", reads

    sink = baseline.null_text_stream()
    writes = {"u": glance.UnconsumingIO(sink), "s": sink, "line": baseline.line_of_text()}
    yield "write(line) vs direct", "u.write(line)", "s.write(line)", writes


def per_call_ns(stmt, names, number):
    # A slow statement (a megabyte read) runs fewer times, so that one timing stays near 0.1 s.
    once = timeit.timeit(stmt, globals=names, number=1)
    number = max(1, min(number, int(0.1 / max(once, 1e-9))))
    return timeit.timeit(stmt, globals=names, number=number) / number * 1e9


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=15)
    parser.add_argument("--number", type=int, default=20000)
    args = parser.parse_args()

    table = list(rows())
    best = {name: [float("inf"), float("inf")] for name, *_ in table}
    for _ in range(args.repeat):
        for name, q_stmt, p_stmt, names in table:
            for index, stmt in enumerate((q_stmt, p_stmt)):
                if stmt is not None:
                    ns = per_call_ns(stmt, names, args.number)
                    best[name][index] = min(best[name][index], ns)

    print(f"{'operation':<28}{'quillet ns':>12}{'python ns':>12}{'ratio':>8}")
    for name, *_ in table:
        q_ns, p_ns = best[name]
        p_text = f"{p_ns:12.1f}" if p_ns != float("inf") else f"{'-':>12}"
        ratio = f"{q_ns / p_ns:8.2f}" if p_ns != float("inf") else f"{'-':>8}"
        print(f"{name:<28}{q_ns:12.1f}{p_text}{ratio}")
    print_exception_figures(args.number)


if __name__ == "__main__":
    main()
