"""The end-to-end cases of the shipped meter: one table for both fronts.

Each case puts the program in a folder of its own with a counter library
beside it as Vantrel.dll (or none, or one only in the working directory),
starts it from outside and expects one of:
  Figures   the scripted library's readings, one a call, and the boxes'
            changes that the meter must make of them, worked out from when
            each call came (the library logs it; see tick_rule.py): a sample
            rightly dropped on a late tick is right, one wrongly dropped or
            accepted is not. Then a normal close: exit status 0 and nothing
            on standard error;
  Report    exactly one failure report holding the given texts, shown at the
            first failing tick with no box ever written, the same texts on
            standard error, and exit status 1 once the report is closed;
  ClosedEarly  the window closed before its first tick: exit status 0, no
            report, nothing on standard error.
  Hang      a call of ReadTicks that never returns: one report holding the
            given texts, shown as a dialog no earlier than 10 s after the
            call began while the meter's own window is stuck, the same on
            standard error, and exit status 1 within 12 s of the call. Or
            one that returns while its report stands: once the meter's
            window is then closed, exit status 1 all the same, with no
            later call of the library and none of its clean-up.
  Unshown   a report that cannot be shown (the library left the C runtime's
            heap locked): the texts on standard error, and exit status 1 a
            few seconds later all the same.
  Stopped   the meter with our own Vantrel.dll stopped from outside for a
            while (SIGSTOP, then SIGCONT): every sample shown is within 0.5 %
            of the rate (the least mean of the first samples), or else is a
            tick that a busy machine delayed: the samples since the run's
            first reading add up to their intervals within the 20 ms that the
            meter allows a reading; ave stays the mean of the samples shown;
            a normal close. As a suspend (Linux), the meter's monotonic clocks
            are held back by the time it stood, the stop comes after a reading
            on time, the rate is the test's own measure of the counter, and
            ave is within 200 ppm of it at a tick on time after the suspend.
  Slewed    the meter with our own Vantrel.dll, its own clocks slewed fast
            (Linux): the median sample within 100 ppm and ave within 20 ppm
            (at a tick on time, among the last few) of the counter's rate as
            the test measures it, against the clock that is never slewed; at
            least half the samples due shown; a normal close.
  Where a busy machine made the meter drop a sample, ave may keep up to
  20 ms of lateness over the samples for each run of samples that a drop
  ended, as the meter allows: its bounds widen by as much.
"""
import os
from dataclasses import dataclass, field

FRONTS = ("linux", "windows")
TICK_MS = 1000
# The file, in the working directory, where the scripted libraries log their calls.
CALL_LOG = "calls.txt"


@dataclass(frozen=True)
class Figures:
    readings: tuple  # what the library's calls return, in turn; then the last one again
    # The window itself: its layout at 96 dpi, a resize, what a screen reader
    # announces, and what only one front shows (the focus order on Windows).
    window_checks: bool = False
    # The texts once each tick is over where every sample counts, from the
    # sampler's shared cases: the test's own arithmetic is checked against them.
    shared_texts: tuple = None
    # (call, ms): that call, counted from 1, blocks this long before it returns.
    blocked: tuple = None

    @property
    def environment(self):
        environment = {"VANTREL_SCRIPT": ",".join(map(str, self.readings)), "VANTREL_CALL_LOG": CALL_LOG}
        if self.blocked:
            environment["VANTREL_BLOCK"] = "{}:{}".format(*self.blocked)
        return environment


@dataclass(frozen=True)
class Report:
    texts: dict  # front -> texts that the report and standard error hold


@dataclass(frozen=True)
class ClosedEarly:
    pass


# A call that has not returned is reported this long after it began, and the
# meter has ended by HANG_END_MS after it, not counting the time that its
# report stood on the screen before it was dismissed.
HANG_LIMIT_MS = 10000
HANG_END_MS = 12000


@dataclass(frozen=True)
class Hang:
    texts: dict  # front -> texts that the report and standard error hold
    note: str  # the file, in the working directory, where the library notes when the call began
    # Where the call returns after all: this long after it began, and the
    # file in the working directory where the library logs its calls and
    # its clean-up (VANTREL_CALL_LOG), with what it is to hold, in the words
    # of tick_rule.logged_events.
    returns_after_ms: int = None
    call_log: str = None
    logged: tuple = ()


