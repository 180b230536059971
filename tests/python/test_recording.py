"""Orbit recordings end to end: real frames written by highlight() and decoded here, and the
keyboard on a visible window."""
import json
import os
from pathlib import Path

import numpy as np
import pytest

import _pykorvel
from conftest import BACKGROUND, display, first_frame, lit_mask, load_png, run_python, start_python

ERROR = "Error while opening file and writing png. Exiting..."

# Press and hold a key in the Korvel window long enough for a frame to see it.
HOLD_KEY = (
    "xdotool search --sync --onlyvisible --name '^Korvel$' windowfocus --sync "
    "keydown {key} sleep 0.4 keyup {key}"
)


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    """A default recording in a fresh working directory, twice in a row (about 18 s)."""
    workdir = tmp_path_factory.mktemp("recording")
    default = start_python(
        """
        import json, os, time, _pykorvel
        w = _pykorvel.Window(isVisible=False)
        start = time.monotonic()
        w.highlight()
        first = time.monotonic() - start
        count = len(os.listdir("."))
        w.highlight()
        again = len(os.listdir("."))
        print(json.dumps({"first": first, "files_after_first": count, "files_after_second": again}))
        """,
        cwd=workdir,
    )
    out, err = default.communicate(timeout=120)
    return {"dir": workdir, "returncode": default.returncode, "stdout": out, "stderr": err}


@pytest.fixture(scope="module")
def frames(recordings):
    assert recordings["returncode"] == 0, recordings["stderr"]
    names = sorted(os.listdir(recordings["dir"]), key=lambda n: int(n.split("-")[-1].split(".")[0]))
    return [recordings["dir"] / name for name in names]


def test_default_recording_returns_by_itself_after_the_orbit(recordings):
    assert recordings["returncode"] == 0, recordings["stderr"]
    lines = recordings["stdout"].splitlines()
    assert len(lines) == 1, recordings["stdout"]  # nothing printed but our own result
    timing = json.loads(lines[0])
    # The orbit runs on the window's clock: it cannot end before its 17.8 s have passed.
    assert timing["first"] > 17.0
    # The close flag stays set: a second call records nothing.
    assert timing["files_after_second"] == timing["files_after_first"]


def test_default_recording_writes_consecutive_numbered_frames(recordings, frames):
    names = [path.name for path in frames]
    assert names == [f"output-frame-{i}.png" for i in range(len(names))]
    # How many frames a real-time orbit holds depends on the machine (the benchmark reports
    # it); here only that they are numbered without a gap from the first.
    assert len(names) >= 2
    assert json.loads(recordings["stdout"])["files_after_first"] == len(names)


def test_every_frame_is_a_whole_800_by_600_rgba_image_of_the_scene(frames):
    centre_lit = 0
    previous = None
    changes = 0
    for path in frames:
        image = load_png(path)
        assert image.shape == (600, 800, 4)
        assert (image[..., 3] == 255).all()
        for corner in (image[0, 0], image[0, -1], image[-1, 0], image[-1, -1]):
            assert tuple(corner) == BACKGROUND
        lit = lit_mask(image)
        centre_lit += bool(lit[300, 400])
        assert 0 < lit.mean() < 0.5
        if previous is not None and not np.array_equal(previous, image):
            changes += 1
        previous = image
    assert centre_lit > 0.9 * len(frames)
    assert changes > 0.9 * (len(frames) - 1)


