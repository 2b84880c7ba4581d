"""Runs each daemon-thread exit program of tests/daemon_exit.py many times and counts the
processes that did not exit cleanly.

Usage: python bench/exit_runs.py [--runs N]
"""

import argparse
import collections
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

from daemon_exit import SCENARIOS, THREADS, exits  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()

    print(f"{THREADS} daemon threads repeat the call while the main thread returns")
    print(f"{'daemon threads repeat':<40}{'died':>12}  exit codes")
    for name, call in SCENARIOS.items():
        codes = collections.Counter(process.returncode for process in exits(call, args.runs))
        died = args.runs - codes.pop(0, 0)
        print(f"{name:<40}{died:>6} of {args.runs:<4} {dict(codes) or ''}")


if __name__ == "__main__":
    main()
