"""Streamlines against arithmetic: circles in a rigid rotation, straight lines to the boundary
in a uniform field, lines that do not move in a zero field; both directions as the two joined;
the fields they carry, their files, their picture and the command line."""
import subprocess
import sys

import numpy as np
import pytest

import korvel
from conftest import run_python, without_display
from korvel.core.coloring import colormap_table
from korvel.filters.streamlines import parse_seeds
from korvel.render.scene import BACKGROUND

KORVEL = [sys.executable, "-m", "korvel"]


def box(n=6, **fields):
    """The box [-1, 1]^3 of 6 n^3 tetrahedra, with point fields made from its points."""
    points, tets = korvel.block(n)
    points = 2.0 * points.astype(np.float64) - 1.0
    return korvel.Mesh(points=points, tets=tets, point_data={k: f(points) for k, f in fields.items()})


def rotation(p):
    return np.c_[-p[:, 1], p[:, 0], np.zeros(len(p))]


def uniform(p):
    return np.tile([1.0, 0.5, 0.0], (len(p), 1))


def linear(p):
    return p[:, 0] + 2 * p[:, 1] + 3 * p[:, 2]


def lines_of(result):
    return [result.line(i) for i in range(len(result))]


def test_a_rigid_rotation_gives_circles_of_the_seeds_radius():
    mesh = box(6, U=rotation)
    seeds = np.array([[0.2, 0.0, 0.3], [0.0, -0.5, -0.6], [0.55, 0.55, 0.9], [-0.05, 0.08, 0.0]])
    radii = np.hypot(seeds[:, 0], seeds[:, 1])
    # A full turn of the widest circle and more; the narrower ones turn several times.
    result = korvel.streamlines(mesh, "U", seeds, max_length=1.05 * 2 * np.pi * radii.max(), max_steps=100000)
    assert result.stops == ["max length"] * len(seeds)
    for line, seed, radius in zip(lines_of(result), seeds, radii):
        np.testing.assert_allclose(np.hypot(line[:, 0], line[:, 1]), radius, rtol=1e-3)
        np.testing.assert_array_equal(line[:, 2], seed[2])
        turned = np.unwrap(np.arctan2(line[:, 1], line[:, 0]))
        assert turned[-1] - turned[0] > 2 * np.pi
    # The time is the angle turned (unit angular speed), the magnitude the radius.
    seed_line = result.line(0)
    turned = np.unwrap(np.arctan2(seed_line[:, 1], seed_line[:, 0]))
    times = result.point_data["time"][: len(seed_line)]
    np.testing.assert_allclose(turned - turned[0], times, rtol=1e-5, atol=1e-9)
    np.testing.assert_allclose(result.point_data["magnitude"], np.hypot(result.points[:, 0], result.points[:, 1]),
                               rtol=1e-12)
    np.testing.assert_allclose(result.lengths, 1.05 * 2 * np.pi * radii.max(), rtol=1e-9)


def test_a_uniform_field_gives_straight_lines_that_end_on_the_boundary():
    mesh = box(4, U=uniform, T=linear)
    seeds = parse_seeds("line:-0.8,-0.6,-0.5:0.2,0.4,0.5:5", mesh.points)
    result = korvel.streamlines(mesh, "U", seeds)
    assert result.stops == ["boundary"] * 5
    direction = np.array([1.0, 0.5, 0.0]) / np.linalg.norm([1.0, 0.5, 0.0])
    for line, seed in zip(lines_of(result), seeds):
        # Straight: every point on the ray from the seed; the end on the face x = 1 or y = 1.
        offsets = line - seed
        along = offsets @ direction
        np.testing.assert_allclose(offsets, along[:, None] * direction, atol=1e-12)
        exit_time = min((1.0 - seed[0]) / 1.0, (1.0 - seed[1]) / 0.5)
        np.testing.assert_allclose(line[-1], seed + exit_time * np.array([1.0, 0.5, 0.0]), atol=1e-9)
    np.testing.assert_allclose(result.lengths, [np.linalg.norm(result.line(i)[-1] - seeds[i]) for i in range(5)])
    # The fields along them: a linear field exactly, time and distance from the seed, seed ids.
    data = result.point_data
    np.testing.assert_allclose(data["T"], linear(result.points), atol=1e-9)
    np.testing.assert_allclose(data["U"], uniform(result.points))
    np.testing.assert_allclose(data["distance"], data["time"] * np.linalg.norm([1.0, 0.5, 0.0]), atol=1e-9)
    np.testing.assert_array_equal(data["seed"], np.repeat(np.arange(5), np.diff(result.offsets)))


