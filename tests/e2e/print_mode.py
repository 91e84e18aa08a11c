"""The Linux meter without a window (tickmeter --print) seen from outside: a
copy of the program in a folder of its own with the case's counter library,
run with no display in its environment, its standard output and error read
as they come.

    print_mode.py <case> <program> <fixtures folder> <work folder>
    print_mode.py --list <processor>

Each line is judged by what the meter printed about it. A sample that a
busy machine rightly drops (a late tick) shows as a comment line, and the
samples after it are worked out from the script's readings as the meter
must take them; an accepted sample's line must lie one interval after the
line before it, which is the reading its sample counts from.

Exit status 0 when every check passed, 1 when one failed.
"""
import calendar
import math
import os
import re
import selectors
import shlex
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field

import cases
from front import CaseError, describe_status, ends_with_runner
from run_case import lay_out

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from checks import Checks  # noqa: E402

HEADER = "time\tcnt\tonesamp\tave"
TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"
SAMPLE_LINE = re.compile(rf"({TIME})\t(\d+)\t(\d+)\t(\d+)")
DROP_LINE = re.compile(rf"# ({TIME}) sample dropped: (.*)")
# The reasons of the tick path, each with how long it lasted.
LATE = re.compile(r"the reading came (\d+) ms after its tick's time")
TIMING = re.compile(rf"{LATE.pattern}|the counter call took \d+ ms, so when it read is not known|"
                    r"the counter call before it took too long|the system was suspended for \d+ ms")
NOT_ABOVE_ZERO = "not above zero (the counter did not advance)"
# An accepted sample's readings each came within 20 ms of their deadlines,
# one interval apart; the lines' times are cut to the millisecond.
SPAN_TOLERANCE_MS = 25
WRAP_LIMIT = 2147483647
# What chooses and names a display; none of them reaches the meter.
DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")


@dataclass(frozen=True)
class Line:
    at_ms: int  # the reading's time, ms since 1970
    sample: tuple = None  # (cnt, onesamp, ave) of an accepted sample
    dropped: str = None  # why, for a dropped one


