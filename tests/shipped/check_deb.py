#!/usr/bin/python3
"""Checks the Debian package as a user gets it, without installing it.

  check_deb.py unpack <package.deb> <folder>
      unpacks the package into <folder> afresh with dpkg -x
  check_deb.py contents <package.deb> <unpacked folder> <installed tree> <app id> <LICENSE> <architecture>
      its files and control fields, and that `cmake --install` laid out the same tree
  check_deb.py lint <package.deb>
      lintian reports no error
  check_deb.py desktop <unpacked folder>
      desktop-file-validate and appstreamcli (offline) accept its desktop entry and metadata

Its program, started through its /usr/bin link, is the end-to-end cases' (tests/e2e).

Each check prints "ok: ..." lines and exits 1 after any "FAIL: ...".
"""
import configparser
import gzip
import os
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from checks import Checks  # noqa: E402

checks = Checks()
expect, check = checks.expect, checks.check


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def tree(root):
    """{relative path: "file" or "link -> target"} of every entry below root but folders."""
    entries = {}
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root)
            entries[relative] = f"link -> {os.readlink(path)}" if os.path.islink(path) else "file"
    return entries


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    return struct.unpack(">II", header[16:24]) if header[:8] == b"\x89PNG\r\n\x1a\n" else None


def unpack(package, folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    result = run("dpkg-deb", "-x", package, folder)
    check(f"dpkg -x {os.path.basename(package)}", result.returncode == 0, result.stderr)


# What `file` calls each Debian architecture's machine.
MACHINES = {"amd64": "x86-64", "arm64": "ARM aarch64"}


def contents(package, unpacked, installed, app_id, license_file, architecture):
    icons = "usr/share/icons/hicolor"
    expected = {
        "usr/bin/tickmeter": "link -> ../lib/tickmeter/tickmeter",
        "usr/lib/tickmeter/tickmeter": "file",
        "usr/lib/tickmeter/Vantrel.dll": "file",
        f"usr/share/applications/{app_id}.desktop": "file",
        f"usr/share/metainfo/{app_id}.metainfo.xml": "file",
        f"{icons}/16x16/apps/tickmeter.png": "file",
        f"{icons}/32x32/apps/tickmeter.png": "file",
        f"{icons}/48x48/apps/tickmeter.png": "file",
        f"{icons}/scalable/apps/tickmeter.svg": "file",
        "usr/share/doc/tickmeter/copyright": "file",
        "usr/share/doc/tickmeter/changelog.gz": "file",
        "usr/share/doc/tickmeter/counter-library.md.gz": "file",
        "usr/share/man/man1/tickmeter.1.gz": "file",
    }
    packaged = tree(unpacked)
    expect("the package's files", sorted(expected.items()), sorted(packaged.items()))
    expect("`cmake --install` lays out the same tree as the package's /usr", sorted(tree(os.path.join(unpacked, "usr")).items()),
           sorted(tree(installed).items()))

    program = os.path.join(unpacked, "usr/lib/tickmeter/tickmeter")
    check("the program is executable", os.access(program, os.X_OK))
    check("the link in /usr/bin leads to the program",
          os.path.realpath(os.path.join(unpacked, "usr/bin/tickmeter")) == os.path.realpath(program))
    for path in (program, os.path.join(unpacked, "usr/lib/tickmeter/Vantrel.dll")):
        kind = run("file", "-b", path).stdout
        machine = MACHINES.get(architecture, architecture)
        check(f"{os.path.relpath(path, unpacked)} is a stripped {machine} ELF file",
              kind.startswith("ELF 64-bit") and machine in kind and ", stripped" in kind, kind.strip())
    dynamic = run("readelf", "-d", program).stdout
    check("the program carries no run path", "RPATH" not in dynamic and "RUNPATH" not in dynamic)

    fields = {name: run("dpkg-deb", "-f", package, name).stdout.strip()
              for name in ("Package", "Version", "Architecture", "Section", "Depends", "Recommends", "Maintainer",
                           "Description")}
    expect("Package", "tickmeter", fields["Package"])
    expect("Version", "1.00", fields["Version"])
    expect("Architecture", architecture, fields["Architecture"])
    expect("Section", "utils", fields["Section"])
    depends = [d.strip().split()[0] for d in fields["Depends"].split(",") if d.strip()]
    for library in ("libc6", "libqt6widgets6"):
        check(f"Depends computed from the binaries names {library}", library in depends, fields["Depends"])
    expect("Recommends: Qt's Wayland platform plugin", "qt6-wayland", fields["Recommends"])
    check("a maintainer", "<" in fields["Maintainer"] and fields["Maintainer"].endswith(">"), fields["Maintainer"])
    synopsis, _, extended = fields["Description"].partition("\n")
    check("a description: synopsis and text", synopsis and len(extended.split()) > 20, fields["Description"])

    for size in (16, 32, 48):
        expect(f"the {size} px icon's size", (size, size), png_size(os.path.join(unpacked, icons,
                                                                                 f"{size}x{size}/apps/tickmeter.png")))

    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(os.path.join(unpacked, f"usr/share/applications/{app_id}.desktop"))
    desktop = entry["Desktop Entry"]
    expect("the desktop entry starts the program through its link", "tickmeter", desktop.get("Exec"))
    expect("the desktop entry's icon", "tickmeter", desktop.get("Icon"))
    with open(os.path.join(unpacked, f"usr/share/metainfo/{app_id}.metainfo.xml"), encoding="utf-8") as file:
        metainfo = file.read()
    check("the metadata launches the desktop entry",
          f'<launchable type="desktop-id">{app_id}.desktop</launchable>' in metainfo)
    check("the metadata's release is 1.00", '<release version="1.00"' in metainfo)

    with open(os.path.join(unpacked, "usr/share/doc/tickmeter/copyright"), encoding="utf-8") as file:
        copyright_file = file.read()
    with open(license_file, encoding="utf-8") as file:
        license_lines = file.read().splitlines()
    holder = next(line for line in license_lines if line.startswith("Copyright (c) "))
    permission = license_lines[license_lines.index(holder) + 2:]
    check("the copyright file is in the machine-readable format",
          copyright_file.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
    check("it names the holder and the Expat (MIT) licence",
          f"Copyright: {holder[len('Copyright (c) '):]}\nLicense: Expat\n" in copyright_file)
    stanza = copyright_file.split("\n\nLicense: Expat\n", 1)[-1].splitlines()
    expect("it holds the licence's text", permission,
           ["" if line == " ." else line[1:] for line in stanza])

    for name in ("usr/share/doc/tickmeter/changelog.gz", "usr/share/man/man1/tickmeter.1.gz"):
        with gzip.open(os.path.join(unpacked, name), "rt", encoding="utf-8") as file:
            text = file.read()
        check(f"{name} is readable and names version 1.00", "1.00" in text)


def lint(package):
    result = run("lintian", "--fail-on", "error", "--info", package)
    print(result.stdout + result.stderr)
    check("lintian reports no error", result.returncode == 0 and "\nE: " not in "\n" + result.stdout)


def desktop(unpacked):
    applications = os.path.join(unpacked, "usr/share/applications")
    metainfo = os.path.join(unpacked, "usr/share/metainfo")
    for entry in os.listdir(applications):
        result = run("desktop-file-validate", os.path.join(applications, entry))
        check(f"desktop-file-validate {entry}", result.returncode == 0 and not result.stdout.strip(),
              result.stdout + result.stderr)
    for data in os.listdir(metainfo):
        result = run("appstreamcli", "validate", "--no-net", "--pedantic", os.path.join(metainfo, data))
        check(f"appstreamcli validate {data}", result.returncode == 0, result.stdout + result.stderr)
    result = run("appstreamcli", "validate-tree", "--no-net", unpacked)
    check("appstreamcli validate-tree: the metadata and the desktop entry it names", result.returncode == 0,
          result.stdout + result.stderr)


def main():
    commands = {"unpack": (unpack, 2), "contents": (contents, 6), "lint": (lint, 1), "desktop": (desktop, 1)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) - 2 != commands[sys.argv[1]][1]:
        sys.exit(__doc__)
    function, _ = commands[sys.argv[1]]
    function(*sys.argv[2:])
    checks.finish(sys.argv[1])


if __name__ == "__main__":
    main()
