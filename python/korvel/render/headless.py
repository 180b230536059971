"""A private X display (Xvfb) for machines without a screen, where visible windows need one."""
from __future__ import annotations

import contextlib
import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path
from typing import Iterator, Mapping, Optional

from .. import _native
from .._native import display_connected

_WATCHER = Path(__file__).with_name("_display_watch.py")


class NoDisplayError(RuntimeError):
    """No display is available and none can be started."""


def display_available(environ: Mapping[str, str] = os.environ) -> bool:
    return bool(environ.get("DISPLAY") or environ.get("WAYLAND_DISPLAY"))


def hidden_windows_need_no_display() -> bool:
    """Whether hidden windows (isVisible=False) render here without any display server, as
    the native side finds out (through EGL)."""
    return _native.headless_rendering_available()


class PrivateServer:
    """An Xvfb that lives until stop() or until this process ends, whichever comes first.

    The server runs under a small watcher process that ends it when a pipe held here closes.
    Tying it to this process through the server's own parent-death signal would tie it to the
    thread that started it instead (the signal fires when that thread ends), and windows made
    on that display from other threads would lose it under their feet.
    """

    def __init__(self, size: str = "1280x1024x24") -> None:
        xvfb = shutil.which("Xvfb")
        if xvfb is None:
            raise NoDisplayError(
                "no display (DISPLAY is not set) and Xvfb is not installed: install the Debian package "
                "'xvfb' (apt-get install xvfb), or run on a machine with a screen"
            )
        number_read, number_write = os.pipe()
        life_read, life_write = os.pipe()
        # The server ends when this end is closed: by stop(), or with this process.
        self._life: Optional[int] = life_write
        try:
            self._watcher = subprocess.Popen(
                [sys.executable, "-I", str(_WATCHER), str(number_write),
                 xvfb, "-displayfd", str(number_write), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
                stdin=life_read,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                pass_fds=(number_write,),
                start_new_session=True,  # a Ctrl-C meant for this process must not end the display
            )
        except BaseException:
            os.close(number_read)
            os.close(self._life)
            raise
        finally:
            os.close(life_read)
            os.close(number_write)
        with os.fdopen(number_read) as announced:
            number = announced.readline().strip()  # Xvfb writes the number once it accepts clients
        if not number:
            self.stop()
            raise NoDisplayError("Xvfb did not start (it exited before opening a display)")
        self.display = f":{number}"

    def stop(self) -> None:
        """Ends the server and waits until it is gone."""
        if self._life is not None:
            os.close(self._life)
            self._life = None
            self._watcher.wait()


class _Shared:
    """The one private server of this process, shared by the headless() blocks that run at the
    same time, and kept for the life of the process once a window connected to it: the
    graphics library connects to a display once per process, so every later window uses that
    server too."""

    lock = threading.Lock()
    server: PrivateServer | None = None
    users = 0
    kept = False
    connected_at_start = False

    @classmethod
    def shown(cls) -> bool:
        """Whether DISPLAY is this server's (a headless() block of another thread is open)."""
        with cls.lock:
            return cls.server is not None and os.environ.get("DISPLAY") == cls.server.display

    @classmethod
    def enter(cls) -> str:
        with cls.lock:
            if cls.server is None:
                cls.server = PrivateServer()
                cls.connected_at_start = display_connected()
            cls.users += 1
            return cls.server.display

    @classmethod
    def leave(cls) -> None:
        with cls.lock:
            cls.users -= 1
            if cls.users or cls.kept:
                return
            if not cls.connected_at_start and display_connected():
                cls.kept = True
            elif cls.server is not None:
                cls.server.stop()
                cls.server = None


@contextlib.contextmanager
def headless(visible: bool = False) -> Iterator[str | None]:
    """Gives the code inside what its windows need to render on a machine without a screen.

        with korvel.headless(visible=True):
            window = korvel.Window(800, 600, True)
            ...

    Hidden windows (isVisible=False) and korvel's renderer need nothing where EGL works (the
    usual case on Linux with Mesa; see korvel._native.headless_rendering_available()): then,
    unless visible is true, nothing is started and None is given. Otherwise this gives the
    existing display if there is one (DISPLAY or WAYLAND_DISPLAY), or a private Xvfb.

    Windows keep their connection to the display for the life of the process (the graphics
    library is set up once), so once a window was made inside, the private server stays up
    until the process ends and then stops with it, and later headless() blocks use that same
    server. If no window was made inside, the server is stopped on leaving. DISPLAY is
    restored on leaving either way. Raises NoDisplayError (a RuntimeError) naming the package
    to install when Xvfb is missing.
    """
    if display_available() and not _Shared.shown():
        yield os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")
        return
    if not visible and hidden_windows_need_no_display():
        yield None
        return
    display = _Shared.enter()
    previous = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = display
    try:
        yield display
    finally:
        if previous is None:
            os.environ.pop("DISPLAY", None)
        else:  # pragma: no cover - only an empty DISPLAY gets here
            os.environ["DISPLAY"] = previous
        _Shared.leave()
