"""A private X display (Xvfb) for machines without a screen, where visible windows need one."""
from __future__ import annotations

import contextlib
import ctypes
import os
import shutil
import signal
import subprocess
import sys


class NoDisplayError(RuntimeError):
    """No display is available and none can be started."""


def display_available(environ=os.environ):
    return bool(environ.get("DISPLAY") or environ.get("WAYLAND_DISPLAY"))


def hidden_windows_need_no_display():
    """Whether hidden windows (isVisible=False) render here without any display server, as
    the native side finds out (through EGL)."""
    from . import _native

    return _native.headless_rendering_available()


def _die_with_parent():  # pragma: no cover - runs in the child between fork and exec
    # PR_SET_PDEATHSIG: the server goes when this process goes, however it ends.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)


def start_xvfb(size="1280x1024x24"):
    """Starts Xvfb on a free display number; returns (process, ":N")."""
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        raise NoDisplayError(
            "no display (DISPLAY is not set) and Xvfb is not installed: install the Debian package "
            "'xvfb' (apt-get install xvfb), or run on a machine with a screen"
        )
    read_end, write_end = os.pipe()
    try:
        process = subprocess.Popen(
            [xvfb, "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent if sys.platform.startswith("linux") else None,
        )
    finally:
        os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()  # Xvfb writes the number once it accepts clients
    if not number:
        process.kill()
        process.wait()
        raise NoDisplayError("Xvfb did not start (it exited before opening a display)")
    return process, f":{number}"


def stop_xvfb(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@contextlib.contextmanager
def headless(visible=False):
    """Gives the code inside what its windows need to render on a machine without a screen.

        with korvel.headless(visible=True):
            window = _pykorvel.Window(800, 600, True)
            ...

    Hidden windows (isVisible=False) need nothing where EGL works (the usual case on Linux
    with Mesa; see korvel._native.headless_rendering_available()): then, unless visible is
    true, nothing is started and None is given. This context remains for visible windows,
    and for hidden ones on machines without EGL: it gives the existing display if there is one
    (DISPLAY or WAYLAND_DISPLAY), otherwise a private Xvfb started for it.

    Windows keep their connection to the display for the life of the process (the graphics
    library is set up once), so if a Window was created inside, the private server stays up
    until the process ends and then stops with it; otherwise it is stopped on leaving. DISPLAY
    is restored on leaving either way. Raises NoDisplayError (a RuntimeError) naming the
    package to install when Xvfb is missing.
    """
    if display_available():
        yield os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")
        return
    if not visible and hidden_windows_need_no_display():
        yield None
        return
    process, display = start_xvfb()
    previous = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = display
    try:
        yield display
    finally:
        if previous is None:
            os.environ.pop("DISPLAY", None)
        else:  # pragma: no cover - only an empty DISPLAY gets here
            os.environ["DISPLAY"] = previous
        if "_pykorvel" not in sys.modules:
            stop_xvfb(process)