def test_a_zero_field_stops_every_line_at_its_seed():
    mesh = box(3, U=lambda p: np.zeros((len(p), 3)))
    seeds = parse_seeds("cloud:0,0,0:0.5:7", mesh.points)
    result = korvel.streamlines(mesh, "U", seeds, direction="both")
    np.testing.assert_array_equal(np.diff(result.offsets), 1)
    np.testing.assert_array_equal(result.points, seeds)
    assert result.stops == ["zero speed / zero speed"] * 7
    assert result.length == 0.0 and not len(result.tube())


def test_both_directions_are_the_backward_line_reversed_then_the_forward_one():
    mesh = box(5, U=lambda p: np.c_[-p[:, 1] + 0.3, p[:, 0] + 0.1 * p[:, 2], np.sin(2 * p[:, 0])])
    seeds = parse_seeds("disc:0.1,0,0:0,0,1:0.5:6", mesh.points)
    options = dict(max_length=2.0)
    forward = korvel.streamlines(mesh, "U", seeds, **options)
    backward = korvel.streamlines(mesh, "U", seeds, direction="backward", **options)
    both = korvel.streamlines(mesh, "U", seeds, direction="both", **options)
    for i in range(len(seeds)):
        np.testing.assert_array_equal(both.line(i), np.concatenate([backward.line(i)[::-1], forward.line(i)[1:]]))
        start, end = both.stops[i].split(" / ")
        assert (start, end) == (backward.stops[i], forward.stops[i])
    assert (backward.point_data["time"] <= 0).all() and (backward.point_data["distance"] <= 0).all()
    np.testing.assert_allclose(both.lengths, forward.lengths + backward.lengths)


def test_lines_in_a_curved_field_follow_pyvistas():
    # A field that is not linear, on a coarse mesh: the cells' interpolation and the cell that
    # holds each point decide the lines, which VTK's tracer finds from the same interpolant.
    pyvista = pytest.importorskip("pyvista")
    mesh = box(8, U=lambda p: np.c_[-p[:, 1], p[:, 0], 0.3 * np.sin(2 * p[:, 0])])
    seeds = np.array([[0.3, 0.1, -0.5], [0.5, -0.2, 0.0], [-0.4, 0.4, 0.3]])
    step = 0.02
    ours = korvel.streamlines(mesh, "U", seeds, max_length=2.0, tolerance=1e-8, max_step=step)
    grid = pyvista.UnstructuredGrid(np.c_[np.full(len(mesh.tets), 4), mesh.tets].ravel(),
                                    np.full(len(mesh.tets), pyvista.CellType.TETRA, dtype=np.uint8), mesh.points)
    grid.point_data["U"] = mesh.point_data["U"]
    theirs = grid.streamlines_from_source(pyvista.PolyData(seeds), vectors="U", integration_direction="forward",
                                          step_unit="l", initial_step_length=step / 2, min_step_length=1e-4,
                                          max_step_length=step, max_error=1e-8, max_length=1.9,
                                          compute_vorticity=False)
    for i in range(len(seeds)):
        cell = int(np.flatnonzero(theirs.cell_data["SeedIds"] == i)[0])
        points = theirs.get_cell(cell).points
        line = ours.line(i)
        a, b = line[:-1], line[1:]
        w = np.clip(np.einsum("psk,sk->ps", points[:, None] - a, b - a) / ((b - a) ** 2).sum(axis=1), 0, 1)
        apart = np.linalg.norm(points[:, None] - (a + w[..., None] * (b - a)), axis=2).min(axis=1)
        # Within the sag of a chord of our steps on the tightest turn (radius 0.3).
        assert len(points) > 50 and apart.max() < 2 * step ** 2 / (8 * 0.3)


@pytest.mark.parametrize("spec, expected", [
    ("line:0,0,0:1,0,0:3", [[0, 0, 0], [0.5, 0, 0], [1, 0, 0]]),
    ("points:0.1,0.2,0.3;0,0,0", [[0.1, 0.2, 0.3], [0, 0, 0]]),
    ("plane:z=0.5:2", [[-0.5, -0.5, 0], [-0.5, 0.5, 0], [0.5, -0.5, 0], [0.5, 0.5, 0]]),
    ([0.1, 0.2, 0.3], [[0.1, 0.2, 0.3]]),
])
def test_seed_forms(spec, expected):
    seeds = parse_seeds(spec, box(1).points)
    order = np.lexsort(np.asarray(seeds).T[::-1])
    expected = np.asarray(expected, dtype=float)
    np.testing.assert_allclose(seeds[order], expected[np.lexsort(expected.T[::-1])], atol=1e-12)


