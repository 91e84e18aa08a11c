"""Runs one case of cases.py against a shipped meter program, from outside.

    run_case.py <linux|wayland|windows> <case> <program> <fixtures folder> <work folder> [<form1_probe.exe>]

wayland runs the Linux program as a native Wayland client of a headless
weston, with the Linux front's expectations.

The program is copied into <work folder>/<case>/program/, with the case's
library as Vantrel.dll beside it (or in the working directory only, or
nowhere), and started from <work folder>/<case>/cwd/ or from its own folder.
Exit status 0 when every check passed, 1 when one failed, 77 when the case
could not be made to apply.
"""
import os
import shutil
import signal
import statistics
import sys
import time

import cases
import tick_rule
from front import CaseError, describe_status
from process_clocks import CounterRate, ProcessClocks

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from checks import Checks  # noqa: E402

NO_TEXTS = ("", "", "")
# The boxes are watched this much longer once the calls that a case needs are
# logged: each change follows its call at once, but is seen at the next look.
WATCHED_AFTER_MS = 300
# How long the calls may take to come beyond their time, all told: a meter
# that makes no more calls by then has stopped ticking.
CALLS_LATE_MS = 20000
# A change of the boxes may be seen this much before the call that made it
# returned: the looks are timed in whole milliseconds on Windows.
CLOCKS_APART_MS = 2
# How many of the latest aves may show a tick's lateness before one on time
# shows what stays in ave.
AVES_JUDGED = 8
# A reading this close to its deadline (as the samples show) came on time;
# before a suspend, the case waits this many ticks for one.
ON_TIME_READING_MS = 0.5
TICKS_AWAITED_ON_TIME = 10
# How long the report stays up before it is closed, while ticks fall due.
REPORT_STANDS_S = 1.5
# How long after a blocked call's end the meter has taken up its window again.
RETURN_SETTLES_MS = 1000
# Form1's client area at 1950, 1830 twips, 2940 x 540 twips, and the boxes in
# it, at 96 dpi (15 twips a pixel, each edge to the nearest pixel).
LAYOUT_AT_96_DPI = {"client": (130, 122, 196, 36), "cnt": (8, 8, 33, 19), "onesamp": (48, 8, 65, 19),
                    "ave": (120, 8, 65, 19)}
SKIPPED = 77


def check_figures(front, expect, checks):
    # One call more than there are readings: it repeats the last one, so its
    # sample is dropped, and it shows that the ticks before it are over.
    calls_needed = len(expect.readings) + 1
    blocked_ms = expect.blocked[1] if expect.blocked else 0
    changes = watch_calls(front, calls_needed, calls_needed * cases.TICK_MS + blocked_ms + 500)
    for at, texts in changes:
        print(f"  {at:6.0f} ms  cnt={texts[0]} onesamp={texts[1]} ave={texts[2]}")
    try:
        calls = tick_rule.read_call_log(os.path.join(front.cwd, cases.CALL_LOG))
        if expect.shared_texts:
            check_own_arithmetic(expect)
        if expect.blocked:
            call, _ = expect.blocked
            took_ms = (calls[call - 1].returned - calls[call - 1].started) / 1e6
            if took_ms < blocked_ms:
                raise CaseError(f"call {call} took {took_ms:.0f} ms; the library was to block it for "
                                f"{blocked_ms} ms")
        explanations = tick_rule.explanations(calls)
    except tick_rule.LogError as error:
        raise CaseError(str(error)) from None
    observed = tuple(texts for _, texts in changes)
    checks.expect("the boxes empty until the first sample", NO_TEXTS, observed[0] if observed else None)
    # Where the meter broke its schedule, no explanation holds: each shows how.
    faults = [tick_rule.schedule_faults(explanation, front.started_raw_ns) for explanation in explanations]
    kept = [explanation for explanation, broken in zip(explanations, faults) if not broken]
    if not kept:
        print(tick_rule.describe(explanations[0], front.started_raw_ns))
        for fault in faults[0]:
            checks.fail(fault)
    else:
        check_changes(front, expect, checks, kept, changes)
    if expect.window_checks:
        check_window(front, checks, observed[-1])
    front.close()
    if front.window_managed_from_outside:
        checks.expect("end after closing the window", describe_status(0), describe_status(front.exit_status()))
    else:
        print(f"note: no close from outside here; the meter was ended: {describe_status(front.exit_status())}")
    checks.expect("standard error after a normal run", "", front.stderr())


