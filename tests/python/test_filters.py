"""Filters that return data: what they keep and interpolate, against arithmetic; that a result is
drawn exactly as the option of Scene.add that makes the same geometry; saved and read back;
filtered again; and refused clearly where it cannot be."""
import meshio
import numpy as np
import pytest

import korvel
from korvel.core.conditions import mask
from korvel.core.planes import cut_mask, finite_box, parse_clip


def linear(points):
    points = np.asarray(points, dtype=np.float64)
    return 2 * points[:, 0] - 3 * points[:, 1] + points[:, 2] + 1


@pytest.fixture(scope="module")
def block():
    points, tets = korvel.block(5)
    points = points.astype(np.float64)
    centres = points[tets].mean(axis=1)
    return korvel.Mesh(points=points, tets=tets,
                       point_data={"f": linear(points), "v": np.stack([points[:, 0], 2 * points[:, 1],
                                                                         np.zeros(len(points))], axis=1)},
                       cell_data={"g": centres[:, 0], "gmsh:physical": (centres[:, 0] > 0.5).astype(np.int32) + 1})


def test_a_slice_carries_every_field_exactly(block):
    plane = korvel.slice(block, "z=0.3")
    assert isinstance(plane, korvel.Surface) and len(plane) > 0
    np.testing.assert_allclose(plane.points[:, 2], 0.3, atol=1e-6)
    # A linear field is interpolated exactly; a vector field component by component.
    np.testing.assert_allclose(plane.point_data["f"], linear(plane.points), atol=1e-5)
    np.testing.assert_allclose(plane.point_data["v"][:, 1], 2 * plane.points[:, 1], atol=1e-5)
    # A cell field is the value of the cell each triangle came from.
    source = plane.cell_data["source_cell"]
    np.testing.assert_array_equal(plane.cell_data["g"], block.cell_data["g"][source])
    assert plane.area == pytest.approx(1.0, rel=1e-5)  # the unit square across the block
    assert sorted(korvel.slice(block, "x=0.5", fields=["f"]).point_data) == ["f"]


def test_a_contour_lies_on_its_level(block):
    surface = korvel.contour(block, "f=0.5,1.5")
    np.testing.assert_allclose(np.sort(np.unique(np.round(surface.point_data["f"], 4))), [0.5, 1.5])
    np.testing.assert_allclose(linear(surface.points), surface.point_data["f"], atol=1e-5)


@pytest.mark.parametrize("make", [lambda m: korvel.contour(m, "f=50"), lambda m: korvel.slice(m, "z=7")],
                         ids=["level beyond the field", "plane beside the mesh"])
def test_a_filter_that_meets_nothing_gives_an_empty_surface_with_every_field(block, make):
    surface = make(block)
    assert len(surface) == 0 and surface.area == 0
    assert surface.point_data["f"].shape == (0,) and surface.point_data["v"].shape == (0, 3)
    assert surface.cell_data["g"].shape == (0,)


def test_cells_kept_by_a_cut_or_a_condition_come_with_their_fields(block):
    kept = korvel.clip(block, "x<0.5")
    expected = cut_mask(block, parse_clip("x<0.5", block.points)).astype(bool)
    assert isinstance(kept, korvel.Mesh) and len(kept.tets) == expected.sum()
    np.testing.assert_array_equal(kept.cell_data["g"], block.cell_data["g"][expected])
    np.testing.assert_allclose(kept.point_data["f"], linear(kept.points))
    assert kept.tets.max() == len(kept.points) - 1  # only the points the kept cells use

    chosen = korvel.extract(block, "region in (2)")
    assert len(chosen.tets) == mask(block, "region in (2)").sum()
    assert set(chosen.cell_data["gmsh:physical"].tolist()) == {2}
    # A result is filtered again: the chosen cells' slice holds only their pieces.
    again = korvel.slice(chosen, korvel.Plane((0.8, 0, 0), (1, 0, 0)))
    np.testing.assert_allclose(again.points[:, 0], 0.8, atol=1e-6)
    assert again.area == pytest.approx(1.0, rel=1e-5)


def test_warp_and_smooth_clip_and_shrink(block):
    warped = korvel.warp(block, "v", scale=0.5)
    np.testing.assert_allclose(warped.points, block.points + 0.5 * block.point_data["v"])
    clipped = korvel.clip(block, "y<0.5", crinkle=False)
    assert clipped.points[:, 1].max() <= 0.5 + 1e-6
    np.testing.assert_allclose(clipped.point_data["f"], linear(clipped.points), atol=1e-5)
    shrunk = korvel.shrink(block, 0.5, where="id < 3")
    assert len(shrunk) == 3 * 4  # three cells, four faces each
    assert shrunk.area == pytest.approx(0.25 * sum(
        korvel.Surface(*_faces(block, c)).area for c in range(3)), rel=1e-5)


