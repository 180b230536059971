"""Chosen cells in pictures, judged by their pixels against where arithmetic puts them: a
selection by quality inside its faint hull from three sides, one region of a real Gmsh file,
shrunk cells with background between neighbours, a focus on one cell, and the command line's
options and refusals."""
import subprocess
import sys

import meshio
import numpy as np
import pytest

import korvel
import meshers
from conftest import display
from test_select import IN_CORNER, flattened_block

BACKGROUND = np.array([26, 26, 26])
SIZE = (320, 240)


def project(points, camera, size):
    """Pixel coordinates (x right, y down) of points seen by a korvel.Camera."""
    eye, target, up = (np.asarray(v, dtype=np.float64) for v in (camera.position, camera.focal_point, camera.up))
    forward = (target - eye) / np.linalg.norm(target - eye)
    side = np.cross(forward, up)
    side /= np.linalg.norm(side)
    upward = np.cross(side, forward)
    relative = np.asarray(points, dtype=np.float64) - eye
    depth = relative @ forward
    half = np.tan(np.radians(camera.view_angle) / 2.0)
    width, height = size
    x = (relative @ side) / (depth * half * width / height)
    y = (relative @ upward) / (depth * half)
    return np.stack([(x + 1.0) / 2.0 * width, (1.0 - y) / 2.0 * height], axis=1)


def footprint(points, tets, camera, size):
    """The pixels whose centres the projected tetrahedra cover (each the union of its faces)."""
    width, height = size
    xs, ys = np.meshgrid(np.arange(width) + 0.5, np.arange(height) + 0.5)
    covered = np.zeros((height, width), dtype=bool)
    corners = project(np.asarray(points)[np.asarray(tets).ravel()], camera, size).reshape(-1, 4, 2)
    for tet in corners:
        for a, b, c in ((0, 1, 2), (0, 1, 3), (0, 2, 3), (1, 2, 3)):
            (ax, ay), (bx, by), (cx, cy) = tet[a], tet[b], tet[c]
            d1 = (bx - ax) * (ys - ay) - (by - ay) * (xs - ax)
            d2 = (cx - bx) * (ys - by) - (cy - by) * (xs - bx)
            d3 = (ax - cx) * (ys - cy) - (ay - cy) * (xs - cx)
            covered |= ((d1 >= 0) & (d2 >= 0) & (d3 >= 0)) | ((d1 <= 0) & (d2 <= 0) & (d3 <= 0))
    return covered


def grow(mask, steps):
    for _ in range(steps):
        grown = mask.copy()
        grown[1:] |= mask[:-1]
        grown[:-1] |= mask[1:]
        grown[:, 1:] |= mask[:, :-1]
        grown[:, :-1] |= mask[:, 1:]
        mask = grown
    return mask


def shrink_mask(mask, steps):
    return ~grow(~mask, steps)


def background(image):
    return np.all(np.abs(image[..., :3].astype(int) - BACKGROUND) <= 2, axis=2)


@pytest.mark.parametrize("view", [dict(view="iso"), dict(view="-x"), dict(azimuth=225.0, elevation=-35.0)],
                         ids=["iso", "corner-behind", "from-below-behind"])
def test_cells_chosen_by_quality_show_where_they_project_inside_a_faint_hull(view):
    mesh, _ = flattened_block()
    scene = korvel.Scene(SIZE)
    layer = scene.add(mesh, where="quality:scaled_jacobian < 0.2", edges=False)
    np.testing.assert_array_equal(layer.keep, IN_CORNER.astype(np.uint8))
    image = scene.snapshot(**view).array.astype(int)
    chosen = footprint(mesh.points, mesh.tets[IN_CORNER], scene.camera, SIZE)
    hull = footprint(mesh.points, mesh.tets, scene.camera, SIZE)
    assert chosen.sum() > 300

    red, green, blue = image[..., 0], image[..., 1], image[..., 2]
    highlighted = (red - blue > 40) & (red > 1.4 * blue) & (red >= green)
    # Coloured exactly where the corner projects, seen through the hull when it lies behind it ...
    assert not (highlighted & ~grow(chosen, 2)).any()
    inside = shrink_mask(chosen, 2)
    assert highlighted[inside].mean() > 0.99
    # ... and everywhere else on the block the hull's faint grey, never opaque, never missing.
    elsewhere = shrink_mask(hull, 2) & ~grow(chosen, 2)
    assert elsewhere.sum() > 2000
    faint = elsewhere & ~background(image) & (np.abs(red - blue) <= 12) & (image[..., :3].max(axis=2) < 100)
    assert faint[elsewhere].mean() > 0.99
    assert background(image)[~grow(hull, 2)].all()


