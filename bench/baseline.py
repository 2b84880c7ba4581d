"""Pure-Python classes doing the same job as quillet's, for side-by-side timing."""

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


class Timeout(Stopwatch):
    def __init__(self, timeout):
        super().__init__()
        self.timeout = float(timeout)
        self.start()

    @property
    def timed_out(self):
        if self.elapsed == self.no_time:
            return False
        return self.elapsed >= self.timeout

    def check(self):
        if self.timed_out:
            raise TimeoutError("The operation timed out.")
