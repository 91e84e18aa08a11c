"""What the meter must show, worked out from what its calls saw.

The scripted test libraries log every call of ReadTicks (see
tests/fixtures/call_log.h): when it started and returned, and how long the
system had been suspended, in nanoseconds on the meter's own clocks. From
that log and the tick path's rule this works out which samples the meter
must accept and which it must drop, and from the readings the boxes' changes,
with the sampler's own arithmetic.

The rule, for the reading of a call that started at s and returned at r:
- its deadline d: the first is one interval after the first call returned
  (that call binds the library); each later one an interval on from the one
  before, or the first deadline after the tick's start where the tick came
  an interval late or more; a reading that anchors (below) puts the next one
  interval after its start;
- it is prompt if its call is the first or took no more than T (r - s <= T),
  and on time if it is prompt and came no more than T late (r - d <= T);
- the sample that ends at it is one interval's if the reading before it was
  prompt, it is on time, and the suspended time grew by no more than 1 ms
  between them; any other is dropped, as one that is not above zero is;
- a prompt reading whose sample was dropped anchors the deadlines.

The library's clock readings lie a few microseconds inside the meter's, so
a verdict within AMBIGUOUS_NS of its threshold (SUSPENDED_AMBIGUOUS_NS for
the suspended time) may rightly go either way.
Each such verdict splits the explanation of the run in two; the boxes must
follow one of the explanations under which the meter also kept its schedule
(no tick before its deadline, no tick lost).
"""
import math
import statistics
from dataclasses import dataclass

INTERVAL_NS = 1_000_000_000
# T: how late a reading may come after its deadline, and how long its call may take.
ON_TIME_NS = 20_000_000
# Suspended time between two readings that drops the sample between them.
SUSPENDED_NS = 1_000_000
AMBIGUOUS_NS = 1_000_000
# The suspended time differs from the meter's only by a suspend that began
# between the two readings of it, never by the clocks' rounding: ambiguous
# within half its threshold, so that the 0 of a run without a suspend is not.
SUSPENDED_AMBIGUOUS_NS = SUSPENDED_NS // 2
# A tick this much later than both its deadline and the return of the call
# before it was lost: this machine stalls for 10 to 100 ms, not for this long.
LOST_TICK_NS = 400_000_000
WRAP_LIMIT = 2147483647
# The line of the library's clean-up, at a normal exit.
CLEAN_UP = "clean-up"
# More explanations than this: a log too close to its thresholds to judge.
MOST_EXPLANATIONS = 256


class LogError(Exception):
    """The call log cannot be read or judged."""


@dataclass(frozen=True)
class Call:
    number: int
    started: int
    returned: int
    suspended: int


@dataclass(frozen=True)
class Judged:
    """A call as one explanation judges it."""
    call: Call
    deadline: int  # None for the first call
    prompt: bool
    one_interval: bool  # the sample that ends at this reading counts (never for the first)


def logged_lines(path):
    """The whole lines of the log so far; a line still being written is left out."""
    try:
        with open(path, encoding="ascii") as log:
            return log.read().split("\n")[:-1]
    except FileNotFoundError:
        return []


def logged_events(path):
    """What the log holds, in words: "call <n>" for each call, and "clean-up"
    where the library's clean-up ran."""
    return [line if line == CLEAN_UP else f"call {line.split()[0]}" for line in logged_lines(path)]


def read_call_log(path):
    """The calls logged so far, in order."""
    calls = []
    for line in logged_lines(path):
        if line == CLEAN_UP:
            continue
        try:
            calls.append(Call(*map(int, line.split())))
        except (TypeError, ValueError):
            raise LogError(f"{path}: cannot read the line {line!r}") from None
        if calls[-1].number != len(calls):
            raise LogError(f"{path}: call {calls[-1].number} logged where call {len(calls)} was due")
    return calls


def verdicts(value, threshold, ambiguous=AMBIGUOUS_NS):
    """Whether value <= threshold: both answers when it lies within `ambiguous` of it."""
    if abs(value - threshold) <= ambiguous:
        return (True, False)
    return (value <= threshold,)


