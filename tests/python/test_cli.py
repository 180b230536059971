"""The korvel command end to end, in subprocesses, and korvel.headless()."""
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import meshio
import numpy as np
import pytest
from PIL import Image

from conftest import display, run_python, without_display

KORVEL = [sys.executable, "-m", "korvel"]


def korvel(*args, cwd=None, display=True, timeout=120, extra_env=None):
    env = dict(os.environ)
    if not display:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
    env.update(extra_env or {})
    return subprocess.run(KORVEL + [str(a) for a in args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout)


def x_servers_under(ancestor):
    """Process ids of X servers (Xvfb, Xorg) descended from the process `ancestor`, read from
    /proc: tools such as ps may not run under the sanitizer runtimes the suite can preload."""
    parents, servers = {}, set()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            name = (entry / "comm").read_text().strip()
            status = (entry / "status").read_text()
        except (OSError, ValueError):
            continue
        parents[int(entry.name)] = int(re.search(r"^PPid:\s+(\d+)", status, re.M).group(1))
        if name in ("Xvfb", "Xorg", "X"):
            servers.add(int(entry.name))
    found = set()
    for server in servers:
        pid = server
        while pid > 1:
            pid = parents.get(pid, 0)
            if pid == ancestor:
                found.add(server)
                break
    return found


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    """One headless `korvel record` of a hexahedral mesh file, with a GIF, shared by the checks below."""
    directory = tmp_path_factory.mktemp("record")
    n = 3
    axis = np.arange(n + 1.0)
    points = np.array([[x, y, z] for z in axis for y in axis for x in axis])

    def at(i, j, k):
        return (k * (n + 1) + j) * (n + 1) + i

    hexes = [[at(i, j, k), at(i + 1, j, k), at(i + 1, j + 1, k), at(i, j + 1, k), at(i, j, k + 1),
              at(i + 1, j, k + 1), at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1)]
             for k in range(n) for j in range(n) for i in range(n)]
    meshio.write(directory / "block.vtu", meshio.Mesh(points, [("hexahedron", np.array(hexes))]))
    (directory / "frames").mkdir()
    (directory / "frames" / "output-frame-9999.png").write_bytes(b"left from an earlier run")
    command = KORVEL + ["record", "block.vtu", "-o", "frames", "--size", "320x240", "--gif", "frames/orbit.gif",
                        "--axis", "1", "1", "0.5", "--radius", "3.5"]
    record = subprocess.Popen(command, cwd=directory, env=without_display(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    # Every X server that runs under this test while the recording runs, looked for until it ends.
    servers, looks = set(), 0
    while record.poll() is None:
        servers |= x_servers_under(os.getpid())
        looks += 1
        time.sleep(0.2)
    out, err = record.communicate(timeout=120)
    result = subprocess.CompletedProcess(command, record.returncode, out, err)
    return directory, result, (servers, looks)


def test_record_writes_frames_and_a_gif_without_a_display(recording):
    directory, result, _ = recording
    assert result.returncode == 0, result.stderr
    frames = sorted((directory / "frames").glob("output-frame-*.png"),
                    key=lambda p: int(re.search(r"(\d+)", p.name).group(1)))
    assert [p.name for p in frames] == [f"output-frame-{i}.png" for i in range(len(frames))], "stale or missing"
    assert len(frames) > 100
    assert f"Wrote {len(frames)} frames" in result.stdout and "orbit.gif" in result.stdout
    assert "Removed 1 frames" in result.stdout
    with Image.open(frames[len(frames) // 2]) as middle:
        assert middle.size == (320, 240) and middle.mode == "RGBA"
        lit = np.any(np.asarray(middle)[..., :3] != 26, axis=2)
        assert 0.02 < lit.mean() < 0.9
    with Image.open(directory / "frames" / "orbit.gif") as gif:
        assert gif.format == "GIF" and gif.size == (320, 240)
        assert gif.n_frames == (len(frames) + 2) // 3
    assert "Recording" in result.stderr  # the progress bar


def test_record_without_a_display_starts_no_x_server(recording):
    _, result, (servers, looks) = recording
    assert result.returncode == 0, result.stderr
    assert looks > 50  # looked all through the recording
    assert servers == set()


def test_info_reports_counts_box_and_bad_cells(tmp_path):
    points = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [0, 0, -2]], dtype=float)
    cells = np.array([[0, 1, 2, 3], [0, 2, 1, 5], [1, 0, 4, 3], [0, 1, 4, 2]])  # good, good, inverted, flat
    path = tmp_path / "few.vtu"
    meshio.write(path, meshio.Mesh(points, [("tetra", cells), ("triangle", np.array([[0, 1, 2]]))]))
    result = korvel("info", path)
    assert result.returncode == 0, result.stderr
    text = result.stdout
    for expected in [r"points:\s+6\b", r"tetra:\s+4\b", r"triangle:\s+1\b", r"bounding box:\s+\[0, 1\] x \[0, 1\] x \[-2, 1\]",
                     r"degenerate:\s+1\b", r"inverted:\s+1\b"]:
        assert re.search(expected, text), (expected, text)


@pytest.mark.parametrize(
    "args, display, words",
    [
        (["info", "missing.msh"], True, "missing.msh: no such file"),
        (["info", "junk.msh"], True, "junk.msh: unreadable mesh"),
        (["record", "-o", "out", "--size", "800"], True, "size must look like 800x600"),
        (["record", "-o", "out", "--axis", "0", "0", "0"], True, "--axis must be a non-zero direction"),
        (["record", "-o", "out", "--radius", "nan"], True, "--radius must be a positive number"),
        (["record", "missing.vtu", "-o", "out"], True, "missing.vtu: no such file"),
        (["record", "-o", "junk.msh"], True, "exists and is not a directory"),
        (["record", "-o", "out", "--gif", "nowhere/orbit.gif"], True, "nowhere/orbit.gif: its directory does not exist"),
        (["record"], True, "required: -o/--output"),
        (["view"], False, "needs a display"),
        (["frobnicate"], True, "invalid choice"),
    ],
    ids=["info-missing", "info-junk", "bad-size", "zero-axis", "nan-radius", "record-missing", "output-is-file",
         "gif-nowhere", "no-output", "view-headless", "unknown-command"],
)
def test_user_errors_print_one_line_and_exit_2(tmp_path, args, display, words):
    (tmp_path / "junk.msh").write_text("this is not a mesh\n")
    result = korvel(*args, cwd=tmp_path, display=display)
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and result.stderr.startswith("korvel: error: "), result.stderr
    assert words in result.stderr
    assert "Traceback" not in result.stdout + result.stderr
    assert not (tmp_path / "out").exists()


def test_help_lists_commands_and_examples():
    result = korvel("--help")
    assert result.returncode == 0
    for word in ("view", "record", "info", "examples:", "korvel record part.vtu -o frames"):
        assert word in result.stdout
    installed = Path(sys.executable).parent / "korvel"
    assert installed.exists(), "the korvel console script is installed beside the interpreter"


HEADLESS = """
import os, korvel, _pykorvel
with korvel.headless() as display:
    print("hidden", display, os.environ.get("DISPLAY"))
    window = _pykorvel.Window(64, 48, False)
    window.run(3)
with korvel.headless(visible=True) as display:
    print("visible", display, os.environ.get("DISPLAY"))
    window = _pykorvel.Window(64, 48, True)
    window.run(3)
print("after", os.environ.get("DISPLAY"))
"""


def test_headless_starts_a_private_display_for_visible_windows_only():
    result = run_python(HEADLESS, env=without_display())
    assert result.returncode == 0, result.stderr
    hidden, visible, after = result.stdout.splitlines()
    assert hidden == "hidden None None"
    assert re.fullmatch(r"visible :(\d+) :\1", visible)
    assert after == "after None"


def test_headless_without_xvfb_names_the_package(tmp_path):
    env = without_display()
    env["PATH"] = str(tmp_path)  # no Xvfb here
    code = "import korvel\ntry:\n    korvel.headless(visible=True).__enter__()\nexcept korvel.NoDisplayError as e:\n    print(e)\n"
    result = run_python(code, env=env)
    assert result.returncode == 0, result.stderr
    assert "apt-get install xvfb" in result.stdout
    # Hidden windows kept off EGL need a display, as on machines without EGL.
    result = korvel("record", "-o", tmp_path / "out", display=False,
                    extra_env={"PATH": str(tmp_path), "KORVEL_HIDDEN_WINDOWS": "glfw"})
    assert result.returncode == 2 and "'xvfb'" in result.stderr


def test_stubs_match_the_module():
    import ast

    import _pykorvel

    stub = Path(_pykorvel.__file__).with_name("_pykorvel.pyi")
    assert stub.exists()
    tree = ast.parse(stub.read_text())
    classes = {node.name: {f.name for f in node.body if isinstance(f, ast.FunctionDef)}
               for node in tree.body if isinstance(node, ast.ClassDef)}
    assert classes == {"Window": {"__init__", "setData", "highlight", "run"},
                       "TetMeshBuffer": {"__init__", "bufferCells"}}
    for name, members in classes.items():
        for member in members:
            assert hasattr(getattr(_pykorvel, name), member)
    import korvel

    assert (Path(korvel.__file__).parent / "py.typed").exists()


@display
def test_view_shows_the_keys_and_closes_on_escape():
    from test_recording import HOLD_KEY

    view = subprocess.Popen(KORVEL + ["view", "--size", "320x240"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    # The key's release may find the window already gone; only the view's outcome counts.
    subprocess.run(["sh", "-c", HOLD_KEY.format(key="Escape")], timeout=60, capture_output=True)
    out, err = view.communicate(timeout=60)
    assert view.returncode == 0, err
    assert "Showing the built-in sample: 3,072 points, 13,824 tetrahedra" in out
    assert "W / A / S / D" in out and "Escape" in out
