"""A scene of layers: several things in one picture, see-through layers blended in any order."""
import numpy as np
import pytest

import korvel
from korvel import _native

SIZE = (160, 120)


def block_at(offset, n=2):
    points, tets = korvel.block(n)
    return points + np.asarray(offset, dtype=np.float32), tets


def background_mask(image, background):
    return np.all(np.abs(image[..., :3].astype(int) - np.round(np.asarray(background[:3]) * 255)) <= 1, axis=2)


def test_a_faint_hull_shows_the_opaque_cells_inside_it_tinted_by_its_opacity():
    mesh = korvel.block(4)
    inner = korvel.Scene(SIZE, colorbar=False)
    inner.add(mesh, clip="x<0.5", surface_color=(1.0, 0.0, 0.0))
    alone = inner.snapshot(view="-y").array.astype(float)

    opacity = 0.25
    scene = korvel.Scene(SIZE, colorbar=False)
    scene.add(mesh, opacity=opacity, surface_color=(1.0, 1.0, 1.0))
    scene.add(mesh, clip="x<0.5", surface_color=(1.0, 0.0, 0.0))
    # The hull frames the picture: the view is fitted to every visible layer.
    both = scene.snapshot(view="-y").array.astype(float)
    hull = korvel.Scene(SIZE, colorbar=False)
    hull.add(mesh, surface_color=(1.0, 1.0, 1.0))
    hull_alone = hull.snapshot(view="-y").array.astype(float)

    # Where the inner cells lie (the left half of the block, seen from -y), the picture is the
    # hull's front face over them: opacity parts hull, the rest inner.
    red = (alone[..., 0] > 100) & (alone[..., 1] < 30)
    assert red.sum() > 500
    # The inner picture was fitted to the cut alone; compare only pixels where, fitted to the
    # whole block, the inner cells show through: the left half of the block's silhouette.
    silhouette = ~background_mask(hull_alone, korvel.render.scene.BACKGROUND)
    columns = np.nonzero(silhouette.any(axis=0))[0]
    left_half = silhouette.copy()
    left_half[:, (columns[0] + columns[-1]) // 2 - 2:] = False
    left_half[:, : columns[0] + 3] = False
    rows = np.nonzero(silhouette.any(axis=1))[0]
    left_half[: rows[0] + 3] = False
    left_half[rows[-1] - 3:] = False
    predicted_red = (1 - opacity) * 255 * 0.28  # at least the ambient part of pure red behind the hull
    assert np.all(both[left_half, 0] > predicted_red)
    # Green comes only from the hull: about `opacity` of the hull's own shade.
    expected_green = opacity * hull_alone[left_half, 1]
    assert np.abs(both[left_half, 1] - expected_green).max() <= 0.08 * 255
    # The right half shows the hull over the background.
    right_half = silhouette.copy()
    right_half[:, : (columns[0] + columns[-1]) // 2 + 3] = False
    right_half[:, columns[-1] - 3:] = False
    right_half[: rows[0] + 3] = False
    right_half[rows[-1] - 3:] = False
    # The right half shows the hull alone over the background: its near side, and its far side
    # seen through it (a see-through layer draws both), so more light than the near side alone
    # gives, and no more than two layers of the hull's opacity of white give.
    shade = hull_alone[right_half, 1]
    near_side = opacity * shade + (1 - opacity) * 0.1 * 255
    both_sides_white = (1 - (1 - opacity) ** 2) * 255 + (1 - opacity) ** 2 * 0.1 * 255
    assert np.all(both[right_half, 1] >= near_side - 0.02 * 255)
    assert np.mean(both[right_half, 1] > near_side + 0.02 * 255) > 0.9
    assert np.all(both[right_half, 1] <= both_sides_white + 0.02 * 255)


def test_see_through_layers_look_the_same_whatever_their_order():
    first, second = block_at((0, 0, 0)), block_at((0.5, 0.3, 0.2))

    def picture(order):
        scene = korvel.Scene(SIZE, colorbar=False)
        looks = [(first, (1.0, 0.2, 0.2)), (second, (0.2, 0.2, 1.0))]
        for mesh, colour in (looks if order else looks[::-1]):
            scene.add(mesh, opacity=0.4, surface_color=colour)
        return scene.snapshot(view="iso").array.astype(int)

    a, b = picture(True), picture(False)
    assert np.abs(a - b).max() <= 2
    assert (~background_mask(a, korvel.render.scene.BACKGROUND)).sum() > 2000


def test_the_view_is_fitted_to_every_visible_layer_and_hidden_layers_leave_no_trace():
    scene = korvel.Scene(SIZE, colorbar=False)
    scene.add(block_at((0, 0, 0)))
    far = scene.add(block_at((6, 0, 0)), surface_color=(1.0, 0.0, 0.0))
    both = scene.snapshot(view="-y").array
    lit = ~background_mask(both, korvel.render.scene.BACKGROUND)
    columns = np.nonzero(lit.any(axis=0))[0]
    assert columns[0] >= 0.03 * SIZE[0] and columns[-1] <= 0.97 * SIZE[0]
    red = (both[..., 0] > 100) & (both[..., 1] < 40)
    assert np.nonzero(red.any(axis=0))[0].min() > SIZE[0] / 2  # the far block on the right

    far.set(visible=False)
    one = scene.snapshot(view="-y").array
    assert not ((one[..., 0] > 100) & (one[..., 1] < 40)).any()
    assert np.array_equal(one, korvel.snapshot(block_at((0, 0, 0)), size=SIZE, view="-y").array)


def test_a_triangle_layer_is_seen_from_both_sides():
    scene = _native.Scene(*SIZE)
    layer = scene.add_layer()
    corners = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], dtype=np.float32)
    scene.set_triangles(layer, corners, np.array([0.0, 0.5, 1.0], dtype=np.float32), np.array([7], dtype=np.uint32))
    scene.set_style(layer, surface_color=(1.0, 1.0, 0.0))
    coverage = []
    for side in ("+z", "-z"):
        scene.look_named(side)
        image = scene.render()
        coverage.append((~background_mask(image, _native.BACKGROUND)).sum())
    assert min(coverage) > 0.2 * SIZE[0] * SIZE[1]
    with pytest.raises(ValueError, match=r"\(3T, 3\)"):
        scene.set_triangles(layer, corners[:2])


