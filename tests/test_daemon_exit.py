"""The interpreter's exit ends daemon threads in the middle of quillet calls: the process still
exits cleanly, every time."""

import pytest

from daemon_exit import NOT_ALL_INSIDE, SCENARIOS, exits

# Enough to catch a fault that kills most runs; one that kills a few in a hundred needs the
# heavier run of bench/exit_runs.py.
RUNS = 20


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_exit_with_daemon_threads_inside_calls_is_clean(scenario):
    processes = exits(SCENARIOS[scenario], RUNS)
    assert not any(process.returncode == NOT_ALL_INSIDE for process in processes), \
        "a daemon thread was not repeating the call when the main thread returned"
    deaths = [process for process in processes if process.returncode]
    assert not deaths, f"{len(deaths)} of {RUNS} died; first: " \
                       f"{deaths[0].returncode} {deaths[0].stderr[-2000:]}"
