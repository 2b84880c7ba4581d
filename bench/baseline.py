"""Pure-Python classes doing the same job as quillet's, for side-by-side timing."""

import os
import time


class Stopwatch:
    no_time = -1.0

    def __init__(self):
        self.start_time = self.no_time
        self.stop_time = self.no_time
        self.running = False

    def start(self):
        now = time.perf_counter()
        self.running = True
        self.stop_time = self.no_time
        self.start_time = now
        return self

    def stop(self):
        now = time.perf_counter()
        self.running = False
        self.stop_time = now
        return self

    @property
    def elapsed(self):
        if self.start_time == self.no_time:
            return self.no_time
        if not self.running:
            return self.stop_time - self.start_time
        return time.perf_counter() - self.start_time

    def __float__(self):
        return self.elapsed

    def __lt__(self, seconds):
        return self.elapsed < float(seconds)


def line_of_text():
    """One line of mostly ASCII prose, as a text stream would carry it."""
    return "Le café du coin ouvre à sept heures; the quick brown fox jumps over it.\n"


def megabyte_of_text():
    line = line_of_text()
    return (line * (1_000_000 // len(line.encode()) + 1)).encode()[:1_000_000].decode()


def null_text_stream():
    """A text stream whose writes cost the same every time: buffered, then discarded."""
    return open(os.devnull, "w", encoding="utf-8")
