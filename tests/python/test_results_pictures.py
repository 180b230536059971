"""Pictures of a simulation's results, decoded pixel by pixel: a slice shows the plane's
analytic value at every pixel, a warp by a translation moves the picture by the predicted number
of pixels, a recording of a time series shows each step's colouring in order."""
import numpy as np
import pytest

import korvel
from conftest import load_png
from korvel.core.coloring import colormap_table
from korvel.render.grid import TITLE_SHARE
from korvel.render.scene import BACKGROUND

SIZE = (320, 240)


def linear(points):
    points = np.asarray(points, dtype=np.float64)
    return points[:, 0] + 2 * points[:, 1] + 3 * points[:, 2]


def block_mesh(n=6, **point_fields):
    points, tets = korvel.block(n)
    return korvel.Mesh(points=points, tets=tets, point_data={k: f(points) for k, f in point_fields.items()})


def lit(image):
    background = np.round(np.asarray(BACKGROUND) * 255).astype(np.uint8)
    return np.any(np.abs(image[..., :3].astype(int) - background[:3]) > 2, axis=2)


def camera_rays(camera, size):
    """The eye and, per pixel centre (rows top first), the direction of its ray."""
    eye, target, up, fov = (np.asarray(v, dtype=np.float64)
                            for v in (camera.position, camera.focal_point, camera.up, camera.view_angle))
    width, height = size
    forward = (target - eye) / np.linalg.norm(target - eye)
    right = np.cross(forward, up)
    right /= np.linalg.norm(right)
    true_up = np.cross(right, forward)
    half = np.tan(np.radians(float(fov)) / 2)
    x = ((np.arange(width) + 0.5) / width * 2 - 1) * half * width / height
    y = (1 - (np.arange(height) + 0.5) / height * 2) * half
    return eye, forward + x[None, :, None] * right + y[:, None, None] * true_up


def project(camera, size, world):
    """Pixel coordinates (column, row; pixel centres at .5) of world points."""
    eye, target, up, fov = (np.asarray(v, dtype=np.float64)
                            for v in (camera.position, camera.focal_point, camera.up, camera.view_angle))
    width, height = size
    forward = (target - eye) / np.linalg.norm(target - eye)
    right = np.cross(forward, up)
    right /= np.linalg.norm(right)
    true_up = np.cross(right, forward)
    half = np.tan(np.radians(float(fov)) / 2)
    relative = np.asarray(world, dtype=np.float64) - eye
    depth = relative @ forward
    x = (relative @ right) / depth / (half * width / height)
    y = (relative @ true_up) / depth / half
    return np.stack([(x + 1) / 2 * width, (1 - y) / 2 * height], axis=-1)


@pytest.mark.parametrize("spec, view", [
    ("z=0.5", "+z"),
    (korvel.Plane((0.5, 0.5, 0.5), (1.0, 1.0, 1.0)), "iso"),
    (korvel.Plane((0.3, 0.5, 0.5), (1.0, 0.2, 0.0)), "+x"),
])
def test_a_slice_shows_the_planes_analytic_value_at_every_pixel(spec, view):
    mesh = block_mesh(6, f=linear)
    scene = korvel.Scene(SIZE, colorbar=False)
    scene.add(mesh, slice=spec, color="f", range=(0.0, 6.0))
    image = scene.snapshot(view=view).array
    (plane,) = korvel.filters.geometry.parse_planes(spec, mesh.points)
    origin, normal = np.asarray(plane.origin), np.asarray(plane.normal) / np.linalg.norm(plane.normal)
    eye, rays = camera_rays(scene.camera, SIZE)
    world = eye + rays * (((origin - eye) @ normal) / (rays @ normal))[..., None]
    # Pixels whose centre lands on the slice, clear of its border by more than a pixel's width.
    margin = 0.02
    inside = np.all((world > margin) & (world < 1 - margin), axis=2)
    assert inside.sum() > 2000
    assert lit(image)[inside].all()
    table = colormap_table("viridis").astype(np.float64)
    step = 6.0 / (len(table) - 1)
    expected = table[np.round(linear(world[inside]) / step).astype(int)]
    shown = image[inside][:, :3].astype(np.float64)
    # The plane is flat, so one light factor shades all of it.
    shade = float((shown * expected).sum() / (expected * expected).sum())
    assert 0.4 < shade <= 1.0
    distances = np.linalg.norm(shown[:, None, :] - shade * table[None, :, :], axis=2)
    decoded = distances.argmin(axis=1) * step
    error = np.abs(decoded - linear(world[inside]))
    # Within the colour map's step, but for the few pixels whose colour the shading and 8-bit
    # rounding leave between two entries where the map changes slowly.
    assert np.median(error) <= 0.5 * step
    assert np.quantile(error, 0.99) <= 1.5 * step and error.max() <= 3 * step


