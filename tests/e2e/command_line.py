"""The shipped Linux meter's command line (the wrong ones of --print
included), and its start where there is no display, seen from outside: a copy of the program in a folder of its own
(started through a link like the package's when given one), run with no
display in its environment unless a row names one.

    command_line.py <program> <work folder> <version>

Exit status 0 when every check passed, 1 when one failed.
"""
import os
import re
import shlex
import subprocess
import sys

import cases
from front import describe_status
from run_case import lay_out

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from checks import Checks  # noqa: E402

USAGE = "Usage: tickmeter [--help | --version | --print [--count N]]\n"
COUNT_RANGE = "a whole number of samples from 1 to 9007199254740992"
NEEDS = "tickmeter: needs an X11 or Wayland session"
# What chooses and names a display; none of them reaches the meter unless a row sets it.
DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")


def unused_display():
    """An X display name that no server on this machine holds."""
    number = next(n for n in range(90, 200) if not os.path.exists(f"/tmp/.X{n}-lock")
                  and not os.path.exists(f"/tmp/.X11-unix/X{n}"))
    return f":{number}"


def rows(version):
    """(what, arguments, environment, exit status, standard output, standard
    error); the texts are regular expressions that match the whole stream."""
    dead = unused_display()
    return (
        ("--help", ["--help"], {}, 0, re.escape(USAGE) + r"Shows how fast .*ReadTicks.*Vantrel\.dll.*", ""),
        ("--version", ["--version"], {}, 0, re.escape(f"tickmeter {version}\n"), ""),
        ("an unknown option", ["--bogus"], {}, 2, "", re.escape("tickmeter: unknown option '--bogus'\n" + USAGE)),
        # The watchdog hands its report to a copy of the meter through a
        # socket that only its own child gets, never through the command line.
        ("the report as an option", ["--show-report", "Any text"], {}, 2, "",
         re.escape("tickmeter: unknown option '--show-report'\n" + USAGE)),
        ("the report process's variable, set by another", [], {"TICKMETER_REPORT_SOCKET": "3"}, 2, "",
         re.escape("tickmeter: TICKMETER_REPORT_SOCKET is set, but this process was not started by the meter to "
                   "show a report\n")),
        ("no display", [], {}, 1, "",
         re.escape(f"{NEEDS}, but neither DISPLAY nor WAYLAND_DISPLAY is set.\n")),
        ("Wayland asked for, only DISPLAY set", [], {"QT_QPA_PLATFORM": "wayland", "DISPLAY": dead}, 1, "",
         re.escape(f"{NEEDS}: QT_QPA_PLATFORM=wayland asks for Wayland, but WAYLAND_DISPLAY is not set.\n")),
        # Qt's own warnings may come first; the last line is the meter's.
        ("a display that no server holds", [], {"DISPLAY": dead}, 1, "",
         r"(.*\n)?" + re.escape(f"{NEEDS}, but Qt could not open a display (DISPLAY={dead}, WAYLAND_DISPLAY unset, "
                                "QT_QPA_PLATFORM unset).\n")),
        # The meter without a window: each wrong --count, one line naming it.
        ("--count missing", ["--print", "--count"], {}, 2, "", re.escape(f"tickmeter: --count needs {COUNT_RANGE}\n")),
        *((f"--count {value}", ["--print", "--count", value], {}, 2, "",
           re.escape(f"tickmeter: --count needs {COUNT_RANGE}, not '{value}'\n"))
          for value in ("0", "-3", "three", "9007199254740993")),
        ("--count=N too large", ["--print", "--count=99999999999999999999"], {}, 2, "",
         re.escape(f"tickmeter: --count needs {COUNT_RANGE}, not '99999999999999999999'\n")),
        ("--count without --print", ["--count", "3"], {}, 2, "",
         re.escape("tickmeter: --count goes with --print: it ends the printed figures after N samples\n")),
        ("an unknown option beside --print", ["--print", "--bogus"], {}, 2, "",
         re.escape("tickmeter: unknown option '--bogus'\n" + USAGE)),
    )


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    program, work, version = sys.argv[1:]
    _, copy, cwd = lay_out(cases.Case("command_line", None), program, None, work)
    emulator = shlex.split(os.environ.get("TICKMETER_E2E_EMULATOR", ""))
    base = {name: value for name, value in os.environ.items()
            if name not in DISPLAY_VARIABLES and name != "TICKMETER_E2E_EMULATOR"}
    checks = Checks()
    for what, arguments, environment, status, stdout, stderr in rows(version):
        print(f"$ {' '.join(f'{name}={value}' for name, value in environment.items())} tickmeter "
              f"{' '.join(arguments)}", flush=True)
        result = subprocess.run([*emulator, copy, *arguments], cwd=cwd, env=dict(base, **environment),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        checks.expect(f"{what}: the end", describe_status(status), describe_status(result.returncode))
        checks.check(f"{what}: standard output", re.fullmatch(stdout, result.stdout, re.S), repr(result.stdout))
        checks.check(f"{what}: standard error", re.fullmatch(stderr, result.stderr, re.S), repr(result.stderr))
    checks.finish("the command line")


if __name__ == "__main__":
    main()
