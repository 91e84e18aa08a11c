"""What both front drivers share: the meter's process, its standard error and
exit status, and waiting for a condition with a deadline."""
import ctypes
import os
import signal
import subprocess
import threading
import time

import cases

PR_SET_PDEATHSIG = 1


def ends_with_runner():
    """For a process the runner starts: killed when the runner ends, even
    when the runner is killed outright (a test's timeout)."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def all_stopped(pid):
    """Whether every thread of the process stands stopped by a signal."""
    states = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as stat:
                states.append(stat.read().rsplit(")", 1)[1].split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return all(state == "T" for state in states)


class StandardErrorFile:
    """The meter's standard error as a file of the case's own, read back whole."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "stderr.txt")

    def for_meter(self):
        """The descriptor that the meter gets as its standard error; the
        caller closes it once the meter has started."""
        return os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)

    def release(self):
        """From now on everything written is read."""

    def text(self):
        """What the meter wrote so far; None where nobody can know."""
        with open(self.path, encoding="utf-8", errors="replace") as stderr:
            return stderr.read()


class ClosedPipe(StandardErrorFile):
    """A pipe whose reader has gone before the meter starts."""

    def for_meter(self):
        reader, writer = os.pipe()
        os.close(reader)
        return writer

    def text(self):
        return None


class BlockedPipe(StandardErrorFile):
    """A pipe that is full before the meter starts, so that a write to it
    blocks, and that is read from release() on."""

    FILLER = b"#"

    def for_meter(self):
        self.reader, writer = os.pipe()
        os.set_blocking(writer, False)
        self.filled = 0
        for size in (4096, 1):
            try:
                while True:
                    self.filled += os.write(writer, self.FILLER * size)
            except BlockingIOError:
                pass
        # The meter writes as a program does, to a descriptor that blocks.
        os.set_blocking(writer, True)
        self.read = b""
        self.reading = None
        return writer

    def release(self):
        def read_to_the_end():
            while chunk := os.read(self.reader, 65536):
                self.read += chunk
        self.reading = threading.Thread(target=read_to_the_end, daemon=True)
        self.reading.start()

    def text(self):
        if self.reading is None:
            return ""
        # Whatever has come by now: the meter's children may still hold the pipe.
        self.reading.join(2)
        return self.read[self.filled:].decode("utf-8", errors="replace")


STANDARD_ERRORS = {cases.STANDARD_ERROR_FILE: StandardErrorFile, cases.STANDARD_ERROR_CLOSED_PIPE: ClosedPipe,
                   cases.STANDARD_ERROR_BLOCKED_PIPE: BlockedPipe}


class CaseError(Exception):
    """Something that ends the case at once: the meter ended or hung, or a
    window or report never came."""


def describe_status(status):
    if status is None:
        return "still running"
    if status < 0:
        return f"killed by {signal.Signals(-status).name}"
    return f"exit status {status}"