def watch_calls(front, calls, first_look_ms):
    """The boxes' changes, (ms after the start, texts) each, until the
    library has logged `calls` calls, and a little after."""
    changes = []

    def look(until_ms):
        for at, texts in front.watch(until_ms):
            if not changes or texts != changes[-1][1]:
                changes.append((at, texts))
    look(first_look_ms)
    give_up_ms = first_look_ms + CALLS_LATE_MS
    while len(logged := tick_rule.read_call_log(os.path.join(front.cwd, cases.CALL_LOG))) < calls:
        if front.ms_since_start() > give_up_ms:
            raise CaseError(f"{len(logged)} calls of ReadTicks {give_up_ms} ms after the start; expected {calls}")
        look(front.ms_since_start() + cases.TICK_MS)
    look(front.ms_since_start() + WATCHED_AFTER_MS)
    return changes


def check_own_arithmetic(expect):
    """The sampler's shared cases, where every sample counts, as this test's
    arithmetic works them out: else the test itself is wrong."""
    texts = []
    shown = dict(tick_rule.figures(expect.readings, [True] * (len(expect.readings) - 1)))
    for index in range(len(expect.readings)):
        texts.append(shown.get(index, texts[-1] if texts else NO_TEXTS))
    if tuple(texts) != expect.shared_texts:
        raise CaseError(f"the test's sampler arithmetic gives {texts} where the shared case has "
                        f"{list(expect.shared_texts)}")


def check_changes(front, expect, checks, explanations, changes):
    """The boxes' changes against what the calls say the meter must show,
    under one of the explanations in which the meter kept its schedule."""
    observed = tuple(texts for _, texts in changes[1:])
    expected = [tick_rule.expected_changes(expect.readings, explanation) for explanation in explanations]
    matched = next((i for i, made in enumerate(expected) if tuple(texts for _, texts in made) == observed), None)
    shown = explanations[0 if matched is None else matched]
    print(tick_rule.describe(shown, front.started_raw_ns))
    if matched is None:
        told = sorted({tuple(texts for _, texts in made) for made in expected})
        checks.fail(f"the boxes' changes: expected {' or '.join(map(repr, told))} from the calls, "
                    f"got {observed!r}")
        return
    checks.check("the boxes' changes, each in turn, as the calls say", True)
    # No figures before the call that gave them had returned.
    for (at, texts), (number, _) in zip(changes[1:], expected[matched]):
        returned = front.ms_after_start(explanations[matched][number - 1].call.returned)
        if at < returned - CLOCKS_APART_MS:
            checks.fail(f"{texts} was seen {at:.0f} ms after the start, before call {number}, which made it, "
                        f"returned ({returned:.0f} ms)")
    # A meter whose ticks all came late would drop every sample, rightly.
    lateness_ms = tick_rule.median_lateness(shown) / 1e6
    checks.check(f"the ticks' median lateness within {tick_rule.ON_TIME_NS // 1000000} ms of their deadlines",
                 lateness_ms <= tick_rule.ON_TIME_NS / 1e6, f"{lateness_ms:.1f} ms")


