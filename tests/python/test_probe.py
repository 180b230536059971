"""Values at points, along lines and over time, against arithmetic and against VTK's probe."""
import json
import subprocess
import textwrap

import meshio
import numpy as np
import pytest
from PIL import Image

import korvel
import meshers

RNG = np.random.default_rng(32)
GRADIENT = np.array([2.0, -3.0, 0.5])


def linear(points):
    return 1.5 + np.asarray(points, dtype=np.float64) @ GRADIENT


def warped_block(n=6, size=(2.0, 1.0, 3.0)):
    """A box of n^3 split cubes, (0, 0, 0) to `size`, its inner points moved off the grid so
    that cell faces are not grid planes, with a linear field, a vector field, and cell ids."""
    points, tets = korvel.block(n)
    points = points.astype(np.float64)
    inner = np.all((points > 0) & (points < 1), axis=1)
    points[inner] += RNG.uniform(-0.3, 0.3, (inner.sum(), 3)) / n
    points *= size
    return korvel.Mesh(points, tets, point_data={"f": linear(points), "v": points * [1.0, 2.0, 3.0]},
                       cell_data={"id": np.arange(len(tets), dtype=np.int64)})


def test_linear_fields_are_exact_and_points_outside_are_flagged():
    mesh = warped_block()
    queries = RNG.uniform(-0.2, 3.2, (4000, 3))
    queries[:10] = mesh.points[:10]  # mesh points, on cell corners
    found = korvel.probe(mesh, queries)
    inside = np.all((queries >= 0) & (queries <= [2.0, 1.0, 3.0]), axis=1)
    np.testing.assert_array_equal(found.inside, inside)
    np.testing.assert_array_equal(found.cells >= 0, inside)
    np.testing.assert_allclose(found.values["f"][inside], linear(queries[inside]), rtol=1e-12, atol=1e-13)
    for k, scale in enumerate([1.0, 2.0, 3.0]):
        np.testing.assert_allclose(found.values[f"v[{k}]"][inside], scale * queries[inside, k], rtol=1e-12,
                                   atol=1e-13)
    # A cell field is the value of the cell that holds the point, and that cell holds it.
    np.testing.assert_array_equal(found.values["id"][inside], found.cells[inside])
    corners = mesh.points[mesh.tets[found.cells[inside]]]
    np.testing.assert_allclose(np.einsum("kc,kcj->kj", found.weights[inside], corners), queries[inside],
                               atol=1e-12)
    assert np.all(found.weights[inside] >= -1e-9)
    for name in found.values:
        assert np.isnan(found.values[name][~inside]).all()
    # A few points on a mesh without a locator yet are found in one pass over the cells: the
    # same cells and weights.
    fresh = korvel.Mesh(mesh.points, mesh.tets, point_data=mesh.point_data)
    few = korvel.probe(fresh, queries[:20], fields="f")
    np.testing.assert_array_equal(few.cells, found.cells[:20])
    np.testing.assert_array_equal(few.weights, found.weights[:20])
    single = korvel.probe(mesh, (1.0, 0.5, 1.5), fields="f")
    assert list(single.values) == ["f"]
    assert single.values["f"][0] == pytest.approx(linear([1.0, 0.5, 1.5]), rel=1e-12)


def test_split_hexahedra_wedges_and_pyramids_stay_exact_for_a_linear_field(tmp_path):
    # A unit cube, a wedge on top of it (a triangle of area 1/2, 1 long) and a pyramid beside it
    # (base 1, height 1), as a VTU file.
    points = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1],
                       [0.5, 0, 2], [0.5, 1, 2], [2, 0.5, 0.5]], dtype=np.float64)
    cells = [("hexahedron", [[0, 1, 2, 3, 4, 5, 6, 7]]), ("wedge", [[4, 5, 8, 7, 6, 9]]),
             ("pyramid", [[1, 2, 6, 5, 10]])]
    meshio.write(tmp_path / "mixed.vtu", meshio.Mesh(points, cells, point_data={"f": linear(points)}))
    mesh = korvel.read(tmp_path / "mixed.vtu")
    queries = np.concatenate([RNG.uniform(0, 1, (500, 3)), [[0.5, 0.5, 1.5], [1.25, 0.5, 0.5]]])
    found = korvel.probe(tmp_path / "mixed.vtu", queries, fields="f")
    assert found.inside.all()
    np.testing.assert_allclose(found.values["f"], linear(queries), rtol=1e-12)
    assert korvel.integrate(mesh, fields="f").rows[0].volume == pytest.approx(1.0 + 0.5 + 1.0 / 3.0, rel=1e-12)