# How long after its report on standard error the meter has ended when the
# report cannot be shown: the 5 s that its dialog gets, the watchdog's look
# once a second, and a little.
UNSHOWN_END_MS = 7500


@dataclass(frozen=True)
class Unshown:
    texts: dict  # front -> texts that standard error holds


@dataclass(frozen=True)
class Stopped:
    stop_at_ms: int     # after the start: mid-interval, with a few samples shown
    stopped_ms: int
    samples_after: int  # at least this many shown after it
    watched_ms: int     # after the meter goes on
    # Seen by the meter as a suspend: its monotonic clocks held back by the time it stood.
    as_suspend: bool = False


# How far a sample may be from the rate across a stop, and ave after a suspend.
STOPPED_SAMPLE_SHARE = 0.005
SUSPENDED_AVE_PPM = 200


@dataclass(frozen=True)
class Slewed:
    """CLOCK_MONOTONIC, CLOCK_BOOTTIME and CLOCK_REALTIME as the meter's
    process sees them (and its waits on them) run ppm fast from its start;
    CLOCK_MONOTONIC_RAW and the counter are true."""
    ppm: int
    watched_ms: int  # after the start


# How far from the counter's rate the median sample and ave may be on slewed clocks.
SLEWED_SAMPLE_PPM = 100
SLEWED_AVE_PPM = 20


# The library case's `library` for our own Vantrel.dll, the one beside the
# program as it ships.
SHIPPED_LIBRARY = "shipped"

# What the meter's standard error is: a file that the case reads back; a
# pipe whose reader has gone before the meter starts (tickmeter 2>&1 | true),
# whose text nobody can read; a pipe that is full and that nobody reads (a
# terminal stopped with Ctrl-S) until the report is on the screen, from
# when on the case reads it.
STANDARD_ERROR_FILE = "file"
STANDARD_ERROR_CLOSED_PIPE = "closed pipe"
STANDARD_ERROR_BLOCKED_PIPE = "blocked pipe"


@dataclass(frozen=True)
class Case:
    name: str
    expect: object
    # Folders under the fixtures, each holding a Vantrel.dll: the one beside
    # the program, and one planted in the working directory.
    library: str = None
    planted: str = None
    # Where the program starts: an empty folder of its own ("elsewhere", the
    # planted library's), or the program's own folder ("program").
    started_in: str = "elsewhere"
    environment: dict = field(default_factory=dict)
    standard_error: str = STANDARD_ERROR_FILE
    fronts: tuple = FRONTS
    # The processors (CMake's names) where the case can happen; None: all.
    processors: tuple = None


def named(*texts):
    return {front: texts for front in FRONTS}


def per_front(linux, windows):
    return {"linux": linux, "windows": windows}


# The boxes, left to right on the screen.
BOXES = ("cnt", "onesamp", "ave")

# What a screen reader announces for the boxes, left to right: name and
# description. The window is announced by its caption.
CAPTION = "Form1"
ANNOUNCED = (
    ("Accepted samples", "How many one-second samples the meter has accepted"),
    ("Latest sample", "Counts of the counter in the latest one-second interval"),
    ("Average", "Whole part of the average of all accepted samples, in counts per interval"),
)

LIBRARY = '"Vantrel.dll"'
FUNCTION = '"ReadTicks"'


