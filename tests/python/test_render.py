"""The korvel renderer, judged by its pixels: edges, cuts, framing, frame-exact recordings,
colour by data, and the interactive window driven by real key events."""
import errno
import hashlib
import io
import json
import stat
import subprocess
import sys
import time

import meshio
import numpy as np
import pytest
from PIL import Image

import korvel
import meshers
from conftest import display, load_png, run_python
from korvel import _native
from korvel.core.coloring import colorbar, colorbar_ticks, resolve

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
    renderer = _native.Scene(320, 240)
    layer = renderer.add_layer()
    renderer.set_mesh(layer, points, tets)
    assert renderer.triangles == 6 * n * n * 2
    cut = korvel.render.parse_clip(f"x<{k / n}", points)
    renderer.set_cut(layer, cut.origin, cut.normal)
    # The kept cells fill a box of k x n x n cubes: its six sides, two triangles a square.
    assert renderer.triangles == 2 * (2 * n * n + 4 * k * n)

    # With the view fitted to the whole block, from -y the kept part ends where the cut is,
    # and nothing of the removed side shows.
    renderer.set_cut(layer, None)
    renderer.look_named("-y")
    whole = renderer.render()
    renderer.set_cut(layer, cut.origin, cut.normal, frame_kept=False)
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
    renderer = _native.Scene(96, 72)
    layer = renderer.add_layer()
    renderer.set_mesh(layer, mesh[0], mesh[1])
    renderer.set_cut(layer, korvel.render.parse_clip("z<0.7", mesh[0]).origin, (0.0, 0.0, 1.0))
    renderer.set_style(layer, edges=True)
    for number in (0, 300):
        renderer.orbit((0.0, 0.0, 1.0), number / 30)
        assert np.array_equal(renderer.render(), load_png(recording.frames[number]))


@pytest.mark.parametrize("options", [{"edges": True}, {"edges": True, "color": "z", "transparent": True}],
                         ids=["edges, written natively", "coloured, translucent, composed with its bar"])
def test_recorded_frames_decode_to_the_pixels_drawn(tmp_path, options):
    # A full-HD frame of a fine mesh's edges, the busiest picture a recording compresses, through
    # the writer on the worker, the one for frames composed with a colour bar, and the bytes a
    # range of frames drawn elsewhere is sent back as: each decodes to the frame as drawn.
    from korvel.render.single import orbit_for, record_frames

    points, tets = korvel.block(16)
    mesh = korvel.Mesh(points, tets, point_data={"z": points[:, 2].astype(np.float64)}) if "color" in options \
        else (points, tets)
    numbers = [0, 150, 151]
    written = record_frames(mesh, tmp_path, numbers, size=(1920, 1080), **options)
    orbit = orbit_for(mesh, dict(options, size=(1920, 1080)))
    for number, path in zip(numbers, written):
        orbit.place(number)
        drawn = orbit.scene.render(orbit.annotations)
        assert drawn.shape == (1080, 1920, 4) and len(np.unique(drawn.reshape(-1, 4), axis=0)) > 20
        assert (drawn[..., 3] < 255).any() == bool(options.get("transparent"))
        assert np.array_equal(load_png(path), drawn), number
        with Image.open(io.BytesIO(orbit.png(number))) as sent:
            assert np.array_equal(np.asarray(sent), drawn), number
    orbit.finish()


def test_a_recording_of_another_size_holds_as_many_frames(tmp_path):
    recording = korvel.record(korvel.block(1), tmp_path, size=(50, 120), gif=tmp_path / "orbit.gif")
    assert len(list(tmp_path.glob("output-frame-*.png"))) == _native.ORBIT_FRAMES
    from PIL import Image

    with Image.open(recording.gif) as gif:
        assert gif.n_frames == len(range(0, _native.ORBIT_FRAMES, 3))
    # Inline, an orbit shows as a video (imageio-ffmpeg, a test dependency), not as its GIF.
    assert "data:video/mp4;base64," in recording._repr_html_()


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


def _two_halves_file(directory, kind):
    """A unit box in two regions split at x = 0.5, as a file of the given kind carries them."""
    if kind == "tetgen":
        return meshers.tetgen(directory, meshers.two_boxes_smesh(directory), "-pqAQ")
    if kind == "netgen":
        return meshers.netgen(directory, meshers.NETGEN_BRICKS, "bricks.vol")
    if kind == "gmsh":
        return meshers.gmsh(directory, NAMED_HALVES, "halves.msh")
    # sfepy writes its regions as mat_id, MFEM as material, in legacy VTK files.
    points, tets = korvel.block(4)
    ids = np.where(points[tets].mean(axis=1)[:, 0] < 0.5, 1, 2)
    path = directory / f"{kind}.vtk"
    meshio.write(path, meshio.Mesh(points.astype(float), [("tetra", tets)], cell_data={kind: [ids]}))
    return path