@pytest.mark.parametrize("call, message", [
    (lambda m: korvel.probe(m, [[0, 0, 0]], fields="nope"), "no field 'nope'"),
    (lambda m: korvel.probe(m, [[0, 0]]), "shape"),
    (lambda m: korvel.probe(m, [[0, 0, 0]], tolerance=0.1), "tolerance"),
    (lambda m: korvel.line(m, (0, 0, 0), (0, 0, 0)), "no length"),
    (lambda m: korvel.line(m, (0, 0, 0), (1, 1, 1), n=1), "n >= 2"),
    (lambda m: korvel.line(m, (0, 0, 0), (np.nan, 1, 1)), "finite"),
    (lambda m: korvel.line(m, (0, 0, 0), (1, 1, 1)).plot(fields="nope"), "nothing probed"),
])
def test_refusals(call, message):
    with pytest.raises(ValueError, match=message):
        call(warped_block(2))


VTK_PROBE = """
    import sys
    import numpy as np
    import vtk
    from vtk.util.numpy_support import numpy_to_vtk, vtk_to_numpy

    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(sys.argv[1])
    reader.Update()
    queries = np.loadtxt(sys.argv[2]).reshape(-1, 3)
    # VTK's cell locator lists the cells whose box holds each point, and the first whose own
    # interpolation weights are none below a rounding error gives the value. (vtkProbeFilter
    # and FindCell also take a cell the point is a barycentric 1e-3 outside of, and extrapolate.)
    grid = reader.GetOutput()
    locator = vtk.vtkStaticCellLocator()
    locator.SetDataSet(grid)
    locator.BuildLocator()
    field = vtk_to_numpy(grid.GetPointData().GetArray("g"))
    valid, values = [], []
    closest, pcoords, weights = [0.0] * 3, [0.0] * 3, [0.0] * 4
    sub, distance = vtk.reference(0), vtk.reference(0.0)
    candidates = vtk.vtkIdList()
    for x in queries:
        locator.FindCellsWithinBounds([x[0], x[0], x[1], x[1], x[2], x[2]], candidates)
        value = float("nan")
        for k in range(candidates.GetNumberOfIds()):
            cell = grid.GetCell(candidates.GetId(k))
            cell.EvaluatePosition(x, closest, sub, pcoords, distance, weights)
            if min(weights) >= -1e-12:
                ids = cell.GetPointIds()
                value = sum(weights[j] * field[ids.GetId(j)] for j in range(4))
                break
        valid.append(value == value)
        values.append(value)
    integrate = vtk.vtkIntegrateAttributes()
    integrate.SetInputData(reader.GetOutput())
    integrate.Update()
    total = integrate.GetOutput()
    print(repr(total.GetCellData().GetArray("Volume").GetValue(0)),
          repr(total.GetPointData().GetArray("g").GetValue(0)),
          repr(total.GetCellData().GetArray("c").GetValue(0)))
    print(" ".join(str(int(v)) for v in valid))
    print(" ".join(repr(float(v)) for v in values))
"""


