#!/usr/bin/python3
"""Checks the Windows zip as a user gets it.

  check_zip.py unpack <zip> <folder>
      unpacks the zip into <folder> afresh
  check_zip.py contents <zip> <unpacked folder> <installed tree> <LICENSE> <objdump>
      one folder holding tickmeter.exe, Vantrel.dll, README.txt, LICENSE and
      the counter library guide counter-library.txt, the same files that
      `cmake --install` lays out

Its program is the end-to-end cases' (tests/e2e).

Each check prints "ok: ..." lines and exits 1 after any "FAIL: ...".
"""
import os
import shutil
import subprocess
import sys
import zipfile

TOP_FOLDER = "tickmeter-1.00-win32"
SHIPPED = ["LICENSE", "README.txt", "Vantrel.dll", "counter-library.txt", "tickmeter.exe"]

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from checks import Checks  # noqa: E402

checks = Checks()
expect, check = checks.expect, checks.check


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
    with open(os.path.join(folder, "counter-library.txt"), "rb") as file:
        guide = file.read()
    check("counter-library.txt has Windows line ends", guide.count(b"\r\n") == guide.count(b"\n") > 0)
    check("README.txt names counter-library.txt", b"counter-library.txt" in readme)
    with open(os.path.join(folder, "LICENSE"), "rb") as file, open(license_file, "rb") as original:
        expect("LICENSE is the project's licence, with Windows line ends",
               original.read().replace(b"\n", b"\r\n"), file.read())


def main():
    commands = {"unpack": (unpack, 2), "contents": (contents, 5)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) - 2 != commands[sys.argv[1]][1]:
        sys.exit(__doc__)
    function, _ = commands[sys.argv[1]]
    function(*sys.argv[2:])
    checks.finish(sys.argv[1])


if __name__ == "__main__":
    main()