NAMED_HALVES = """\
    SetFactory("OpenCASCADE");
    Box(1) = {0, 0, 0, 0.5, 1, 1};
    Box(2) = {0.5, 0, 0, 0.5, 1, 1};
    BooleanFragments{ Volume{1}; Delete; }{ Volume{2}; Delete; }
    Physical Volume("steel", 1) = {1};
    Physical Volume("copper wire", 2) = {2};
    Physical Surface("skin", 3) = {1, 2, 3};
    Mesh.CharacteristicLengthMax = 0.3;
"""


@pytest.mark.parametrize("kind, field, names", [
    ("tetgen", "tetgen:ref", None), ("netgen", "netgen:index", None), ("mat_id", "mat_id", None),
    ("material", "material", None), ("gmsh", "gmsh:physical", ["steel", "copper wire"]),
])
def test_the_region_ids_files_carry_colour_their_regions(tmp_path, kind, field, names):
    mesh = korvel.read(_two_halves_file(tmp_path, kind))
    coloring = resolve(mesh, "region")
    assert field in coloring.label and list(coloring.categories) == [1, 2]
    assert coloring.category_names == names
    image = korvel.snapshot(mesh, size=(200, 150), view="-y", color="region", colorbar=False).array
    left, right, top, bottom = extent(lit(image))
    row = image[(top + bottom) // 2, :, :3].astype(int)
    assert np.abs(row[left + (right - left) // 4] - row[left + 3 * (right - left) // 4]).sum() > 60
    bar = colorbar(coloring, 300)  # names as tick labels fit beside the bar
    assert bar.shape[0] == 300


def test_neighbouring_region_ids_never_look_alike():
    """Region ids one apart (tab20 pairs each colour with its own light shade) differ by at
    least 40 in CIE76 Delta E, for ids enough to go round the palette twice."""
    points, tets = korvel.block(4)
    coloring = resolve(korvel.Mesh(points, tets, cell_data={"medit:ref": np.arange(len(tets)) % 45}), "region")
    assert len(coloring.table) == 45
    rgb = coloring.table / 255.0
    linear = np.where(rgb <= 0.04045, rgb / 12.92, ((rgb + 0.055) / 1.055) ** 2.4)
    xyz = linear @ np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722], [0.0193, 0.1192, 0.9505]]).T
    f = xyz / [0.95047, 1.0, 1.08883]
    f = np.where(f > (6 / 29) ** 3, np.cbrt(f), f / (3 * (6 / 29) ** 2) + 4 / 29)
    lab = np.stack([116 * f[:, 1] - 16, 500 * (f[:, 0] - f[:, 1]), 200 * (f[:, 1] - f[:, 2])], axis=1)
    assert np.linalg.norm(np.diff(lab, axis=0), axis=1).min() >= 40


def test_a_point_field_and_a_cell_field_of_one_name_are_both_reachable(tmp_path):
    points, tets = korvel.block(2)
    path = tmp_path / "both.mesh"
    meshio.write(path, meshio.Mesh(points.astype(float), [("tetra", tets)],
                                   point_data={"medit:ref": np.arange(len(points))},
                                   cell_data={"medit:ref": [np.arange(len(tets)) % 3]}))
    mesh = korvel.read(path)
    plain = resolve(mesh, "medit:ref")
    assert not plain.per_cell and "cell:medit:ref" in plain.note
    assert resolve(mesh, "cell:medit:ref").per_cell and not resolve(mesh, "point:medit:ref").per_cell
    said = subprocess.run([sys.executable, "-m", "korvel", "snapshot", str(path), "-o", str(tmp_path / "p.png"),
                           "--size", "320x240", "--color", "medit:ref"], capture_output=True, text=True, timeout=120)
    assert said.returncode == 0 and said.stderr.startswith("korvel: note: 'medit:ref' is both a point field and a "
                                                           "cell field; the point field is shown"), said.stderr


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


