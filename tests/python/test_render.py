"""The korvel renderer, judged by its pixels: edges, cuts, framing, frame-exact recordings,
colour by data, and the interactive window driven by real key events."""
import hashlib
import subprocess
import sys
import time

import numpy as np
import pytest

import korvel
from korvel import _native
from korvel.coloring import colorbar_ticks, resolve
from conftest import display, load_png

BACKGROUND = np.array([26, 26, 26, 255], dtype=np.uint8)


def lit(image):
    return np.any(image != BACKGROUND, axis=2)


def extent(mask):
    rows, cols = np.nonzero(mask)
    return cols.min(), cols.max(), rows.min(), rows.max()


def face_on_tetrahedron():
    # Face (0, 1, 2) lies in z = 0 facing +z; the apex is behind it, inside its outline.
    points = np.array([[-1, -1, 0], [1, -1, 0], [0, 1, 0], [0, -0.2, -1]], dtype=np.float32)
    return points, np.array([[0, 1, 2, 3]], dtype=np.int32)


def test_edges_darken_the_face_borders_and_nothing_inside():
    mesh = face_on_tetrahedron()
    plain = korvel.snapshot(mesh, size=(400, 400), view="+z").array
    edged = korvel.snapshot(mesh, size=(400, 400), view="+z", edges=True, edge_width=2.0).array
    shape = lit(plain)
    assert shape.sum() > 20000
    changed = np.any(plain != edged, axis=2)
    # Distance of each pixel to the outline of the face, in pixels (a few dilations suffice).
    near = ~shape
    for _ in range(3):
        grown = near.copy()
        grown[1:] |= near[:-1]
        grown[:-1] |= near[1:]
        grown[:, 1:] |= near[:, :-1]
        grown[:, :-1] |= near[:, 1:]
        near = grown
    assert not (changed & ~near).any(), "pixels away from the face's border changed"
    darker = edged[..., :3].astype(int).sum(axis=2) < plain[..., :3].astype(int).sum(axis=2) - 60
    border = near & shape
    left, right, top, bottom = extent(shape)
    # The three sides: the bottom edge, and the left and right halves of the slanted ones.
    sides = {
        "bottom": border & (np.arange(400)[:, None] > bottom - 3),
        "left": border & (np.arange(400)[None, :] < (left + right) // 2) & (np.arange(400)[:, None] < bottom - 5),
        "right": border & (np.arange(400)[None, :] > (left + right) // 2) & (np.arange(400)[:, None] < bottom - 5),
    }
    for name, side in sides.items():
        assert (darker & side).sum() > 0.5 * side.sum() / 3, f"the {name} side is not drawn"


@pytest.mark.parametrize("n, k", [(4, 2), (5, 3)])
def test_a_cut_through_a_block_uncovers_the_faces_its_structure_predicts(n, k):
    points, tets = korvel.block(n)
    renderer = _native.Renderer(320, 240)
    renderer.set_mesh(points, tets)
    assert renderer.triangles == 6 * n * n * 2
    cut = korvel.render.parse_clip(f"x<{k / n}", points)
    renderer.set_cut(cut.origin, cut.normal)
    # The kept cells fill a box of k x n x n cubes: its six sides, two triangles a square.
    assert renderer.triangles == 2 * (2 * n * n + 4 * k * n)

    # With the view fitted to the whole block, from -y the kept part ends where the cut is,
    # and nothing of the removed side shows.
    renderer.set_cut(None)
    renderer.look_named("-y")
    whole = renderer.render()
    renderer.set_cut(cut.origin, cut.normal, frame_kept=False)
    renderer.look_named("-y")
    kept = renderer.render()
    left, right, _, _ = extent(lit(whole))
    kept_left, kept_right, _, _ = extent(lit(kept))
    expected = left + (right - left) * k / n
    assert abs(kept_left - left) <= 1
    assert kept_right <= expected + 0.08 * (right - left)
    # A snapshot of a cut is fitted to what the cut keeps.
    snapshot = korvel.snapshot((points, tets), size=(320, 240), view="-y", clip=f"x<{k / n}").array
    snap_left, snap_right, _, _ = extent(lit(snapshot))
    assert abs((snap_left + snap_right) / 2 - 160) <= 0.03 * 320


@pytest.mark.parametrize("size", [(800, 600), (640, 360), (300, 600)])
@pytest.mark.parametrize("view", ["+x", "+z", "iso"])
def test_a_snapshot_centres_the_mesh_and_fills_the_frame(size, view):
    points, tets = korvel.block(2)
    shaft = points * np.array([4.0, 1.0, 1.0], dtype=np.float32)  # a long part
    image = korvel.snapshot((shaft, tets), size=size, view=view).array
    left, right, top, bottom = extent(lit(image))
    width, height = size
    assert abs((left + right) / 2 - width / 2) <= 0.03 * width
    assert abs((top + bottom) / 2 - height / 2) <= 0.03 * height
    assert left >= 0.03 * width and right <= 0.97 * width and top >= 0.03 * height and bottom <= 0.97 * height
    filled = max((right - left) / width, (bottom - top) / height)
    assert filled >= 0.85, f"the mesh fills {filled:.0%} of the frame"


def test_a_recording_holds_every_frame_of_the_orbit_at_its_own_time(tmp_path):
    mesh = korvel.block(3)
    seen = []
    recording = korvel.record(mesh, tmp_path / "frames", size=(96, 72), edges=True, clip="z<0.7",
                              progress=lambda done, total: seen.append((done, total)))
    assert len(recording) == _native.ORBIT_FRAMES == round(_native.ORBIT_SECONDS * _native.CAPTURE_FPS)
    names = sorted(p.name for p in (tmp_path / "frames").iterdir())
    assert names == sorted(f"output-frame-{i}.png" for i in range(_native.ORBIT_FRAMES))
    assert seen[-1] == (_native.ORBIT_FRAMES, _native.ORBIT_FRAMES) and len(seen) == _native.ORBIT_FRAMES
    digests = {hashlib.sha1(load_png(p).tobytes()).hexdigest() for p in recording.frames}
    assert len(digests) == len(recording.frames), "two frames are alike"
    # Frame 0 is the orbit's start, frame 300 its state at 10 s.
    renderer = _native.Renderer(96, 72)
    renderer.set_mesh(mesh[0], mesh[1])
    renderer.set_cut(korvel.render.parse_clip("z<0.7", mesh[0]).origin, (0.0, 0.0, 1.0))
    renderer.set_style(edges=True)
    for number in (0, 300):
        renderer.orbit((0.0, 0.0, 1.0), number / 30)
        assert np.array_equal(renderer.render(), load_png(recording.frames[number]))


def test_a_recording_of_another_size_holds_as_many_frames(tmp_path):
    recording = korvel.record(korvel.block(1), tmp_path, size=(50, 120), gif=tmp_path / "orbit.gif")
    assert len(list(tmp_path.glob("output-frame-*.png"))) == _native.ORBIT_FRAMES
    from PIL import Image

    with Image.open(recording.gif) as gif:
        assert gif.n_frames == len(range(0, _native.ORBIT_FRAMES, 3))
    assert "data:image/gif;base64," in recording._repr_html_()


def two_region_block():
    """A block whose halves along x carry the region ids 7 and 12, as a Gmsh file gives them."""
    points, tets = korvel.block(4)
    centres = points[tets].mean(axis=1)
    regions = np.where(centres[:, 0] < 0.5, 7, 12)
    return korvel.Mesh(points, tets, cell_data={"gmsh:physical": regions})


def test_two_regions_come_out_in_two_distinct_colours():
    image = korvel.snapshot(two_region_block(), size=(400, 300), view="-y", color="region", colorbar=False).array
    left, right, top, bottom = extent(lit(image))
    row = (top + bottom) // 2
    a = image[row, left + (right - left) // 4, :3].astype(int)
    b = image[row, left + 3 * (right - left) // 4, :3].astype(int)
    assert np.abs(a - b).sum() > 60
    # Each half is one colour (shaded alike: the same face orientation), never a blend.
    for x in (left + (right - left) // 8, left + 3 * (right - left) // 8):
        assert np.abs(image[row, x, :3].astype(int) - a).sum() <= 6
    coloring = resolve(two_region_block(), "region")
    assert list(colorbar_ticks(coloring)) == [7, 12]


def test_a_linear_point_field_ramps_along_x_and_the_bar_reads_its_range():
    points, tets = korvel.block(6)
    field = points[:, 0] * 10.0 - 3.0  # -3 to 7 along x
    mesh = korvel.Mesh(points, tets, point_data={"temperature": field})
    image = korvel.snapshot(mesh, size=(400, 300), view="-y", color="temperature", colorbar=False).array
    left, right, top, bottom = extent(lit(image))
    row = image[(top + bottom) // 2, left + 3:right - 3, :3].astype(float)
    import matplotlib

    viridis = matplotlib.colormaps["viridis"](np.linspace(0, 1, 256))[:, :3] * 255
    # The shading scales the colour; compare directions in colour space along the row.
    def position(colour):
        c = colour / np.linalg.norm(colour)
        table = viridis / np.linalg.norm(viridis, axis=1)[:, None]
        return int(np.argmax(table @ c))

    positions = [position(c) for c in row[:: max(1, len(row) // 24)]]
    assert positions[0] < 40 and positions[-1] > 215
    assert all(b >= a - 3 for a, b in zip(positions, positions[1:])), positions
    ticks = colorbar_ticks(resolve(mesh, "temperature"))
    assert ticks.min() >= -3 and ticks.max() <= 7 and ticks.max() - ticks.min() >= 8
    with_bar = korvel.snapshot(mesh, size=(400, 300), view="-y", color="temperature").array
    assert with_bar.shape == (300, 400, 4)
    mesh_part = lit(with_bar[:, : 400 - 96])
    assert mesh_part.any() and not lit(with_bar[:, 400 - 96:]).all()


@pytest.mark.parametrize(
    "call, error",
    [
        ("korvel.snapshot(korvel.block(1), view='top')", "unknown view"),
        ("korvel.snapshot(korvel.block(1), clip='w<0.3')", "x<0.3"),
        ("korvel.snapshot(korvel.block(1), size=(0, 10))", "pixels a side"),
        ("korvel.snapshot(korvel.block(1), color='nothing')", "no field"),
        ("korvel.snapshot(korvel.block(1), color='quality:beauty')", "unknown quality measure"),
        ("korvel.snapshot(korvel.block(1), color=np.zeros(5))", "has 5 values"),
        ("korvel.snapshot(korvel.block(1), color='quality:volume', cmap='nope')", "unknown colour map"),
        ("korvel.record(korvel.block(1), 'never', axis=(0, 0, 0))", "non-zero"),
    ],
)
def test_refused_arguments_name_the_problem(call, error, tmp_path):
    with pytest.raises(ValueError, match=error):
        eval(call, {"korvel": korvel, "np": np})
    assert not (tmp_path / "never").exists()


@display
def test_a_short_key_tap_in_the_window_takes_effect():
    view = subprocess.Popen(
        [sys.executable, "-c", "import korvel; korvel.view(korvel.sample(), size=(320, 240))"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # A tap far shorter than a frame: press and release with no pause between them.
        tap = "xdotool search --sync --onlyvisible --name '^Korvel$' windowfocus --sync key --delay 0 {}"
        for key in ("c", "bracketright", "e", "Escape"):
            subprocess.run(["sh", "-c", tap.format(key)], timeout=60, capture_output=True)
            time.sleep(0.3)
        out, err = view.communicate(timeout=60)
    finally:
        view.kill()
    assert view.returncode == 0, err
    assert out.splitlines()[:3] == ["cut on: keeping x < 0", "cut on: keeping x < 0.145", "edges on"], out


NOTEBOOK = [
    "import korvel",
    "korvel.show(korvel.block(2), edges=True, size=(160, 120))",
    "korvel.record(korvel.block(1), 'frames', size=(64, 48), gif='frames/orbit.gif')",
]


def test_pictures_and_recordings_show_inline_in_a_notebook(tmp_path):
    nbformat = pytest.importorskip("nbformat")
    nbclient = pytest.importorskip("nbclient")
    pytest.importorskip("ipykernel")
    notebook = nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(code) for code in NOTEBOOK])
    nbclient.NotebookClient(notebook, timeout=300, kernel_name="python3",
                            resources={"metadata": {"path": str(tmp_path)}}).execute()
    picture = notebook.cells[1].outputs[0]["data"]
    assert "image/png" in picture
    import base64
    import io

    from PIL import Image

    with Image.open(io.BytesIO(base64.b64decode(picture["image/png"]))) as image:
        assert image.size == (160, 120)
    animation = notebook.cells[2].outputs[0]["data"]
    assert "data:image/gif;base64," in animation["text/html"]


def test_a_frame_that_cannot_be_written_stops_the_recording_with_its_name(tmp_path):
    # Frames are written on a worker while the next is drawn: the failure still names the
    # frame, stops the recording, and leaves the frames before it whole.
    (tmp_path / "output-frame-5.png").mkdir()
    with pytest.raises(OSError) as failure:
        korvel.record(korvel.block(1), tmp_path, size=(64, 48))
    assert failure.value.filename.endswith("output-frame-5.png")
    written = sorted(p.name for p in tmp_path.glob("output-frame-*.png") if p.is_file())
    assert written[:5] == [f"output-frame-{i}.png" for i in range(5)] and len(written) <= 7
    for i in range(5):
        assert load_png(tmp_path / f"output-frame-{i}.png").shape == (48, 64, 4)