def test_probe_and_integrals_agree_with_vtk_on_a_gmsh_ball(tmp_path):
    python, environment = meshers.python_with_vtk()
    mesh = korvel.read(meshers.gmsh(tmp_path, meshers.BALL, "ball.msh"))
    points = mesh.points.astype(np.float64)
    g = np.sin(3 * points[:, 0]) * np.cos(2 * points[:, 1]) + points[:, 2] ** 2  # not linear
    c = np.cos(points[mesh.tets].mean(axis=1)[:, 0])
    meshio.write(tmp_path / "ball.vtu", meshio.Mesh(points, [("tetra", mesh.tets)], point_data={"g": g},
                                                  cell_data={"c": [c]}))
    queries = RNG.uniform(-1.05, 1.05, (3000, 3))
    np.savetxt(tmp_path / "queries.txt", queries, fmt="%.17g")
    result = subprocess.run([python, "-c", textwrap.dedent(VTK_PROBE), str(tmp_path / "ball.vtu"),
                             str(tmp_path / "queries.txt")], env=environment, capture_output=True, text=True,
                            timeout=300, check=True)
    totals, valid, values = result.stdout.splitlines()
    volume, g_integral, c_integral = (float(v) for v in totals.split())
    valid = np.array(valid.split(), dtype=int).astype(bool)
    values = np.array(values.split(), dtype=float)

    ball = korvel.read(tmp_path / "ball.vtu")
    found = korvel.probe(ball, queries, fields="g")
    # Points within a rounding error of the surface may fall either way; none of these does.
    np.testing.assert_array_equal(found.inside, valid)
    np.testing.assert_allclose(found.values["g"][found.inside], values[found.inside], rtol=1e-10, atol=1e-12)

    row = korvel.integrate(ball, fields=["g", "c"]).rows[0]
    assert row.volume == pytest.approx(volume, rel=1e-10)
    assert row.integral["g"] == pytest.approx(g_integral, rel=1e-10)
    assert row.integral["c"] == pytest.approx(c_integral, rel=1e-10)
    # The ball's volume within what its flat faces cut off: 4/3 pi, less under 2% at this size.
    assert 0.98 * 4 / 3 * np.pi < row.volume < 4 / 3 * np.pi


def test_a_line_across_a_block_samples_evenly_and_leaves_the_outside_out():
    mesh = warped_block()
    along = korvel.line(mesh, (-1.0, 0.5, 1.5), (3.0, 0.5, 1.5), n=41, fields=["f", "id"])
    np.testing.assert_allclose(along.distance, np.linspace(0, 4, 41), atol=1e-14)
    np.testing.assert_allclose(along.points[:, 0], np.linspace(-1, 3, 41), atol=1e-14)
    inside = (along.points[:, 0] >= 0) & (along.points[:, 0] <= 2)
    np.testing.assert_array_equal(along.inside, inside)
    np.testing.assert_allclose(along.values["f"][inside], linear(along.points[inside]), rtol=1e-12)
    # A polyline passes through its corners, its arc length running on around them.
    corners = [(0.1, 0.1, 0.1), (1.9, 0.1, 0.1), (1.9, 0.9, 0.1)]
    bent = korvel.line(mesh, corners, n=27, fields="f")
    assert bent.distance[-1] == pytest.approx(1.8 + 0.8)
    assert any(np.allclose(p, corners[1]) for p in bent.points)
    np.testing.assert_allclose(bent.values["f"], linear(bent.points), rtol=1e-12)
    table = json.loads(json.dumps(along.to_dict()))
    assert table["values"]["f"][0] is None and table["distance"][-1] == 4.0
    rows = along.to_csv().splitlines()
    assert rows[0] == "distance,x,y,z,cell,inside,f,id" and rows[1].endswith(",0,,") and len(rows) == 42


def test_a_line_plots_and_draws_as_a_tube_in_a_scene(tmp_path):
    mesh = warped_block()
    along = korvel.line(mesh, (0.0, 0.5, 0.0), (2.0, 0.5, 3.0), n=50, fields="f")
    along.plot(tmp_path / "line.png", title="f along the line")
    with Image.open(tmp_path / "line.png") as picture:
        plot = np.asarray(picture.convert("RGB"))
    assert plot.shape[0] > 100 and len(np.unique(plot.reshape(-1, 3), axis=0)) > 10

    tube = along.tube(radius=0.05)
    # A closed prism of 8 sides around the line, its values those of the line's points.
    r, length = 0.05, np.hypot(2.0, 3.0)
    assert tube.area == pytest.approx(length * 8 * 2 * r * np.sin(np.pi / 8) + 2 * 4 * r * r * np.sin(np.pi / 4),
                                      rel=1e-5)
    assert set(np.round(tube.point_data["f"], 9)) == set(np.round(along.values["f"], 9))
    assert not korvel.probe(tube, [0, 0, 0]).inside[0]  # a point away from the tube is not on it
    with pytest.raises(TypeError, match="Surface"):
        korvel.line(tube, (0, 0, 0), (1, 1, 1), resolution="cells")  # the cells a line crosses are a volume's
    scene = korvel.Scene(size=(200, 200))
    scene.add(tube, color="f")
    image = np.asarray(scene.render())
    assert (np.abs(image[..., :3].astype(int) - [26, 26, 26]).sum(axis=-1) > 30).sum() > 50


