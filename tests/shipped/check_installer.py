#!/usr/bin/python3
"""Checks the Windows installer as a user meets it, under Wine, in the Wine
prefix that WINEPREFIX names.

  check_installer.py install <setup.exe> <unpacked zip folder>
      installs silently (/S) as the user, without administrator rights, and
      finds the zip's files in %LOCALAPPDATA%\\Programs\\tickmeter beside the
      uninstaller, a Start-menu shortcut to tickmeter.exe, and the
      uninstaller in the user's Uninstall key with its version, publisher
      and icon; and then, while the installed meter runs, that a second silent
      install, which cannot replace it, fails
  check_installer.py run-case <case> <run_case.py> <fixtures folder> <work folder> <form1_probe.exe>
      runs an end-to-end case on the program that the shortcut starts
  check_installer.py uninstall
      runs the uninstaller silently, as "Installed apps" does, and finds no
      file, shortcut or registry key of the meter left

Each check prints "ok: ..." lines and exits 1 after any "FAIL: ...".
"""
import filecmp
import hashlib
import os
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from checks import Checks  # noqa: E402

checks = Checks()
expect, check = checks.expect, checks.check

ZIP_FOLDER = "tickmeter-1.00-win32"
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\tickmeter"
UNINSTALLER = "Uninstall.exe"
# Wine would mirror the Start-menu shortcut as a desktop entry outside the prefix.
ENVIRONMENT = dict(os.environ, WINEDEBUG="-all",
                   WINEDLLOVERRIDES=";".join(filter(None, (os.environ.get("WINEDLLOVERRIDES"),
                                                           "winemenubuilder.exe=d"))))


def wine(*command, timeout=120):
    return subprocess.run(["wine", *command], capture_output=True, text=True, env=ENVIRONMENT,
                          stdin=subprocess.DEVNULL, timeout=timeout)


def unix_path(windows_path):
    return subprocess.run(["winepath", "-u", windows_path], capture_output=True, text=True,
                          env=ENVIRONMENT).stdout.strip()


def user_folder(variable):
    """A folder of the current user's, as Windows names it and as a Unix path."""
    windows = wine("cmd", "/c", "echo", f"%{variable}%").stdout.strip()
    return windows, unix_path(windows)


def install_folder():
    local, local_unix = user_folder("LOCALAPPDATA")
    return local + r"\Programs\tickmeter", os.path.join(local_unix, "Programs", "tickmeter")


def shortcut_path():
    return os.path.join(user_folder("APPDATA")[1], "Microsoft/Windows/Start Menu/Programs/tickmeter.lnk")


def registry_values(root):
    """The values under the meter's Uninstall key in HKCU or HKLM, or None."""
    result = wine("reg", "query", f"{root}\\{UNINSTALL_KEY}")
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2]
    return values


def shortcut_target(path):
    """The local path that a shell link (.lnk) points at: its LinkInfo's
    LocalBasePath (MS-SHLLINK 2.3)."""
    with open(path, "rb") as file:
        data = file.read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if not flags & 0x2:  # HasLinkInfo
        return None
    local_base_path = struct.unpack_from("<I", data, offset + 16)[0]
    start = offset + local_base_path
    return data[start:data.index(b"\0", start)].decode("latin-1")


def describe(path):
    with open(path, "rb") as file:
        data = file.read()
    return f"{len(data)} bytes, SHA-256 {hashlib.sha256(data).hexdigest()[:16]}"


def runs_from(process, path, within=30):
    """Whether the process maps the file at `path` (Wine maps a program's
    image from its file), now or within some seconds."""
    give_up = time.monotonic() + within
    while process.poll() is None and time.monotonic() < give_up:
        with open(f"/proc/{process.pid}/maps", encoding="utf-8", errors="replace") as maps:
            if path in maps.read():
                return True
        time.sleep(0.1)
    return False