def test_seeds_on_a_disc_and_in_a_cloud_lie_where_they_should():
    disc = parse_seeds("disc:1,2,3:0,1,1:0.5:50", None)
    normal = np.array([0, 1, 1]) / np.sqrt(2)
    np.testing.assert_allclose((disc - [1, 2, 3]) @ normal, 0, atol=1e-12)
    assert np.linalg.norm(disc - [1, 2, 3], axis=1).max() <= 0.5
    cloud = parse_seeds("cloud:1,2,3:0.5:50", None)
    assert cloud.shape == (50, 3) and np.linalg.norm(cloud - [1, 2, 3], axis=1).max() <= 0.5
    np.testing.assert_array_equal(cloud, parse_seeds("cloud:1,2,3:0.5:50", None))


@pytest.mark.parametrize("call, message", [
    (dict(seeds="line:0,0,0:1,1:4"), "three numbers"),
    (dict(seeds="ring:0,0,0:5"), "seeds look like"),
    (dict(seeds="line:0,0,0:1,1,1:0"), "whole number"),
    (dict(seeds=np.zeros((2, 2))), "shape"),
    (dict(field="T"), "three components"),
    (dict(field="missing"), "no point field"),
    (dict(field="c"), "per cell"),
    (dict(direction="up"), "direction"),
    (dict(max_step=0.0), "max_step"),
])
def test_refused_calls_say_why(call, message):
    mesh = box(2, U=uniform, T=linear)
    mesh.cell_data["c"] = np.zeros(len(mesh.tets))
    arguments = dict(field="U", seeds=[[0, 0, 0]])
    arguments.update(call)
    with pytest.raises(ValueError, match=message):
        korvel.streamlines(mesh, arguments.pop("field"), **arguments)


def test_nan_fields_seeds_outside_and_no_seeds_give_empty_or_short_lines_without_a_crash():
    done = run_python("""
        import numpy as np, korvel
        points, tets = korvel.block(4)
        u = np.tile([1.0, 0.0, 0.0], (len(points), 1))
        u[points[:, 0] > 0.6] = np.nan
        mesh = korvel.Mesh(points=points, tets=tets, point_data={"U": u})
        lines = korvel.streamlines(mesh, "U", [[0.1, 0.5, 0.5], [5, 5, 5], [np.nan, 0, 0]], direction="both")
        print(lines.stops)
        print(lines.note)
        print(lines.line(0)[:, 0].max() <= 0.6, np.isfinite(lines.points).all())
        print(len(korvel.streamlines(mesh, "U", np.zeros((0, 3)))))
        print(korvel.streamlines((np.zeros((0, 3)), np.zeros((0, 4), np.int32)), np.zeros((0, 3)), [[0, 0, 0]]).stops)
    """, env=without_display())
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "['boundary / not a number', 'outside', 'outside']",
        "2 of 3 seeds lie outside the mesh: their lines are empty",
        "True True", "0", "['outside']"]


def test_lines_save_as_vtk_polylines_with_their_fields(tmp_path):
    pyvista = pytest.importorskip("pyvista")
    mesh = box(3, U=rotation, T=linear)
    result = korvel.streamlines(mesh, "U", "line:0.2,0,0:0.6,0,0:3", max_length=2.0)
    result.save(tmp_path / "lines.vtp")
    read = pyvista.read(tmp_path / "lines.vtp")
    assert read.n_lines == 3
    np.testing.assert_allclose(read.points, result.points)
    np.testing.assert_allclose(read.point_data["T"], result.point_data["T"])
    np.testing.assert_array_equal(read.point_data["seed"], result.point_data["seed"])
    first = read.lines[1:1 + read.lines[0]]  # VTK's cell array: a count, then the point ids
    np.testing.assert_array_equal(first, np.arange(result.offsets[1]))
    result.save(tmp_path / "lines.vtk")
    assert pyvista.read(tmp_path / "lines.vtk").n_cells == len(result.points) - 3
    with pytest.raises(ValueError, match="suffix"):
        result.save(tmp_path / "lines.unknown")
    assert not (tmp_path / "lines.unknown").exists()


