#!/usr/bin/python3
"""Checks the Windows zip as a user gets it.

  check_zip.py unpack <zip> <folder>
      unpacks the zip into <folder> afresh
  check_zip.py contents <zip> <unpacked folder> <installed tree> <LICENSE> <objdump>
      one folder holding tickmeter.exe, Vantrel.dll, README.txt and LICENSE,
      the same files that `cmake --install` lays out
  check_zip.py program <tickmeter.exe> <form1_probe.exe> <work folder> <planted Vantrel.dll>
      under Wine: the zip's program, started from a working directory that
      holds another Vantrel.dll, shows the figures of its own library, has the
      caption and accessible names a screen reader announces, and ends with
      status 0 when its window is closed (needs DISPLAY and WINEPREFIX)

Each check prints "ok: ..." lines and exits 1 after any "FAIL: ...".
"""
import os
import shutil
import subprocess
import sys
import time
import zipfile

TOP_FOLDER = "tickmeter-1.00-win32"
SHIPPED = ["LICENSE", "README.txt", "Vantrel.dll", "tickmeter.exe"]
# What a screen reader announces for each box: name, description.
ACCESSIBLE = {
    "cnt": ("Accepted samples", "How many one-second samples the meter has accepted"),
    "onesamp": ("Latest sample", "Counts of the counter in the latest one-second interval"),
    "ave": ("Average", "Whole part of the average of all accepted samples, in counts per interval"),
}
ROLE_SYSTEM_TEXT = "42"

failures = []


def expect(what, expected, actual):
    if expected == actual:
        print(f"ok: {what}")
    else:
        failures.append(what)
        print(f"FAIL: {what}: expected {expected!r}, got {actual!r}")


def check(what, condition, detail=""):
    if condition:
        print(f"ok: {what}")
    else:
        failures.append(what)
        print(f"FAIL: {what}{': ' + detail if detail else ''}")


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def unpack(archive, folder):
    shutil.rmtree(folder, ignore_errors=True)
    with zipfile.ZipFile(archive) as opened:
        opened.extractall(folder)
    print(f"ok: unpacked {os.path.basename(archive)}")


def contents(archive, unpacked, installed, license_file, objdump):
    with zipfile.ZipFile(archive) as opened:
        names = sorted(name for name in opened.namelist() if not name.endswith("/"))
    expect("the zip's files: one folder", [f"{TOP_FOLDER}/{name}" for name in SHIPPED], names)
    expect("`cmake --install` lays out the same files", SHIPPED, sorted(os.listdir(installed)))

    folder = os.path.join(unpacked, TOP_FOLDER)
    kind = run("file", "-b", os.path.join(folder, "tickmeter.exe")).stdout
    check("tickmeter.exe is a 32-bit Windows GUI program", kind.startswith("PE32 executable (GUI) Intel 80386"), kind)
    exports = run(objdump, "-p", os.path.join(folder, "Vantrel.dll")).stdout
    check("Vantrel.dll is a 32-bit DLL that exports ReadTicks undecorated",
          "file format pei-i386" in exports and any(line.split()[-1:] == ["ReadTicks"]
                                                     for line in exports.splitlines()), exports[-400:])

    with open(os.path.join(folder, "README.txt"), "rb") as file:
        readme = file.read()
    check("README.txt has Windows line ends", readme.count(b"\r\n") == readme.count(b"\n") > 0)
    for words in (b"tickmeter 1.00", b"Vantrel.dll", b"ReadTicks", b"stdcall", b"LICENSE"):
        check(f"README.txt speaks of {words.decode()}", words in readme)
    with open(os.path.join(folder, "LICENSE"), "rb") as file, open(license_file, "rb") as original:
        expect("LICENSE is the project's licence, with Windows line ends",
               original.read().replace(b"\n", b"\r\n"), file.read())


def probe(probe_exe, *arguments):
    result = run("wine", probe_exe, *arguments)
    if result.returncode != 0:
        raise SystemExit(f"FAIL: form1_probe {' '.join(arguments)}: {result.stderr.strip()}")
    return result.stdout


def texts(probe_exe):
    return dict(item.split("=", 1) for item in probe(probe_exe, "texts").split())


def program(exe, probe_exe, work, planted_library):
    if not os.environ.get("DISPLAY") or not os.environ.get("WINEPREFIX"):
        raise SystemExit("FAIL: DISPLAY and WINEPREFIX must be set (./test starts Xvfb and a Wine prefix)")
    # Somewhere else, holding a Vantrel.dll of its own that must not be loaded:
    # if it were, the boxes would show its script, 1 1000 1000.
    elsewhere = os.path.join(work, "elsewhere")
    shutil.rmtree(elsewhere, ignore_errors=True)
    os.makedirs(elsewhere)
    shutil.copy(planted_library, os.path.join(elsewhere, "Vantrel.dll"))
    environment = dict(os.environ, VANTREL_SCRIPT="100,1100", WINEDEBUG="-all")

    meter = subprocess.Popen(["wine", os.path.abspath(exe)], cwd=elsewhere, env=environment,
                             stderr=subprocess.PIPE, text=True)
    try:
        give_up = time.monotonic() + 15
        shown = texts(probe_exe)
        while not shown["cnt"] and time.monotonic() < give_up:
            time.sleep(0.2)
            shown = texts(probe_exe)
        print(f"the boxes: {shown}")
        check("figures of the zip's counter library (not the planted one's 1000)",
              all(shown[box].isdigit() for box in shown) and int(shown["onesamp"]) > 100000
              and int(shown["ave"]) > 100000, str(shown))

        lines = probe(probe_exe, "accessible").splitlines()
        print("\n".join(lines))
        seen = {fields[0]: dict(field.split("=", 1) for field in fields[1:])
                for fields in (line.split("\t") for line in lines[1:])}
        expect("Form1 is announced by its caption", "Form1", seen["Form1"]["name"])
        for box, (name, description) in ACCESSIBLE.items():
            expect(f"{box} is a text box to a screen reader", ROLE_SYSTEM_TEXT, seen[box]["role"])
            check(f"{box}'s accessible value is its figure", seen[box]["value"].isdigit(), seen[box]["value"])
            if lines[0] == "annotation=supported":
                expect(f"{box}'s accessible name", name, seen[box]["name"])
                expect(f"{box}'s accessible description", description, seen[box]["description"])
        if lines[0] != "annotation=supported":
            print("note: the accessible names are not checked here: this system does not hand annotated "
                  "names to screen readers (Wine has no IAccPropServices); form1_window_test checks that "
                  "Form1 annotates its boxes")

        probe(probe_exe, "close")
        expect("exit status after the window is closed", 0, meter.wait(timeout=10))
        expect("standard error", "", meter.stderr.read())
    finally:
        if meter.poll() is None:
            meter.kill()
            meter.wait()


def main():
    commands = {"unpack": (unpack, 2), "contents": (contents, 5), "program": (program, 4)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) - 2 != commands[sys.argv[1]][1]:
        sys.exit(__doc__)
    function, _ = commands[sys.argv[1]]
    function(*sys.argv[2:])
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)


if __name__ == "__main__":
    main()
