"""Runs each daemon-thread exit program of tests/daemon_exit.py many times and counts the
processes that did not exit cleanly.

Usage: python bench/exit_runs.py [--runs N] [--only TEXT]
"""

import argparse
import collections
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

from daemon_exit import NOT_ALL_INSIDE, SCENARIOS, exits  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--only", default="", help="run the programs whose name contains TEXT")
    args = parser.parse_args()

    print(f"Python {sys.version.split()[0]}; exit code {NOT_ALL_INSIDE}: a daemon thread was not "
          f"repeating the call when the main thread returned")
    print(f"{'daemon threads repeat':<58}{'threads':>7}{'died':>8}  exit codes")
    for name, scenario in SCENARIOS.items():
        if args.only not in name:
            continue
        codes = collections.Counter(process.returncode
                                    for process in exits(scenario, args.runs))
        died = args.runs - codes.pop(0, 0)
        print(f"{name:<58}{scenario.threads:>7}{died:>8} of {args.runs:<4} {dict(codes) or ''}",
              flush=True)


if __name__ == "__main__":
    main()