def check_window(front, checks, texts):
    dpi = front.dpi()
    if dpi != 96:
        checks.fail(f"the layout check expects a 96 dpi display; this one has {dpi}")
        return
    layout = front.layout()
    if not front.window_managed_from_outside:
        # The compositor places the window and tells no client where: its
        # size and the boxes in it count.
        print(f"  the window's place as Qt reports it: {layout['client'][:2]}")
        checks.expect("client area's size and the boxes at 96 dpi", LAYOUT_AT_96_DPI,
                      dict(layout, client=LAYOUT_AT_96_DPI["client"][:2] + layout["client"][2:]))
        check_announced(front, checks, texts)
        checks.expect("texts unchanged by looking at the window", texts, front.texts())
        return
    checks.expect("layout at 96 dpi", LAYOUT_AT_96_DPI, layout)
    front.resize(400, 150)

    def resized():
        now = front.layout()
        return now if now["client"] != layout["client"] else None
    boxes = dict(front.wait_for(resized, 5, "change of the client area by a resize"))
    print(f"  resized: {boxes.pop('client')}")
    checks.expect("boxes after a resize", {name: place for name, place in layout.items() if name != "client"},
                  boxes)
    check_announced(front, checks, texts)
    front.check_own_window_features(checks)
    checks.expect("texts unchanged by looking at the window", texts, front.texts())


def check_announced(front, checks, texts):
    caption, boxes = front.announced()
    checks.expect("the window is announced by its caption", cases.CAPTION, caption)
    for box, (role, name, description, value), (announced_name, announced_description), text in zip(
            cases.BOXES, boxes, cases.ANNOUNCED, texts):
        checks.expect(f"{box} is a text box to a screen reader", "text", role)
        checks.expect(f"{box} announces its figure", text, value)
        if name is None:
            print(f"note: {box}'s accessible name and description are not checked: this system does not hand "
                  "annotated names to screen readers")
            continue
        checks.expect(f"{box}'s accessible name", announced_name, name)
        checks.expect(f"{box}'s accessible description", announced_description, description)


def check_library_named(front, checks, report):
    """Every report about the library names it on its first line with its
    full path: the file beside the program (where the meter looked first)."""
    first_line = report.split("\n", 1)[0]
    checks.check("the report's first line names the library with its full path",
                 front.library_beside_program() in first_line, repr(first_line))


def report_on_standard_error(stderr):
    """The meter's report in its standard error, after what the library may
    have written there itself."""
    start = stderr.find("tickmeter: ")
    return stderr[start + len("tickmeter: "):] if start >= 0 else ""


def check_standard_error(front, checks, parts, reports=1):
    """That standard error holds the parts and that many reports, where
    anybody can read it."""
    text = front.stderr()
    if text is None:
        print("note: nothing on standard error is checked: its reader had gone before the meter started")
        return
    checks.expect_holds("standard error", text, parts)
    checks.expect("reports on standard error", reports, text.count("tickmeter: "))


def check_report(front, expect, checks):
    parts = expect.texts[front.name]
    # The first tick falls due 1000 ms after Form1's creation, which follows
    # the start: a report seen earlier came before the first tick.
    seen = front.first_report_ms(10)
    front.release_standard_error()
    if seen < cases.TICK_MS:
        checks.fail(f"a report was there {seen:.0f} ms after the start, before the first tick")
    else:
        print(f"ok: the report was first seen {seen:.0f} ms after the start", flush=True)
    checks.expect("boxes when the report shows", NO_TEXTS, front.texts())
    time.sleep(REPORT_STANDS_S)  # ticks fall due behind the report
    reports = front.reports()
    checks.expect("reports a while later", 1, len(reports))
    report = reports[0] if reports else ""
    print(f"  report: {report}")
    checks.expect_holds("the report", report, parts)
    checks.expect("boxes while the report waits", NO_TEXTS, front.texts())
    front.dismiss()
    checks.expect("end after the report", describe_status(1), describe_status(front.exit_status()))
    check_standard_error(front, checks, [report] if report else parts)
    check_library_named(front, checks, report)


def check_closed_early(front, expect, checks):
    front.close()
    closed_after = front.ms_since_start()
    status = front.exit_status()
    if closed_after >= 900:
        print(f"skipped: the close came only {closed_after:.0f} ms after the start, too late to come before "
              "the first tick")
        raise SystemExit(SKIPPED)
    print(f"  closed {closed_after:.0f} ms after the start")
    checks.expect("end when closed before the first tick", describe_status(0), describe_status(status))
    checks.expect("standard error when closed before the first tick", "", front.stderr())