@pytest.mark.parametrize("low, high, expected", [
    (-3.0, 7.0, ["-2", "0", "2", "4", "6"]),
    (0.0, 1.0, ["0.0", "0.2", "0.4", "0.6", "0.8", "1.0"]),
    (0.1, 0.35, ["0.10", "0.15", "0.20", "0.25", "0.30", "0.35"]),
    (0.0, 2.2e-4, ["0", "5e-05", "0.0001", "0.00015", "0.0002"]),
    (1e6, 3e6, ["1e+06", "1.5e+06", "2e+06", "2.5e+06", "3e+06"]),
])
def test_the_colour_bar_runs_the_table_upwards_and_labels_round_values(low, high, expected):
    from korvel.core.coloring import Coloring, _tick_labels, colorbar, colormap_table

    coloring = Coloring(values=np.zeros(1, np.float32), per_cell=True, table=colormap_table("viridis"),
                        nearest=False, range=(low, high), label="temperature")
    assert _tick_labels(colorbar_ticks(coloring)) == expected
    bar = colorbar(coloring, 300)
    assert bar.shape == (300, 96, 4)
    # The strip's middle column holds the table from its first entry at the bottom to its last at
    # the top; text (the tick values and the name) lies to its right.
    column = bar[30:270, int(0.2 * 96), :3].astype(int)
    table = coloring.table.astype(int)
    nearest = [int(np.argmin(np.abs(table - c).sum(axis=1))) for c in column]
    assert nearest[0] > 245 and nearest[-1] < 10 and all(b <= a for a, b in zip(nearest, nearest[1:]))
    assert (bar[:, 40:, :3] > 200).all(axis=2).sum() > 100


@pytest.mark.parametrize("name", ["viridis", "plasma", "inferno", "magma", "cividis", "turbo", "tab10", "tab20"])
def test_colour_maps_kept_as_data_are_matplotlib_s(name):
    import matplotlib

    from korvel.core.coloring import REGION_ORDER, _listed_colours, colormap_table, region_colours

    assert _listed_colours(name) is not None
    for entries in (256, 7, 2):
        expected = np.round(matplotlib.colormaps[name](np.linspace(0, 1, entries))[:, :3] * 255)
        np.testing.assert_array_equal(colormap_table(name, entries), expected)
    np.testing.assert_array_equal(region_colours(),
                                  np.asarray(matplotlib.colormaps["tab20"].colors)[list(REGION_ORDER), :3])


def test_pictures_in_the_default_colours_never_import_matplotlib():
    code = """
        import sys, korvel
        korvel.snapshot(korvel.block(3), size=(200, 150))
        grey = "matplotlib" in sys.modules
        korvel.snapshot(korvel.block(3), size=(200, 150), color="quality:scaled_jacobian")
        mesh = korvel.Mesh(*korvel.block(2), cell_data={"gmsh:physical": [1, 2] * 24})
        korvel.snapshot(mesh, size=(200, 150), color="region")
        print(grey, "matplotlib" in sys.modules)
    """
    import textwrap

    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)
    assert done.stdout.split() == ["False", "False"], done.stderr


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
        # Indices are judged as given, before anything narrows them to 32 bits.
        ("korvel.snapshot((korvel.block(1)[0], np.array([[0, 1, 2, 4 + 2**32]])))", "vertex index 4294967300, "),
        ("korvel.snapshot((korvel.block(1)[0], np.array([[0, 1, 2, 2**31]])))", "vertex index 2147483648, "),
        ("korvel.quality.measures(korvel.block(1)[0], np.array([[0, 1, 2, -1]]))", "vertex index -1, "),
        ("korvel.snapshot(korvel.block(1), azimuth=float('nan'))", "azimuth must be a finite number"),
        ("korvel.snapshot(korvel.block(1), elevation=float('inf'))", "elevation must be a finite number"),
        ("korvel.snapshot(korvel.block(1), clip=korvel.Plane((float('nan'), 0, 0), (1, 0, 0)))", "must be finite"),
        ("korvel.snapshot(korvel.block(1), clip='x<0')", "keeps no cells"),
        ("korvel.snapshot(korvel.block(1), clip='x<1e999')", "finite number"),
        ("korvel.snapshot(korvel.block(1), size=(60, 60), color='quality:volume')", "no room for the mesh"),
    ],
)
def test_refused_arguments_name_the_problem(call, error, tmp_path):
    with pytest.raises(ValueError, match=error):
        eval(call, {"korvel": korvel, "np": np})
    assert not (tmp_path / "never").exists()


