"""Slices, smooth clips, level surfaces, arrows and warps of a mesh's fields: the native sources
through korvel._native, and the layer functions of korvel.results that the scene calls."""
import re

import numpy as np
import pytest

import korvel
from korvel import _native
from korvel.filters.geometry import (
    clip_layer,
    contour_layer,
    glyph_layer,
    parse_contour,
    parse_planes,
    slice_layer,
    warp_mesh,
)


def linear(points):
    points = np.asarray(points, dtype=np.float64)
    return points[:, 0] + 2 * points[:, 1] + 3 * points[:, 2]


def block_mesh(n=4, low=(0.0, 0.0, 0.0), size=1.0, **fields):
    points, tets = korvel.block(n, size)
    points = (points + np.asarray(low, dtype=np.float32)).astype(np.float32)
    point_data = {name: f(points) for name, f in fields.items() if not name.startswith("cell_")}
    centres = points[tets].mean(axis=1)
    cell_data = {name[5:]: f(centres) for name, f in fields.items() if name.startswith("cell_")}
    return korvel.Mesh(points=points, tets=tets, point_data=point_data, cell_data=cell_data)


def enclosed_volume(positions):
    a, b, c = (positions[k::3].astype(np.float64) for k in range(3))
    return float(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6.0)


@pytest.mark.parametrize("origin, normal", [
    ((0.3, 0.0, 0.0), (1.0, 0.0, 0.0)),
    ((0.5, 0.5, 0.5), (0.0, 0.0, -2.0)),
    ((0.5, 0.25, 0.5), (0.0, 1.0, 0.0)),  # along faces between cells
    ((0.4, 0.6, 0.5), (1.0, 2.0, 3.0)),
])
def test_a_slice_carries_a_linear_field_exactly_at_every_corner(origin, normal):
    points, tets = korvel.block(4)
    field = linear(points).astype(np.float32)
    positions, values, cells = _native.slice_mesh(points, tets, origin, normal, values=field)
    assert positions.dtype == np.float32 and positions.shape[1] == 3 and len(positions) % 3 == 0
    assert values.dtype == np.float32 and values.shape == (len(positions),)
    assert cells.dtype == np.uint32 and cells.shape == (len(positions) // 3,) and cells.max() < len(tets)
    np.testing.assert_allclose(values, linear(positions), atol=1e-5)
    unit = np.asarray(normal) / np.linalg.norm(normal)
    np.testing.assert_allclose((positions - np.asarray(origin)) @ unit, 0.0, atol=1e-6)


def test_slice_values_per_cell_are_constant_and_without_values_there_are_none():
    points, tets = korvel.block(3)
    per_cell = np.arange(len(tets), dtype=np.float32)
    positions, values, cells = _native.slice_mesh(points, tets, (0.5, 0.5, 0.5), (0, 0, 1), values=per_cell,
                                                  per_cell=True)
    np.testing.assert_array_equal(values.reshape(-1, 3), np.repeat(per_cell[cells][:, None], 3, axis=1))
    plain = _native.slice_mesh(points, tets, (0.5, 0.5, 0.5), (0, 0, 1))
    assert plain[1] is None and len(plain[0]) == len(positions)
    empty = _native.slice_mesh(points, tets, (5, 5, 5), (0, 0, 1))
    assert empty[0].shape == (0, 3)


@pytest.mark.parametrize("call, message", [
    (lambda p, t: _native.slice_mesh(p, t, (0, 0, 0), (0, 0, 0)), "normal"),
    (lambda p, t: _native.slice_mesh(p, t[:, :3], (0, 0, 0), (1, 0, 0)), "shape (M, 4)"),
    (lambda p, t: _native.slice_mesh(p, t + 1000, (0, 0, 0), (1, 0, 0)), "outside"),
    (lambda p, t: _native.clip_mesh(p, t, (0, 0, 0), (1, 0, 0), values=np.ones(3)), "one entry per point"),
    (lambda p, t: _native.isosurface(p, t, np.ones(len(t)), [0.5]), "one entry per point"),
    (lambda p, t: _native.glyphs(p, t, np.ones((len(p), 2))), "shape"),
    (lambda p, t: _native.glyphs(p, t, np.ones((len(p), 3)), scale=float("nan")), "scale"),
])
def test_native_sources_refuse_bad_input_with_a_value_error(call, message):
    points, tets = korvel.block(2)
    with pytest.raises(ValueError, match=re.escape(message)):
        call(points, tets)


def test_short_slices_take_a_fraction_of_the_box_like_the_cut():
    mesh = block_mesh(2, low=(2.0, -1.0, 0.0), size=4.0)
    (plane,) = parse_planes("x=0.25", mesh.points)
    assert plane.origin[0] == pytest.approx(3.0) and tuple(plane.normal) == (1.0, 0.0, 0.0)
    # The cut's short form puts its plane at the same place.
    assert korvel.render.parse_clip("x<0.25", mesh.points).origin[0] == pytest.approx(3.0)
    three = parse_planes("x=0.5, y=0.5,z=0.5", mesh.points)
    assert [p.origin for p in three] == [(4.0, 1.0, 2.0)] * 3
    given = korvel.Plane((1, 2, 3), (0, 1, 0))
    assert parse_planes([given, "z=1"], mesh.points)[0] is given
    for bad in ("x<0.5", "w=0.5", "x=", 3):
        with pytest.raises(ValueError, match="x=0.5"):
            parse_planes(bad, mesh.points)


def test_slice_layers_are_coloured_by_the_field_interpolated():
    mesh = block_mesh(3, temperature=linear)
    soups = slice_layer(mesh, "x=0.5,z=0.2", color="temperature")
    assert len(soups) == 2
    for soup in soups:
        np.testing.assert_allclose(soup.values, linear(soup.positions), atol=1e-5)
        assert soup.coloring.label == "temperature" and soup.coloring.range == pytest.approx((0.0, 6.0))
    assert slice_layer(mesh, "x=0.5")[0].coloring is None


def test_a_smooth_clip_closes_the_volume_it_keeps():
    mesh = block_mesh(4, temperature=linear)
    soup = clip_layer(mesh, "x<0.3", color="temperature")
    assert enclosed_volume(soup.positions) == pytest.approx(0.3, abs=1e-5)
    assert soup.positions[:, 0].max() <= 0.3 + 1e-6
    np.testing.assert_allclose(soup.values, linear(soup.positions), atol=1e-5)


def test_level_surfaces_of_the_distance_are_spheres_of_their_radius():
    n = 12
    mesh = block_mesh(n, low=(-1, -1, -1), size=2.0, r=lambda p: np.linalg.norm(p, axis=1))
    cell = 2.0 / n
    soup = contour_layer(mesh, "r=0.4,0.8")
    radius = np.linalg.norm(soup.positions, axis=1)
    levels = soup.values
    assert set(np.unique(levels)) == {np.float32(0.4), np.float32(0.8)}
    np.testing.assert_array_less(np.abs(radius - levels), cell)
    # Coloured by their level on the field's own range, so the colour bar reads them.
    assert soup.coloring.label == "r" and soup.coloring.range[1] == pytest.approx(np.sqrt(3), rel=1e-5)
    five = contour_layer(mesh, "r")
    assert len(np.unique(five.values)) == 5


def test_level_surfaces_coloured_by_another_field():
    mesh = block_mesh(3, f=linear, g=lambda p: 1.0 - p[:, 0])
    soup = contour_layer(mesh, ("f", [2.0]), color="g")
    np.testing.assert_allclose(soup.values, 1.0 - soup.positions[:, 0], atol=1e-5)
    assert soup.coloring.label == "g"


def test_arrows_are_few_enough_and_valued_by_their_length():
    mesh = block_mesh(6, velocity=lambda p: np.stack([p[:, 0], np.zeros(len(p)), np.ones(len(p))], axis=1),
                      cell_flow=lambda c: np.tile([0.0, 2.0, 0.0], (len(c), 1)))
    soup = glyph_layer(mesh, "velocity", count=20)
    sides = 10
    arrows = len(soup) // (5 * sides)
    assert 5 <= arrows <= 20 and len(soup) % (5 * sides) == 0
    assert soup.cells is None
    assert soup.values.min() >= 1.0 - 1e-6 and soup.values.max() <= np.sqrt(2) + 1e-6
    assert soup.coloring.label == "|velocity|"
    per_cell = glyph_layer(mesh, "flow", count=10, scale=0.1)
    assert per_cell.cells is not None and per_cell.cells.max() < len(mesh.tets)
    np.testing.assert_allclose(per_cell.values, 2.0)
    # Each arrow spans scale * |v| = 0.2 along y.
    spans = per_cell.positions[:, 1].reshape(-1, 5 * sides * 3)
    np.testing.assert_allclose(spans.max(axis=1) - spans.min(axis=1), 0.2, rtol=1e-5)


def test_a_warp_moves_every_point_by_its_displacement_times_the_scale():
    mesh = block_mesh(2, displacement=lambda p: np.tile([0.5, 0.0, -1.0], (len(p), 1)))
    warped = warp_mesh(mesh, "displacement", scale=2.0)
    np.testing.assert_allclose(warped.points, mesh.points + np.array([1.0, 0.0, -2.0]), atol=1e-6)
    assert warped.tets is mesh.tets and "displacement" in warped.point_data
    np.testing.assert_allclose(warp_mesh(mesh, np.ones_like(mesh.points), scale=0.5).points, mesh.points + 0.5)


@pytest.mark.parametrize("call, names", [
    (lambda m: contour_layer(m, "pressure=1"), "'pressure'"),
    (lambda m: contour_layer(m, "heat=1"), "'heat' has one value per cell"),
    (lambda m: contour_layer(m, "temperature=hot"), "temperature=hot"),
    (lambda m: glyph_layer(m, "temperature"), "'temperature' has a scalar"),
    (lambda m: glyph_layer(m, "speed"), "'speed'"),
    (lambda m: warp_mesh(m, "flux"), "'flux' has one per cell"),
    (lambda m: warp_mesh(m, "temperature"), "'temperature' has a scalar"),
    (lambda m: slice_layer(m, "x=0.5", color="pressure"), "'pressure'"),
])
def test_a_missing_field_or_one_of_the_wrong_kind_is_one_line_naming_it(call, names):
    mesh = block_mesh(2, temperature=linear, cell_heat=lambda c: c[:, 0],
                      cell_flux=lambda c: np.ones((len(c), 3)))
    with pytest.raises(ValueError) as error:
        call(mesh)
    message = str(error.value)
    assert names in message and "\n" not in message


def test_contour_forms():
    assert parse_contour("temperature=300,400") == ("temperature", [300.0, 400.0])
    assert parse_contour(" t ") == ("t", None)
    assert parse_contour(("t", 5)) == ("t", [5.0])
    for bad in ("=3", "t=1,,2", "t=nan", 7):
        with pytest.raises(ValueError):
            parse_contour(bad)