@pytest.mark.parametrize("options, message", [
    (dict(color="no_such_field"), "no_such_field"),
    (dict(opacity=0.0), "opacity"),
    (dict(opacity=1.5), "opacity"),
    (dict(clip="x<nan"), "x<nan"),
    (dict(clip="w<0.3"), "w<0.3"),
])
def test_a_refused_layer_leaves_the_scene_as_it_was(options, message):
    scene = korvel.Scene(SIZE, colorbar=False)
    scene.add(korvel.block(1))
    before = scene.snapshot().array
    with pytest.raises(ValueError, match=message):
        scene.add(korvel.block(2), **options)
    assert len(scene.layers) == 1
    assert np.array_equal(scene.snapshot().array, before)


def inside_cell(points, tet, point, tolerance=1e-3):
    corners = points[tet].astype(float)
    matrix = (corners[1:] - corners[0]).T
    weights = np.linalg.solve(matrix, np.asarray(point, dtype=float) - corners[0])
    barycentric = np.concatenate([[1 - weights.sum()], weights])
    return bool(np.all(barycentric >= -tolerance))


@pytest.mark.parametrize("view", ["+z", "-x", "iso"])
def test_a_picked_pixel_names_the_cell_drawn_there(view):
    mesh = korvel.Mesh(*korvel.block(3), cell_data={"gmsh:physical": np.arange(6 * 27) % 4 + 1})
    scene = korvel.Scene(SIZE, colorbar=False)
    scene.add(mesh, clip="x<0.7")
    image = scene.snapshot(view=view).array
    drawn = ~background_mask(image, korvel.render.scene.BACKGROUND)
    # Pixels on the silhouette are partly covered (multisampled); the pick reads pixel centres.
    inner = drawn.copy()
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            inner &= np.roll(np.roll(drawn, dy, axis=0), dx, axis=1)
    rows, columns = np.nonzero(inner)
    picked = 0
    for y, x in list(zip(rows, columns))[:: max(1, len(rows) // 25)]:
        hit = scene.pick(x, y)
        assert hit is not None, (x, y)
        assert inside_cell(mesh.points, mesh.tets[hit.cell], hit.point), (x, y, hit)
        assert hit.region == mesh.cell_data["gmsh:physical"][hit.cell]
        assert hit.corner in mesh.tets[hit.cell]
        assert set(hit.measures) >= {"scaled_jacobian", "min_dihedral_angle"}
        picked += 1
    assert picked >= 20
    background = np.argwhere(~drawn)[0]
    assert scene.pick(background[1], background[0]) is None
    assert scene.pick(-1, 0) is None and scene.pick(SIZE[0], 0) is None


def test_new_values_on_a_layer_draw_what_a_fresh_layer_of_them_draws():
    points, tets = korvel.block(4)
    by_point = (points[:, 0] + 2 * points[:, 1]).astype(np.float32)
    by_cell = np.arange(len(tets), dtype=np.float32) % 7
    table = korvel.core.coloring.colormap_table("viridis")

    kept = (np.arange(len(tets)) % 3 != 0).astype(np.uint8)

    def renderer_of(values, per_cell, shown):
        renderer = _native.Scene(*SIZE)
        renderer.add_layer()
        renderer.set_mesh(0, points, tets, values=values, per_cell=per_cell,
                          keep=kept if shown == "mask" else None)
        if shown == "cut":
            renderer.set_cut(0, (0.5, 0.5, 0.5), (1.0, 0.3, 0.0), frame_kept=False)
        renderer.look_named("iso")
        return renderer

    def drawn(renderer, values, per_cell):
        renderer.set_style(0, table=None if values is None else table, range=(0.0, 6.0 if per_cell else 3.0))
        return renderer.render()

    for shown in ("whole", "cut", "mask"):
        renderer = renderer_of(by_cell, True, shown)
        for values, per_cell in ((by_point, False), (None, False), (by_cell, True), (by_point, False)):
            renderer.set_values(0, values, per_cell=per_cell)
            expected = drawn(renderer_of(values, per_cell, shown), values, per_cell)
            assert np.array_equal(drawn(renderer, values, per_cell), expected), (shown, per_cell)
        # Refused values change nothing: the next frame is the last one.
        before = renderer.render()
        for values, per_cell, message in ((by_point[:-1], False, "one entry per point: 125, not 124"),
                                          (by_point, True, "one entry per cell: 384, not 125"),
                                          (by_cell.reshape(2, -1), True, "one entry per cell")):
            with pytest.raises(ValueError, match=message):
                renderer.set_values(0, values, per_cell=per_cell)
            assert np.array_equal(renderer.render(), before)
    empty = _native.Scene(*SIZE)
    empty.add_layer()
    with pytest.raises(ValueError, match=r"set_mesh\(\) first"):
        empty.set_values(0, by_point)


def test_a_surface_search_is_taken_only_with_its_own_arrays_and_once():
    # A search found from other arrays (or under another mask) would show the wrong cells.
    points, tets = block_at((0, 0, 0))
    points = np.ascontiguousarray(points, dtype=np.float32)
    keep = (np.arange(len(tets)) % 2).astype(np.uint8)
    scene = _native.Scene(*SIZE)
    layer = scene.add_layer()
    search = _native.SurfaceSearch(points, tets, keep=keep)
    for other in (dict(points=points.copy(), tets=search.tets, keep=search.keep),
                  dict(points=search.points, tets=search.tets, keep=None),
                  dict(points=search.points, tets=search.tets, keep=keep.copy())):
        with pytest.raises(ValueError, match="other arrays or another mask"):
            scene.set_mesh(layer, other["points"], other["tets"], keep=other["keep"], search=search)
    scene.set_mesh(layer, search.points, search.tets, keep=search.keep, search=search)
    scene.set_style(layer)
    scene.look_named("iso")
    alone = _native.Scene(*SIZE)
    alone.set_mesh(alone.add_layer(), points, tets, keep=keep)
    alone.set_style(0)
    alone.look_named("iso")
    np.testing.assert_array_equal(scene.render(), alone.render())
    with pytest.raises(RuntimeError, match="taken once"):
        scene.set_mesh(layer, search.points, search.tets, keep=search.keep, search=search)


@pytest.mark.parametrize("frame_kept", [True, False])
def test_a_layer_given_its_kept_cells_first_shows_the_whole_mesh_when_asked(frame_kept):
    # Such a layer never looked for the whole mesh's surface: it is found when first shown.
    points, tets = block_at((0, 0, 0), n=3)
    keep = (np.arange(len(tets)) < len(tets) // 3).astype(np.uint8)
    pictures = []
    for first_keep in (keep, None):
        scene = _native.Scene(*SIZE)
        layer = scene.add_layer()
        scene.set_mesh(layer, points, tets, keep=first_keep, frame_kept=frame_kept)
        scene.set_style(layer)
        scene.look_named("iso")
        kept = scene.render()
        scene.set_keep(layer, None)
        scene.look_named("iso")
        pictures.append((kept, scene.render()))
    (kept, whole), (_, whole_from_the_start) = pictures
    np.testing.assert_array_equal(whole, whole_from_the_start)
    assert not np.array_equal(kept, whole)


@pytest.mark.parametrize("see_through", [False, True])
def test_a_warmed_up_renderer_draws_what_a_cold_one_draws(see_through):
    points, tets = korvel.block(3)

    def picture(warm):
        renderer = _native.Scene(*SIZE)
        if warm:
            renderer.warm_up(see_through=see_through)
        for opacity in (1.0, 0.4):
            layer = renderer.add_layer()
            renderer.set_mesh(layer, points + (0.0, 0.0, 1.5 * layer), tets)
            renderer.set_style(layer, edges=True, opacity=opacity)
        renderer.look_named("iso")
        return renderer.render()

    assert np.array_equal(picture(True), picture(False))


def notched_block():
    """A block of 2 x 2 x 2 cubes without the cube at the origin: a part whose missing corner
    lies on the far side of the iso view."""
    points, tets = korvel.block(2, size=2.0)
    centres = points[tets].mean(axis=1)
    return korvel.Mesh(points, np.ascontiguousarray(tets[~np.all(centres < 1, axis=1)]))


def test_a_see_through_layer_shows_its_far_side_and_can_be_picked():
    """The notch on the far side shows through a faint hull (it was culled away as the faces
    turned from the camera, drawing the same picture as the whole block); a pixel of the hull
    alone picks it, as the Layer Scene.add returned; a solid layer inside is picked through it."""
    points, tets = korvel.block(2, size=2.0)
    pictures = []
    for mesh in (notched_block(), korvel.Mesh(points, tets)):
        scene = korvel.Scene((200, 160), colorbar=False)
        scene.add(mesh, opacity=0.3)
        pictures.append(scene.snapshot(view="iso").array.astype(int))
    differs = np.abs(pictures[0] - pictures[1]).max(axis=2) > 3
    assert differs.mean() > 0.02
    # Only where the far corner projects: the middle of the picture, not its silhouette.
    rows, columns = np.nonzero(differs)
    assert 40 < rows.mean() < 120 and 60 < columns.mean() < 140

    scene = korvel.Scene((200, 160), colorbar=False)
    hull = scene.add(notched_block(), opacity=0.3)
    scene.snapshot(view="+z")
    hit = scene.pick(100, 80)
    assert hit is not None and hit.layer is hull and hit.index == 0
    assert 0 <= hit.cell < len(notched_block().tets)

    chosen = korvel.Scene((200, 160), colorbar=False)
    solid = chosen.add(korvel.Mesh(points, tets), where="id < 48", context="ghost")
    chosen.snapshot(view="+z")
    hit = chosen.pick(100, 80)
    assert hit.layer is solid and hit.index == chosen.layers.index(solid)


def test_cells_chosen_by_their_darkest_values_stay_readable_in_their_hull():
    """Colour maps begin dark, and so does the default background: chosen cells of the lowest
    values are outlined in a light colour there, and only there."""
    points, tets = korvel.block(4)
    mesh = korvel.Mesh(points, tets, cell_data={"v": np.arange(len(tets), dtype=float)})

    def luminance(image):
        return image[..., :3].astype(float) @ [0.2126, 0.7152, 0.0722] / 255

    alone = korvel.Scene((400, 300), colorbar=False)
    alone.add(mesh, where="id < 30", context="none")
    chosen = np.abs(alone.snapshot().array[..., :3].astype(int) - 26).max(axis=2) > 10
    shown = luminance(korvel.snapshot(mesh, size=(400, 300), where="id < 30", color="v", colorbar=False).array)
    around = np.median(shown[~chosen & (np.abs(shown - 0.1) > 0.02)])
    # A part of the chosen cells' pixels stands clearly off the hull around them: their edges.
    assert np.mean(np.abs(shown[chosen] - around) > 0.15) > 0.03
    light = korvel.Scene((400, 300), colorbar=False, background=(1.0, 1.0, 1.0, 1.0))
    light.add(mesh, where="id < 30", color="v")
    assert tuple(light.layers[-1].style["edge_color"]) == tuple(_native.EDGE_COLOR)
