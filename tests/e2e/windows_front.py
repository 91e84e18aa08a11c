"""The Windows meter (tickmeter.exe under Wine) seen from outside, through
form1_probe.exe, which reads its window with WM_GETTEXT and friends.

Needs DISPLAY and a WINEPREFIX with a running wineserver, as ./test gives.
form1_probe finds the one window "Form1": one meter at a time.
"""
import os
import subprocess

from cases import BOXES
from front import CaseError, Front

ROLE_SYSTEM_TEXT = "42"


def parse_texts(line):
    """"cnt=1 onesamp=1000 ave=1000" -> ("1", "1000", "1000")"""
    fields = dict(field.split("=", 1) for field in line.split(" "))
    return tuple(fields[box] for box in BOXES)


class WindowsFront(Front):
    name = "windows"

    def __init__(self, folder, probe):
        super().__init__(folder)
        self.probe_program = probe

    def __enter__(self):
        for variable in ("DISPLAY", "WINEPREFIX"):
            if not os.environ.get(variable):
                raise CaseError(f"{variable} is not set: these tests need an X server and a Wine prefix "
                                "with a running wineserver (./test gives both)")
        return self

    def probe(self, *arguments, timeout_s=30, ends_meter=False):
        """form1_probe's output lines. Fails the case when the probe fails, or
        when the meter ends while the probe waits on it (unless the command
        ends it)."""
        command = " ".join(map(str, arguments))
        probe = subprocess.Popen(["wine", self.probe_program, *map(str, arguments)], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            if ends_meter:
                probe.wait(timeout_s)
            else:
                self.wait_for(probe.poll, timeout_s, f"end of form1_probe {command}")
        except (CaseError, subprocess.TimeoutExpired) as error:
            probe.kill()
            probe.communicate()
            raise CaseError(str(error) if isinstance(error, CaseError)
                            else f"form1_probe {command} did not end within {timeout_s} s") from None
        output, errors = probe.communicate()
        if probe.returncode != 0:
            ended = f"; {self.ended_message()}" if self.status() is not None else ""
            raise CaseError(f"form1_probe {command}: {errors.strip()}{ended}")
        return output.splitlines()

    def library_beside_program(self):
        unix_path = super().library_beside_program()
        return subprocess.run(["winepath", "-w", unix_path], check=True, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True).stdout.strip()

    def start(self, program, cwd, environment):
        # A crash ends the meter at once, without Wine's debugger and its dialog.
        overrides = ";".join(filter(None, (environment.get("WINEDLLOVERRIDES"), "winedbg.exe=d")))
        super().start(["wine", program], cwd, dict(environment, WINEDEBUG="-all", WINEDLLOVERRIDES=overrides))

    def texts(self):
        return parse_texts(self.probe("texts")[0])

    def _since_start(self, unix_ms):
        return int(unix_ms) - self.started_unix_ms

    def watch(self, until_ms):
        duration_ms = max(0, int(until_ms - self.ms_since_start()))
        lines = self.probe("watch", duration_ms, timeout_s=duration_ms / 1000 + 10)
        changes = []
        for line in lines:
            unix_ms, texts = line.split(" ", 1)
            changes.append((self._since_start(unix_ms), parse_texts(texts)))
        return changes

    def first_report_ms(self, timeout_s):
        seen, _ = self.probe("await-report", int(timeout_s * 1000))[0].split(" ", 1)
        return self._since_start(seen)

    def reports(self):
        # The probe gives the number of reports and the first one's text,
        # which may run over several lines.
        lines = self.probe("reports")
        count = int(lines[0].removeprefix("count="))
        return ["\n".join(lines[1:]).removeprefix("text=")] * count if count else []

    def dismiss(self):
        self.probe("dismiss", ends_meter=True)

    def close(self):
        self.probe("close", ends_meter=True)

    def _layout_fields(self):
        return dict(field.split("=") for field in self.probe("layout")[0].split(" "))

    def layout(self):
        return {name: tuple(map(int, value.split(","))) for name, value in self._layout_fields().items()
                if name != "dpi"}

    def dpi(self):
        return int(self._layout_fields()["dpi"])

    def resize(self, width, height):
        self.probe("resize", width, height)

    def announced(self):
        """What a screen reader announces through Active Accessibility: the
        window's name, and each box's role, name, description and value, left
        to right. Name and description are None where the system cannot hand
        annotated names to screen readers (Wine)."""
        lines = self.probe("accessible")
        annotated = lines[0] == "annotation=supported"
        seen = {fields[0]: dict(field.split("=", 1) for field in fields[1:])
                for fields in (line.split("\t") for line in lines[1:])}

        def box(properties):
            role = "text" if properties["role"] == ROLE_SYSTEM_TEXT else properties["role"]
            if not annotated:
                return role, None, None, properties["value"]
            return role, properties["name"], properties["description"], properties["value"]
        return seen["Form1"]["name"], [box(seen[name]) for name in BOXES]

    def check_own_window_features(self, checks):
        """The focus order, with the keys a user presses."""
        checks.expect("focus order with Tab", "cnt ave onesamp cnt", self.probe("focus", "tab", 3)[0])
        checks.expect("focus order with Shift+Tab", "cnt onesamp ave cnt", self.probe("focus", "shift-tab", 3)[0])