class Front:
    """One run of the meter. Subclasses look at its window and report, and
    check what only they can see of the window in check_own_window_features."""

    # Whether the test can place, resize and close the window from outside,
    # as a window manager does: not on Wayland, where only the compositor can.
    window_managed_from_outside = True

    def check_own_window_features(self, checks):
        pass

    def stuck_reports(self):
        """The reports on the screen while the meter's own window is stuck
        in a call, told as reports() tells them."""
        return self.reports()

    def dismiss_stuck(self):
        """Presses OK on the report shown while the meter's window is stuck."""
        self.dismiss()

    def __init__(self, folder):
        self.folder = folder
        self.meter = None
        # The meter's own clocks, where the case changes them (process_clocks.ProcessClocks).
        self.clocks = None
        self.standard_error = StandardErrorFile(folder)

    def use_standard_error(self, kind):
        """What the meter's standard error is to be (cases.STANDARD_ERROR_...)."""
        self.standard_error = STANDARD_ERRORS[kind](self.folder)

    def library_beside_program(self):
        """The full path of the counter library beside the program, as the
        meter names it."""
        return os.path.realpath(os.path.join(self.folder, "program", "Vantrel.dll"))

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop_meter()

    def start(self, command, cwd, environment):
        self.program = command[-1]
        self.cwd = cwd
        stderr = self.standard_error.for_meter()
        try:
            # The start on the clock that the meter times its readings on
            # (Linux; under Wine QueryPerformanceCounter counts it too), so
            # that what the test sees and what the calls saw line up.
            self.started_raw_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)
            self.started_unix_ms = time.time() * 1000
            self.meter = subprocess.Popen(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=stderr, preexec_fn=ends_with_runner)
        finally:
            os.close(stderr)

    def ms_since_start(self):
        return self.ms_after_start(time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW))

    def ms_after_start(self, raw_ns):
        """A moment on CLOCK_MONOTONIC_RAW (in ns) as ms after the start."""
        return (raw_ns - self.started_raw_ns) / 1e6

    def status(self):
        return self.meter.poll()

    def stderr(self):
        """What the meter wrote to standard error; None where nobody can read it."""
        return self.standard_error.text()

    def release_standard_error(self):
        """Reads standard error from now on, where nobody did."""
        self.standard_error.release()

    def ended_message(self):
        text = (self.stderr() or "").strip()
        return f"the meter ended ({describe_status(self.status())})" + (f"; standard error: {text}" if text else "")

    def wait_for(self, condition, timeout_s, what):
        """The first value of condition() that is neither None nor False,
        looked for every 20 ms. Fails the case if the meter ends first or the
        time runs out."""
        give_up = time.monotonic() + timeout_s
        while True:
            value = condition()
            if value is not None and value is not False:
                return value
            if self.status() is not None:
                raise CaseError(f"{self.ended_message()} while waiting for {what}")
            if time.monotonic() > give_up:
                raise CaseError(f"no {what} within {timeout_s:.0f} s; the meter is still running")
            time.sleep(0.02)

    def exit_status(self, timeout_s=10):
        try:
            return self.meter.wait(timeout_s)
        except subprocess.TimeoutExpired:
            raise CaseError(f"the meter was still running {timeout_s} s after it should have ended") from None

    def meter_process(self):
        """The process that runs the meter: the one started or, where that
        only starts it (Wine), the last of its descendants whose command line
        names the program."""
        name = os.path.basename(self.program).lower().encode()
        found, pending = self.meter.pid, [self.meter.pid]
        while pending:
            pid = pending.pop(0)
            children = []
            for task in os.listdir(f"/proc/{pid}/task"):
                try:
                    with open(f"/proc/{pid}/task/{task}/children") as listed:
                        children += map(int, listed.read().split())
                except OSError:
                    pass
            for child in children:
                try:
                    with open(f"/proc/{child}/cmdline", "rb") as cmdline:
                        if name in cmdline.read().lower():
                            found = child
                except OSError:
                    continue
                pending.append(child)
        return found

    def stop_for(self, seconds, clocks=None):
        """Stops the meter's process (SIGSTOP) for a while, then lets it go on
        (SIGCONT). Given the process's clocks (process_clocks.ProcessClocks),
        holds them back by the time that it stood: the process sees a suspend."""
        pid = self.meter_process()
        print(f"  stopping process {pid} for {seconds:.1f} s" + (" as a suspend" if clocks else ""), flush=True)
        os.kill(pid, signal.SIGSTOP)
        try:
            # From when every thread stands: the process sees no time of the stop.
            self.wait_for(lambda: all_stopped(pid), 5, "every thread of the meter to stop")
            stopped = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)
            time.sleep(seconds)
            if clocks:
                clocks.hold_back(time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) - stopped)
        finally:
            os.kill(pid, signal.SIGCONT)

    def stop_meter(self):
        if self.meter is not None and self.meter.poll() is None:
            self.meter.kill()
            self.meter.wait()
