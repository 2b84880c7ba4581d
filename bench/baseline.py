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


class TimeStamp:
    """The same Python calls as quillet's constructor, and the same comparison logic."""

    def __init__(self, stamp, tz="America/New_York"):
        import datetime
        import pytz

        self.unix = float(stamp)
        zone = pytz.timezone(tz)
        self.datetime_object = datetime.datetime.fromtimestamp(self.unix, tz=zone)
        dt = self.datetime_object
        self.year, self.month, self.day = dt.year, dt.month, dt.day
        self.hour, self.minute, self.second = dt.hour, dt.minute, dt.second
        self.microsecond = dt.microsecond
        self.decisecond = self.microsecond // 100000
        self.centisecond = self.microsecond // 10000
        self.millisecond = self.microsecond // 1000
        self.ISO = dt.isoformat()

    def stamp(self, format="%Y-%m-%d %H:%M:%S"):
        return self.datetime_object.strftime(format)

    def __float__(self):
        return self.unix

    def _to_unix(self, other):
        if isinstance(other, TimeStamp):
            return other.unix
        if isinstance(other, (int, float)):
            return float(other)
        return None

    def __eq__(self, other):
        value = self._to_unix(other)
        return NotImplemented if value is None else self.unix == value

    def __lt__(self, other):
        value = self._to_unix(other)
        return NotImplemented if value is None else self.unix < value


def line_of_text():
    """One line of mostly ASCII prose, as a text stream would carry it."""
    return "Le café du coin ouvre à sept heures; the quick brown fox jumps over it.\n"


def megabyte_of_text():
    line = line_of_text()
    return (line * (1_000_000 // len(line.encode()) + 1)).encode()[:1_000_000].decode()


def null_text_stream():
    """A text stream whose writes cost the same every time: buffered, then discarded."""
    return open(os.devnull, "w", encoding="utf-8")
