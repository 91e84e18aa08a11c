"""The Linux meter as a native Wayland client, seen from outside: a headless
weston of the case's own is its compositor, and its window and report are
read through the accessibility bus, as on X11.

Only the compositor places, resizes and closes a Wayland client's window,
and a headless weston has no input device that a test could drive: the
window's place on the screen, a resize and the close are not checked here
(they are on X11). After the figures the meter is ended with SIGTERM.
"""
import os
import signal
import subprocess
import time

from front import CaseError, ends_with_runner
from linux_front import LinuxFront, stop_process_group

SOCKET = "wayland-tickmeter"


class WaylandFront(LinuxFront):
    window_managed_from_outside = False

    def open_display(self):
        runtime = os.path.join(self.folder, "weston-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.socket = os.path.join(runtime, SOCKET)
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
        environment["XDG_RUNTIME_DIR"] = runtime
        # --idle-time=0: the output is never blanked, so frames keep coming.
        self.weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--idle-time=0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.folder, "weston.log"), "wb"), env=environment,
            start_new_session=True, preexec_fn=ends_with_runner)
        give_up = time.monotonic() + 15
        while not os.path.exists(self.socket):
            if self.weston.poll() is not None or time.monotonic() > give_up:
                self.close_display()
                raise CaseError("weston did not open its socket; see weston.log")
            time.sleep(0.02)

    def close_display(self):
        """Stops weston and the helper clients that it started."""
        stop_process_group(self.weston)

    def display_environment(self):
        # No DISPLAY: the meter cannot fall back to X11 unnoticed.
        return {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": self.socket, "DISPLAY": None}

    def close(self):
        self.meter.send_signal(signal.SIGTERM)

    def dpi(self):
        """Qt lays a Wayland window out at 96 dpi times its output's scale,
        which weston's headless output has at 1."""
        return 96