def test_a_warp_by_a_translation_moves_the_picture_by_the_predicted_pixels():
    shift = np.array([0.05, 0.02, 0.0])  # small enough that the slice stays inside the frame
    mesh = block_mesh(4, f=linear, displacement=lambda p: np.tile(shift, (len(p), 1)))
    still = korvel.Scene(SIZE, colorbar=False)
    still.add(mesh, slice="z=0.5", color="f")
    before = still.snapshot(view="+z").array
    camera = still.camera
    moved = korvel.Scene(SIZE, colorbar=False)
    moved.add(mesh, warp="displacement", scale=2.0, slice="z=0.5", color="f")
    moved.camera = camera
    after = moved.render()
    predicted = np.diff(project(camera, SIZE, [(0.5, 0.5, 0.5), (0.5, 0.5, 0.5) + 2.0 * shift]), axis=0)[0]
    assert np.linalg.norm(predicted) > 20

    def centre(image):
        rows, columns = np.nonzero(lit(image))
        return np.array([columns.mean(), rows.mean()])

    np.testing.assert_allclose(centre(after) - centre(before), predicted, atol=0.5)
    # The colours travel with the mesh: the same picture, moved by the rounded shift.
    dx, dy = np.round(predicted).astype(int)
    overlap = before[40 - min(dy, 0):200 - max(dy, 0), 60 - min(dx, 0):260 - max(dx, 0)]
    moved_overlap = after[40 - min(dy, 0) + dy:200 - max(dy, 0) + dy, 60 - min(dx, 0) + dx:260 - max(dx, 0) + dx]
    same = lit(overlap) & lit(moved_overlap)
    assert same.sum() > 1000
    assert np.median(np.abs(overlap[same].astype(int) - moved_overlap[same].astype(int))) <= 3


def test_a_series_recording_shows_every_step_in_order(tmp_path):
    import meshio

    points, tets = korvel.block(2)
    for k in range(5):
        meshio.write(tmp_path / f"out_{k}.vtu", meshio.Mesh(points.astype(np.float64), [("tetra", tets)],
                                                              point_data={"f": np.full(len(points), float(k))}))
    series = korvel.read_series(str(tmp_path / "out_*.vtu"))
    recording = korvel.record_series(series, tmp_path / "frames", color="f", size=(200, 150), view="+z",
                                     colorbar=False, gif=tmp_path / "run.gif")
    assert [p.name for p in recording.frames] == [f"output-frame-{k}.png" for k in range(5)]
    assert (tmp_path / "run.gif").stat().st_size > 0
    table = colormap_table("viridis").astype(np.float64)
    direction = table / np.linalg.norm(table, axis=1, keepdims=True)
    entries = []
    masks = []
    for frame in recording.frames:
        from PIL import Image

        image = np.asarray(Image.open(frame))
        mask = lit(image)
        masks.append(mask)
        colour = image[mask][:, :3].astype(np.float64).mean(axis=0)
        entries.append(int(np.argmax(direction @ (colour / np.linalg.norm(colour)))))
    # The whole series' range, 0 to 4: step k shows the colour of k / 4 along the map.
    np.testing.assert_allclose(entries, np.arange(5) / 4 * 255, atol=12)
    assert all((m == masks[0]).all() for m in masks)  # one camera throughout


@pytest.mark.parametrize("layer", [dict(), dict(clip="x<0.6"), dict(where="f > 1.5")],
                         ids=["whole", "cut", "chosen"])