def test_a_new_condition_on_a_drawn_scene_draws_what_a_new_scene_would():
    mesh, _ = flattened_block()
    scene = korvel.Scene(SIZE)
    layer = scene.add(mesh, where="quality:scaled_jacobian < 0.2")
    before = scene.snapshot(view="iso").array
    assert scene.choose(layer, "quality:scaled_jacobian < 0.2 | region == 1") == 30
    after = scene.render()
    fresh = korvel.Scene(SIZE)
    fresh.add(mesh, where="quality:scaled_jacobian < 0.2 | region == 1")
    np.testing.assert_array_equal(after, fresh.snapshot(view="iso").array)
    assert not np.array_equal(before, after)
    with pytest.raises(ValueError, match="unknown field 'nothing'"):
        scene.choose(layer, "nothing > 1")
    assert layer.selected == 30


@pytest.mark.parametrize("change", [
    lambda layer: layer.context.set(opacity=0.4),
    lambda layer: layer.set(edges=False, surface_color=(0.2, 0.6, 1.0)),
    lambda layer: layer.set(visible=False),  # its colour bar goes too
], ids=["hull-opacity", "edges-and-colour", "hide-coloured"])
def test_a_new_look_on_a_drawn_scene_draws_what_the_look_given_first_draws(change):
    # A drawn scene keeps its surfaces through a change of look; the bar of a coloured layer
    # that is hidden leaves the mesh more room.
    def scene_of(drawn_first):
        scene = korvel.Scene(SIZE)
        layer = scene.add(flattened_block()[0], where="quality:scaled_jacobian < 0.5", color="quality:scaled_jacobian")
        before = scene.snapshot(view="iso").array if drawn_first else None
        change(layer)
        return before, scene.snapshot(view="iso").array

    before, after = scene_of(drawn_first=True)
    np.testing.assert_array_equal(after, scene_of(drawn_first=False)[1])
    assert not np.array_equal(before, after)


def test_a_new_condition_after_the_points_moved_in_place_measures_and_draws_the_moved_points():
    # A scene keeps the quality measures and the hull's surface between conditions; they belong
    # to the points they were found from. Crushing the opposite corner instead, in the arrays
    # the scene was given, moves the chosen cells and the hull's shape there.
    mesh, centres = flattened_block()
    scene = korvel.Scene(SIZE)
    layer = scene.add(mesh, where="quality:scaled_jacobian < 0.2")
    before = scene.snapshot(view="iso").array
    points = mesh.points
    points[np.all(np.isclose(points, 1.1), axis=1)] = 2.0
    points[np.all(points == 0.0, axis=1)] = 0.9
    assert scene.choose(layer, "quality:scaled_jacobian < 0.2") == 6
    np.testing.assert_array_equal(layer.keep, np.all(centres < 1, axis=1).astype(np.uint8))
    after = scene.snapshot(view="iso").array
    fresh = korvel.Scene(SIZE)
    fresh.add(korvel.Mesh(points.copy(), mesh.tets.copy()), where="quality:scaled_jacobian < 0.2")
    np.testing.assert_array_equal(after, fresh.snapshot(view="iso").array)
    assert not np.array_equal(before, after)


THREE_BOXES = """\
    SetFactory("OpenCASCADE");
    Box(1) = {0, 0, 0, 1, 1, 1};
    Box(2) = {1, 0, 0, 1, 1, 1};
    Box(3) = {2, 0, 0, 1, 1, 1};
    BooleanFragments{ Volume{1, 2}; Delete; }{ Volume{3}; Delete; }
    Physical Volume(1) = {1};
    Physical Volume(2) = {2};
    Physical Volume(3) = {3};
    Mesh.CharacteristicLengthMax = 0.3;
"""


def chromaticity(rgb):
    rgb = np.asarray(rgb, dtype=np.float64)
    return rgb / np.maximum(rgb.sum(axis=-1, keepdims=True), 1e-9)


