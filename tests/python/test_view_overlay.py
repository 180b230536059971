"""The window's colour bar, beside the mesh as in pictures, and its status line: the texts and
images Python hands the window, and the window's own pixels read back from the display."""
import json
import os
import subprocess
import sys
import time

import numpy as np
import pytest

import korvel
from conftest import FIND_WINDOW, display, window_box
from korvel import _native
from korvel.core.coloring import status_panel
from korvel.core.conditions import chosen_by, where
from korvel.render.single import selection_status, window_overlays

SIZE = (320, 240)
COLOR = "quality:scaled_jacobian"
WHERE = "quality:scaled_jacobian < 0.5"


def test_a_selection_is_counted_and_named_as_it_was_given():
    mesh = korvel.sample()
    keep = where(WHERE).mask(mesh)
    chosen = f"{int(keep.sum()):,} of {len(mesh[1]):,} cells"
    cases = [
        (WHERE, f"{chosen} where {WHERE}"),
        (where(WHERE), f"{chosen} where {WHERE}"),
        (chosen_by(keep, WHERE), f"{chosen} where {WHERE}"),  # the command line's, chosen once
        (keep.astype(bool), f"{chosen} chosen"),
        (korvel.cells([3, 40]), f"2 of {len(mesh[1]):,} cells where id in (3, 40)"),
    ]
    for spec, line in cases:
        scene = korvel.Scene(SIZE)
        layer = scene.add(mesh, where=spec)
        assert selection_status(layer) == line, spec
        assert selection_status(layer.context) is None  # the hull chose nothing
    scene = korvel.Scene(SIZE)
    layer = scene.add(mesh, where=WHERE)
    scene.choose(layer, korvel.cells([5]))
    assert selection_status(layer) == f"1 of {len(mesh[1]):,} cells where id in (5)"


def test_the_window_takes_the_bars_a_picture_would_show_on_its_own_background():
    mesh = korvel.sample()
    dark = korvel.Scene(SIZE)
    dark.add(mesh, color=COLOR)
    bar, status = window_overlays(dark, SIZE)
    picture = dark.render()
    assert np.array_equal(bar, picture[:, SIZE[0] - bar.shape[1]:])

    # Two colourings bring two bars side by side, as in pictures; a white picture's scene still
    # gets bars on the window's dark background, with light text.
    white = korvel.Scene(SIZE, background=(1, 1, 1, 1))
    white.add(mesh, color=COLOR)
    white.add(mesh, color="quality:min_dihedral_angle", opacity=0.3)
    bars, _ = window_overlays(white, SIZE)
    assert bars.shape[1] == 2 * bar.shape[1]
    assert np.array_equal(bars[:, :bar.shape[1]], bar)
    assert tuple(bars[0, 0]) == tuple(round(255 * c) for c in _native.BACKGROUND)

    for scene in (korvel.Scene(SIZE), korvel.Scene(SIZE, colorbar=False)):
        scene.add(mesh, color=None if scene.colorbar else COLOR)
        assert window_overlays(scene, SIZE)[0] is None

    # The status line's picture: the cut's line last, under the selections', drawn afresh.
    chosen = korvel.Scene(SIZE)
    chosen.add(mesh, where=WHERE)
    _, status = window_overlays(chosen, SIZE)
    expected = status_panel([selection_status(chosen.layers[-1]), "cut off"], SIZE[1], width=SIZE[0])
    assert np.array_equal(status("cut off"), expected)
    assert status("cut on: keeping x < 0").shape[0] == expected.shape[0]
    assert not np.array_equal(status("cut on: keeping x < 0"), expected)
    # The worst cell Tab shows comes on a line of its own, under the cut's.
    worst = status_panel([selection_status(chosen.layers[-1]), "cut off", "worst cell 2 of 5"], SIZE[1],
                         width=SIZE[0])
    assert np.array_equal(status("cut off\nworst cell 2 of 5"), worst)
    # Beside a colour bar, a line too long for the rest of the window is cut short, visibly.
    chosen.add(mesh, color=COLOR)
    bar, status = window_overlays(chosen, SIZE)
    room = SIZE[0] - bar.shape[1]
    whole = status_panel([selection_status(chosen.layers[1]), "cut off"], SIZE[1])
    assert whole.shape[1] > room >= status("cut off").shape[1] > room - 40


def test_a_window_too_narrow_for_its_colour_bar_is_refused_before_it_opens():
    with pytest.raises(ValueError, match="a window 90 pixels wide has no room for the mesh beside its colour bar"):
        korvel.view(korvel.sample(), size=(90, 240), color=COLOR)