SCENE_IN_A_WINDOW = """
import korvel
scene = korvel.Scene((320, 240))
scene.add(korvel.sample(), opacity=0.2)
scene.add(korvel.sample(), color="quality:scaled_jacobian")
korvel.view(scene, size=(320, 240))
"""


def tap_keys(keys, pause):
    """Taps each key in the window (press and release with no pause between them: far shorter
    than a frame), `pause` seconds apart."""
    tap = "xdotool search --sync --onlyvisible --name '^Korvel$' windowfocus --sync key --delay 0 {}"
    for key in keys:
        subprocess.run(["sh", "-c", tap.format(key)], timeout=60, capture_output=True)
        time.sleep(pause)


@display
@pytest.mark.parametrize("code", ["import korvel; korvel.view(korvel.sample(), size=(320, 240))", SCENE_IN_A_WINDOW],
                         ids=["mesh", "scene"])
def test_a_short_key_tap_in_the_window_takes_effect(code):
    view = subprocess.Popen(
        [sys.executable, "-c", code],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        tap_keys(("c", "bracketright", "e", "Escape"), pause=0.3)
        out, err = view.communicate(timeout=60)
    finally:
        view.kill()
    assert view.returncode == 0, err
    assert out.splitlines()[:3] == ["cut on: keeping x < 0", "cut on: keeping x < 0.145", "edges on"], out


NOTEBOOK = [
    "import korvel",
    "korvel.show(korvel.block(2), edges=True, size=(160, 120))",
    "korvel.record(korvel.sample(), 'frames', size=(240, 180), gif='frames/orbit.gif', progress=True)",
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
    # The recording's progress, as a tqdm.auto bar: a widget in a notebook.
    outputs = notebook.cells[2].outputs
    bars = [o for o in outputs if "application/vnd.jupyter.widget-view+json" in o.get("data", {})]
    assert bars and "0/534" in bars[-1]["data"]["text/plain"] and "frame" in bars[-1]["data"]["text/plain"]
    # The orbit shows as an H.264 video a fraction of its GIF's size, not as the GIF itself.
    animation = [o for o in outputs if "text/html" in o.get("data", {})][-1]["data"]["text/html"]
    assert animation.startswith("<video") and "image/gif" not in animation
    video = base64.b64decode(animation.split("base64,", 1)[1].split('"', 1)[0])
    assert video[4:8] == b"ftyp" and len(video) < (tmp_path / "frames" / "orbit.gif").stat().st_size / 4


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


@display
@pytest.mark.parametrize("options", [{}, {"shrink": 0.9}], ids=["cells", "shrunk cells"])
def test_a_click_in_the_window_prints_the_cell_under_it(options):
    # Shrunk cells are triangles: they name the cell each came from, as a picture's pick does.
    scene = korvel.Scene((320, 240))
    scene.add(korvel.sample(), **options)
    scene.look("iso")
    expected = scene.pick(160, 150)
    assert expected is not None
    view = subprocess.Popen(
        [sys.executable, "-c", f"import korvel; korvel.view(korvel.sample(), size=(320, 240), **{options!r})"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        find = "xdotool search --sync --onlyvisible --name '^Korvel$'"
        click = f"{find} windowfocus --sync mousemove --window %1 --sync 160 150 click 1"
        subprocess.run(["sh", "-c", click], timeout=60, capture_output=True)
        time.sleep(0.5)
        subprocess.run(["sh", "-c", f"{find} windowfocus --sync key --delay 0 p"], timeout=60, capture_output=True)
        time.sleep(0.3)
        subprocess.run(["sh", "-c", click], timeout=60, capture_output=True)
        time.sleep(0.5)
        subprocess.run(["sh", "-c", f"{find} windowfocus --sync key --delay 0 Escape"], timeout=60,
                       capture_output=True)
        out, err = view.communicate(timeout=60)
    finally:
        view.kill()
    assert view.returncode == 0, err
    lines = out.splitlines()
    assert lines[0].startswith(f"cell {expected.cell}: "), out
    assert "scaled_jacobian" in lines[0]
    assert lines[1] == "picking points"
    assert lines[2].startswith(f"point {expected.corner} (of cell {expected.cell}): "), out


@display
def test_tab_centres_and_describes_the_worst_cells_in_turn(tmp_path):
    from korvel.analysis.summary import worst_cells

    points, tets = korvel.sample()
    worst = worst_cells(points, tets, 3, "min_dihedral_angle")
    centre = points[tets[worst[0]]].astype(float).mean(axis=0)
    view = subprocess.Popen([sys.executable, "-m", "korvel", "view", "--size", "320x240", "--worst", "3", "--measure", "min_dihedral_angle"],
                            cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        tap_keys(("Tab", "Tab", "Tab", "Tab", "v", "Escape"), pause=0.3)
        out, err = view.communicate(timeout=60)
    finally:
        view.kill()
    assert view.returncode == 0, err
    lines = out[out.index("worst cell 1 of 3"):].splitlines()
    steps = [(lines[i], lines[i + 1].split(":")[0]) for i in range(0, 8, 2)]
    assert steps == [(f"worst cell {n % 3 + 1} of 3", f"cell {worst[n % 3]}") for n in range(4)], out
    assert "min_dihedral_angle" in lines[1]
    camera = json.loads(lines[8].removeprefix("camera: "))
    np.testing.assert_allclose(camera["focal_point"], centre, atol=1e-4)


@display
def test_minus_and_equal_move_the_slice_through_the_mesh(tmp_path):
    points, tets = korvel.block(3)
    meshio.write(tmp_path / "field.vtu", meshio.Mesh(points.astype(float), [("tetra", tets)],
                                                     point_data={"f": points[:, 0].astype(float)}))
    view = subprocess.Popen([sys.executable, "-m", "korvel", "view", "field.vtu", "--size", "320x240",
                             "--slice", "x=0.5", "--color", "f"],
                            cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        tap_keys(["equal"] * 2 + ["minus"] * 13 + ["Escape"], pause=0.2)
        out, err = view.communicate(timeout=60)
    finally:
        view.kill()
    assert view.returncode == 0, err
    moves = [line for line in out.splitlines() if line.startswith("slice at ")]
    # A twentieth of the box a press, never out of it.
    want = [0.55, 0.6] + [max(0.0, 0.6 - 0.05 * k) for k in range(1, 14)]
    assert [float(line.removeprefix("slice at x = ")) for line in moves] == pytest.approx(want, abs=1e-5), out


def test_frames_that_cannot_be_written_report_why(tmp_path, small_fs):
    """The reason is the failed write's own (the worker thread's errno), never one left over."""
    cases = {errno.EISDIR: tmp_path / "blocked", errno.ENOSPC: small_fs("full", size="40k")}
    (cases[errno.EISDIR] / "output-frame-5.png").mkdir(parents=True)
    for code, directory in cases.items():
        with pytest.raises(OSError) as failure:
            korvel.record(korvel.block(1), directory, size=(64, 48))
        assert failure.value.errno == code, failure.value
        assert failure.value.filename.startswith(str(directory))


PATHS = """
    import json, os
    import meshio
    import korvel
    from korvel.render.video import write_gif

    picture = korvel.snapshot(korvel.block(1), size=(32, 24))
    korvel.snapshot(korvel.block(1), "frame.png", size=(32, 24))
    points, tets = korvel.block(1)
    meshio.write("mesh.vtu", meshio.Mesh(points, [("tetra", tets)]))
    open("out.png", "wb").write(b"earlier")
    os.mkfifo("pipe.png")
    os.symlink("/dev/null", "null.png")
    calls = {
        "nul": lambda: picture.save("out.png\\0x"),
        "named pipe": lambda: picture.save("pipe.png"),
        "link to a device": lambda: picture.save("null.png"),
        "the mesh file itself": lambda: korvel.snapshot("mesh.vtu", "mesh.vtu", size=(32, 24)),
        "a 250-byte name": lambda: picture.save("p" * 246 + ".png"),
        "a 250-byte animation": lambda: write_gif(["frame.png"], "g" * 246 + ".gif"),
    }
    outcomes = {}
    for name, call in calls.items():
        try:
            call()
            outcomes[name] = "written"
        except (ValueError, OSError) as error:
            outcomes[name] = f"{type(error).__name__}: {error}"
    print(json.dumps(outcomes))
"""


def test_pictures_are_written_whole_beside_their_target_or_refused(tmp_path):
    """A rename into place would replace a device, a pipe or the input; a NUL would shorten
    the path (and, with that shorter file present, spin for ever); long names stay legal."""
    result = run_python(PATHS, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    outcomes = json.loads(result.stdout)
    assert outcomes == {
        "nul": "ValueError: a path must not hold a NUL character: 'out.png\\x00x'",
        "named pipe": "ValueError: pipe.png: is a named pipe, not a file a picture can replace",
        "link to a device": "ValueError: null.png: is a character device (a link to /dev/null), not a file a picture "
                            "can replace",
        "the mesh file itself": "ValueError: mesh.vtu: is a file being read; choose another name for the output",
        "a 250-byte name": "written",
        "a 250-byte animation": "written",
    }
    assert (tmp_path / "out.png").read_bytes() == b"earlier"
    assert stat.S_ISFIFO((tmp_path / "pipe.png").lstat().st_mode) and (tmp_path / "null.png").is_symlink()
    assert load_png(tmp_path / ("p" * 246 + ".png")).shape == (24, 32, 4)
    assert (tmp_path / ("g" * 246 + ".gif")).read_bytes()[:3] == b"GIF"
    assert korvel.read(tmp_path / "mesh.vtu").tets.shape == (6, 4)
    assert sorted(p.name for p in tmp_path.iterdir() if "part" in p.name) == []


@pytest.mark.parametrize("scale", [1e19, 1e-30, 3e37])
def test_a_mesh_of_any_scale_is_drawn_as_at_scale_one(scale):
    points, tets = korvel.block(2)
    at_one = korvel.snapshot((points, tets), size=(160, 120), view="iso", edges=True).array
    scaled = korvel.snapshot((points.astype(np.float64) * scale, tets), size=(160, 120), view="iso", edges=True).array
    assert lit(at_one).sum() > 4000
    # The same picture, give or take a unit of rounding in a few pixels.
    assert np.abs(scaled.astype(int) - at_one).max() <= 2


def test_values_beyond_the_range_take_its_ends_never_the_nan_colour():
    points, tets = korvel.block(3)
    values = points[:, 0].astype(np.float64)
    values[::3] = np.inf
    values[1::3] = -np.inf
    values[2::7] = 1e39  # beyond single precision
    for color, value_range in ((values, None), (values, (0.2, 0.8))):
        image = korvel.snapshot((points, tets), size=(200, 150), color=color, range=value_range, colorbar=False).array
        shown = lit(image)
        rgb = image[..., :3].astype(int)
        # viridis has no grey; the NaN colour is grey, however lit.
        grey = (np.abs(rgb[..., 0] - rgb[..., 1]) < 6) & (np.abs(rgb[..., 1] - rgb[..., 2]) < 6)
        assert shown.sum() > 5000 and not (grey & shown).any()


def _pushed_through():
    """A block with a patch of its top pushed through its bottom."""
    points, tets = korvel.block(4)
    points = points.astype(np.float64)
    patch = np.isclose(points[:, 2], 1) & np.all((points[:, :2] > 0.01) & (points[:, :2] < 0.99), axis=1)
    points[patch, 2] = -0.5
    return points, tets


def _folded_plate():
    """A thin plate whose right half is mirrored onto its left half, above it."""
    points, tets = korvel.block(6)
    points = points.astype(np.float64) * [1, 1, 0.1]
    right = points[:, 0] > 0.5 + 1e-9
    points[right, 0] = 1 - points[right, 0]
    points[right, 2] += 0.15
    return points, tets


def _warped():
    """A block under a displacement field exaggerated until its cells fold."""
    points, tets = korvel.block(5)
    points = points.astype(np.float64)
    points[:, 2] -= 2.5 * points[:, 0] * points[:, 2]
    return points, tets


@pytest.mark.parametrize("make", [_pushed_through, _folded_plate, _warped], ids=["pushed-through", "plate", "warp"])
def test_a_folded_mesh_shows_no_background_inside_its_silhouette(make):
    """Inverted cells turn their outside faces inwards. The silhouette is that of the same
    cells apart and each turned positive, which culling draws exactly."""
    from korvel.core.cell_kinds import orient_positive, signed_volumes

    points, tets = make()
    assert (signed_volumes(points, tets) < 0).sum() > 20
    corners = points[tets].reshape(-1, 3)
    apart = (corners, orient_positive(corners, np.arange(len(corners)).reshape(-1, 4)))
    for view in ("iso", "+z", "-z", "+x", "-y"):
        silhouette = lit(korvel.snapshot(apart, size=(160, 120), view=view).array)
        inside = silhouette.copy()  # a pixel in from its outline
        inside[1:] &= silhouette[:-1]
        inside[:-1] &= silhouette[1:]
        inside[:, 1:] &= silhouette[:, :-1]
        inside[:, :-1] &= silhouette[:, 1:]
        picture = korvel.snapshot((points, tets), size=(160, 120), view=view).array
        holes = inside & ~lit(picture)
        assert inside.sum() > 1000 and not holes.any(), f"{holes.sum()} background pixels from {view}"