def install_over_running_meter(setup, folder_unix):
    """A silent install that cannot replace the running program fails, and
    does not end with status 0 leaving the old program in place."""
    program = os.path.join(folder_unix, "tickmeter.exe")
    meter = subprocess.Popen(["wine", program], env=ENVIRONMENT, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        running = runs_from(meter, os.path.realpath(program))
        check("the installed meter runs", running)
        if running:
            result = wine(setup, "/S")
            check("a silent install over the running meter fails", result.returncode != 0,
                  f"exit status {result.returncode}")
    finally:
        meter.kill()
        meter.wait()


def install(setup, unpacked):
    with open(setup, "rb") as file:
        check("the installer asks for no administrator rights (asInvoker)",
              b'requestedExecutionLevel level="asInvoker"' in file.read())
    result = wine(setup, "/S")
    expect("the silent install's exit status", 0, result.returncode)

    folder, folder_unix = install_folder()
    shipped = sorted(os.listdir(os.path.join(unpacked, ZIP_FOLDER)))
    found = sorted(os.listdir(folder_unix)) if os.path.isdir(folder_unix) else []
    expect(f"files in {folder}: the zip's and the uninstaller", sorted(shipped + [UNINSTALLER]), found)
    for name in shipped:
        if name in found:
            zipped, installed = os.path.join(unpacked, ZIP_FOLDER, name), os.path.join(folder_unix, name)
            check(f"{name} is the zip's", filecmp.cmp(zipped, installed, shallow=False),
                  f"{describe(installed)}, the zip's {describe(zipped)}")

    link = shortcut_path()
    check("a Start-menu shortcut", os.path.isfile(link), link)
    if os.path.isfile(link):
        expect("the shortcut starts", folder + r"\tickmeter.exe", shortcut_target(link))

    values = registry_values("HKCU") or {}
    check("the user's Uninstall key", bool(values))
    expect("DisplayName", "tickmeter", values.get("DisplayName"))
    expect("DisplayVersion", "1.00", values.get("DisplayVersion"))
    expect("Publisher", "The tickmeter developers", values.get("Publisher"))
    expect("DisplayIcon", folder + r"\tickmeter.exe,0", values.get("DisplayIcon"))
    expect("UninstallString", f'"{folder}\\{UNINSTALLER}"', values.get("UninstallString"))
    expect("the machine-wide Uninstall key", None, registry_values("HKLM"))
    install_over_running_meter(setup, folder_unix)


def run_case(case, runner, fixtures, work, probe):
    target = shortcut_target(shortcut_path())
    program = unix_path(target)
    print(f"the shortcut starts {target}, {program}", flush=True)
    os.execv(sys.executable, [sys.executable, "-B", runner, "windows", case, program, fixtures, work, probe])


def uninstall():
    folder, folder_unix = install_folder()
    values = registry_values("HKCU") or {}
    command = values.get("UninstallString", "").strip('"')
    check("an UninstallString", bool(command))
    if command:
        result = wine(command, "/S")
        expect("the silent uninstall's exit status", 0, result.returncode)
    # The uninstaller runs on from a copy of itself in the temporary folder,
    # so that it can delete its own file: wait for it to finish.
    link = shortcut_path()

    def left():
        return [what for what, there in ((folder, os.path.exists(folder_unix)), ("the Start-menu shortcut",
                os.path.exists(link)), (f"HKCU\\{UNINSTALL_KEY}", registry_values("HKCU") is not None)) if there]
    give_up = time.monotonic() + 30
    while (remaining := left()) and time.monotonic() < give_up:
        time.sleep(0.5)
    expect("what the uninstaller left", [], remaining)


def main():
    commands = {"install": (install, 2), "run-case": (run_case, 5), "uninstall": (uninstall, 0)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) - 2 != commands[sys.argv[1]][1]:
        sys.exit(__doc__)
    if not os.environ.get("WINEPREFIX"):
        # The installer writes into the user's profile and registry: never the default prefix's.
        sys.exit("FAIL: WINEPREFIX is not set: the installer runs in a private Wine prefix (./test gives one)")
    function, _ = commands[sys.argv[1]]
    function(*sys.argv[2:])
    checks.finish(sys.argv[1])


if __name__ == "__main__":
    main()