def check_hang(front, expect, checks):
    parts = expect.texts[front.name]
    note = os.path.join(front.folder, "cwd", expect.note)
    # The third call comes about 3 s after the start; its report 10 s later.
    front.wait_for(lambda: front.stuck_reports() or None, 20, "\"tickmeter\" report of the call")
    seen_ms = time.time() * 1000
    front.release_standard_error()
    with open(note, encoding="ascii") as began:
        call_ms = int(began.read())
    after_call = seen_ms - call_ms
    print(f"  the report was first seen {after_call:.0f} ms after the call began", flush=True)
    if after_call < cases.HANG_LIMIT_MS:
        checks.fail(f"the report came {after_call:.0f} ms after the call began, before the call was "
                    f"{cases.HANG_LIMIT_MS} ms old")
    time.sleep(REPORT_STANDS_S)  # the report stays until it is dismissed
    reports = front.stuck_reports()
    checks.expect("reports a while later", 1, len(reports))
    report = reports[0] if reports else ""
    print(f"  report: {report}")
    checks.expect_holds("the report", report, parts)
    if expect.returns_after_ms is not None:
        check_returned_after_report(front, expect, checks, call_ms)
    else:
        check_ended_after_report(front, checks, call_ms, seen_ms)
    check_standard_error(front, checks, parts)
    check_library_named(front, checks, report)


def check_returned_after_report(front, expect, checks, call_ms):
    """The call returns while its report stands, and the user closes the
    meter's window: the library is called no more, and the meter ends with
    status 1 without running its clean-up."""
    returned_ms = call_ms + expect.returns_after_ms + RETURN_SETTLES_MS
    time.sleep(max(0, returned_ms - time.time() * 1000) / 1000)
    checks.expect("reports once the call has returned", 1, len(front.stuck_reports()))
    front.close()
    checks.expect("end after closing the window", describe_status(1), describe_status(front.exit_status()))
    checks.expect("the library's calls and clean-up", list(expect.logged),
                  tick_rule.logged_events(os.path.join(front.folder, "cwd", expect.call_log)))


def check_ended_after_report(front, checks, call_ms, seen_ms):
    """The report is dismissed, and the meter ends on time."""
    front.dismiss_stuck()
    # Up to the moment the dismissal was handed over: a driver takes its time.
    stood_ms = time.time() * 1000 - seen_ms
    status = front.exit_status()
    ended_ms = time.time() * 1000 - call_ms - stood_ms
    print(f"  the meter ended {ended_ms:.0f} ms after the call began, leaving out the {stood_ms:.0f} ms that "
          "the report stood", flush=True)
    checks.expect("end after the report", describe_status(1), describe_status(status))
    if ended_ms > cases.HANG_END_MS:
        checks.fail(f"the meter ended {ended_ms:.0f} ms after the call began; expected within "
                    f"{cases.HANG_END_MS} ms")


def check_unshown(front, expect, checks):
    parts = expect.texts[front.name]
    front.wait_for(lambda: all(part in front.stderr() for part in parts) or None, 15,
                   "the report on standard error")
    written_ms = front.ms_since_start()
    status = front.exit_status(15)
    ended_ms = front.ms_since_start() - written_ms
    print(f"  the meter ended {ended_ms:.0f} ms after its report was on standard error", flush=True)
    checks.expect("end after a report that cannot be shown", describe_status(1), describe_status(status))
    if ended_ms > cases.UNSHOWN_END_MS:
        checks.fail(f"the meter ended {ended_ms:.0f} ms after its report; expected within {cases.UNSHOWN_END_MS} ms")
    checks.expect_holds("standard error", front.stderr(), parts)
    check_library_named(front, checks, report_on_standard_error(front.stderr()))