def test_one_region_of_a_gmsh_file_shows_in_its_own_colour_only(tmp_path):
    path = meshers.gmsh(tmp_path, THREE_BOXES, "three.msh")
    mesh = korvel.read(path)
    assert set(np.unique(mesh.cell_data["gmsh:physical"])) == {1, 2, 3}
    scene = korvel.Scene(SIZE, colorbar=False)
    layer = scene.add(mesh, where="region in (2)", color="region", edges=False)
    image = scene.snapshot(view="-y").array[..., :3]
    table = layer.coloring.table.astype(float)  # regions 1, 2, 3 in order
    colours = chromaticity(table)
    pixels = chromaticity(image.reshape(-1, 3))
    # Every pixel that is not the grey hull or the background is region 2's colour.
    tinted = np.abs(image.astype(int)[..., 0] - image.astype(int)[..., 2]).reshape(-1) > 20
    assert tinted.sum() > 2000
    nearest = np.argmin(np.linalg.norm(pixels[tinted][:, None, :] - colours[None], axis=2), axis=1)
    assert (nearest == 1).mean() > 0.995
    # The chosen region sits in the middle third of the box, as its cells do.
    columns = np.flatnonzero(tinted.reshape(image.shape[:2]).any(axis=0))
    ends = project([[0, 0, 0.5], [3, 0, 0.5], [1, 0, 0.5], [2, 0, 0.5]], scene.camera, SIZE)[:, 0]
    assert abs(columns.min() - min(ends[2], ends[3])) <= 3 and abs(columns.max() - max(ends[2], ends[3])) <= 3


def neighbour_pairs(tets):
    faces = {}
    for cell, tet in enumerate(tets):
        for skip in range(4):
            key = tuple(sorted(np.delete(tet, skip)))
            faces.setdefault(key, []).append(cell)
    return [(pair[0], pair[1], key) for key, pair in faces.items() if len(pair) == 2]


def test_shrunk_cells_stand_apart_from_each_of_their_neighbours():
    """For every pair of cells sharing a face, seen edge-on to that face, background shows
    between the two shrunk cells, and none between the whole ones."""
    points, tets = korvel.block(1)
    pairs = neighbour_pairs(tets)
    assert len(pairs) == 6
    for a, b, face in pairs:
        corners = points[list(face)].astype(np.float64)
        normal = np.cross(corners[1] - corners[0], corners[2] - corners[0])
        along = np.cross(normal, [0.0, 0.0, 1.0])
        if np.linalg.norm(along) < 1e-6:
            along = np.array([1.0, 0.0, 0.0])
        along /= np.linalg.norm(along)
        azimuth = np.degrees(np.arctan2(along[1], along[0]))
        elevation = np.degrees(np.arcsin(np.clip(along[2], -1, 1)))
        gaps = {}
        for factor in (0.7, None):
            scene = korvel.Scene((200, 200))
            scene.add((points, tets), where=korvel.cells([a, b]), context="none", shrink=factor, edges=False)
            image = scene.snapshot(azimuth=azimuth, elevation=elevation).array
            centres = project(points[tets[[a, b]]].mean(axis=1), scene.camera, (200, 200))
            line = np.linspace(centres[0], centres[1], 200).round().astype(int)
            gaps[factor] = background(image)[line[:, 1].clip(0, 199), line[:, 0].clip(0, 199)].any()
        assert gaps == {0.7: True, None: False}, (a, b)


def test_a_focus_frames_the_cell_among_its_shrunk_neighbours(tmp_path):
    mesh, _ = flattened_block()
    cell = int(np.flatnonzero(IN_CORNER)[0])
    picture = korvel.snapshot(mesh, tmp_path / "focus.png", size=SIZE, focus=cell)
    image = picture.array.astype(int)
    red, blue = image[..., 0], image[..., 2]
    highlighted = (red - blue > 40) & (red > 1.4 * blue)
    rows, columns = np.nonzero(highlighted)
    assert highlighted.sum() > 0.01 * SIZE[0] * SIZE[1]
    # The cell sits in the middle of the picture, its neighbours around it.
    assert abs(columns.mean() - SIZE[0] / 2) < 0.2 * SIZE[0] and abs(rows.mean() - SIZE[1] / 2) < 0.2 * SIZE[1]
    assert (~background(image) & ~highlighted).sum() > highlighted.sum()
    with pytest.raises(ValueError, match="no cell 48"):
        korvel.snapshot(mesh, size=SIZE, focus=48)


