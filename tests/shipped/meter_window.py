"""The Linux meter's window seen from outside, on an X display, the way a user
meets it: found by the process that owns it, each box read by copying its
text (a click into it, Ctrl+A, Ctrl+C, the clipboard), and closed the way a
window manager closes a window. Needs DISPLAY, xdotool, xclip and Debian's
python3-xlib (run with /usr/bin/python3).
"""
import os
import subprocess
import time

from Xlib import X, display, protocol

FORM1_CLIENT_WIDTH_TWIPS = 2940
# Left, top, width, height of each box in Form1's client area, in twips.
BOXES_TWIPS = {
    "cnt": (120, 120, 492, 288),
    "onesamp": (720, 120, 972, 288),
    "ave": (1800, 120, 972, 288),
}


def require_display():
    if not os.environ.get("DISPLAY"):
        raise SystemExit("FAIL: DISPLAY is not set; this check needs an X server (./test starts Xvfb)")


def wait_for_window(process, timeout=15.0):
    """The id of the visible window of `process`, once it is mapped."""
    give_up = time.monotonic() + timeout
    while time.monotonic() < give_up:
        if process.poll() is not None:
            raise SystemExit(f"FAIL: the meter ended (status {process.returncode}) before its window appeared")
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.05)
    raise SystemExit("FAIL: no visible window of the meter")


def _box_centres(window):
    geometry = dict(line.split("=", 1) for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window],
        capture_output=True, text=True, check=True).stdout.split())
    scale = int(geometry["WIDTH"]) / FORM1_CLIENT_WIDTH_TWIPS
    return {box: (round((left + width / 2) * scale), round((top + height / 2) * scale))
            for box, (left, top, width, height) in BOXES_TWIPS.items()}


def _box_text(window, centre):
    x, y = centre
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], check=True)
    # An empty box copies nothing: empty the clipboard first.
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], check=True)
    subprocess.run(["xdotool", "key", "ctrl+a", "ctrl+c"], check=True)
    time.sleep(0.05)
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                          text=True).stdout.strip()


def texts(window):
    """{box: text} of one moment. Reading a box takes about 0.2 s, so a
    tick may fall between two reads. A tick that accepts a sample changes
    all three boxes, cnt first and at once: so the reads start right after
    cnt has changed (or after it has kept still for 1.5 s, when no sample
    is coming) and count only if cnt still shows the same at the end."""
    centres = _box_centres(window)
    for _ in range(10):
        cnt = _box_text(window, centres["cnt"])
        still_until = time.monotonic() + 1.5
        while time.monotonic() < still_until:
            now = _box_text(window, centres["cnt"])
            if now != cnt:
                cnt = now
                break
        shown = {"cnt": cnt, "onesamp": _box_text(window, centres["onesamp"]),
                 "ave": _box_text(window, centres["ave"])}
        if _box_text(window, centres["cnt"]) == cnt:
            return shown
    raise SystemExit("FAIL: the boxes changed during every reading")


def wait_for_figures(window, timeout=8.0):
    """The texts once cnt shows a figure (the first accepted sample)."""
    centres = _box_centres(window)
    give_up = time.monotonic() + timeout
    while not _box_text(window, centres["cnt"]):
        if time.monotonic() > give_up:
            raise SystemExit(f"FAIL: no figures within {timeout:g} s; the boxes show {texts(window)}")
        time.sleep(0.1)
    return texts(window)


def close(window):
    """Asks the window to close, as a window manager does (WM_DELETE_WINDOW)."""
    connection = display.Display()
    target = connection.create_resource_object("window", int(window))
    protocols = connection.intern_atom("WM_PROTOCOLS")
    delete = connection.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    target.send_event(event, event_mask=X.NoEventMask)
    connection.flush()
    connection.close()
