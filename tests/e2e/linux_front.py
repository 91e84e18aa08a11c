"""The Linux meter (Qt) seen from outside: its window and report through the
accessibility bus (AT-SPI), on a D-Bus session of the run's own, and its
top-level window through the X server, as a window manager sees it.

Runs on Debian's /usr/bin/python3, which has pyatspi and python3-xlib.
"""
import functools
import os
import shlex
import signal
import subprocess
import time

from gi.repository import Gio, GLib
from Xlib import X, display, error, protocol

from cases import BOXES
from front import CaseError, Front, ends_with_runner


class PrivateSession:
    """A D-Bus session bus of our own, and the accessibility bus that it
    starts on demand. The launcher, its bus and the registry run in the
    session bus's process group and stop with it (or end when it ends).

    They start with a runtime folder of the case's own, where the launcher
    puts its bus's socket, and without DISPLAY, so that the launcher leaves
    the X server's root window alone, where it would publish its bus for
    every client of the display: cases can run side by side. The session
    then says that a screen reader is on, as one does when it starts, and Qt
    looks the accessibility bus up through the session. (Given the bus
    outright in AT_SPI_BUS_ADDRESS, Qt 6.4's bridge stays silent; pyatspi
    takes it from there.)"""

    def __init__(self, folder):
        self.runtime = os.path.join(folder, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        environment = {name: value for name, value in os.environ.items() if name != "DISPLAY"}
        environment["XDG_RUNTIME_DIR"] = self.runtime
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
            stderr=open(os.path.join(folder, "dbus.log"), "wb"), text=True, env=environment,
            start_new_session=True, preexec_fn=ends_with_runner)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise CaseError("dbus-daemon gave no address; see dbus.log")
        try:
            self.accessibility_address = self._accessibility_bus()
        except GLib.Error as error:
            self.stop()
            raise CaseError(f"no accessibility bus: {error.message}") from None

    def _accessibility_bus(self):
        session = Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

        def call(interface, method, arguments, reply_type=None):
            return session.call_sync("org.a11y.Bus", "/org/a11y/bus", interface, method, arguments, reply_type,
                                     Gio.DBusCallFlags.NONE, 15000, None)
        try:
            address = call("org.a11y.Bus", "GetAddress", None, GLib.VariantType("(s)")).unpack()[0]
            call("org.freedesktop.DBus.Properties", "Set",
                 GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled", GLib.Variant("b", True))))
        finally:
            session.close_sync(None)
        return address

    def stop(self):
        stop_process_group(self.daemon)


def stop_process_group(leader):
    """Ends the process group that `leader` leads: SIGTERM to all, then
    SIGKILL to any that are still there 5 s after the leader ended."""
    group = leader.pid
    try:
        os.killpg(group, signal.SIGTERM)
    except ProcessLookupError:
        return
    leader.wait()
    give_up = time.monotonic() + 5
    while any(True for _ in live_processes_in_group(group)):
        if time.monotonic() > give_up:
            os.killpg(group, signal.SIGKILL)
            break
        time.sleep(0.02)


def live_processes_in_group(group):
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[0] != "Z" and int(fields[2]) == group:
                yield int(entry)


def through_bus(method):
    """An error on the accessibility bus most often means that the meter has
    gone: say so, with how it ended."""
    @functools.wraps(method)
    def asking(self, *arguments):
        try:
            return method(self, *arguments)
        except GLib.Error as error:
            try:
                self.meter.wait(2)
            except subprocess.TimeoutExpired:
                raise CaseError(f"the meter is still running but did not answer on the accessibility bus "
                                f"(hung?): {error.message}") from None
            raise CaseError(f"{self.ended_message()}: {error.message}") from None
    return asking


class LinuxFront(Front):
    name = "linux"

    def __enter__(self):
        self.open_display()
        self.session = PrivateSession(self.folder)
        # pyatspi reads these when it is first imported.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.session.address
        os.environ["AT_SPI_BUS_ADDRESS"] = self.session.accessibility_address
        global pyatspi
        import pyatspi
        # A tick may keep the meter busy for seconds: wait for its answers.
        pyatspi.setTimeout(30000, 30000)
        return self

    def __exit__(self, *exception):
        super().__exit__(*exception)
        self.close_display()
        self.session.stop()

    def open_display(self):
        if not os.environ.get("DISPLAY"):
            raise CaseError("DISPLAY is not set: these tests need an X server (./test starts Xvfb)")
        try:
            self.x = display.Display()
        except (error.DisplayError, ConnectionError) as failure:
            raise CaseError(f"cannot open the display {os.environ['DISPLAY']}: {failure}") from None

    def close_display(self):
        self.x.close()

    def display_environment(self):
        """What the meter's environment sets (None: removes) for its display."""
        return {"QT_QPA_PLATFORM": None}

    def start(self, program, cwd, environment):
        environment = dict(environment, DBUS_SESSION_BUS_ADDRESS=self.session.address,
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_RUNTIME_DIR=self.session.runtime)
        environment.pop("AT_SPI_BUS_ADDRESS", None)
        for name, value in self.display_environment().items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        # A program of another architecture runs under its emulator (qemu-user).
        emulator = shlex.split(environment.pop("TICKMETER_E2E_EMULATOR", ""))
        super().start([*emulator, program], cwd, environment)
        self.application = self.form1 = self.found_boxes = None

    def _find_form1(self):
        """The meter's application and its shown window "Form1", once they are
        on the accessibility bus."""
        if self.application is None:
            desktop = pyatspi.Registry.getDesktop(0)
            self.application = next((app for app in desktop
                                     if app is not None and app.get_process_id() == self.meter.pid), None)
        if self.application is not None:
            self.application.clearCache()
            self.form1 = next((window for window in self.application if window is not None
                               and window.name == "Form1" and window.getState().contains(pyatspi.STATE_SHOWING)),
                              None)
        return self.form1

    @through_bus
    def _await_form1(self):
        if self.form1 is None:
            self.wait_for(self._find_form1, 15, "window \"Form1\" on the accessibility bus")
        return self.form1

    @property
    def boxes(self):
        """The three text boxes of Form1, told apart by their place on the
        screen, left to right."""
        if self.found_boxes is None:
            found = [child for child in self._await_form1() if child.getRole() == pyatspi.ROLE_TEXT]
            if len(found) != len(BOXES):
                raise CaseError(f"Form1 has {len(found)} text boxes on the accessibility bus, not {len(BOXES)}")
            self.found_boxes = sorted(found, key=lambda box: extents(box)[0])
        return self.found_boxes

    def _read_texts(self):
        return tuple(box.queryText().getText(0, -1) for box in self.boxes)

    @through_bus
    def texts(self):
        # The boxes are read one after another, so a tick can fall between
        # two reads; two equal readings in a row are the texts of one moment.
        previous = self._read_texts()
        while (current := self._read_texts()) != previous:
            previous = current
        return current

    @through_bus
    def watch(self, until_ms):
        changes, last = [], None
        while self.ms_since_start() < until_ms:
            if self.status() is not None:
                raise CaseError(f"{self.ended_message()} while its figures were watched")
            current = self.texts()
            if current != last:
                # A busy meter answers late: the texts are known to be there
                # once the answer came.
                changes.append((self.ms_since_start(), current))
                last = current
            time.sleep(0.02)
        return changes

    def _reports(self):
        self._await_form1()
        self.application.clearCache()
        return [window for window in self.application if window is not None and window.name == "tickmeter"
                and window.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)
                and window.getState().contains(pyatspi.STATE_SHOWING)]

    @through_bus
    def first_report_ms(self, timeout_s):
        """When a report was first seen, in ms after the start."""
        self.wait_for(lambda: self._reports() or None, timeout_s, "\"tickmeter\" report")
        return self.ms_since_start()

    @through_bus
    def reports(self):
        return [" ".join(label.name for label in report if label.getRole() == pyatspi.ROLE_LABEL)
                for report in self._reports()]

    @through_bus
    def dismiss(self):
        reports = self._reports()
        if not reports:
            raise CaseError("no \"tickmeter\" report to close")
        press_ok(reports[0])

    def _stuck_reports(self):
        """The reports of the meter's report process: with its UI thread
        stuck, the meter shows them through a copy of itself, its child."""
        desktop = pyatspi.Registry.getDesktop(0)
        found = []
        for application in desktop:
            if application is None or parent_process(application.get_process_id()) != self.meter.pid:
                continue
            application.clearCache()
            found += [window for window in application if window is not None and window.name == "tickmeter"
                      and window.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)
                      and window.getState().contains(pyatspi.STATE_SHOWING)]
        return found

    @through_bus
    def stuck_reports(self):
        return [" ".join(label.name for label in report if label.getRole() == pyatspi.ROLE_LABEL)
                for report in self._stuck_reports()]

    @through_bus
    def dismiss_stuck(self):
        reports = self._stuck_reports()
        if not reports:
            raise CaseError("no \"tickmeter\" report to close")
        press_ok(reports[0])

    def _top_level_window(self):
        return self.wait_for(self._find_top_level_window, 15, "X window \"Form1\" of the meter")

    def _find_top_level_window(self):
        """Form1's X window once it is on the screen, told by its title and
        the process that owns it."""
        name, pid = self.x.intern_atom("_NET_WM_NAME"), self.x.intern_atom("_NET_WM_PID")
        pending = [self.x.screen().root]
        while pending:
            window = pending.pop()
            try:
                owner = window.get_full_property(pid, X.AnyPropertyType)
                title = window.get_full_property(name, X.AnyPropertyType)
                if (owner and owner.value[0] == self.meter.pid and title and title.value == b"Form1"
                        and window.get_attributes().map_state == X.IsViewable):
                    return window
                pending.extend(window.query_tree().children)
            except error.BadWindow:
                pass  # gone meanwhile: another program's window
        return None

    def close(self):
        """What a window manager does when the user closes the window."""
        window = self._top_level_window()
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.x.flush()

    @through_bus
    def layout(self):
        """Form1's client area on the screen and each box's place in it."""
        form = extents(self.form1)
        return {"client": form, **{name: (x - form[0], y - form[1], width, height)
                                   for name, (x, y, width, height) in zip(BOXES, map(extents, self.boxes))}}

    def dpi(self):
        """The DPI that Qt lays windows out at: the X resource Xft.dpi, 96
        where it is not set."""
        resources = self.x.screen().root.get_full_property(self.x.intern_atom("RESOURCE_MANAGER"),
                                                           X.AnyPropertyType)
        for line in resources.value.decode().splitlines() if resources else []:
            name, _, value = line.partition(":")
            if name.strip() == "Xft.dpi":
                return round(float(value))
        return 96

    @through_bus
    def announced(self):
        """What a screen reader announces: the window's name, and each box's
        role, name, description and text, left to right."""
        return self.form1.name, [(box.getRoleName(), box.name, box.description, box.queryText().getText(0, -1))
                                 for box in self.boxes]

    def resize(self, width, height):
        self._top_level_window().configure(width=width, height=height)
        self.x.sync()


def press_ok(report):
    ok = pyatspi.findDescendant(report, lambda child: child.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                and child.name == "OK")
    if ok is None:
        raise CaseError("the report has no OK button on the accessibility bus")
    action = ok.queryAction()
    press = next((i for i in range(action.nActions) if action.getName(i) == "Press"), None)
    if press is None:
        raise CaseError("the report's OK button has no Press action")
    action.doAction(press)


def parent_process(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError):
        return None


def extents(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (box.x, box.y, box.width, box.height)
