"""The clocks as the meter's process sees them, changed from outside through
the library that the test preloads into it (tests/fixtures/process_clocks.cpp),
and the counter's rate as the test measures it itself.

Only the meter's process sees the change: the machine's clocks are left alone.
"""
import ctypes
import os
import struct
import time

from front import CaseError

WRAP_LIMIT = 2147483647
# A reading of the counter is timed by the clock readings around it, no
# further apart than this: a stall of the test between them would move it.
READING_TIMED_WITHIN_NS = 50_000


def raw_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)


class ProcessClocks:
    """The meter's clocks slewed by `ppm` from its start, and held back by the
    time that it stood whenever the test stops it as a suspend."""

    def __init__(self, fixtures, folder, ppm=0):
        self.library = os.path.join(fixtures, "process_clocks", "libprocess_clocks.so")
        if not os.path.exists(self.library):
            raise CaseError(f"{self.library} is not there: build the target process_clocks")
        self.ppm = ppm
        self.held_back_path = os.path.join(folder, "held_back")
        self.held_back_ns = 0
        with open(self.held_back_path, "wb") as held_back:
            held_back.write(struct.pack("=q", 0))

    def environment(self):
        return {"LD_PRELOAD": self.library, "TEST_CLOCKS_PPM": str(self.ppm),
                "TEST_CLOCKS_HELD_BACK": self.held_back_path}

    def hold_back(self, nanoseconds):
        """Holds the process's monotonic clocks back by this much more; call
        it while the process is stopped."""
        self.held_back_ns += nanoseconds
        with open(self.held_back_path, "r+b") as held_back:
            held_back.write(struct.pack("=q", self.held_back_ns))


class CounterRate:
    """Our Vantrel.dll loaded into the test and read against
    CLOCK_MONOTONIC_RAW, the clock that is never slewed: how many counts it
    advances in one interval (a second), independently of the meter."""

    def __init__(self, library):
        self.read_ticks = ctypes.CDLL(library).ReadTicks
        self.read_ticks.restype = ctypes.c_int32
        self.read_ticks.argtypes = [ctypes.c_void_p]
        self.first = self._timed_reading()

    def _timed_reading(self):
        for _ in range(1000):
            before = raw_ns()
            value = self.read_ticks(None)
            after = raw_ns()
            if after - before <= READING_TIMED_WITHIN_NS:
                return (before + after) // 2, value
        raise CaseError(f"no reading of the counter came within {READING_TIMED_WITHIN_NS // 1000} us of the clock's "
                        "in 1000 tries")

    def per_interval(self):
        """Counts per interval since this was made (less than one wrap of the counter ago)."""
        at, value = self._timed_reading()
        first_at, first_value = self.first
        return (value - first_value) % WRAP_LIMIT * 1e9 / (at - first_at)