VIEW = f"""
import korvel
korvel.view(korvel.sample(), size={SIZE}, color={COLOR!r}, where={WHERE!r})
"""

GRAB = """
import sys
from PIL import ImageGrab
ImageGrab.grab().crop(tuple(int(v) for v in sys.argv[2:6])).save(sys.argv[1])
"""


def composite(under, over, left, top):
    """`over` blended onto `under` at (left, top), straight alpha, as the window blends it."""
    out = under.astype(np.float64)
    h, w = over.shape[:2]
    alpha = over[..., 3:4] / 255.0
    out[top:top + h, left:left + w, :3] = over[..., :3] * alpha + out[top:top + h, left:left + w, :3] * (1 - alpha)
    return out


@display
def test_the_window_shows_the_bar_beside_the_mesh_and_the_cut_in_its_corner(tmp_path):
    """The window's first frame is the picture of the same size (mesh, framing and bar), with
    the status line over its bottom left; a click picks what the picture shows there, and
    nothing on the bar; a cut key changes the status line and not the bar."""
    from PIL import Image

    scene = korvel.Scene(SIZE)
    scene.add(korvel.sample(), color=COLOR, where=WHERE)
    picture = scene.snapshot(view="iso")
    bar, status = window_overlays(scene, SIZE)
    # A pixel of a chosen cell, right of the middle, near the bar.
    spot = next((x, SIZE[1] // 2) for x in range(SIZE[0] - bar.shape[1] - 10, 0, -1)
                if scene.pick(x, SIZE[1] // 2) is not None)
    expected_cell = scene.pick(*spot).cell

    view = subprocess.Popen([sys.executable, "-c", VIEW], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    frames = []
    try:
        find = FIND_WINDOW
        box = window_box(SIZE)
        clicks = "".join(f" mousemove --window %1 --sync {x} {y} click 1 sleep 0.3" for x, y in
                         (spot, (SIZE[0] - bar.shape[1] // 2, SIZE[1] // 2)))
        # The pointer leaves the window before each capture: a software cursor would show in it.
        away = " mousemove --sync 1000 1000"
        for number, keys in enumerate((f"{clicks}{away} key --delay 0 x", "key --delay 0 Escape")):
            time.sleep(1.0)
            path = tmp_path / f"frame-{number}.png"
            subprocess.run([sys.executable, "-c", GRAB, str(path), *map(str, box)], timeout=60, check=True,
                           env=os.environ)
            frames.append(np.asarray(Image.open(path).convert("RGB")).astype(int))
            subprocess.run(["sh", "-c", f"{find} windowfocus --sync {keys}"], timeout=60, capture_output=True)
        out, err = view.communicate(timeout=60)
    finally:
        view.kill()
    assert view.returncode == 0, err
    picked, cut = out.splitlines()[:2]
    assert picked.startswith(f"cell {expected_cell}: "), out
    assert cut.startswith("cut on: keeping x < "), out

    first = status("cut off")
    expected = composite(picture.array, first, 0, SIZE[1] - first.shape[0])[..., :3]
    off = np.argwhere(np.abs(frames[0] - expected) > 2)
    assert len(off) == 0, json.dumps(off[:5].tolist())
    strip = frames[0][:, SIZE[0] - bar.shape[1]:]
    assert np.array_equal(strip, bar[..., :3])
    # Inside its outline, the bar's top is the colour map's top colour, its bottom the map's bottom.
    table = scene.layers[-1].coloring.table.astype(int)
    column = strip[:, round(0.2 * bar.shape[1])]
    assert np.abs(column[round(0.08 * SIZE[1]) + 1] - table[-1]).max() <= 3
    assert np.abs(column[round(0.92 * SIZE[1]) - 2] - table[0]).max() <= 3

    second = status(cut)
    assert second.shape[1] != first.shape[1] or not np.array_equal(second, first)
    assert np.array_equal(frames[1][:, SIZE[0] - bar.shape[1]:], strip)
    # Where the new line's panel is opaque enough to hide what lies under it, the window shows it.
    panel = frames[1][SIZE[1] - second.shape[0]:, :second.shape[1]]
    assert not np.array_equal(panel, frames[0][SIZE[1] - second.shape[0]:, :second.shape[1]])
    text = second[..., 3] == 255
    assert text.any() and np.array_equal(panel[text], second[..., :3][text])