def _series(tmp_path, steps=4):
    mesh = warped_block(3)
    entries = []
    for step in range(steps):
        t = 0.5 * step
        name = f"step{step}.vtu"
        meshio.write(tmp_path / name, meshio.Mesh(mesh.points, [("tetra", mesh.tets)],
                                                  point_data={"u": mesh.points[:, 0] + t}))
        entries.append(f'<DataSet timestep="{t}" file="{name}"/>')
    (tmp_path / "run.pvd").write_text('<VTKFile type="Collection"><Collection>' + "".join(entries)
                                      + "</Collection></VTKFile>")
    return korvel.read_series(tmp_path / "run.pvd")


def test_a_point_history_of_x_plus_t_is_exact(tmp_path):
    series = _series(tmp_path)
    queries = np.array([[0.3, 0.2, 1.0], [1.7, 0.9, 2.9], [5.0, 0.0, 0.0]])
    run = korvel.history(series, queries, fields="u")
    np.testing.assert_array_equal(run.times, [0.0, 0.5, 1.0, 1.5])
    expected = queries[None, :, 0] + run.times[:, None]
    np.testing.assert_allclose(run.values["u"][:, :2], expected[:, :2], rtol=1e-12)
    assert np.isnan(run.values["u"][:, 2]).all() and not run.inside[:, 2].any()
    along = korvel.history(series, line=((0, 0.5, 0.5), (2, 0.5, 0.5)), n=11, fields="u")
    np.testing.assert_allclose(along.values["u"], np.linspace(0, 2, 11)[None, :] + along.times[:, None], rtol=1e-12)
    along.plot(tmp_path / "history.png", point=5)
    with Image.open(tmp_path / "history.png") as picture:
        assert picture.size[0] > 100
    assert len(run.to_csv().splitlines()) == 1 + 4 * 3
    json.dumps(run.to_dict())
    with pytest.raises(ValueError, match="one of the two"):
        korvel.history(series, fields="u")


def test_a_pick_gives_the_value_interpolated_where_the_view_ray_meets_the_cell():
    mesh = warped_block(4)
    scene = korvel.Scene(size=(160, 120))
    scene.add(mesh, color="f")
    scene.look("iso")
    hits = [hit for hit in (scene.pick(x, y) for x in range(0, 160, 8) for y in range(0, 120, 8)) if hit]
    assert len(hits) > 5
    for hit in hits:
        assert hit.at_point["f"] == pytest.approx(linear(hit.point), rel=1e-9)
        assert hit.at_point["v"] == pytest.approx(np.asarray(hit.point) * [1.0, 2.0, 3.0], rel=1e-9, abs=1e-9)
    assert "; at (" in hits[0].line() and "; at (" not in hits[0].line(points=True)


def _lattice_crossings(a, b, n):
    """The fractions t in [0, 1] where a + t (b - a) meets a plane of korvel.block(n)'s cells
    inside the unit cube: its cubes' faces x_i = k/n and the planes x_i - x_j = k/n that split
    each cube into six tetrahedra (the same split in every cube)."""
    a, d = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64) - a
    levels = np.arange(-2 * n, 2 * n + 1) / n
    found = []
    for c, dc in [(a[i], d[i]) for i in range(3)] + [(a[i] - a[j], d[i] - d[j]) for i, j in [(0, 1), (0, 2), (1, 2)]]:
        if dc != 0:
            found.append((levels - c) / dc)
    t = np.concatenate([[0.0, 1.0], *found])  # and the ends, where they are inside
    t = np.sort(t[(t >= 0) & (t <= 1)])
    at = a + t[:, None] * d
    t = t[np.all((at >= -1e-12) & (at <= 1 + 1e-12), axis=1)]
    return t[np.concatenate([[True], np.diff(t) > 1e-12])]  # planes meeting at an edge: one crossing