def sampler_cases(path=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sampler_cases.txt")):
    """The sampler's shared cases: name -> ((reading, (cnt, onesamp, ave)), ...),
    the texts once each tick is over ("" for an empty box)."""
    cases = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "case":
                ticks = cases[words[1]] = []
            else:
                reading, *texts = words
                if len(texts) != 3:
                    raise ValueError(f"{path}: cannot read {line!r}")
                ticks.append((int(reading), tuple("" if text == "-" else text for text in texts)))
    return {name: tuple(ticks) for name, ticks in cases.items()}


SAMPLER_CASES = sampler_cases()


def scripted(name, **options):
    """A shared sampler case as the scripted library plays it back."""
    ticks = SAMPLER_CASES[name]
    return Figures(tuple(reading for reading, _ in ticks), shared_texts=tuple(texts for _, texts in ticks),
                   **options)


# Call 3 (tick 3) blocks for 2.5 s and repeats the reading before it. The
# tick that fell due meanwhile (tick 4) runs once, late, as soon as the call
# has returned; no burst of catch-up ticks follows. When the blocked call
# read the counter is unknown, so the samples on either side of its reading
# are dropped; the late tick's reading starts the deadlines again. On time,
# the boxes show (1, 1000, 1000), then (2, 3000, 2000) and (3, 4000, 2666).
BLOCKING = Figures((0, 1000, 1000, 3000, 6000, 10000), blocked=(3, 2500))

# Call 3 takes 50 ms and returns before the next deadline: when it read the
# counter is unknown, so the samples on either side of its reading are
# dropped; the next tick comes on its deadline and starts them again. On
# time, the boxes show (1, 1000, 1000), then (2, 4000, 2500) and (3, 5000, 3333).
SLOW_CALL = Figures((0, 1000, 3000, 6000, 10000, 15000), blocked=(3, 50))

# What each report of a library that cannot be bound says: what is wrong with
# the file, and what the meter needs instead.
NOT_FOUND = named(LIBRARY, "was not found", "looked for it beside the program")
CANNOT_LOAD = "cannot be loaded: the file "
WANTED = per_front("The meter needs a 64-bit", "The meter needs a 32-bit x86 Windows DLL")

# Faults inside ReadTicks, at its first call, so that no box is ever written:
# the fixture's name for the fault, the signal or exception that the report
# names on each front (None: the front has no such fault), and the processors
# where it happens (None: all). A stack overflow is a SIGSEGV on Linux. On
# 64-bit ARM an integer division by zero gives 0 and faults nowhere, and
# __builtin_trap() is a breakpoint.
FAULTS = (
    ("segv", "SIGSEGV", "0xC0000005", None),
    ("bus", "SIGBUS", None, None),
    ("ill", "SIGILL", "0xC000001D", None),
    ("fpe", "SIGFPE", "0xC0000094", ("x86_64", "i686")),
    ("trap", "SIGTRAP", None, ("aarch64",)),
    ("stack", "SIGSEGV", "0xC00000FD", None),
)

# Libraries whose own code fails as the meter loads them (a constructor on
# Linux, DllMain on Windows) or inside ReadTicks, in ways that no fault of
# the processor shows: an abort, a refusal to load.
LOAD_FAULT = per_front((LIBRARY, "failed while loading", "SIGSEGV"),
                       (LIBRARY, "failed while loading", "0xC0000005"))

CASES = (
    # Every kind of tick in one run, then the reading repeats and every
    # sample is dropped.
    Case("scripted_extremes", scripted("extremes", window_checks=True), "scripted"),
    Case("blocking_call", BLOCKING, "scripted"),
    Case("slow_call", SLOW_CALL, "scripted"),
    Case("closed_before_first_tick", ClosedEarly()),
    Case("no_library", Report(NOT_FOUND)),
    Case("planted_in_working_directory",
         Report(named(*NOT_FOUND["linux"], "is not used: the meter never loads the library from the current folder")),
         planted="scripted"),
    # The library beside the program is the one loaded, not a faulting one
    # planted in the working directory.
    Case("beside_and_planted", scripted("one_sample"), "scripted", planted="faulting",
         environment={"VANTREL_FAULT": "segv"}),
    Case("no_read_ticks", Report(named(LIBRARY, FUNCTION, "exports other functions: ReadTock.")), "no_read_ticks",
         started_in="program"),
    # ReadTicks only under its compiler's name: stdcall's on Windows (linked
    # without --kill-at), C++'s on Linux (declared without extern "C").
    Case("decorated_export",
         Report(per_front((LIBRARY, FUNCTION, "only under the C++ name", 'Declare it extern "C"'),
                          (LIBRARY, FUNCTION, "only under the decorated name", "-Wl,--kill-at"))),
         "decorated_export"),
    Case("other_architecture",
         Report(per_front((LIBRARY, CANNOT_LOAD, "is a 32-bit x86 ELF shared object", WANTED["linux"]),
                          (LIBRARY, CANNOT_LOAD, "is a 64-bit x86-64 Windows DLL", WANTED["windows"]))),
         "other_architecture"),
    Case("empty_file", Report(named(LIBRARY, CANNOT_LOAD, "is empty (0 bytes), not a library")), "empty"),
    Case("cut_short", Report(named(LIBRARY, CANNOT_LOAD, "is cut short: it has 4096 bytes")), "cut_short"),
    # Sound in itself, but it imports from a library that is not installed.
    Case("missing_dependency",
         Report(per_front((LIBRARY, CANNOT_LOAD, 'needs the library "libvantrel_helper.so", which was not found'),
                          (LIBRARY, CANNOT_LOAD, 'needs the library "vantrel_helper.dll", which was not found'))),
         "missing_dependency"),
    # Every change at once: exceptions unmasked, rounding toward zero, x87
    # precision cut, flags raised, x87 registers left full; and averages that
    # are not whole numbers.
    Case("float_state_fractions", scripted("fractions"), "float_state"),
    Case("float_state_extremes", scripted("extremes"), "float_state"),
    *(Case(f"fault_{kind}",
           Report(per_front((LIBRARY, FUNCTION, linux), (LIBRARY, FUNCTION, windows))),
           "faulting", environment={"VANTREL_FAULT": kind},
           fronts=tuple(front for front, what in zip(FRONTS, (linux, windows)) if what), processors=processors)
      for kind, linux, windows, processors in FAULTS),
    *(Case(library, Report(per_front(None, (LIBRARY, FUNCTION, "standard calling convention"))), library,
           fronts=("windows",))
      for library in ("leaves_argument", "removes_eight_bytes")),
    Case("abort_in_read_ticks", Report(named(LIBRARY, FUNCTION, "aborted in")), "faulting",
         environment={"VANTREL_FAULT": "abort"}),
    Case("fault_while_loading", Report(LOAD_FAULT), "faulting_load", environment={"VANTREL_LOAD_FAULT": "segv"}),
    Case("abort_while_loading", Report(named(LIBRARY, "aborted while loading")), "faulting_load",
         environment={"VANTREL_LOAD_FAULT": "abort"}),
    Case("load_refused", Report(per_front(None, (LIBRARY, "refused to load", "DllMain"))), "faulting_load",
         environment={"VANTREL_LOAD_FAULT": "refuse"}, fronts=("windows",)),
    # The library's clean-up (a destructor, DLL_PROCESS_DETACH) crashes too:
    # the meter ends after the report without running it.
    Case("cleanup_faults_after_report", Report(named(LIBRARY, FUNCTION, "failed in")), "faulting_cleanup"),
    # The third call never returns (it would after ten minutes). Not under
    # qemu-user: the Linux meter shows this report from a copy of itself,
    # which a machine without binfmt_misc for the emulated architecture
    # cannot start.
    Case("call_never_returns",
         Hang(named(LIBRARY, FUNCTION, "has not returned", "for 10 s", "the file ", "This usually means"),
              note="block_began.txt"),
         "scripted", environment={"VANTREL_SCRIPT": "0,1000,2000", "VANTREL_BLOCK": "3:600000",
                                  "VANTREL_BLOCK_NOTE": "block_began.txt"}, processors=("x86_64", "i686")),
    # The third call returns 13 s after it began, while its report stands.
    Case("call_returns_after_its_report",
         Hang(named(LIBRARY, FUNCTION, "has not returned", "for 10 s", "the file ", "This usually means"),
              note="block_began.txt", returns_after_ms=13000, call_log="calls.txt",
              logged=("call 1", "call 2", "call 3")),
         "scripted", environment={"VANTREL_SCRIPT": "0,1000,2000", "VANTREL_BLOCK": "3:13000",
                                  "VANTREL_BLOCK_NOTE": "block_began.txt", "VANTREL_CALL_LOG": "calls.txt"},
         processors=("x86_64", "i686")),
    # Its start-up code (a constructor, DllMain) never returns, holding the
    # system loader's lock: the report of the first call comes all the same.
    Case("start_up_never_returns",
         Hang(named(LIBRARY, FUNCTION, "has not returned", "at its first call, which also loads it", "the file ",
                    "This usually means"),
              note="block_began.txt"),
         "faulting_load", environment={"VANTREL_LOAD_FAULT": "hang", "VANTREL_BLOCK_NOTE": "block_began.txt"},
         processors=("x86_64", "i686")),
    # Whatever standard error is, a fault's report is shown and the meter
    # ends with status 1; a hang's report comes on time.
    *(Case(f"fault_with_standard_error_{name}", Report(per_front((LIBRARY, FUNCTION, "SIGSEGV"),
                                                                 (LIBRARY, FUNCTION, "0xC0000005"))),
           "faulting", environment={"VANTREL_FAULT": "segv"}, standard_error=kind)
      for name, kind in (("closed", STANDARD_ERROR_CLOSED_PIPE), ("blocked", STANDARD_ERROR_BLOCKED_PIPE))),
    Case("hang_with_standard_error_blocked",
         Hang(named(LIBRARY, FUNCTION, "has not returned", "for 10 s", "the file ", "This usually means"),
              note="block_began.txt"),
         "scripted", environment={"VANTREL_SCRIPT": "0,1000,2000", "VANTREL_BLOCK": "3:600000",
                                  "VANTREL_BLOCK_NOTE": "block_began.txt"},
         standard_error=STANDARD_ERROR_BLOCKED_PIPE, processors=("x86_64", "i686")),
    # The C runtime aborts on a block freed twice while it holds the heap's
    # lock: the report gets to standard error, its dialog never comes.
    Case("heap_left_locked", Unshown(named(LIBRARY, FUNCTION, "aborted in")), "faulting",
         environment={"VANTREL_FAULT": "heap"}, fronts=("linux",)),
    # LD_LIBRARY_PATH's empty entries (leading, doubled, trailing colons) and
    # relative ones stand for the current folder to the loader: the planted
    # library is not loaded through them either.
    *(Case(name, Report(named(*NOT_FOUND["linux"], "is not used: the meter never loads the library from the "
                                                    "current folder")),
           planted="scripted", environment={"LD_LIBRARY_PATH": library_path}, fronts=("linux",))
      for name, library_path in (("planted_through_empty_library_path_entries", ":/nonexistent::"),
                                 ("planted_through_relative_library_path_entry", "."))),
    # Its start-up code raises an exception and handles it itself (on Windows
    # of error severity, as a C++ exception of Visual C++ is): the report is
    # the load's own outcome, not a crash.
    Case("handles_own_exception_no_read_ticks",
         Report(named(LIBRARY, FUNCTION, "exports other functions: ReadTock.")), "handles_own_exception"),
    # Its section headers stripped: its exports are still found, as the loader finds them.
    Case("stripped_sections",
         Report(per_front((LIBRARY, FUNCTION, "exports other functions: ", "ReadTock"), None)),
         "stripped_sections", fronts=("linux",)),
    # A stopped process (a paused virtual machine, a debugger, a swapping
    # machine). Under qemu-user the ticks' timing says nothing.
    Case("stopped_for_3_s", Stopped(stop_at_ms=5500, stopped_ms=3000, samples_after=3, watched_ms=4700),
         SHIPPED_LIBRARY, processors=("x86_64", "i686")),
    # A suspend in which the counter runs on, as the meter's own clocks show
    # it: CLOCK_MONOTONIC and CLOCK_MONOTONIC_RAW stand still, CLOCK_BOOTTIME
    # goes on. The test loads our Vantrel.dll to measure the rate, so only
    # where it runs natively.
    Case("suspended_for_3_s",
         Stopped(stop_at_ms=5500, stopped_ms=3000, samples_after=3, watched_ms=5700, as_suspend=True),
         SHIPPED_LIBRARY, fronts=("linux",), processors=("x86_64",)),
    # The system clock slewed by a clock discipline: 5000 ppm, and chrony's
    # way of correcting an offset after a resume, at up to 83333 ppm.
    *(Case(f"clocks_slewed_{ppm}_ppm", Slewed(ppm, watched_ms=20000), SHIPPED_LIBRARY, fronts=("linux",),
           processors=("x86_64",))
      for ppm in (5000, 50000)),
)


def cases_for(front, processor=None):
    return [case for case in CASES if front in case.fronts
            and (processor is None or case.processors is None or processor in case.processors)]


def wayland_cases():
    """On a Wayland compositor: the Linux front's figure cases (the window
    checks among them) and one report."""
    return [case for case in cases_for("linux") if isinstance(case.expect, Figures)] + [case_named("no_library")]


def case_named(name):
    return next(case for case in CASES if case.name == name)


if __name__ == "__main__":
    import sys
    chosen = wayland_cases() if sys.argv[1] == "wayland" else cases_for(*sys.argv[1:3])
    print(";".join(case.name for case in chosen))