def _faces(mesh, cell):
    corners = mesh.points[mesh.tets[cell]]
    faces = np.array([[0, 1, 2], [0, 1, 3], [0, 2, 3], [1, 2, 3]])
    return corners.astype(np.float32), faces


@pytest.mark.parametrize("suffix", [".vtu", ".ply"])
def test_a_surface_is_saved_and_read_back(block, tmp_path, suffix):
    plane = korvel.slice(block, "z=0.5")
    path = tmp_path / f"slice{suffix}"
    plane.save(path)
    back = meshio.read(path)
    assert sum(len(c.data) for c in back.cells if c.type == "triangle") == len(plane)
    np.testing.assert_allclose(back.point_data["f"], plane.point_data["f"], rtol=1e-6)


def test_a_result_is_drawn_as_the_option_that_makes_it(block):
    def picture(**layer):
        scene = korvel.Scene(size=(240, 180))
        scene.add(block, opacity=0.2)
        scene.add(**layer)
        return scene.snapshot(view="iso").array

    # A result's own colour range is its values'; the same range given, the pixels are the same.
    f, g = (-2.0, 4.0), (0.0, 1.0)
    by_option = picture(mesh=block, slice="z=0.5", color="f", range=f)
    by_filter = picture(mesh=korvel.slice(block, "z=0.5"), color="f", range=f)
    np.testing.assert_array_equal(by_option, by_filter)
    kept = picture(mesh=block, clip="x<0.5", color="g", range=g)
    np.testing.assert_array_equal(kept, picture(mesh=korvel.clip(block, "x<0.5"), color="g", range=g))


def test_what_does_not_apply_to_a_surface_is_refused(block):
    plane = korvel.slice(block, "z=0.5")
    scene = korvel.Scene(size=(120, 90))
    for option in (dict(where="id < 3"), dict(clip="x<0.5"), dict(color="quality:scaled_jacobian")):
        with pytest.raises(ValueError, match="surface|Surface"):
            scene.add(plane, **option)
    assert scene.layers == []
    with pytest.raises(ValueError, match="per point"):
        korvel.contour(block, "g=0.5")
    with pytest.raises(ValueError, match="no field 'nope'"):
        korvel.slice(block, "z=0.5", fields=["nope"])
    with pytest.raises(TypeError, match="Surface"):
        korvel.slice(plane, "z=0.5")
    with pytest.raises(ValueError, match="meshio"):
        plane.save("slice.unknown-suffix")


def test_results_are_made_of_the_cells_a_condition_or_a_cut_keeps(block):
    """slice=, contour= and glyphs= with where= or a cut that keeps whole cells show the results of
    those cells alone (a cut was dropped without a word before, and where= was refused)."""
    def picture(mesh, **layer):
        scene = korvel.Scene(size=(200, 150), colorbar=False)
        scene.add(mesh, **layer)
        return scene.snapshot(view="iso").array

    f = (-2.0, 4.0)
    np.testing.assert_array_equal(picture(block, clip="x<0.5", contour="f=0.5,1.5", range=f),
                                  picture(korvel.clip(block, "x<0.5"), contour="f=0.5,1.5", range=f))
    np.testing.assert_array_equal(picture(block, where="region in (2)", context="none", slice="z=0.5", range=f,
                                          color="f"),
                                  picture(korvel.extract(block, "region in (2)"), slice="z=0.5", color="f", range=f))
    assert not np.array_equal(picture(block, clip="x<0.5", contour="f=0.5,1.5", range=f),
                              picture(block, contour="f=0.5,1.5", range=f))
    with pytest.raises(ValueError, match="keep no cells"):
        korvel.Scene().add(block, where="id > 100000", slice="z=0.5")


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_the_box_of_the_points_leaves_out_points_that_are_not_finite(dtype):
    # The fractions of slice="x=0.5" and clip="x<0.5" are of this box.
    points = np.array([[1, -2, 3], [np.nan, 9, 9], [-1, 5, 0.5], [9, np.inf, 9], [0, 0, -7]], dtype=dtype)
    low, high = finite_box(points)
    assert low.dtype == dtype and low.tolist() == [-1, -2, -7] and high.tolist() == [1, 5, 3]
    for none_finite in (points[[1, 3]], np.empty((0, 3), dtype=dtype)):
        low, high = finite_box(none_finite)
        assert low.tolist() == [0, 0, 0] and high.tolist() == [1, 1, 1]