@pytest.mark.parametrize("a, b", [((-0.1, 0.13, 0.21), (1.2, 0.91, 0.77)),  # in through a face, out through another
                                  ((0.05, 0.95, 0.5), (0.93, 0.07, 0.52)),  # inside from end to end
                                  ((0.3, -0.5, 0.61), (0.31, 1.5, 0.62))])  # nearly along y
def test_a_line_by_cells_crosses_a_block_where_its_planes_are(a, b):
    n = 4
    points, tets = korvel.block(n)
    points = points.astype(np.float64)
    mesh = korvel.Mesh(points, tets, point_data={"f": linear(points)},
                       cell_data={"id": np.arange(len(tets), dtype=np.float64)})
    along = korvel.line(mesh, a, b, fields=["f", "id"], resolution="cells")
    length = np.linalg.norm(np.subtract(b, a))
    expected = _lattice_crossings(a, b, n)
    # Each cell is entered where the one before it is left: the ends of the pieces, in order,
    # are the analytic crossings, one cell between each two.
    t = along.distance / length
    np.testing.assert_allclose(t[::2], expected[:-1], atol=1e-12)
    np.testing.assert_allclose(t[1::2], expected[1:], atol=1e-12)
    # ... and it is the cell that holds the middle of its piece, a linear field exact at both ends.
    middles = (along.points[::2] + along.points[1::2]) / 2
    np.testing.assert_array_equal(along.cells[::2], korvel.probe(mesh, middles, fields="f").cells)
    np.testing.assert_array_equal(along.cells[::2], along.cells[1::2])
    np.testing.assert_array_equal(along.values["id"], along.cells)
    np.testing.assert_allclose(along.values["f"], linear(along.points), rtol=1e-12, atol=1e-12)
    assert along.inside.all()


def test_a_line_by_cells_on_a_polyline_and_its_refusals():
    mesh = warped_block(3)
    corners = [(0.1, 0.1, 0.1), (1.9, 0.2, 0.3), (1.8, 0.9, 2.9)]
    bent = korvel.line(mesh, corners, fields="f", resolution="cells")
    first = np.linalg.norm(np.subtract(corners[1], corners[0]))
    # Both legs start and end at a corner, and the arc length runs on across the bend.
    assert bent.distance[0] == 0.0
    assert bent.distance[-1] == pytest.approx(first + np.linalg.norm(np.subtract(corners[2], corners[1])))
    assert np.isclose(bent.distance, first).sum() >= 2
    assert np.all(np.diff(bent.distance) >= -1e-12)
    np.testing.assert_allclose(bent.values["f"], linear(bent.points), rtol=1e-12)
    outside = korvel.line(mesh, (5, 5, 5), (6, 6, 6), fields="f", resolution="cells")
    assert len(outside) == 0 and outside.values["f"].shape == (0,)
    with pytest.raises(ValueError, match="resolution is one of samples, cells"):
        korvel.line(mesh, (0, 0, 0), (1, 1, 1), resolution="faces")
    with pytest.raises(ValueError, match="no length"):
        korvel.line(mesh, (1, 1, 1), (1, 1, 1), resolution="cells")


VTK_ALONG_LINE = """
    import sys
    import vtk

    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(sys.argv[1])
    reader.Update()
    locator = vtk.vtkCellLocator()
    locator.SetDataSet(reader.GetOutput())
    locator.BuildLocator()
    for line in sys.argv[2:]:
        x = [float(v) for v in line.split(",")]
        # FindCellsAlongLine lists every cell whose box the line meets; IntersectWithLine
        # the cells themselves.
        ids = vtk.vtkIdList()
        locator.IntersectWithLine(x[:3], x[3:], 0.0, vtk.vtkPoints(), ids, vtk.vtkGenericCell())
        print(" ".join(str(ids.GetId(k)) for k in range(ids.GetNumberOfIds())))
"""