def test_the_picture_shows_each_circle_where_predicted_in_its_colour():
    mesh = box(6, U=rotation)
    radii = (0.35, 0.75)
    result = korvel.streamlines(mesh, "U", [[r, 0.0, 0.0] for r in radii], max_length=1.05 * 2 * np.pi * 0.75)
    size, radius = 240, 0.03
    scene = korvel.Scene((size, size), colorbar=False)
    scene.add(result.tube(radius=radius), color="magnitude", range=(0.0, 1.0))
    scene.camera = korvel.Camera((0, 0, 5), (0, 0, 0), up=(0, 1, 0), parallel_scale=1.0)
    image = scene.render()[..., :3].astype(np.float64)
    background = np.round(np.asarray(BACKGROUND[:3]) * 255)
    lit = np.abs(image - background).sum(axis=2) > 6
    # Pixel (column, row) centres in mesh units: the view spans [-1, 1] both ways, y up. The
    # tubes run along each line's points, straight between them.
    centre = (np.arange(size) + 0.5) / size * 2 - 1
    x, y = np.meshgrid(centre, -centre)
    pixels = np.stack([x.ravel(), y.ravel()], axis=1)
    pixel = 2.0 / size

    def distance_to(line):
        a, b = line[:-1, :2], line[1:, :2]
        t = np.clip(np.einsum("psk,sk->ps", pixels[:, None] - a, b - a) / ((b - a) ** 2).sum(axis=1), 0, 1)
        return np.linalg.norm(pixels[:, None] - (a + t[..., None] * (b - a)), axis=2).min(axis=1).reshape(size, size)

    distances = [distance_to(line) for line in lines_of(result)]
    near = [d <= radius - pixel for d in distances]
    assert all(lit[ring].all() and ring.sum() > 500 for ring in near)
    assert not lit[np.all([d > radius + pixel for d in distances], axis=0)].any()
    # Each ring's colour is the colour map's at its radius (the magnitude), up to the shading.
    table = colormap_table("viridis").astype(np.float64)
    unit = table / np.linalg.norm(table, axis=1, keepdims=True)
    for ring, value in zip(near, radii):
        shown = image[ring] / np.linalg.norm(image[ring], axis=1, keepdims=True)
        decoded = (shown @ unit.T).argmax(axis=1) / (len(table) - 1)
        assert np.median(np.abs(decoded - value)) < 0.03


def run_cli(*args):
    return subprocess.run(KORVEL + [str(a) for a in args], env=without_display(), capture_output=True, text=True,
                          timeout=120)


def test_the_command_draws_streamlines_and_refuses_mistakes_in_one_line(tmp_path):
    import meshio

    mesh = box(4, U=rotation, T=linear)
    path = tmp_path / "flow.vtu"
    meshio.write(path, meshio.Mesh(mesh.points, [("tetra", mesh.tets)], point_data=mesh.point_data))
    out = tmp_path / "lines.png"
    done = run_cli("snapshot", path, "-o", out, "--size", "200x150", "--streamlines", "U",
                   "--seeds", "line:0.2,0,0:0.8,0,0:4", "--view", "+z", "--tube", "0.02", "--color", "T")
    assert done.returncode == 0, done.stderr
    from PIL import Image

    with Image.open(out) as picture:
        image = np.asarray(picture.convert("RGB")).astype(int)
    assert len(np.unique(image.reshape(-1, 3), axis=0)) > 20
    for args, message in [
        (["--streamlines", "U"], "--streamlines needs --seeds"),
        (["--streamlines", "U", "--seeds", "line:0,0:1,1,1:3"], "three numbers"),
        (["--seeds", "line:0,0,0:1,1,1:3"], "go with --streamlines"),
        (["--streamlines", "T", "--seeds", "line:0,0,0:1,1,1:3"], "three components"),
        (["--streamlines", "U", "--seeds", "points:5,5,5"], "outside the mesh"),
        (["--streamlines", "U", "--seeds", "points:0.5,0.5,0.5", "--focus", "0"], "does not go with --streamlines"),
    ]:
        refused = run_cli("snapshot", path, "-o", tmp_path / "no.png", *args)
        assert refused.returncode == 2, (args, refused.stderr)
        assert message in refused.stderr and len(refused.stderr.strip().splitlines()) == 1, refused.stderr
        assert not (tmp_path / "no.png").exists()
    # The pictures of many files show the meshes alone: the lines are refused, not left out.
    refused = run_cli("snapshot", path, path, "-o", tmp_path / "many", "--streamlines", "U", "--seeds",
                      "points:0.5,0.5,0.5")
    assert refused.returncode == 2 and "--streamlines: drawn in the picture of one mesh" in refused.stderr, \
        refused.stderr
    assert not (tmp_path / "many").exists()