def test_each_frame_of_a_series_is_its_step_drawn_alone_when_the_points_or_cells_change(tmp_path, layer):
    """Steps that share the last one's points and cells only change the colours drawn; a step
    whose points move or whose cells change must be drawn as it is, not on the last one's shape."""
    import meshio

    points, tets = korvel.block(3)
    points = points.astype(np.float64)
    moved = points * np.array([1.0, 0.7, 0.7]) + 0.15
    layouts = [(points, tets), (points, tets), (moved, tets), (moved, tets), (moved, tets[: len(tets) // 2]),
               (points, tets)]
    for k, (step_points, step_tets) in enumerate(layouts):
        meshio.write(tmp_path / f"out_{k}.vtu", meshio.Mesh(step_points, [("tetra", step_tets)],
                                                            point_data={"f": step_points[:, 0] + 0.4 * k}))
    recording = korvel.record_series(str(tmp_path / "out_*.vtu"), tmp_path / "frames", color="f", size=SIZE,
                                     colorbar=False, range=(0.0, 3.0), **layer)
    first = korvel.Scene(SIZE, colorbar=False)
    first.add(korvel.read(tmp_path / "out_0.vtu"), color="f", range=(0.0, 3.0), **layer)
    first.look("iso")
    for k, frame in enumerate(recording.frames):
        alone = korvel.Scene(SIZE, colorbar=False)
        alone.add(korvel.read(tmp_path / f"out_{k}.vtu"), color="f", range=(0.0, 3.0), **layer)
        alone.camera = first.camera
        assert np.array_equal(load_png(frame), alone.render()), frame.name


@pytest.mark.parametrize("times, frames, steps", [
    ([0, 1, 3], 7, [0, 0, 1, 1, 1, 1, 2]),      # a step holds the screen as long as the time it covers
    ([0, 0, 0], 6, [0, 0, 1, 1, 2, 2]),         # untimed steps share it equally
    ([0, 10, 20, 30], 2, [0, 3]),               # fewer frames than steps: the first and the last
    ([5], 3, [0, 0, 0]),
    ([0, 1], 1, [0]),
])
def test_steps_spread_over_a_chosen_number_of_frames(times, frames, steps):
    from korvel.render.series_video import step_of_frames

    assert step_of_frames(times, frames).tolist() == steps


def test_a_series_spread_over_more_frames_repeats_its_steps_and_an_orbit_turns_while_time_runs(tmp_path):
    import meshio
    from PIL import Image

    points, tets = korvel.block(2)
    for k in range(3):
        meshio.write(tmp_path / f"out_{k}.vtu", meshio.Mesh(points.astype(np.float64), [("tetra", tets)],
                                                              point_data={"f": np.full(len(points), float(k))}))
    series = korvel.read_series(str(tmp_path / "out_*.vtu"))
    held = korvel.record_series(series, tmp_path / "held", color="f", size=(120, 90), colorbar=False, frames=5)
    images = [np.asarray(Image.open(f)) for f in held.frames]
    # Frames at t = 0, 0.5, 1, 1.5, 2 show steps 0, 0, 1, 1, 2.
    assert [(a == b).all() for a, b in zip(images, images[1:])] == [True, False, True, False]
    turned = korvel.record_series(series, tmp_path / "turned", color="f", size=(120, 90), colorbar=False,
                                  frames=5, orbit=(0, 0, 1))
    masks = [lit(np.asarray(Image.open(f))) for f in turned.frames]
    assert not (masks[0] == masks[4]).all()  # the camera moved
    # Each frame stands where korvel.record's orbit stands at the same frame.
    orbit = korvel.record((points, tets), tmp_path / "orbit", size=(120, 90))
    for number in (0, 4):
        assert (lit(np.asarray(Image.open(orbit.frames[number]))) == masks[number]).all()


@pytest.mark.parametrize("spread", [dict(), dict(frames=7, orbit=(0, 0, 1))], ids=["per-step", "spread-orbiting"])
def test_a_series_drawn_in_ranges_by_workers_is_the_series_drawn_in_one_process(tmp_path, spread):
    import meshio

    points, tets = korvel.block(2)
    for k in range(4):
        meshio.write(tmp_path / f"out_{k}.vtu", meshio.Mesh(points.astype(np.float64) * (1 + 0.2 * k), [("tetra", tets)],
                                                              point_data={"f": points[:, 0] * k}))
    series = str(tmp_path / "out_*.vtu")
    alone = korvel.record_series(series, tmp_path / "alone", color="f", size=(200, 150), **spread)
    shown = []
    split = korvel.record_series(series, tmp_path / "split", color="f", size=(200, 150), jobs=3, **spread,
                                 progress=lambda done, total: shown.append((done, total)))
    assert [p.name for p in split.frames] == [p.name for p in alone.frames]
    for mine, theirs in zip(split.frames, alone.frames):
        assert np.array_equal(load_png(mine), load_png(theirs)), mine.name
    assert shown[-1] == (len(alone.frames), len(alone.frames))
    assert sorted(p.name for p in (tmp_path / "split").iterdir()) == sorted(p.name for p in alone.frames)


@pytest.mark.parametrize("options", [
    dict(slice="x=0.5,y=0.5,z=0.5", color="f"),
    dict(clip="x<0.4", crinkle=False, color="f"),
    dict(contour="f=1.5,3", color="g"),
    dict(glyphs="v", glyph_count=30),
    dict(warp="v", scale=0.1, color="f"),
])
def test_every_kind_of_layer_draws_with_its_colour_bar(options):
    mesh = block_mesh(4, f=linear, g=lambda p: p[:, 2], v=lambda p: p - 0.5)
    scene = korvel.Scene(SIZE)
    scene.add(mesh, opacity=0.2)
    scene.add(mesh, **options)
    image = scene.snapshot(view="iso").array
    bar = scene._bars[0].shape[1]
    assert lit(image[:, :-bar]).sum() > 3000
    assert lit(image[:, -bar:]).sum() > 500


def test_a_refused_layer_leaves_the_scene_as_it_was():
    mesh = block_mesh(2, f=linear)
    scene = korvel.Scene(SIZE)
    scene.add(mesh)
    for options in (dict(contour="nope=1"), dict(slice="x=0.5", contour="f=1"), dict(glyphs="f")):
        with pytest.raises(ValueError):
            scene.add(mesh, **options)
    assert len(scene.layers) == 1


def test_a_grid_shares_one_camera_and_one_colour_range():
    # The same cube, coarse and fine, with a linear field that both meshes carry exactly: with
    # one camera and one range, the two views are the same picture.
    coarse, fine = block_mesh(2, f=linear), block_mesh(5, f=linear)
    image = korvel.grid([coarse, fine], shape="2x1", size=(640, 300), color="f", titles=["coarse", "fine"],
                        colorbar_shown=False).array
    assert image.shape == (300, 640, 4)
    left, right = image[:, :320], image[:, 320:]
    title = max(12, int(300 * TITLE_SHARE))
    assert lit(left[title:]).sum() > 5000
    difference = np.abs(left[title:].astype(int) - right[title:].astype(int)).max(axis=2)
    assert np.median(difference) == 0 and (difference > 6).mean() < 0.02
    assert lit(left[:title]).any() and lit(right[:title]).any()  # the titles
    # Each fitted on its own, a smaller mesh would fill its view: shared, it keeps its size.
    half = korvel.Mesh(points=coarse.points * 0.5, tets=coarse.tets, point_data=coarse.point_data)
    shared = korvel.grid([coarse, half], shape="2x1", size=(640, 300), colorbar_shown=False).array
    assert lit(shared[title:, 320:]).sum() < 0.5 * lit(shared[title:, :320]).sum()
    with_bar = korvel.grid([coarse, fine], size=(640, 300), color="f").array
    assert lit(with_bar[:, -96:]).sum() > 3000  # the shared colour bar, 96 pixels wide at this height
    with pytest.raises(ValueError, match="no room for 3 views"):
        korvel.grid([coarse, fine, coarse], shape="2x1")