def check_stopped(front, expect, checks):
    measured = CounterRate(os.path.join(front.folder, "program", "Vantrel.dll")) if expect.as_suspend else None
    before = [(at, texts) for at, texts in front.watch(expect.stop_at_ms) if texts != NO_TEXTS]
    if len(before) < 3:
        raise CaseError(f"{len(before)} samples {expect.stop_at_ms} ms after the start, when the meter was to be "
                        "stopped; expected at least 3")
    if measured:
        before = watch_until_on_time(front, measured, before)
    for _, texts in before:
        print(f"  before: cnt={texts[0]} onesamp={texts[1]} ave={texts[2]}")
    front.stop_for(expect.stopped_ms / 1000, front.clocks)
    after = [(at, texts) for at, texts in front.watch(front.ms_since_start() + expect.watched_ms)
             if texts != before[-1][1]]
    for _, texts in after:
        print(f"  after: cnt={texts[0]} onesamp={texts[1]} ave={texts[2]}")
    checks.check(f"at least {expect.samples_after} samples after the stop", len(after) >= expect.samples_after,
                 f"{len(after)}")
    shown = [texts for _, texts in before + after]
    checks.expect("cnt counts on by one", list(range(1, len(shown) + 1)), [int(texts[0]) for texts in shown])
    runs = runs_of(before) + runs_of(after)
    if measured:
        rate = measured.per_interval()
        print(f"  the counter's rate, as the test measured it: {rate:.1f}")
    else:
        # The first reading binds the library and anchors the deadlines, and
        # every later one came on time or late, never early: the least mean
        # of the first samples is the rate, as near as the most punctual
        # reading among them.
        first = [int(texts[1]) for _, texts in runs[0]]
        rate = min(sum(first[:k]) / k for k in range(1, len(first) + 1))
        print(f"  the counter's rate, from the samples before the stop: {rate:.1f}")
    check_samples_near(checks, runs, rate, cases.STOPPED_SAMPLE_SHARE)
    # Nothing of the stop is in ave: it is the mean of the samples shown,
    # each one interval's counts.
    samples = [int(texts[1]) for texts in shown]
    checks.expect("ave, the mean of the samples shown", str(sum(samples) // len(samples)), shown[-1][2])
    if measured:
        # The reading before the suspend came on time (see watch_until_on_time):
        # only runs that ended otherwise may leave their lateness in ave.
        check_ave_near(checks, [texts for _, texts in after], rate, cases.SUSPENDED_AVE_PPM,
                       ended_runs=len(runs) - 2)
    else:
        print(f"  ave {shown[-1][2]}: {(int(shown[-1][2]) - rate) / rate * 1e6:+.0f} ppm from the rate")
    front.close()
    checks.expect("end after closing the window", describe_status(0), describe_status(front.exit_status()))
    checks.expect("standard error after a normal run", "", front.stderr())


def runs_of(watched):
    """The samples shown ((ms after the start, texts) each) in runs of ticks
    that each gave one: a change that came more than an interval after the
    one before followed a dropped sample, whose reading started a new run."""
    runs = []
    for before, (at, texts) in zip([None] + watched, watched):
        if before is None or at - before[0] > 1.5 * cases.TICK_MS:
            runs.append([])
        runs[-1].append((at, texts))
    return runs


def check_samples_near(checks, runs, rate, share):
    """Every sample within `share` of the rate, or else a tick that a busy
    machine delayed: the meter counts a reading only within 20 ms of its
    deadline, so a sample may be longer or shorter by that much, and the
    samples since a run's first reading (which starts the deadlines) add up
    to their intervals within it."""
    tolerance_ms = tick_rule.ON_TIME_NS / 1e6 + ON_TIME_READING_MS
    for run in runs:
        lateness_ms = 0
        for _, texts in run:
            error = int(texts[1]) / rate - 1
            lateness_ms += error * cases.TICK_MS
            if abs(error) <= share:
                checks.check(f"sample {texts[0]} within {share * 100:g} % of the rate {rate:.0f}", True)
                continue
            checks.check(f"sample {texts[0]}, {error * 100:+.3f} % from the rate {rate:.0f}, as a reading "
                         f"{lateness_ms:+.1f} ms from its deadline, as the samples since the run's first add up",
                         abs(lateness_ms) <= tolerance_ms, f"more than {tolerance_ms:g} ms")


def check_ave_near(checks, shown, rate, ppm, ended_runs):
    """ave within `ppm` of the rate at a tick on time, among the last
    AVES_JUDGED of the texts shown: a tick that a busy machine delays (within the 20 ms
    that the meter allows) moves ave by its lateness over the samples so
    far, until a later tick comes on time. Each of the `ended_runs` that a
    dropped sample ended may leave up to 20 ms in ave for good, as the
    meter allows."""
    told = []
    for texts in shown[-AVES_JUDGED:]:
        error = (int(texts[2]) - rate) / rate * 1e6
        allowed = ppm + ended_runs * tick_rule.ON_TIME_NS / (int(texts[0]) * tick_rule.INTERVAL_NS) * 1e6
        told.append((error, allowed))
    listed = ", ".join(f"{error:+.1f}" for error, _ in told)
    widened = f", {ended_runs} run(s) ended by a drop: {told[-1][1]:.0f} ppm at the last" if ended_runs else ""
    checks.check(f"ave within {ppm} ppm of the rate at a tick on time ({listed} ppm{widened})",
                 any(abs(error) <= allowed for error, allowed in told), "at none of them")


def watch_until_on_time(front, measured, watched):
    """Watches on, a tick at a time, until the latest reading came within
    ON_TIME_READING_MS of its deadline, as the samples show it, and on to
    the middle of the interval after it. A reading that came late stays in
    ave for good when the sample after it is dropped (within the 20 ms that
    the meter allows): the suspend that follows should not be judged by it."""
    for _ in range(TICKS_AWAITED_ON_TIME):
        lateness_ms = reading_lateness_ms(runs_of(watched)[-1], measured.per_interval())
        if abs(lateness_ms) <= ON_TIME_READING_MS:
            front.watch(watched[-1][0] + cases.TICK_MS / 2)
            return watched
        print(f"  the latest reading came {lateness_ms:+.2f} ms from its deadline: the next tick, then")
        for at, texts in front.watch(front.ms_since_start() + cases.TICK_MS):
            if texts != watched[-1][1]:
                watched.append((at, texts))
    raise CaseError(f"none of {TICKS_AWAITED_ON_TIME} readings came within {ON_TIME_READING_MS} ms of its "
                    "deadline")


def reading_lateness_ms(run, rate):
    """How late the latest reading of a run came after its deadline: the
    run's samples add up to their intervals and that lateness."""
    return sum(int(texts[1]) / rate - 1 for _, texts in run) * cases.TICK_MS


def check_slewed(front, expect, checks):
    measured = CounterRate(os.path.join(front.folder, "program", "Vantrel.dll"))
    watched = [(at, texts) for at, texts in front.watch(expect.watched_ms) if texts != NO_TEXTS]
    rate = measured.per_interval()
    for _, texts in watched:
        print(f"  cnt={texts[0]} onesamp={texts[1]} ave={texts[2]}")
    print(f"  the counter's rate, as the test measured it: {rate:.1f}")
    due = expect.watched_ms // cases.TICK_MS - 1
    checks.check(f"at least half of the {due} samples due by then shown", 2 * len(watched) >= due,
                 f"{len(watched)}")
    if watched:
        shown = [texts for _, texts in watched]
        checks.expect("cnt counts on by one", list(range(1, len(shown) + 1)), [int(texts[0]) for texts in shown])
        samples = [int(texts[1]) for texts in shown]
        off = (statistics.median(samples) - rate) / rate * 1e6
        checks.check(f"the median sample within {cases.SLEWED_SAMPLE_PPM} ppm of the rate",
                     abs(off) <= cases.SLEWED_SAMPLE_PPM, f"{off:+.1f} ppm")
        checks.expect("ave, the mean of the samples shown", str(sum(samples) // len(samples)), shown[-1][2])
        check_ave_near(checks, shown, rate, cases.SLEWED_AVE_PPM, ended_runs=len(runs_of(watched)) - 1)
    front.close()
    checks.expect("end after closing the window", describe_status(0), describe_status(front.exit_status()))
    checks.expect("standard error after a normal run", "", front.stderr())


def process_clocks_for(expect, fixtures, folder):
    """The meter's own clocks, where the case changes them."""
    if isinstance(expect, cases.Slewed):
        return ProcessClocks(fixtures, folder, expect.ppm)
    if isinstance(expect, cases.Stopped) and expect.as_suspend:
        return ProcessClocks(fixtures, folder)
    return None


CHECKS = {cases.Figures: check_figures, cases.Report: check_report, cases.ClosedEarly: check_closed_early,
          cases.Hang: check_hang, cases.Unshown: check_unshown, cases.Stopped: check_stopped,
          cases.Slewed: check_slewed}


def make_front(name, folder, probe):
    if name == "linux":
        from linux_front import LinuxFront
        return LinuxFront(folder)
    if name == "wayland":
        from wayland_front import WaylandFront
        return WaylandFront(folder)
    from windows_front import WindowsFront
    return WindowsFront(folder, probe)


def lay_out(case, program, fixtures, work):
    """The case's folder: the program, its library, its working directory.
    A program given as a symbolic link (the package's /usr/bin/tickmeter) is
    copied with a link of the same kind to it, and started through that link."""
    folder = os.path.join(work, case.name)
    shutil.rmtree(folder, ignore_errors=True)
    program_folder, cwd = os.path.join(folder, "program"), os.path.join(folder, "cwd")
    os.makedirs(program_folder)
    os.makedirs(cwd)
    real = os.path.realpath(program)
    copy = shutil.copy2(real, os.path.join(program_folder, os.path.basename(real)))
    if os.path.islink(program):
        link_folder = os.path.join(folder, "bin")
        os.makedirs(link_folder)
        copy = os.path.join(link_folder, os.path.basename(program))
        os.symlink(os.path.relpath(os.path.join(program_folder, os.path.basename(real)), link_folder), copy)
    for library, place in ((case.library, program_folder), (case.planted, cwd)):
        if library:
            source = os.path.dirname(real) if library == cases.SHIPPED_LIBRARY else os.path.join(fixtures, library)
            shutil.copy2(os.path.join(source, "Vantrel.dll"), os.path.join(place, "Vantrel.dll"))
    return folder, copy, program_folder if case.started_in == "program" else cwd


def main():
    if len(sys.argv) not in (6, 7):
        sys.exit(__doc__)
    front_name, case_name, program, fixtures, work = sys.argv[1:6]
    case = cases.case_named(case_name)
    # Stopped by CTest's timeout: still stop the meter and the buses.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL: stopped from outside (timeout?)"))
    folder, copy, cwd = lay_out(case, program, fixtures, work)
    print(f"case {case.name} on {front_name}: {program} copied, started as {copy}, standard error a "
          f"{case.standard_error}")
    checks = Checks()
    environment = dict(os.environ, **case.environment)
    if isinstance(case.expect, cases.Figures):
        environment.update(case.expect.environment)
    try:
        clocks = process_clocks_for(case.expect, fixtures, folder)
        if clocks:
            environment.update(clocks.environment())
        with make_front(front_name, folder, sys.argv[6] if len(sys.argv) == 7 else None) as front:
            front.clocks = clocks
            front.use_standard_error(case.standard_error)
            front.start(copy, cwd, environment)
            CHECKS[type(case.expect)](front, case.expect, checks)
    except CaseError as error:
        checks.fail(str(error))
    checks.finish(f"{case.name} on {front_name}")


if __name__ == "__main__":
    main()