def test_a_line_by_cells_crosses_the_cells_vtk_finds_on_a_gmsh_ball(tmp_path):
    python, environment = meshers.python_with_vtk()
    mesh = korvel.read(meshers.gmsh(tmp_path, meshers.BALL, "ball.msh"))
    meshio.write(tmp_path / "ball.vtu", meshio.Mesh(mesh.points.astype(np.float64), [("tetra", mesh.tets)]))
    ends = [((-1.3, -0.21, 0.13), (1.2, 0.37, -0.08)), ((0.11, 0.07, -0.02), (0.62, -0.55, 0.49)),
            ((-0.4, 1.4, 0.9), (0.3, -1.1, -0.7))]
    result = subprocess.run([python, "-c", textwrap.dedent(VTK_ALONG_LINE), str(tmp_path / "ball.vtu"),
                             *(",".join(map(repr, [*a, *b])) for a, b in ends)], env=environment,
                            capture_output=True, text=True, timeout=300, check=True)
    for (a, b), listed in zip(ends, result.stdout.splitlines()):
        along = korvel.line(mesh, a, b, fields=[], resolution="cells")
        assert len(along) > 20
        assert set(along.cells.tolist()) == {int(v) for v in listed.split()}
        # No cell twice: a straight line leaves a convex cell once.
        assert len(set(along.cells.tolist())) == len(along) // 2


def test_probes_on_a_slice_and_a_tube_take_the_nearest_triangles_values():
    mesh = warped_block()
    plane = korvel.slice(mesh, "z=0.5")  # z = 1.5, across the box's 2 x 1
    queries = np.column_stack([RNG.uniform(-0.2, 2.2, 2000), RNG.uniform(-0.2, 1.2, 2000), np.full(2000, 1.5)])
    queries[:200, 2] += RNG.choice([-1e-3, 1e-3], 200)  # off the plane by far more than rounding
    queries[200:210] = np.asarray(plane.points[:10], dtype=np.float64)  # its corners
    found = korvel.probe(plane, queries, fields=["f", "id"])
    on = np.all((queries[:, :2] >= 0) & (queries[:, :2] <= [2.0, 1.0]), axis=1) & (np.arange(2000) >= 200)
    np.testing.assert_array_equal(found.inside, on)
    # Linear in each triangle: exact up to the float32 the surface keeps its values in.
    np.testing.assert_allclose(found.values["f"][on], linear(queries[on]), rtol=1e-6, atol=1e-6)
    np.testing.assert_array_equal(found.values["id"][on], plane.cell_data["id"][found.cells[on]])
    assert np.isnan(found.values["f"][~on]).all() and (found.cells[~on] == -1).all()
    assert "source_cell" not in found.values and found.weights.shape == (2000, 3)
    # within= widens "on the surface": the points a millimetre off it come in (those beyond
    # its edges too, if the nearest point of the edge is near enough), with the value at the
    # nearest point of the rectangle.
    near = korvel.probe(plane, queries[:200], fields="f", within=2e-3)
    nearest = np.column_stack([np.clip(queries[:200, 0], 0, 2), np.clip(queries[:200, 1], 0, 1), np.full(200, 1.5)])
    gap = np.linalg.norm(queries[:200] - nearest, axis=1)
    assert not np.any(np.abs(gap - 2e-3) < 1e-6)  # none on the fence
    np.testing.assert_array_equal(near.inside, gap <= 2e-3)
    np.testing.assert_allclose(near.values["f"][near.inside], linear(nearest[near.inside]), rtol=1e-6, atol=1e-6)
    # A tube's rings carry a line's values: a point on its surface takes them.
    along = korvel.line(mesh, (0.2, 0.5, 0.2), (1.8, 0.5, 2.8), n=30, fields="f")
    pipe = along.tube(radius=0.05, sides=16)
    corner = np.asarray(pipe.points[pipe.triangles[5]], dtype=np.float64).mean(axis=0)
    assert korvel.probe(pipe, corner, fields="f").inside[0]
    with pytest.raises(ValueError, match="within is a distance"):
        korvel.probe(plane, queries, within=-1.0)
    with pytest.raises(ValueError, match="within= is a distance from a korvel.Surface"):
        korvel.probe(mesh, queries, within=1e-3)
