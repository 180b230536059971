"""Shared helpers: subprocess runs for anything that could take the interpreter down, PNG
decoding, a fast way to capture one real frame through highlight(), the processes under a
process, and small file systems that fill up."""
import contextlib
import os
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import _pykorvel

BACKGROUND = (26, 26, 26, 255)

# Tests marked `display` need an X server; scripts/run-tests.sh runs them under one and all
# others with DISPLAY unset, where hidden windows render through EGL.
display = pytest.mark.display


# Under the sanitizer run (scripts/run-tests.sh) their runtimes are preloaded into every process.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def has_display():
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def pytest_collection_modifyitems(config, items):
    if has_display():
        return
    skip = pytest.mark.skip(reason="needs a display: run it under scripts/with-display.sh")
    for item in items:
        if "display" in item.keywords:
            item.add_marker(skip)


def without_display(environ=None):
    """A copy of the environment with neither DISPLAY nor WAYLAND_DISPLAY."""
    env = dict(os.environ if environ is None else environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def run_python(code, *, cwd=None, env=None, timeout=180):
    """Runs code in a fresh interpreter and returns the completed process (text output)."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        env=env,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def start_python(code, *, cwd=None, env=None):
    """Starts code in a fresh interpreter and returns the running process."""
    return subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def load_png(path):
    """The image as an (height, width, 4) uint8 array, top row first."""
    with Image.open(path) as image:
        assert image.mode == "RGBA", f"{path} is {image.mode}"
        return np.asarray(image).copy()


def lit_mask(image):
    return np.any(image != np.array(BACKGROUND, dtype=np.uint8), axis=2)


def first_frame(window, directory, **highlight_args):
    """Records the start of an orbit and returns its second captured frame, decoded.

    A directory that already bears the third frame's file name makes that write fail, which
    closes the window, so highlight() returns after two real captures instead of a whole
    orbit. The first captured frame may still show the camera from before the orbit (the
    controls run after the draw); the second always shows the orbit's start. The window is
    spent afterwards (its close flag stays set).
    """
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "output-frame-2.png").mkdir()
    window.highlight(prefixPath=str(directory), **highlight_args)
    return load_png(directory / "output-frame-1.png")


@pytest.fixture
def window():
    w = _pykorvel.Window(320, 240, False)
    yield w
    del w


@pytest.fixture
def small_frame(tmp_path, capsys):
    """Returns a function that builds a hidden 320x240 window, lets `prepare(window)` set it
    up, and returns the first captured frame of the default orbit."""
    counter = iter(range(1000))

    def capture(prepare=lambda w: None, **highlight_args):
        w = _pykorvel.Window(320, 240, False)
        prepare(w)
        image = first_frame(w, tmp_path / f"frame{next(counter)}", **highlight_args)
        del w
        capsys.readouterr()  # the deliberate write failure's message
        return image

    return capture


def other_interpreters():
    """Python interpreters on this machine of another major.minor version than this one."""
    mine = f"{sys.version_info.major}.{sys.version_info.minor}"
    found = {}
    candidates = [Path(p) for p in Path("/root/.pyenv/versions").glob("3.*/bin/python3")]
    candidates += [Path(p) for p in Path("/usr/bin").glob("python3.*") if p.name[7:].isdigit()]
    for path in candidates:
        if not os.access(path, os.X_OK):
            continue
        version = path.parent.parent.name if "pyenv" in str(path) else path.name[6:]
        major_minor = ".".join(version.split(".")[:2])
        if major_minor != mine and major_minor not in found:
            found[major_minor] = path
    return list(found.values())


def descendants(root):
    """{pid: command line} of the processes under root, read from /proc (tools such as ps may
    not run under the sanitizer runtimes the test suite can preload). Zombies do not count."""
    parents, commands = {}, {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
            commands[int(stat.parent.name)] = (stat.parent / "cmdline").read_bytes().split(b"\0")
        except (OSError, ValueError):
            continue
        state, parent = text[text.rindex(")") + 2:].split()[:2]
        if state != "Z":
            parents[int(stat.parent.name)] = int(parent)
    found, frontier = {}, [root]
    while frontier:
        pid = frontier.pop()
        for child, parent in parents.items():
            if parent == pid and child not in found:
                found[child] = [part.decode(errors="replace") for part in commands.get(child, []) if part]
                frontier.append(child)
    return found


def alive(pids):
    """Those of pids that still run (neither gone nor a zombie)."""
    running = set()
    for pid in pids:
        try:
            text = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        if text[text.rindex(")") + 2] != "Z":
            running.add(pid)
    return running


def wait_for(condition, what, timeout=90):
    """Polls condition() until it holds; fails the test naming what did not happen."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"{what} did not happen within {timeout} s")
        time.sleep(0.05)


@pytest.fixture
def small_fs(tmp_path):
    """Returns a function that mounts a tmpfs of the given size and options under tmp_path
    (skips the test where mounting is not allowed); all are unmounted afterwards."""
    mounted = []

    def mount(name, size="300k", options=""):
        point = tmp_path / name
        point.mkdir()
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}{options}", "tmpfs", str(point)],
                                capture_output=True, text=True)
        if result.returncode != 0:
            pytest.skip(f"cannot mount a tmpfs here: {result.stderr.strip()}")
        mounted.append(point)
        return point

    yield mount
    for point in reversed(mounted):
        subprocess.run(["umount", "-l", str(point)], check=False)


CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def chromium_driver(*arguments):
    """A headless Debian chromium under selenium, or a skip where it is not installed.

    The browser is not ours: under a sanitizer run it must not inherit the preloaded runtimes
    (chromedriver aborts on them)."""
    if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
        pytest.skip("needs Debian's chromium and chromium-driver")
    webdriver = pytest.importorskip("selenium.webdriver")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", *arguments):
        options.add_argument(argument)
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    service = webdriver.ChromeService(executable_path=CHROMEDRIVER, env=env)
    return webdriver.Chrome(service=service, options=options)


@contextlib.contextmanager
def local_cluster(workers):
    """A client of a real dask.distributed LocalCluster of `workers` worker processes. Workers
    render through EGL like any headless process; one thread each, as they draw one picture at
    a time anyway."""
    distributed = pytest.importorskip("dask.distributed")
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  env={"DISPLAY": "", "WAYLAND_DISPLAY": ""}) as local:
        with distributed.Client(local) as client:
            yield client


# xdotool's search for the window korvel opens (it is titled "Korvel"), as a shell command.
FIND_WINDOW = "xdotool search --sync --onlyvisible --name '^Korvel$'"


def window_box(size):
    """[left, top, right, bottom] on the screen of the korvel window that opens next (waited
    for), whose picture is `size` (width, height)."""
    window = subprocess.run(["sh", "-c", FIND_WINDOW], timeout=60, capture_output=True, text=True).stdout.split()[0]
    geometry = dict(line.split("=") for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout.split())
    left, top = int(geometry["X"]), int(geometry["Y"])
    return [left, top, left + size[0], top + size[1]]
