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
import sys
import time

import cases
from front import CaseError, describe_status

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from checks import Checks  # noqa: E402

NO_TEXTS = ("", "", "")
# How far a change may fall from its tick's time after the one before.
GAP_TOLERANCE_MS = 400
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
    states = expect.states
    changes = front.watch(states[-1].due_ms + 1500)
    for at, texts in changes:
        print(f"  {at:6.0f} ms  cnt={texts[0]} onesamp={texts[1]} ave={texts[2]}")
    checks.expect("the boxes' texts, each change in turn", [NO_TEXTS] + [state.texts for state in states],
                  [texts for _, texts in changes])
    if len(changes) == len(states) + 1:
        # Each tick comes at creation + k * 1000 ms, and Form1 is created
        # after the start: no figures before their tick's time after the
        # start. The gaps have generous margins: they catch a plainly wrong
        # schedule (an early tick, a burst, a lost tick), not a slow machine.
        before = None
        for state, (at, _) in zip(states, changes[1:]):
            if at < state.due_ms:
                checks.fail(f"{state.texts} came {at:.0f} ms after the start, before its tick's time "
                            f"({state.due_ms} ms after Form1's creation)")
            if before is not None:
                gap, nominal = at - before[1], state.due_ms - before[0].due_ms
                if abs(gap - nominal) > GAP_TOLERANCE_MS:
                    checks.fail(f"{state.texts} came {gap:.0f} ms after the figures before; expected about "
                                f"{nominal} ms")
            before = (state, at)
    if expect.window_checks:
        check_window(front, checks, states[-1].texts)
    front.close()
    if front.window_managed_from_outside:
        checks.expect("end after closing the window", describe_status(0), describe_status(front.exit_status()))
    else:
        print(f"note: no close from outside here; the meter was ended: {describe_status(front.exit_status())}")
    checks.expect("standard error after a normal run", "", front.stderr())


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
    with open(os.path.join(front.folder, "cwd", expect.call_log), encoding="ascii") as log:
        checks.expect("the library's calls and clean-up", list(expect.logged), log.read().splitlines())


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
    before = [texts for _, texts in front.watch(expect.stop_at_ms) if texts != NO_TEXTS]
    if len(before) < 3:
        raise CaseError(f"{len(before)} samples {expect.stop_at_ms} ms after the start, when the meter was to be "
                        "stopped; expected at least 3")
    for texts in before:
        print(f"  before: cnt={texts[0]} onesamp={texts[1]} ave={texts[2]}")
    # The median sample: a tick that a busy machine delays makes one sample
    # longer and the next shorter.
    rate = sorted(int(texts[1]) for texts in before)[len(before) // 2]
    front.stop_for(expect.stopped_ms / 1000)
    after = [texts for _, texts in front.watch(front.ms_since_start() + expect.watched_ms) if texts != before[-1]]
    for texts in after:
        print(f"  after: cnt={texts[0]} onesamp={texts[1]} ave={texts[2]}")
    checks.check(f"at least {expect.samples_after} samples after the stop", len(after) >= expect.samples_after,
                 f"{len(after)}")
    shown = before + after
    checks.expect("cnt counts on by one", list(range(1, len(shown) + 1)), [int(texts[0]) for texts in shown])
    # A tick that a busy machine delays (by less than the 20 ms that the
    # meter allows) makes one sample longer and the next shorter by as much:
    # then the two together are two intervals' counts.
    samples_after = [int(texts[1]) for texts in after]
    k = 0
    while k < len(samples_after):
        error = abs(samples_after[k] - rate) / rate
        pair = samples_after[k] + samples_after[k + 1] if k + 1 < len(samples_after) else None
        if error > 0.005 and error <= 0.02 and pair is not None and abs(pair - 2 * rate) / (2 * rate) <= 0.005:
            print(f"  samples {after[k][0]} and {after[k + 1][0]}: one tick delayed by {error * 1000:.1f} ms")
            k += 2
            continue
        checks.check(f"sample {after[k][0]} within 0.5 % of the rate {rate}", error <= 0.005,
                     f"{samples_after[k]} is off by {error * 100:.3f} %")
        k += 1
    # Nothing of the stop is in ave: it is the mean of the samples shown,
    # each one interval's counts.
    samples = [int(texts[1]) for texts in shown]
    checks.expect("ave, the mean of the samples shown", str(sum(samples) // len(samples)), shown[-1][2])
    print(f"  ave {shown[-1][2]}: {(int(shown[-1][2]) - rate) / rate * 1e6:+.0f} ppm from the rate")
    front.close()
    checks.expect("end after closing the window", describe_status(0), describe_status(front.exit_status()))
    checks.expect("standard error after a normal run", "", front.stderr())


CHECKS = {cases.Figures: check_figures, cases.Report: check_report, cases.ClosedEarly: check_closed_early,
          cases.Hang: check_hang, cases.Unshown: check_unshown, cases.Stopped: check_stopped}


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
    try:
        with make_front(front_name, folder, sys.argv[6] if len(sys.argv) == 7 else None) as front:
            front.use_standard_error(case.standard_error)
            front.start(copy, cwd, environment)
            CHECKS[type(case.expect)](front, case.expect, checks)
    except CaseError as error:
        checks.fail(str(error))
    checks.finish(f"{case.name} on {front_name}")


if __name__ == "__main__":
    main()
