"""Line mode in korvel's window: L, then two clicks on the mesh draw the line between the points
picked and print its values; L again takes it away. Driven through a real window on the display."""
import os
import re
import subprocess
import sys
import time

import meshio
import numpy as np
import pytest

import korvel
from conftest import FIND_WINDOW, display, window_box, without_display
from korvel import _native
from korvel.render.picking import LINE_SAMPLES, describe_line
from test_view_overlay import GRAB

SIZE = (320, 240)
# Pixels of the block's top face (z = 1) in the iso view, as the offscreen scene picks them: two
# lines, the second from the first line's far side.
CLICKS = [(60, 40), (140, 70), (80, 30), (160, 60)]
NUMBER = r"(-?[0-9.e+-]+|nan)"


def linear(points):
    return points[:, 0] + 2 * points[:, 1] + 3 * points[:, 2]


def printed_lines(out):
    """[(start, end, distance, samples, {column: {label: value}})] of each line the window printed."""
    found = []
    rows = out.splitlines()
    for i, row in enumerate(rows):
        head = re.fullmatch(rf"line from \((.*)\) to \((.*)\): distance {NUMBER}, (\d+) samples", row)
        if not head:
            continue
        values = {}
        for column in rows[i + 1:]:
            if not column.startswith("  "):
                break
            name, parts = column.strip().split(": ", 1)
            values[name] = {p.split(" ")[0]: float(p.split(" ")[1]) for p in parts.split(", ")}
        found.append((np.array(head[1].split(", "), float), np.array(head[2].split(", "), float),
                      float(head[3]), int(head[4]), values))
    return found


def test_a_line_is_described_by_its_values_at_its_ends_middle_and_extremes():
    mesh = korvel.block(3)
    mesh = korvel.Mesh(mesh[0], mesh[1], point_data={"f": linear(mesh[0].astype(float))})
    text = describe_line(korvel.line(mesh, (0, 0, 0), (1, 1, 1), n=11))
    (start, end, distance, samples, values), = printed_lines(text)
    assert start.tolist() == [0, 0, 0] and end.tolist() == [1, 1, 1] and samples == 11
    assert distance == pytest.approx(np.sqrt(3), rel=1e-6)
    assert values["f"] == pytest.approx({"start": 0, "middle": 3, "end": 6, "min": 0, "max": 6}, abs=1e-9)
    # A line that leaves the mesh: its extremes are of the samples inside it; one wholly outside says so.
    text = describe_line(korvel.line(mesh, (0.5, 0.5, 0.5), (1.5, 0.5, 0.5), n=11))
    assert printed_lines(text)[0][4]["f"] == pytest.approx(
        {"start": 3.0, "middle": 3.5, "end": float("nan"), "min": 3.0, "max": 3.5}, nan_ok=True)
    assert describe_line(korvel.line(mesh, (2, 0, 0), (3, 0, 0), n=5)).splitlines()[1] == "  f: outside the mesh"


def test_a_line_in_a_mesh_with_a_point_not_finite_is_drawn():
    # The window's line mode, without a window: the second end gives the tube to draw.
    from korvel.render.single import _line_maker

    points, tets = korvel.block(2)
    points = np.vstack([points, [[np.nan, 0.0, 0.0]]])  # a point no cell uses
    scene = korvel.Scene()
    scene.add(korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(float)}))
    line_end = _line_maker(scene, None)
    assert line_end(0, 0, (0.1, 0.5, 0.5), 0) is None
    assert isinstance(line_end(0, 0, (0.9, 0.5, 0.5), 1), _native.SceneLayer)


def test_the_key_is_listed_and_a_bad_plot_target_is_refused_before_a_window_opens(tmp_path):
    assert re.search(r"^  L +line mode", _native.VIEW_KEYS, re.M)
    # Every option the keys' lines name is one `korvel view` takes.
    from korvel.cli import build_parser

    view = build_parser()._subparsers._group_actions[0].choices["view"]
    taken = {flag for action in view._actions for flag in action.option_strings}
    assert set(re.findall(r"--[a-z][a-z-]*", _native.VIEW_KEYS)) <= taken
    with pytest.raises(ValueError, match=r"cannot plot into a \.xyz file"):
        korvel.view(korvel.block(1), line_plot=tmp_path / "plot.xyz")
    (tmp_path / "dir").mkdir()
    result = subprocess.run([sys.executable, "-m", "korvel", "view", "--line-plot", str(tmp_path / "dir")],
                            capture_output=True, text=True, env=without_display())
    assert result.returncode == 2 and "is a directory" in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dir"]


def grab(path, box):
    from PIL import Image

    subprocess.run([sys.executable, "-c", GRAB, str(path), *map(str, box)], timeout=60, check=True, env=os.environ)
    return np.asarray(Image.open(path).convert("RGB")).astype(int)