def korvel_command(*args, cwd):
    return subprocess.run([sys.executable, "-m", "korvel", *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=120)


@pytest.fixture(scope="module")
def block_file(tmp_path_factory):
    mesh, _ = flattened_block()
    path = tmp_path_factory.mktemp("mesh") / "block.vtu"
    meshio.write(path, meshio.Mesh(mesh.points, [("tetra", mesh.tets)],
                                   point_data={"temperature": mesh.point_data["temperature"]},
                                   cell_data={"gmsh:physical": [mesh.cell_data["gmsh:physical"]]}))
    return path


@pytest.mark.parametrize("args, words", [
    (["--where", "temprature > 300"], "--where: unknown field 'temprature': this mesh's fields are"),
    (["--where", "quality:beauty < 1"], "--where: unknown quality measure 'beauty'"),
    (["--where", "region => 1"], "--where: unknown operator '=>': use '>='"),
    (["--where", "__import__('os').system('touch hacked')"], "looks like code"),
    (["--where", "region in (9)"], "no region 9 in this mesh (its regions: 1, 2)"),
    (["--where", "id < 5", "--context", "halo"], "invalid choice: 'halo'"),
    (["--context", "ghost"], "add --where"),
    (["--where", "id < 5", "--context-opacity", "0"], "--context-opacity lies in (0, 1]"),
    (["--shrink", "1.5"], "a shrink factor lies in (0, 1]"),
    (["--focus", "48"], "--focus 48: no such cell; the cells are 0 to 47"),
    (["--focus", "3", "--where", "id < 5"], "--focus shows one cell and its neighbours"),
], ids=["field", "measure", "operator", "code", "region", "context", "context-alone", "opacity", "shrink",
        "focus-range", "focus-where"])
def test_command_line_refusals_are_one_line_and_status_2(tmp_path, block_file, args, words):
    result = korvel_command("snapshot", block_file, "-o", "out.png", "--size", "64x48", *args, cwd=tmp_path)
    assert result.returncode == 2, result.stderr
    assert result.stderr.count("\n") == 1 and result.stderr.startswith("korvel: error: ")
    assert words in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == []


def test_command_line_selection_focus_and_worst_cells(tmp_path, block_file):
    result = korvel_command("snapshot", block_file, "-o", "bad.png", "--size", "160x120", "--where",
                            "quality:min_dihedral_angle < 10 | all(temperature >= 200)", "--shrink", "0.8",
                            "--context", "outline", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "6 of 48 cells chosen by 'quality:min_dihedral_angle < 10 | all(temperature >= 200)'" in result.stdout
    assert (tmp_path / "bad.png").stat().st_size > 0
    result = korvel_command("snapshot", block_file, "-o", "focus.png", "--size", "160x120", "--focus", "45",
                            cwd=tmp_path)
    assert result.returncode == 0, result.stderr

    result = korvel_command("info", block_file, "--worst", "7", "--measure", "aspect_ratio", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    table = result.stdout.split("the 7 worst cells of 48 by aspect ratio, highest first")[1].splitlines()[2:]
    ids = [int(line.split()[0]) for line in table]
    assert set(ids[:6]) == set(np.flatnonzero(IN_CORNER)) and ids[6] not in ids[:6]
    first = table[0].split()
    assert first[1] == "2"  # the region of the corner cube's cells, then the six measures and the centre
    assert first[-3].startswith("(") and first[-1].endswith(")")
    result = korvel_command("info", block_file, "--measure", "aspect_ratio", cwd=tmp_path)
    assert result.returncode == 2 and "add --worst" in result.stderr


@display
def test_the_window_shows_a_selection_with_its_hull_and_shrunk_cells(block_file, tmp_path):
    from test_recording import HOLD_KEY

    view = subprocess.Popen([sys.executable, "-m", "korvel", "view", str(block_file), "--size", "320x240", "--where",
                             "quality:scaled_jacobian < 0.2", "--shrink", "0.8"], cwd=tmp_path,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    subprocess.run(["sh", "-c", HOLD_KEY.format(key="Escape")], timeout=60, capture_output=True)
    out, err = view.communicate(timeout=60)
    assert view.returncode == 0, err
    assert "6 of 48 cells chosen by 'quality:scaled_jacobian < 0.2'" in out
