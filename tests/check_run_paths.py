#!/usr/bin/env python3
"""Fails if any ELF program or library under the given folders has a run path
(RPATH or RUNPATH) with an empty or relative entry: the loader would then look
for libraries in the current directory, where anyone may have put a
Vantrel.dll. Entries must be absolute or start with $ORIGIN.

Usage: check_run_paths.py <folder>...
"""
import os
import re
import subprocess
import sys

ENTRY = re.compile(r"\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[(.*)\]")


def elf_files(folder):
    for directory, subdirectories, files in os.walk(folder):
        # CMake's own probes of the compiler are not the project's programs.
        subdirectories[:] = [d for d in subdirectories if d != "CMakeFiles"]
        for name in files:
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as file:
                    if file.read(4) == b"\x7fELF":
                        yield path


def unsafe_entries(path):
    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    for run_path in ENTRY.findall(dynamic):
        for entry in run_path.split(":"):
            if not (entry.startswith("/") or entry.startswith("$ORIGIN")):
                yield run_path, entry


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    checked, failures = 0, 0
    for folder in sys.argv[1:]:
        if not os.path.isdir(folder):
            sys.exit(f"FAIL: no folder {folder}")
        for path in elf_files(folder):
            checked += 1
            for run_path, entry in sorted(set(unsafe_entries(path))):
                failures += 1
                print(f"FAIL: {path} has the run path '{run_path}', whose entry '{entry}' is "
                      f"{'empty' if entry == '' else 'relative'}: the loader would search the current directory")
    if checked == 0:
        sys.exit("FAIL: no ELF files found")
    print(f"{checked} ELF files checked, {failures} unsafe run-path entries")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