def next_deadlines(deadline, started):
    """The deadline after a tick's own, as the tick moves the schedule on:
    both where the tick started within AMBIGUOUS_NS of the deadline after its own."""
    following = deadline + INTERVAL_NS
    if abs(started - following) <= AMBIGUOUS_NS:
        return (following, following + INTERVAL_NS)
    if following > started:
        return (following,)
    return (following + ((started - following) // INTERVAL_NS + 1) * INTERVAL_NS,)


def explanations(calls):
    """Every way in which the meter may rightly have judged the calls: a
    tuple of Judged per call, one tuple for each combination of the verdicts
    that lie within AMBIGUOUS_NS of their thresholds."""
    found = []

    def judge(i, deadline, last_prompt, judged):
        if i == len(calls):
            found.append(tuple(judged))
            if len(found) > MOST_EXPLANATIONS:
                raise LogError(f"more than {MOST_EXPLANATIONS} ways to judge the calls: too many verdicts lie "
                               "within 1 ms of their thresholds")
            return
        call, before = calls[i], calls[i - 1]
        outcomes = sorted({(prompt, last_prompt and on_time and awake)
                           for prompt in verdicts(call.returned - call.started, ON_TIME_NS)
                           for on_time in (verdicts(call.returned - deadline, ON_TIME_NS) if prompt else (False,))
                           for awake in verdicts(call.suspended - before.suspended, SUSPENDED_NS,
                                                 SUSPENDED_AMBIGUOUS_NS)})
        for prompt, one_interval in outcomes:
            here = judged + [Judged(call, deadline, prompt, one_interval)]
            if prompt and not one_interval:
                judge(i + 1, call.started + INTERVAL_NS, prompt, here)
            else:
                for following in next_deadlines(deadline, call.started):
                    judge(i + 1, following, prompt, here)

    if calls:
        first = calls[0]
        judge(1, first.returned + INTERVAL_NS, True, [Judged(first, None, True, False)])
    return found


def schedule_faults(explanation, started):
    """How the ticks under this explanation broke the schedule, given when
    the meter was started: a tick before its time, or a tick lost."""
    faults = []
    first = explanation[0].call
    if first.started < started + INTERVAL_NS - AMBIGUOUS_NS:
        faults.append(f"call 1 started {(first.started - started) / 1e6:.1f} ms after the meter was started, "
                      "before the first tick was due (one interval after Form1's creation)")
    for before, judged in zip(explanation, explanation[1:]):
        call = judged.call
        if call.started < judged.deadline - AMBIGUOUS_NS:
            faults.append(f"call {call.number} started {(judged.deadline - call.started) / 1e6:.1f} ms before "
                          "its deadline")
        late = call.started - max(judged.deadline, before.call.returned)
        if late > LOST_TICK_NS:
            faults.append(f"call {call.number} started {late / 1e6:.0f} ms after both its deadline and the return "
                          "of the call before it: a tick was lost")
    return faults


def median_lateness(explanation):
    """How late the ticks after the first started, the median, in ns."""
    return statistics.median(judged.call.started - judged.deadline for judged in explanation[1:])


def reading_of(readings, number):
    """Call `number`'s reading as the scripted library plays it back: past
    the end of the script the last reading repeats (0 if there is none)."""
    return readings[min(number, len(readings)) - 1] if readings else 0


def figures(readings, one_interval):
    """The boxes' changes that the sampler makes of the readings, given
    whether each sample (the one ending at each reading after the first)
    spans one interval: ((reading's index from 0, (cnt, onesamp, ave)), ...)."""
    changes, num, total = [], 0, 0
    for index in range(1, len(one_interval) + 1):
        last, this = readings[index - 1], readings[index]
        samp = this - last
        if samp < 0:
            # A counter that ran past the wrap limit and started again from 0.
            samp = WRAP_LIMIT - last + this
        if samp > 0 and one_interval[index - 1]:
            num += 1
            total += samp
            # A division of doubles, as the sampler's: exact for these totals.
            changes.append((index, (str(num), str(samp), str(math.floor(total / num)))))
    return tuple(changes)


def expected_changes(readings, explanation):
    """The boxes' changes under an explanation: ((call number, texts), ...)."""
    values = [reading_of(readings, judged.call.number) for judged in explanation]
    return tuple((index + 1, texts)
                 for index, texts in figures(values, [judged.one_interval for judged in explanation[1:]]))


def describe(explanation, since_ns):
    """One line per call, its times in ms after `since_ns`."""
    lines = []
    for before, judged in zip((None,) + explanation, explanation):
        call = judged.call
        line = (f"  call {call.number}: started {(call.started - since_ns) / 1e6:9.1f} ms, "
                f"took {(call.returned - call.started) / 1e6:7.3f} ms")
        if before is None:
            line += ", binds the library and anchors the deadlines"
        else:
            suspended = call.suspended - before.call.suspended
            line += (f", {(call.started - judged.deadline) / 1e6:+8.3f} ms from its deadline"
                     + (f", {suspended / 1e6:.1f} ms suspended since the call before"
                        if abs(suspended) >= SUSPENDED_NS / 10 else "")
                     + (": its sample counts" if judged.one_interval
                        else ": its sample is dropped" + (", it anchors the deadlines" if judged.prompt
                                                          else ", its call was not prompt")))
        lines.append(line)
    return "\n".join(lines)
