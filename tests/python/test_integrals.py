"""Integrals, statistics and differences against arithmetic (VTK's integrals: test_probe.py)."""
import json

import numpy as np
import pytest

import korvel
import meshers


def cube(n=5, size=(1.0, 1.0, 1.0), jitter=0.25, seed=1):
    """A box of n^3 split cubes from the origin to `size`, its inner points moved off the grid,
    with regions 1 (x < 1/2) and 2, and the fields x, 1 and a vector (x, y, z)."""
    points, tets = korvel.block(n)
    points = points.astype(np.float64)
    inner = np.all((points > 0) & (points < 1), axis=1) & (np.abs(points[:, 0] - 0.5) > 1e-9)
    points[inner] += np.random.default_rng(seed).uniform(-jitter, jitter, (inner.sum(), 3)) / n
    points *= size
    centres = points[tets].mean(axis=1)
    region = np.where(centres[:, 0] < 0.5 * size[0], 1, 2)
    return korvel.Mesh(points, tets, point_data={"x": points[:, 0].copy(), "one": np.ones(len(points)),
                                                 "r": points.copy()},
                       cell_data={"gmsh:physical": region, "c": 2.0 * region})


def test_volumes_and_integrals_of_linear_fields_are_exact():
    table = korvel.integrate(cube(n=6), by="region")
    assert table.columns == ["x", "one", "r[0]", "r[1]", "r[2]", "c"]  # not the region ids
    assert [row.group for row in table.rows] == ["1", "2"]
    for row, (low, high) in zip(table.rows, [(0.0, 0.5), (0.5, 1.0)]):
        assert row.volume == pytest.approx(0.5, rel=1e-12)
        assert row.integral["one"] == pytest.approx(0.5, rel=1e-12)
        assert row.integral["x"] == pytest.approx((high ** 2 - low ** 2) / 2, rel=1e-12)
        assert row.mean["x"] == pytest.approx((low + high) / 2, rel=1e-12)
        assert row.integral["r[1]"] == pytest.approx(0.25, rel=1e-12)
        assert (row.min["x"], row.max["x"]) == pytest.approx((low, high), abs=1e-15)
    assert table["2"].integral["c"] == pytest.approx(2.0, rel=1e-12)
    whole = korvel.integrate(cube(size=(2.0, 1.0, 3.0)), fields="x").rows[0]
    assert whole.group == "all" and whole.volume == pytest.approx(6.0, rel=1e-12)
    assert whole.integral["x"] == pytest.approx(6.0, rel=1e-12)  # 2 * 3 * (2^2 / 2)
    chosen = korvel.integrate(cube(), fields="x", by="region == 2 & x > 0.75")
    assert chosen.rows[0].group == "region == 2 & x > 0.75" and chosen.rows[0].min["x"] > 0.75 - 1e-12
    by_mask = korvel.integrate(cube(), fields="x", by=np.arange(len(cube().tets)) % 2 == 0).rows[0]
    assert 0 < by_mask.volume < 1


def test_the_integral_of_one_over_a_gmsh_sphere_is_its_volume(tmp_path):
    ball = korvel.read(meshers.gmsh(tmp_path, meshers.BALL, "ball.msh"))
    row = korvel.integrate(ball, fields=[]).rows[0]
    # Flat faces cut a little off the sphere: at cells of 0.12, less than 2 per cent.
    assert 0.98 * 4 / 3 * np.pi < row.volume < 4 / 3 * np.pi


def test_statistics_of_x_over_the_unit_cube():
    by_region = korvel.stats(cube(n=6), "x", by="region", bins=4)
    overall = korvel.stats(cube(n=6), "x", bins=4)[0]
    assert overall.mean == pytest.approx(0.5, rel=1e-12)
    assert overall.std == pytest.approx(np.sqrt(1 / 12), rel=1e-12)  # exact for the linear interpolant
    assert overall.histogram.sum() == pytest.approx(1.0, rel=1e-12)
    assert [s.group for s in by_region] == ["1", "2"]
    assert by_region[0].std == pytest.approx(0.5 / np.sqrt(12), rel=1e-12)
    # Region 1 lies left of 1/2: none of its volume in the top two bins of the whole range.
    assert by_region[0].histogram[2:].sum() == 0 and by_region[1].histogram[:2].sum() == 0
    json.dumps([s.to_dict() for s in by_region])


