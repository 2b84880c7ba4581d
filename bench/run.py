"""Times quillet beside pure-Python baselines in one process, interleaved.

Usage: python bench/run.py [--repeat N]
Prints nanoseconds per call (the minimum over the repeats) and the ratio quillet / Python.
Floor rows show pybind11's own fixed cost of a bound call on an empty class.
Exception rows: a C++ throw translated with its native stack trace (quillet column) beside the
same throw in a plain pybind11 module translated without a trace (python column). Below the
table, from fresh processes: that third-party module's traceless exception with quillet not
loaded, imported before it and imported after it; and the cold rows: the first translated
exception of a process in each module, in milliseconds (min, median, max over the processes),
beside the same process's second one. --compare-with SITE adds the cold rows of another build
of the package installed in SITE (other compile flags, say), measured in the same run,
interleaved.
"""

import argparse
import io
import os
import statistics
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
        import sys, timeit
        sys.path.insert(0, {PROBE_DIR!r})
        {imports}
        """) + textwrap.dedent(timing)
    return float(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                check=True).stdout)


# The third-party module alone, and beside both of quillet's modules imported before or after it.
FOREIGN_IMPORTS = {
    "quillet not loaded": "import _foreign",
    "quillet imported first": "import quillet.text.glance, quillet.time._time, _foreign",
    "quillet imported after": "import _foreign, quillet.text.glance, quillet.time._time",
}


def print_exception_figures(number, processes):
    """The third-party module's traceless exception, in fresh processes, interleaved."""
    timing = f"""
        statement = {CATCH.format("_foreign")!r}
        best = min(timeit.repeat(statement, globals=globals(), number={number}, repeat=3))
        print(best / {number} * 1e9)
        """
    best = dict.fromkeys(FOREIGN_IMPORTS, float("inf"))
    for _ in range(processes):
        for label, imports in FOREIGN_IMPORTS.items():
            best[label] = min(best[label], in_fresh_process(imports, timing))
    alone = best["quillet not loaded"]
    print(f"{'third-party exception, fresh processes':<40}{'ns':>10}{'vs not loaded':>15}")
    for label, ns in best.items():
        print(f"{label:<40}{ns:10.1f}{ns / alone:15.2f}")


# A translated exception of each module, on an object made before the clock starts.
FIRST_EXCEPTIONS = {
    "_time": ("from quillet.time._time import TimeStamp\nsubject = TimeStamp(5.0)",
              "subject == 10**400"),
    "glance": ("import io\nfrom quillet.text.glance import UnconsumingIO\n"
               "subject = UnconsumingIO(io.StringIO('x'))", "subject.read(-1)"),
}

TWO_TRANSLATIONS = """
import time

def translation_ms():
    start = time.perf_counter()
    try:
        {statement}
    except Exception as error:
        caught = error
    elapsed = time.perf_counter() - start
    assert type(caught) is Exception and "C++ Native Stack Trace" in str(caught)
    return elapsed * 1e3

print(translation_ms(), translation_ms())
"""


def first_and_second_ms(site, module):
    """In a fresh process with only that module loaded, the first and the second translation.
    site None: the package this benchmark imports."""
    setup, statement = FIRST_EXCEPTIONS[module]
    env = dict(os.environ) if site is None else dict(os.environ, PYTHONPATH=site)
    output = subprocess.run(
        [sys.executable, "-c", setup + TWO_TRANSLATIONS.format(statement=statement)],
        env=env, capture_output=True, text=True, check=True).stdout
    first, second = map(float, output.split())
    return first, second


def print_cold_rows(processes, compare_with):
    """Builds, modules and processes interleaved, so that a change of load touches all rows."""
    sites = {"": None}
    if compare_with:
        sites[f" ({compare_with})"] = compare_with
    times = {(label, module): ([], []) for label in sites for module in FIRST_EXCEPTIONS}
    for _ in range(processes):
        for label, site in sites.items():
            for module in FIRST_EXCEPTIONS:
                for column, ms in zip(times[label, module], first_and_second_ms(site, module)):
                    column.append(ms)
    rows = [(f"{module} {which} translation{label}", column)
            for (label, module), columns in times.items()
            for which, column in zip(("first", "second"), columns)]
    width = max(len(name) for name, _ in rows) + 2
    print(f"{f'cold, {processes} fresh processes, ms':<{width}}{'min':>9}{'median':>9}{'max':>9}")
    for name, column in rows:
        print(f"{name:<{width}}{min(column):9.2f}{statistics.median(column):9.2f}"
              f"{max(column):9.2f}")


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
    parser.add_argument("--processes", type=int, default=10)
    parser.add_argument("--compare-with", metavar="SITE")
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
    print_exception_figures(args.number, args.processes)
    print_cold_rows(args.processes, args.compare_with)


if __name__ == "__main__":
    main()