def distance_to_segment(pixels, a, b):
    a, b = np.asarray(a, float), np.asarray(b, float)
    t = np.clip(((pixels - a) @ (b - a)) / ((b - a) @ (b - a)), 0, 1)
    return np.linalg.norm(pixels - (a + t[:, None] * (b - a)), axis=1)


@display
def test_two_clicks_in_line_mode_draw_the_line_and_print_its_values(tmp_path):
    points, tets = korvel.block(3)
    meshio.write(tmp_path / "field.vtu", meshio.Mesh(points.astype(float), [("tetra", tets)],
                                                     point_data={"f": linear(points.astype(float))}))
    mesh = korvel.read(tmp_path / "field.vtu")
    scene = korvel.Scene(SIZE)
    scene.add(mesh, color="f")
    scene.look("iso")
    expected = [scene.pick(x, y).point for x, y in CLICKS]
    assert all(abs(p[2] - 1.0) < 1e-5 for p in expected)  # all on the top face

    view = subprocess.Popen([sys.executable, "-m", "korvel", "view", "field.vtu", "--size", "320x240",
                             "--color", "f", "--line-plot", "plot.png"],
                            cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    frames = []
    plots = []
    try:
        find = FIND_WINDOW
        box = window_box(SIZE)

        def clicks(pixels):
            return "".join(f" mousemove --window %1 --sync {x} {y} click 1 sleep 0.4" for x, y in pixels)

        # The pointer leaves the window before each capture: a software cursor would show in it.
        away = " mousemove --sync 1000 1000 sleep 0.6"
        steps = [f"key --delay 0 l{away}", f"{clicks(CLICKS[:2])}{away}", f"{clicks(CLICKS[2:3])}{away}",
                 f"{clicks(CLICKS[3:])}{away}", f"key --delay 0 l{away}"]
        time.sleep(1.0)
        for number, keys in enumerate(steps):
            subprocess.run(["sh", "-c", f"{find} windowfocus --sync {keys}"], timeout=60, capture_output=True)
            frames.append(grab(tmp_path / f"frame-{number}.png", box))
            plot = tmp_path / "plot.png"
            plots.append(plot.read_bytes() if plot.exists() else None)
        subprocess.run(["sh", "-c", f"{find} windowfocus --sync key --delay 0 Escape"], timeout=60,
                       capture_output=True)
        out, err = view.communicate(timeout=60)
    finally:
        view.kill()
    assert view.returncode == 0, err
    said = [row for row in out.splitlines() if row.startswith(("line", "saved"))]
    assert said[0] == "line mode on: click the line's two ends", out
    assert said[1].startswith("line from (") and said[1].endswith("): click its other end")
    assert said[-1] == "line mode off"
    assert said.count("saved the line's plot to plot.png") == 2

    lines = printed_lines(out)
    assert len(lines) == 2, out
    for (start, end, distance, samples, values), a, b in zip(lines, expected[0::2], expected[1::2]):
        # The ends are the points picked there, and their values what probe finds at them.
        np.testing.assert_allclose(start, a, atol=1e-4)
        np.testing.assert_allclose(end, b, atol=1e-4)
        assert distance == pytest.approx(np.linalg.norm(end - start), rel=1e-5)
        assert samples == LINE_SAMPLES
        at_ends = korvel.probe(mesh, [start, end], "f").values["f"]
        f = values["f"]
        assert [f["start"], f["end"]] == pytest.approx(at_ends, rel=1e-5)
        # Linear along the line: half-way is the ends' mean, and the extremes are the ends.
        assert f["middle"] == pytest.approx((f["start"] + f["end"]) / 2, rel=1e-5)
        assert [f["min"], f["max"]] == pytest.approx(sorted([f["start"], f["end"]]), rel=1e-5)

    # Frames: line mode on, the first line, a new line's start (the old line gone), the second
    # line, line mode off. The tube shows along the segment between the clicks, and nowhere else.
    before = frames[0]
    for frame, (a, b) in ((frames[1], CLICKS[:2]), (frames[3], CLICKS[2:])):
        changed = np.argwhere(np.abs(frame - before).max(axis=2) > 8)[:, ::-1]
        assert len(changed) > 20
        assert distance_to_segment(changed, a, b).max() < 6, changed[distance_to_segment(changed, a, b) >= 6][:5]
        # Most of the segment's pixels show the tube.
        along = np.round(np.linspace(a, b, 40)[5:-5]).astype(int)
        near = [np.abs(frame[y - 1:y + 2, x - 1:x + 2] - before[y - 1:y + 2, x - 1:x + 2]).max() > 8 for x, y in along]
        assert np.mean(near) > 0.8
    for frame in (frames[2], frames[4]):
        assert np.abs(frame - before).max() <= 2
    # The plot is written as each line is made, and only then.
    assert plots[0] is None and plots[1] is not None and plots[1][:8] == b"\x89PNG\r\n\x1a\n"
    assert plots[2] == plots[1] and plots[3] != plots[1] and plots[4] == plots[3]