def test_differences_on_the_same_mesh_and_across_meshes():
    a = cube(n=4)
    same = korvel.difference(a, a, "x")
    assert same.same_mesh and same.l2 == 0 and same.max == 0
    assert same.mesh.point_data["x difference"].shape == (len(a.points),)
    # 2x on another mesh of the same cube: the difference is x - 2x = -x, ||x||_2 = 1/sqrt(3).
    b = cube(n=7, seed=5)
    b.point_data["x"] = 2 * b.points[:, 0]
    across = korvel.difference(a, b, "x")
    assert not across.same_mesh and across.missing == 0
    np.testing.assert_allclose(across.mesh.point_data["x difference"], -a.points[:, 0], atol=1e-12)
    assert across.l2 == pytest.approx(1 / np.sqrt(3), rel=1e-12)
    assert across.max == pytest.approx(1.0, rel=1e-12)
    # A cell field is compared at a's cell centres; a vector field by its length.
    cells = korvel.difference(a, b, "c")
    assert np.isfinite(cells.l2) and cells.mesh.cell_data["c difference"].shape == (len(a.tets),)
    assert korvel.difference(a, a, "r").max == 0
    # Points of a outside b are left out and counted.
    smaller = cube(n=3, size=(0.5, 1.0, 1.0))
    assert korvel.difference(a, smaller, "x").missing > 0


@pytest.mark.parametrize("call, message", [
    (lambda m: korvel.integrate(m, fields="nope"), "no field 'nope'"),
    (lambda m: korvel.integrate(korvel.Mesh(m.points, m.tets), by="region"), "no region ids"),
    (lambda m: korvel.integrate(m, by="temperature > 3"), "temperature"),
    (lambda m: korvel.stats(m, "x", bins=0), "at least one bin"),
    (lambda m: korvel.difference(m, m, "x", "r"), "components"),
])
def test_refusals(call, message):
    with pytest.raises(ValueError, match=message):
        call(cube(n=2))


def test_integrals_over_a_slice_and_an_isosurface(tmp_path):
    # A slice of a box 2 x 1 x 3 at z = 1.5 (its middle): a 2 x 1 rectangle, over which
    # x integrates to 2^2 / 2 = 2 and the region-2 half (x > 1) has area 1. The surface's
    # corners are float32: exact to their rounding.
    mesh = cube(n=4, size=(2.0, 1.0, 3.0))
    plane = korvel.slice(mesh, "z=0.5")
    row = korvel.integrate(plane, fields=["x", "c"]).rows[0]
    assert row.area == row.volume == pytest.approx(2.0, rel=1e-6)
    assert row.integral["x"] == pytest.approx(2.0, rel=1e-6)
    assert row.mean["x"] == pytest.approx(1.0, rel=1e-6) and (row.min["x"], row.max["x"]) == pytest.approx((0, 2))
    assert row.integral["c"] == pytest.approx(2 * 1.0 + 4 * 1.0, rel=1e-6)  # c is 2 x region
    by_region = korvel.integrate(plane, fields="x", by="region")
    assert [r.group for r in by_region.rows] == ["1", "2"]
    assert by_region["2"].area == pytest.approx(1.0, rel=1e-6)
    assert by_region["2"].integral["x"] == pytest.approx((2 ** 2 - 1) / 2, rel=1e-6)
    left = np.asarray(plane.points, dtype=np.float64)[plane.triangles].mean(axis=1)[:, 0] < 1.0
    assert korvel.integrate(plane, fields="x", by=left).rows[0].area == pytest.approx(1.0, rel=1e-6)
    table = korvel.integrate(plane, fields="x").to_dict()["rows"][0]
    assert table["area"] == pytest.approx(2.0, rel=1e-6) and "volume" not in table
    assert korvel.integrate(plane, fields="x").text().split()[:3] == ["group", "triangles", "area"]
    with pytest.raises(ValueError, match="mask per triangle"):
        korvel.integrate(plane, by="x > 1")
    with pytest.raises(ValueError, match="booleans"):
        korvel.integrate(plane, by=np.ones(3, dtype=bool))

    # The sphere r = 1/2 as an isosurface of |x| on a Gmsh ball: its flat pieces, between
    # points on the cells' edges where the interpolated |x| is 1/2 (inside the sphere, |x|
    # being convex), make its area a little less than 4 pi r^2: under 2 % with cells of 0.12.
    ball = korvel.read(meshers.gmsh(tmp_path, meshers.BALL, "ball.msh"))
    radius = np.linalg.norm(ball.points.astype(np.float64), axis=1)
    sphere = korvel.contour(korvel.Mesh(ball.points, ball.tets, point_data={"r": radius}), "r=0.5")
    area = korvel.integrate(sphere, fields="r").rows[0]
    assert 0.98 * np.pi < area.area < np.pi
    assert area.mean["r"] == pytest.approx(0.5, rel=1e-6)
