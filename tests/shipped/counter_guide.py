#!/usr/bin/python3
"""Builds the example counter library of counter/README.md from the guide's
own text, with the guide's own one-line build command for the target, and
runs the meter on it, so that the guide cannot go stale.

  counter_guide.py <README.md> linux|linux-arm64 <work folder> <tickmeter>
  counter_guide.py <README.md> windows <work folder> <tickmeter.exe> <form1_probe.exe>

The guide marks the example with "<!-- example: <file name> -->" and each
build command with "<!-- build: <target> -->", each right ahead of its
fenced block. The meter (a copy of the given program, in a folder of its own
with the new Vantrel.dll beside it) must show samples of about 1000: the
example counts milliseconds. Linux needs DISPLAY; Windows DISPLAY and WINEPREFIX.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys

BLOCK = re.compile(r"<!-- (example|build): (\S+) -->\n```\w*\n(.*?)```", re.S)


def fail(message):
    raise SystemExit(f"FAIL: {message}")


def marked_blocks(guide):
    with open(guide, encoding="utf-8") as file:
        return {(kind, name): text for kind, name, text in BLOCK.findall(file.read())}


def build(guide, target, work):
    blocks = marked_blocks(guide)
    examples = [(name, text) for (kind, name), text in blocks.items() if kind == "example"]
    if len(examples) != 1:
        fail(f"the guide marks {len(examples)} examples; expected one")
    if ("build", target) not in blocks:
        fail(f"the guide has no build command for {target}")
    commands = [line for line in blocks[("build", target)].splitlines() if line.strip()]
    if len(commands) != 1:
        fail(f"the build command for {target} is {len(commands)} lines; expected one")

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    name, source = examples[0]
    with open(os.path.join(work, name), "w", encoding="utf-8") as file:
        file.write(source)
    print(f"$ {commands[0]}")
    result = subprocess.run(shlex.split(commands[0]), cwd=work, capture_output=True, text=True)
    print(result.stdout + result.stderr, end="")
    if result.returncode != 0 or not os.path.isfile(os.path.join(work, "Vantrel.dll")):
        fail("the guide's build command did not build Vantrel.dll")
    print("ok: the guide's example builds with its command")
    if target.startswith("linux"):
        check_visible(commands[0], name, source, work)


def check_visible(command, name, source, work):
    """The example built as well with -fvisibility=hidden still exports
    ReadTicks: its annotation makes it visible."""
    folder = os.path.join(work, "hidden")
    os.makedirs(folder)
    with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
        file.write(source)
    arguments = shlex.split(command)
    result = subprocess.run([arguments[0], "-fvisibility=hidden", *arguments[1:]], cwd=folder, capture_output=True,
                            text=True)
    if result.returncode != 0:
        fail(f"the example does not build with -fvisibility=hidden: {result.stderr}")
    symbols = subprocess.run(["readelf", "-W", "--dyn-syms", os.path.join(folder, "Vantrel.dll")],
                             capture_output=True, text=True).stdout
    exported = [line.split()[-1] for line in symbols.splitlines()
                if len(line.split()) >= 8 and line.split()[4] == "GLOBAL" and line.split()[6] != "UND"]
    if "ReadTicks" not in exported:
        fail(f"built with -fvisibility=hidden, the example exports {exported}, not ReadTicks")
    print("ok: built with -fvisibility=hidden, the example still exports ReadTicks")


def place_meter(program, work):
    """A copy of the program's real file in a folder of its own, with the new library beside it."""
    folder = os.path.join(work, "meter")
    os.makedirs(folder)
    copy = shutil.copy(os.path.realpath(program), folder)
    shutil.copy(os.path.join(work, "Vantrel.dll"), folder)
    return copy


def check_figures(shown):
    print(f"the boxes: {shown}")
    if len(shown) != 3 or not all(text.isdigit() for text in shown):
        fail(f"the meter shows no figures: {shown}")
    for box, text in zip(("onesamp", "ave"), shown[1:]):
        if not 900 <= int(text) <= 1100:
            fail(f"{box} shows {text}; the example counts milliseconds, so about 1000 per tick")
    print("ok: the meter shows the example's milliseconds per tick")


def run(target, program, work, probe):
    """The meter on the new library, looked at from outside as the end-to-end
    cases look at it, until its first figures; then closed as a user does."""
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))
    from front import CaseError
    if target.startswith("linux"):
        from linux_front import LinuxFront
        front = LinuxFront(work)
    else:
        from windows_front import WindowsFront
        front = WindowsFront(work, probe)
    try:
        with front:
            front.start(place_meter(program, work), work, dict(os.environ))
            # An empty text is no figure yet: wait_for takes any value but None and False.
            check_figures(front.wait_for(lambda: texts if (texts := front.texts())[0] else None, 15,
                                         "the first figures"))
            front.close()
            status = front.exit_status()
    except CaseError as error:
        fail(str(error))
    if status != 0:
        fail(f"the meter ended with status {status}")


def main():
    if not (len(sys.argv) == 5 and sys.argv[2] in ("linux", "linux-arm64")
            or len(sys.argv) == 6 and sys.argv[2] == "windows"):
        sys.exit(__doc__)
    guide, target, work, program = sys.argv[1:5]
    build(guide, target, work)
    run(target, program, work, sys.argv[5] if target == "windows" else None)
    print("ok: the meter ran on the guide's example and ended normally")


if __name__ == "__main__":
    main()