@pytest.mark.parametrize("size", [(1920, 1080), (161, 97)], ids=["hd", "odd"])
def test_frames_through_the_mapped_read_back_are_whole_at_any_size(size, tmp_path):
    # Frames reach the file through a pixel buffer and a worker; rows of any length, and the
    # region drawn around the mesh, must still give the whole picture, background to the edges.
    width, height = size
    window = _pykorvel.Window(width, height, False)
    image = first_frame(window, tmp_path)
    assert image.shape == (height, width, 4)
    assert (image[..., 3] == 255).all()
    for row in (image[0], image[-1], image[:, 0], image[:, -1]):
        assert (row == BACKGROUND).all()
    lit = lit_mask(image)
    assert lit[height // 2, width // 2]
    assert 0.01 < lit.mean() < 0.5


def test_mesh_high_in_the_view_lands_in_the_top_rows_of_the_file(small_frame):
    def high_mesh(w):
        buf = _pykorvel.TetMeshBuffer()
        # The orbit about z looks across with z up; an unused low point stretches the box.
        points = [[-0.2, -0.2, 0.8], [0.2, -0.2, 0.8], [0.0, 0.2, 0.8], [0.0, 0.0, 1.0], [0.0, 0.0, -1.0]]
        buf.bufferCells(points, [[0, 1, 2, 3]])
        w.setData(buf)

    lit = lit_mask(small_frame(high_mesh))
    rows = np.nonzero(lit.any(axis=1))[0]
    assert len(rows) > 0 and rows.max() < lit.shape[0] // 2


def test_missing_directory_prints_once_and_stops_after_one_frame(window, tmp_path, capsys):
    window.highlight(prefixPath=str(tmp_path / "missing"))
    assert capsys.readouterr().out == ERROR + "\n"
    assert not (tmp_path / "missing").exists()
    window.highlight(prefixPath=str(tmp_path))  # the close flag stays set
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "prefix, directory",
    [
        ("out/", "out"),
        (b"bytes-\xff-dir", b"bytes-\xff-dir"),
        ("frames-\u00e9\u4e16", "frames-\u00e9\u4e16".encode("utf-8")),
    ],
    ids=["trailing-slash", "non-utf8-bytes", "non-ascii-str"],
)
def test_prefix_forms(prefix, directory, tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    target = Path(os.fsdecode(directory))
    target.mkdir()
    (target / "output-frame-2.png").mkdir()  # stop after two frames
    w = _pykorvel.Window(160, 120, False)
    w.highlight(prefixPath=prefix)
    assert capsys.readouterr().out == ERROR + "\n"
    assert load_png(target / "output-frame-1.png").shape == (120, 160, 4)


def test_axis_and_radius_conversions(small_frame):
    reference = small_frame(axis=[0.0, 1.0, 0.0], radius=2.5)
    for axis in [(0, 1, 0), [0, 1, 0], np.array([0.0, 1.0, 0.0]), np.array([0, 1, 0], dtype=np.int8)]:
        image = small_frame(axis=axis, radius=2.5)
        assert np.mean(lit_mask(image) != lit_mask(reference)) < 0.02
    closer = small_frame(axis=[0, 1, 0], radius=2)
    assert lit_mask(closer).mean() > lit_mask(reference).mean()
    # radius given alone keeps the default axis, which sees the mesh from elsewhere
    default_axis = small_frame(radius=2.5)
    assert np.mean(lit_mask(default_axis) != lit_mask(reference)) > 0.01


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"axis": [0, 1]}, TypeError),
        ({"axis": [0, 1, 0, 0]}, TypeError),
        ({"axis": [0, "1", 0]}, TypeError),
        ({"axis": None}, TypeError),
        ({"axis": "xyz"}, TypeError),
        ({"radius": "2"}, TypeError),
        ({"radius": None}, TypeError),
        ({"prefixPath": None}, TypeError),
        ({"prefixPath": 7}, TypeError),
        ({"prefixPath": Path(".")}, TypeError),
        ({"axis": [0, 0, 0]}, ValueError),
        ({"axis": [float("nan"), 0, 1]}, ValueError),
        ({"axis": [float("inf"), 0, 1]}, ValueError),
        ({"radius": 0}, ValueError),
        ({"radius": float("inf")}, ValueError),
        ({"radius": float("nan")}, ValueError),
        ({"prefixPath": "frames\0elsewhere"}, ValueError),
    ],
)
def test_refused_highlight_arguments_draw_nothing(kwargs, error, window, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error):
        window.highlight(**kwargs)
    assert list(tmp_path.iterdir()) == []
    assert capsys.readouterr().out == ""
    # The window is untouched: a valid recording still works.
    first_frame(window, tmp_path / "after")


@display
def test_escape_closes_a_visible_window():
    result = run_python(
        f"""
        import subprocess, time, _pykorvel
        w = _pykorvel.Window(320, 240, True)
        key = subprocess.Popen(["sh", "-c", {HOLD_KEY.format(key="Escape")!r}])
        w.run(0)
        key.wait()
        w.run(0)            # the flag stays set: this returns at once instead of waiting for a key
        w.highlight(prefixPath="/nonexistent")
        print("returned")
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "returned\n"


@display
def test_orbit_key_starts_an_orbit_that_closes_the_window_when_complete():
    result = run_python(
        f"""
        import subprocess, time, _pykorvel
        w = _pykorvel.Window(320, 240, True)
        key = subprocess.Popen(["sh", "-c", {HOLD_KEY.format(key="r")!r}])
        start = time.monotonic()
        w.run(0)
        print(time.monotonic() - start)
        key.wait()
        """,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    # The orbit runs on the window's clock: the window cannot close before its 17.8 s.
    assert float(result.stdout) > 17.0