def unix_ms(text):
    return calendar.timegm(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")) * 1000 + int(text[20:23])


def parse(text, checks):
    """The lines after the header, each as a Line; a line of no known form
    fails the case."""
    lines = text.split("\n")
    checks.check("standard output ends with a whole line", text == "" or text.endswith("\n"), repr(text[-80:]))
    checks.expect("the first line names the columns", HEADER, lines[0] if lines else "")
    parsed = []
    for line in lines[1:-1]:
        sample, drop = SAMPLE_LINE.fullmatch(line), DROP_LINE.fullmatch(line)
        if sample:
            parsed.append(Line(unix_ms(sample[1]), sample=tuple(int(sample[i]) for i in (2, 3, 4))))
        elif drop and (drop[2] == NOT_ABOVE_ZERO or TIMING.fullmatch(drop[2])):
            parsed.append(Line(unix_ms(drop[1]), dropped=drop[2]))
        else:
            raise CaseError(f"a line of no known form: {line!r}")
    for line in lines[1:-1]:
        print(f"  | {line}")
    return parsed


def check_spans(lines, checks):
    """Every accepted sample but the first spans one interval: its reading
    came one interval after the one printed before it, whose reading it
    counts from. So no sample spans a stop or a stall."""
    for before, line in zip(lines, lines[1:]):
        if line.sample:
            span = line.at_ms - before.at_ms
            checks.check(f"sample {line.sample[0]} spans one interval", abs(span - cases.TICK_MS) <= SPAN_TOLERANCE_MS,
                         f"its reading came {span} ms after the one before it")


def check_scripted(lines, readings, checks):
    """The lines against the script's readings, one line for each reading
    after the first: a late tick may drop any sample; every other sample is
    taken as the meter must (the wrap corrected once, one not above zero
    dropped), with cnt, onesamp and ave as its boxes would show them."""
    num = total = 0
    for index, line in enumerate(lines, start=1):
        last, this = readings[min(index, len(readings)) - 1], readings[min(index, len(readings) - 1)]
        samp = this - last
        if samp < 0:
            samp = (WRAP_LIMIT - last) + this
        what = f"the line of reading {index + 1} ({this})"
        if line.dropped and TIMING.fullmatch(line.dropped):
            print(f"  reading {index + 1}: {line.dropped}; the next sample counts from it")
            continue
        if samp <= 0:
            checks.expect(what, (None, NOT_ABOVE_ZERO), (line.sample, line.dropped))
            continue
        num, total = num + 1, total + samp
        checks.expect(what, ((num, samp, math.floor(total / num)), None), (line.sample, line.dropped))
    return num


def check_steady(lines, checks):
    """Samples of our own Vantrel.dll: each one interval's counts, so each
    within 0.5 % of the rate over its own span (the first, whose span is not
    printed, within the 2 % that 20 ms make), and ave the whole part of their
    mean."""
    samples = [line for line in lines if line.sample]
    if not samples:
        raise CaseError("no sample was printed")
    rates = [line.sample[1] / (line.at_ms - before.at_ms) for before, line in zip(lines, lines[1:])
             if line.sample and line.at_ms > before.at_ms]
    rate = sorted(rates)[len(rates) // 2] * cases.TICK_MS if rates else samples[0].sample[1]
    first = samples[0].sample[1]
    checks.check("the first sample is one interval's counts", abs(first - rate) / rate <= 0.025,
                 f"{first} against a rate of {rate:.0f}")
    for per_ms in rates:
        checks.check("a sample's rate over its span", abs(per_ms * cases.TICK_MS - rate) / rate <= 0.005,
                     f"{per_ms * cases.TICK_MS:.0f} against {rate:.0f}")
    values = [line.sample[1] for line in samples]
    checks.expect("cnt counts on by one", list(range(1, len(samples) + 1)), [line.sample[0] for line in samples])
    checks.expect("ave, the whole part of the mean", sum(values) // len(values), samples[-1].sample[2])
    check_spans(lines, checks)


class Meter:
    """The meter's process, its standard output and error kept with the
    time each part came."""

    def __init__(self, command, cwd, environment):
        print(f"$ {' '.join(command)}", flush=True)
        self.process = subprocess.Popen(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        preexec_fn=ends_with_runner)
        self.started = time.monotonic()
        self.out = self.err = b""
        self.err_since = None  # when standard error first got something
        self.out_last = None  # when standard output last got something
        self.selector = selectors.DefaultSelector()
        for stream in (self.process.stdout, self.process.stderr):
            os.set_blocking(stream.fileno(), False)
            self.selector.register(stream, selectors.EVENT_READ)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def ms(self):
        return (time.monotonic() - self.started) * 1000

    def pump(self, seconds):
        """Reads what comes for up to `seconds`; False once both streams have ended."""
        if not self.selector.get_map():
            time.sleep(seconds)
            return False
        for key, _ in self.selector.select(seconds):
            data = os.read(key.fd, 65536)
            now = time.monotonic()
            if not data:
                self.selector.unregister(key.fileobj)
            elif key.fileobj is self.process.stdout:
                self.out += data
                self.out_last = now
            else:
                self.err += data
                self.err_since = self.err_since or now
        return bool(self.selector.get_map())

    def text(self):
        return self.out.decode("utf-8", "replace")

    def stderr(self):
        return self.err.decode("utf-8", "replace")

    def lines_so_far(self):
        return self.out.count(b"\n")

    def wait_for(self, condition, seconds, what):
        give_up = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > give_up:
                raise CaseError(f"no {what} within {seconds} s")
            if not self.pump(0.02) and self.process.poll() is not None:
                raise CaseError(f"the meter ended ({describe_status(self.process.returncode)}) while waiting for "
                                f"{what}; standard error: {self.stderr()!r}")

    def wait_for_samples(self, count, seconds):
        self.wait_for(lambda: len(re.findall(rb"^\d{4}-[^\n]*\n", self.out, re.M)) >= count, seconds,
                      f"{count} samples")

    def close_output(self):
        self.selector.unregister(self.process.stdout)
        self.process.stdout.close()

    def end(self, seconds):
        """The exit status once the process has ended and its streams are read."""
        give_up = time.monotonic() + seconds
        while self.pump(0.02) or self.process.poll() is None:
            if time.monotonic() > give_up:
                raise CaseError(f"the meter was still running {seconds} s later")
        return self.process.returncode


@dataclass(frozen=True)
class Scripted:
    """The scripted library's readings, --count of them accepted."""
    readings: tuple
    count: int


@dataclass(frozen=True)
class Steady:
    """Our own Vantrel.dll until --count samples."""
    count: int


@dataclass(frozen=True)
class Report:
    """A failing library: its report on standard error, status 1, and before
    it the lines of the readings that came first."""
    texts: tuple
    readings: tuple = ()  # the readings before the failing call
    hang_note: str = None  # a call that never returns: the file where it notes when it began
    unshown: bool = False  # the report's dialog could never show: the 5 s that it gets run out


@dataclass(frozen=True)
class Stopped:
    """A signal after a sample, `after_ms` after its line came."""
    signal: int
    after_ms: int


@dataclass(frozen=True)
class ReaderGone:
    """The reader closes its end after the first sample."""


@dataclass(frozen=True)
class Paused:
    """SIGSTOP mid-interval after three samples, SIGCONT `stopped_ms` later."""
    stopped_ms: int


@dataclass(frozen=True)
class Case:
    name: str
    expect: object
    arguments: tuple = ("--print",)
    library: str = None
    environment: dict = field(default_factory=dict)
    processors: tuple = None  # CMake's names; None: all
    # For run_case.lay_out.
    planted: str = None
    started_in: str = "elsewhere"


# Every kind of tick of the sampler's "extremes" (a dropped repeat, a total
# past 32 bits, the wrap, a correction still below zero, the full span), a
# repeat, then counts again after a wrap to 1000: --count 6 ends at the
# tenth reading, later when a busy machine drops a sample.
EXTREMES = tuple(reading for reading, _ in cases.SAMPLER_CASES["extremes"])
SCRIPT = EXTREMES + (2147483647,) + tuple(range(1000, 21000, 1000))
FAULT_AT_3 = {"VANTREL_FAULT": "segv", "VANTREL_FAULT_AT": "3"}
HANG = {"VANTREL_SCRIPT": "0,1000,2000", "VANTREL_BLOCK": "3:600000", "VANTREL_BLOCK_NOTE": "block_began.txt"}
SHIPPED = cases.SHIPPED_LIBRARY

CASES = (
    Case("scripted_figures", Scripted(SCRIPT, 6), ("--print", "--count", "6"), "scripted",
         {"VANTREL_SCRIPT": ",".join(map(str, SCRIPT))}),
    Case("count_3", Steady(3), ("--print", "--count=3"), SHIPPED),
    # A display that no server holds, and one of a Wayland compositor that is
    # not there: the meter opens neither.
    Case("display_never_opened", Steady(2), ("--print", "--count", "2"), SHIPPED,
         {"DISPLAY": ":93", "WAYLAND_DISPLAY": "wayland-93", "QT_QPA_PLATFORM": "xcb"}),
    Case("no_library", Report(cases.NOT_FOUND["linux"])),
    Case("fault_at_first_call", Report((cases.LIBRARY, cases.FUNCTION, "SIGSEGV")), library="faulting",
         environment={"VANTREL_FAULT": "segv"}),
    Case("fault_at_third_call", Report((cases.LIBRARY, cases.FUNCTION, "SIGSEGV"), (1000, 2000)),
         library="faulting", environment=FAULT_AT_3),
    Case("call_never_returns",
         Report((cases.LIBRARY, cases.FUNCTION, "has not returned", "for 10 s", "the file ", "This usually means"),
                (0, 1000), hang_note="block_began.txt"), library="scripted", environment=HANG),
    Case("heap_left_locked", Report((cases.LIBRARY, cases.FUNCTION, "aborted in"), unshown=True),
         library="faulting", environment={"VANTREL_FAULT": "heap"}),
    Case("sigint_mid_interval", Stopped(signal.SIGINT, 500), library=SHIPPED),
    Case("sigterm_mid_interval", Stopped(signal.SIGTERM, 500), library=SHIPPED),
    # Most often while the tick waits for its deadline, or reads: its line comes first.
    Case("sigint_at_a_tick", Stopped(signal.SIGINT, 999), library=SHIPPED),
    Case("sigterm_at_a_tick", Stopped(signal.SIGTERM, 999), library=SHIPPED),
    Case("reader_gone", ReaderGone(), library=SHIPPED),
    # Under qemu-user the ticks' timing says nothing.
    Case("stopped_for_3_s", Paused(3000), library=SHIPPED, processors=("x86_64",)),
)


def case_named(name):
    return next(case for case in CASES if case.name == name)


def check_scripted_case(meter, case, checks):
    status = meter.end(30 + 2 * len(case.expect.readings))
    checks.expect("the end after --count", describe_status(0), describe_status(status))
    checks.expect("standard error", "", meter.stderr())
    accepted = check_scripted(parse(meter.text(), checks), case.expect.readings, checks)
    checks.expect("samples printed", case.expect.count, accepted)


def platform_plugins(pid):
    """The Qt platform plugins mapped into the process (under qemu-user, into
    the emulator that runs it)."""
    with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as maps:
        return sorted({line.split()[-1] for line in maps if "/platforms/" in line})


def check_steady_case(meter, case, checks):
    meter.wait_for_samples(1, 15)
    checks.expect("no Qt platform plugin loaded", [], platform_plugins(meter.process.pid))
    status = meter.end(30)
    checks.expect("the end after --count", describe_status(0), describe_status(status))
    checks.expect("standard error", "", meter.stderr())
    lines = parse(meter.text(), checks)
    check_steady(lines, checks)
    checks.expect("samples printed", case.expect.count, sum(1 for line in lines if line.sample))


def check_report(meter, case, checks):
    expect = case.expect
    if expect.hang_note:
        meter.wait_for(lambda: meter.err, 20, "report")
        with open(os.path.join(meter.cwd, expect.hang_note), encoding="ascii") as began:
            call_ms = int(began.read())
        after_call = time.time() * 1000 - call_ms
        print(f"  the report came {after_call:.0f} ms after the call began", flush=True)
        if after_call < cases.HANG_LIMIT_MS:
            checks.fail(f"the report came {after_call:.0f} ms after the call began, before it was "
                        f"{cases.HANG_LIMIT_MS} ms old")
    status = meter.end(cases.UNSHOWN_END_MS / 1000 + 20)
    checks.expect("the end after the report", describe_status(1), describe_status(status))
    ended_ms = (time.monotonic() - meter.err_since) * 1000 if meter.err_since else None
    print(f"  the meter ended {ended_ms:.0f} ms after its report began" if ended_ms is not None else "  no report")
    # Without a dialog nothing waits, but for a heap that the library left locked.
    limit = cases.UNSHOWN_END_MS if expect.unshown else 1000
    checks.check(f"ended within {limit} ms of its report", ended_ms is not None and ended_ms <= limit, f"{ended_ms}")
    checks.expect_holds("standard error", meter.stderr(), expect.texts)
    checks.expect("reports on standard error", 1, meter.stderr().count("tickmeter: "))
    if expect.readings:
        lines = parse(meter.text(), checks)
        checks.expect("lines before the report: one for each reading after the first", len(expect.readings) - 1,
                      len(lines))
        check_scripted(lines, expect.readings, checks)
    else:
        checks.expect("standard output: the header alone", HEADER + "\n", meter.text())
    checks.check("nothing on standard output after the report",
                 meter.out_last is None or meter.err_since is None or meter.out_last < meter.err_since)


def check_stopped(meter, case, checks):
    meter.wait_for_samples(1, 10)
    # Timed from when the line came: it left the meter as its reading was taken.
    time.sleep(max(0, meter.out_last + case.expect.after_ms / 1000 - time.monotonic()))
    lines_before = meter.lines_so_far()
    sent = time.monotonic()
    meter.process.send_signal(case.expect.signal)
    status = meter.end(5)
    ended_ms = (time.monotonic() - sent) * 1000
    name = signal.Signals(case.expect.signal).name
    print(f"  ended {ended_ms:.0f} ms after {name}, {meter.lines_so_far() - lines_before} line(s) after it")
    checks.expect(f"the end after {name}", describe_status(0), describe_status(status))
    # Between ticks at once; within a tick once its line is out.
    checks.check(f"ended within 500 ms of {name}", ended_ms <= 500, f"{ended_ms:.0f} ms")
    checks.expect("standard error", "", meter.stderr())
    check_steady(parse(meter.text(), checks), checks)


def check_reader_gone(meter, case, checks):
    meter.wait_for_samples(1, 10)
    meter.close_output()
    closed = time.monotonic()
    status = meter.end(5)
    ended_ms = (time.monotonic() - closed) * 1000
    print(f"  ended {ended_ms:.0f} ms after its reader went")
    checks.expect("the end when the reader has gone", describe_status(0), describe_status(status))
    checks.check("ended at once, not at its next line", ended_ms <= 500, f"{ended_ms:.0f} ms")
    checks.expect("standard error", "", meter.stderr())


def check_paused(meter, case, checks):
    meter.wait_for_samples(3, 15)
    # Mid-interval, with every line so far read.
    mid_interval = meter.out_last + 0.5
    while time.monotonic() < mid_interval:
        meter.pump(mid_interval - time.monotonic())
    stopped_at = len(parse_quietly(meter.text()))
    print(f"  stopping for {case.expect.stopped_ms} ms", flush=True)
    meter.process.send_signal(signal.SIGSTOP)
    try:
        time.sleep(case.expect.stopped_ms / 1000)
    finally:
        meter.process.send_signal(signal.SIGCONT)
    meter.wait_for(lambda: sum(1 for line in parse_quietly(meter.text())[stopped_at:] if line.sample) >= 3, 15,
                   "3 samples after the stop")
    meter.process.send_signal(signal.SIGINT)
    checks.expect("the end after SIGINT", describe_status(0), describe_status(meter.end(5)))
    checks.expect("standard error", "", meter.stderr())
    lines = parse(meter.text(), checks)
    after = lines[stopped_at:]
    late = LATE.fullmatch(after[0].dropped or "") if after else None
    checks.check("the sample across the stop is dropped", late, f"the first line after it: {after[:1]}")
    # Stopped half an interval before its tick's time.
    stopped = case.expect.stopped_ms
    checks.check("its reading late by the stop", late and stopped - 1000 <= int(late[1]) <= stopped + 100,
                 f"{late[1] if late else None} ms after its time, stopped for {stopped} ms")
    check_steady(lines, checks)


def parse_quietly(text):
    return [Line(0, sample=True) if SAMPLE_LINE.fullmatch(line) else Line(0, dropped=line)
            for line in text.split("\n")[1:-1]]


CHECKS = {Scripted: check_scripted_case, Steady: check_steady_case, Report: check_report, Stopped: check_stopped,
          ReaderGone: check_reader_gone, Paused: check_paused}


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--list":
        print(";".join(case.name for case in CASES if case.processors is None or sys.argv[2] in case.processors))
        return
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    case_name, program, fixtures, work = sys.argv[1:]
    case = case_named(case_name)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL: stopped from outside (timeout?)"))
    _, copy, cwd = lay_out(case, program, fixtures, os.path.join(work, "print"))
    emulator = shlex.split(os.environ.get("TICKMETER_E2E_EMULATOR", ""))
    environment = {name: value for name, value in os.environ.items()
                   if name not in DISPLAY_VARIABLES and name != "TICKMETER_E2E_EMULATOR"}
    environment.update(case.environment)
    checks = Checks()
    try:
        with Meter([*emulator, copy, *case.arguments], cwd, environment) as meter:
            meter.cwd = cwd
            CHECKS[type(case.expect)](meter, case, checks)
    except CaseError as error:
        checks.fail(str(error))
    checks.finish(f"{case.name}, printed")


if __name__ == "__main__":
    main()
