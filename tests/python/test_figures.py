"""Figures: the camera (perspective or parallel, placed, returned, saved and loaded back), the
annotations measured in pixels against what the camera predicts, the colour of text on
transparent pictures, and the text every PNG carries."""
import json
import subprocess
import sys
import time

import numpy as np
import pytest
from PIL import Image
from PIL.PngImagePlugin import PngInfo

import korvel
from conftest import display, load_png, without_display
from korvel import _native
from korvel.core.coloring import TEXT_ON_TRANSPARENT
from korvel.render.annotate import round_length


def two_cubes():
    """A unit cube, and another beside it three units deeper along z."""
    points, tets = korvel.block(1)
    far = points + np.array([2.0, 0.0, -3.0], dtype=np.float32)
    return np.concatenate([points, far]), np.concatenate([tets, tets + len(points)])


def lit(image):
    return image[..., 3] > 0


def boxes(mask):
    """The bounding boxes (left, right, top, bottom), inclusive, of the runs of lit columns."""
    columns = mask.any(axis=0)
    found, start = [], None
    for x, on in enumerate(list(columns) + [False]):
        if on and start is None:
            start = x
        elif not on and start is not None:
            rows = np.nonzero(mask[:, start:x].any(axis=1))[0]
            found.append((start, x - 1, rows.min(), rows.max()))
            start = None
    return found


def test_a_parallel_view_shows_equal_cubes_at_any_depth_as_equal_squares_of_the_stated_scale():
    mesh = two_cubes()
    ortho = korvel.snapshot(mesh, size=(600, 300), view="+z", projection="ortho", transparent=True)
    camera = ortho.camera
    assert camera.projection == "ortho" and camera.parallel_scale > 0
    per_unit = 300 / (2 * camera.parallel_scale)
    assert camera.pixels_per_unit(300) == pytest.approx(per_unit)
    squares = boxes(lit(ortho.array))
    assert len(squares) == 2
    for left, right, top, bottom in squares:
        width, height = right - left + 1, bottom - top + 1
        assert abs(width - per_unit) <= 1.5 and abs(height - per_unit) <= 1.5, (width, height, per_unit)
        # Straight, parallel edges: the square is filled to its bounding box.
        inside = lit(ortho.array)[top + 1:bottom, left + 1:right]
        assert inside.all()
    # Fitted: the two squares span the frame's width less its margins, both sides alike.
    (left, _, _, _), (_, right, _, _) = squares
    assert abs(left - (599 - right)) <= 1.5
    assert abs((right - left + 1) - 0.9 * 600) <= 2

    # The same cubes in perspective: the deeper one is smaller.
    near, far = sorted(boxes(lit(korvel.snapshot(mesh, size=(600, 300), view="+z", transparent=True).array)),
                       key=lambda box: box[0])
    assert (far[1] - far[0]) < 0.8 * (near[1] - near[0])


def test_a_camera_given_back_saved_or_read_from_the_png_draws_the_same_picture(tmp_path):
    mesh = korvel.sample()
    for options in [dict(view="iso", projection="ortho", zoom=1.4), dict(azimuth=30, elevation=20, zoom=0.8),
                    dict(view="-y")]:
        first = korvel.snapshot(mesh, tmp_path / "first.png", size=(320, 240), edges=True, **options)
        first.camera.save(tmp_path / "camera.json")
        # The same PNG as a program that recompresses its text (zTXt) writes it.
        with Image.open(tmp_path / "first.png") as image:
            text = PngInfo()
            for key, value in image.text.items():
                text.add_text(key, value, zip=True)
            image.save(tmp_path / "recompressed.png", pnginfo=text)
        for camera in (first.camera, korvel.Camera.load(tmp_path / "camera.json"),
                       korvel.Camera.load(tmp_path / "first.png"), korvel.Camera.load(tmp_path / "recompressed.png"),
                       str(tmp_path / "camera.json")):
            again = korvel.snapshot(mesh, size=(320, 240), edges=True, camera=camera)
            assert again.array.tobytes() == first.array.tobytes(), options
            assert again.camera == first.camera


def test_a_scene_of_several_layers_takes_the_parallel_view_and_its_camera_back(tmp_path):
    # Each cube a layer of its own: the parallel view is fitted to, and drawn for, all of them.
    points, tets = korvel.block(1)
    far = (points + np.array([2.0, 0.0, -3.0], dtype=np.float32), tets)

    def scene():
        made = korvel.Scene((600, 300), transparent=True)
        made.add((points, tets))
        made.add(far, edges=True)
        return made

    first = scene()
    picture = first.snapshot(view="+z", projection="ortho")
    assert first.camera == picture.camera and picture.camera.projection == "ortho"
    per_unit = picture.camera.pixels_per_unit(300)
    squares = boxes(lit(picture.array))
    assert len(squares) == 2
    for left, right, top, bottom in squares:
        assert abs(right - left + 1 - per_unit) <= 1.5 and abs(bottom - top + 1 - per_unit) <= 1.5
    # The camera given back, set by hand or read from the PNG draws the same picture.
    picture.save(tmp_path / "layers.png")
    again = scene().snapshot(camera=tmp_path / "layers.png")
    assert again.array.tobytes() == picture.array.tobytes()
    by_hand = scene()
    by_hand.camera = picture.camera
    assert by_hand.render().tobytes() == picture.array.tobytes()
    with pytest.raises(ValueError, match="leave out view"):
        scene().snapshot(camera=picture.camera, view="+x")


def test_the_command_saves_a_camera_and_draws_through_it_again(tmp_path):
    run = [sys.executable, "-m", "korvel", "snapshot", "--size", "200x150"]
    env = without_display()
    first = subprocess.run(run + ["-o", str(tmp_path / "a.png"), "--ortho", "--azimuth", "75", "--zoom", "1.2",
                                  "--save-camera", str(tmp_path / "cam.json")], capture_output=True, text=True, env=env)
    assert first.returncode == 0, first.stderr
    saved = json.loads((tmp_path / "cam.json").read_text())
    assert saved["projection"] == "ortho"
    second = subprocess.run(run + ["-o", str(tmp_path / "b.png"), "--camera", str(tmp_path / "cam.json")],
                            capture_output=True, text=True, env=env)
    assert second.returncode == 0, second.stderr
    assert np.array_equal(load_png(tmp_path / "a.png"), load_png(tmp_path / "b.png"))
    wrong = subprocess.run(run + ["-o", str(tmp_path / "c.png"), "--camera", str(tmp_path / "cam.json"),
                                  "--view", "+x"], capture_output=True, text=True, env=env)
    assert wrong.returncode == 2 and "--camera places the camera itself" in wrong.stderr


@pytest.mark.parametrize("data, message", [
    ({"position": [1, 2, 3]}, "needs focal_point"),
    ({"position": [1, 2, 3], "focal_point": [0, 0, 0], "zoom": 2}, "has no 'zoom'"),
    ({"position": [1, 2, 3], "focal_point": [0, 0, 0], "projection": "fisheye"}, "'perspective' or 'ortho'"),
    ({"position": [1, 2, 3], "focal_point": [0, 0, 0], "projection": "ortho"}, "needs its parallel_scale"),
    ({"position": [1, 2, 3], "focal_point": [1, 2, 3]}, "must differ"),
    ({"position": [0, 0, 3], "focal_point": [0, 0, 0]}, "along its line of sight"),
    ({"position": [1, 2, 3], "focal_point": [0, 0, 0], "view_angle": 180}, "between 0 and 180"),
    ({"position": [1, 2, 3], "focal_point": [0, 0, 0], "parallel_scale": -1}, "positive number"),
    ({"position": [1, 2], "focal_point": [0, 0, 0]}, "three numbers"),
    ([1, 2, 3], "JSON object"),
])
def test_a_camera_that_cannot_be_is_refused_saying_why(data, message):
    with pytest.raises(ValueError, match=message):
        korvel.Camera.from_dict(data)


def test_contradicting_camera_options_are_refused_and_a_png_without_a_camera_is_named(tmp_path):
    mesh = korvel.block(1)
    camera = korvel.snapshot(mesh, size=(64, 48)).camera
    for options, message in [(dict(camera=camera, view="+x"), "leave out view"),
                             (dict(camera=camera, projection="ortho"), "contradicts"),
                             (dict(view="+x", azimuth=10), "not both"),
                             (dict(projection="fisheye"), "'perspective' or 'ortho'"),
                             (dict(zoom=0), "positive factor"),
                             (dict(scale_bar="-2 mm"), "positive number"),
                             (dict(text_color="not a colour"), "matplotlib colour")]:
        with pytest.raises(ValueError, match=message):
            korvel.snapshot(mesh, size=(64, 48), **options)
    Image.new("RGBA", (4, 4)).save(tmp_path / "plain.png")
    with pytest.raises(ValueError, match="plain.png: this PNG carries no korvel camera"):
        korvel.Camera.load(tmp_path / "plain.png")
    with pytest.raises(FileNotFoundError):
        korvel.Camera.load(tmp_path / "missing.json")
    (tmp_path / "cut.png").write_bytes((tmp_path / "plain.png").read_bytes()[:20])
    with pytest.raises(ValueError, match=r"cut.png: not a PNG file that can be read"):
        korvel.Camera.load(tmp_path / "cut.png")


def scale_bar_run(image, color):
    """The longest run of pixels of exactly this opaque colour along any row."""
    exact = np.all(image == np.append(np.round(np.asarray(color[:3]) * 255), 255).astype(np.uint8), axis=2)
    best = 0
    for row in exact:
        padded = np.concatenate([[0], row.astype(np.int8), [0]])
        edges = np.diff(padded)
        starts, ends = np.nonzero(edges == 1)[0], np.nonzero(edges == -1)[0]
        if len(starts):
            best = max(best, int((ends - starts).max()))
    return best


@pytest.mark.parametrize("projection", ["ortho", "perspective"])
def test_the_scale_bar_is_as_long_as_the_mesh_units_it_claims(projection):
    # A thin unit plate faces the camera at the focal point's depth, where a perspective's
    # scale is stated.
    points, tets = korvel.block(1)
    plate = (points * np.array([1, 1, 1e-3], dtype=np.float32), tets)
    options = dict(size=(640, 320), view="+z", projection=projection, transparent=True, colorbar=False)
    picture = korvel.snapshot(plate, scale_bar=1.0, **options)
    plain = korvel.snapshot(plate, **options)
    [(left, right, top, bottom)] = boxes(lit(plain.array))
    side = right - left + 1
    assert abs(picture.camera.pixels_per_unit(320) - side) <= 1.5
    assert scale_bar_run(picture.array, TEXT_ON_TRANSPARENT) == round(picture.camera.pixels_per_unit(320))
    # Chosen by itself, the bar is a round length near a fifth of the width, shown as such.
    chosen = korvel.snapshot(plate, scale_bar="mm", **options)
    length = round_length(0.2 * 640 / chosen.camera.pixels_per_unit(320))
    assert scale_bar_run(chosen.array, TEXT_ON_TRANSPARENT) == round(length * chosen.camera.pixels_per_unit(320))
    with pytest.raises(ValueError, match="would be .* pixels long"):
        korvel.snapshot(plate, scale_bar=100.0, **options)


def ink(image, region):
    """The rows and columns of the pixels in region (rows, columns) that text covers (alpha > 0)."""
    patch = image[region]
    rows, columns = np.nonzero(patch[..., 3] > 0)
    return patch, rows, columns


def test_text_on_a_transparent_picture_is_dark_and_grows_with_the_picture():
    mesh = korvel.sample()
    heights = {}
    for size in [(600, 400), (3000, 2000)]:
        width, height = size
        picture = korvel.snapshot(mesh, size=size, transparent=True, title="Torus", color="quality:volume")
        image = picture.array
        # The title, in the top margin, is dark.
        patch, rows, _ = ink(image, (slice(0, int(0.05 * height)), slice(0, width)))
        assert len(rows), "no title drawn"
        heavy = patch[patch[..., 3] > 200][:, :3]
        assert heavy.mean() < 60 and heavy.max() < 100
        heights[size] = rows.max() - rows.min() + 1
        # The colour bar's tick labels (right of its ramp) are dark too.
        bar = image[:, width - korvel.core.coloring.colorbar_width(height):]
        labels = bar[int(0.1 * height):int(0.9 * height), int(0.3 * bar.shape[1]):]
        assert (labels[..., 3] > 200).sum() > 20
        assert labels[labels[..., 3] > 200][:, :3].mean() < 60
    # Five times the picture, about five times the text.
    assert 4.0 < heights[(3000, 2000)] / heights[(600, 400)] < 6.0
    # Asked for, the text takes the colour given.
    white = korvel.snapshot(mesh, size=(600, 400), transparent=True, title="Torus", text_color="white").array
    patch, rows, _ = ink(white, (slice(0, 20), slice(0, 600)))
    assert patch[patch[..., 3] > 200][:, :3].min() > 200


def test_the_axes_triad_points_where_the_camera_sees_the_axes():
    picture = korvel.snapshot(korvel.block(1), size=(400, 300), view="+z", axes=True, transparent=True)
    corner = picture.array[150:, :150].astype(int)

    def centre(rgb):
        mask = (np.abs(corner[..., :3] - rgb).sum(axis=2) < 40) & (corner[..., 3] > 200)
        assert mask.sum() > 10
        rows, columns = np.nonzero(mask)
        return columns.mean(), rows.mean()

    red, green = centre((214, 39, 40)), centre((44, 160, 44))
    # From +z with y up: x points right, y points up the picture.
    assert red[0] > green[0] + 5 and green[1] < red[1] - 5


def test_every_png_carries_the_version_the_camera_and_the_options(tmp_path):
    picture = korvel.snapshot(korvel.block(2), tmp_path / "a.png", size=(64, 48), edges=True, clip="x<0.5",
                              title="Näher")
    with Image.open(tmp_path / "a.png") as image:
        text = dict(image.text)
    assert text["Software"] == f"korvel {korvel.__version__}"
    assert korvel.Camera.from_json(text["korvel:camera"]) == picture.camera
    options = json.loads(text["korvel:options"])
    assert options["edges"] is True and options["clip"] == "x<0.5" and options["title"] == "Näher"
    assert options["size"] == [64, 48]
    assert picture.png() == (tmp_path / "a.png").read_bytes()

    recording = korvel.record(korvel.block(1), tmp_path / "frames", size=(48, 32), projection="ortho")
    cameras = []
    for number in (0, 100):
        with Image.open(recording.frames[number]) as image:
            text = dict(image.text)
        assert json.loads(text["korvel:options"])["frame"] == number
        cameras.append(korvel.Camera.from_json(text["korvel:camera"]))
    assert cameras[0].projection == "ortho" and cameras[0].position != cameras[1].position


@pytest.mark.parametrize("text, message", [
    ([("", "x")], "keyword"), ([("a" * 80, "x")], "keyword"), ([(" lead", "x")], "keyword"),
    ([("two  spaces", "x")], "keyword"), ([("Title", "caf\u00e9")], "printable ASCII"), ([("Title", "a\0b")], "ASCII"),
])
def test_png_text_that_a_chunk_cannot_hold_is_refused_and_nothing_is_written(tmp_path, text, message):
    with pytest.raises(ValueError, match=message):
        _native.write_png(str(tmp_path / "t.png"), np.zeros((2, 2, 4), np.uint8), text=text)
    assert not list(tmp_path.iterdir())


def test_a_recording_from_a_camera_starts_there_and_keeps_its_lens(tmp_path):
    mesh = korvel.block(2)
    start = korvel.snapshot(mesh, size=(64, 48), azimuth=40, elevation=10, projection="ortho", zoom=0.7)
    recording = korvel.record(mesh, tmp_path / "frames", size=(64, 48), camera=start.camera)
    assert np.array_equal(load_png(recording.frames[0]), start.array)
    with Image.open(recording.frames[300]) as image:
        later = korvel.Camera.from_json(image.text["korvel:camera"])
    assert later.parallel_scale == start.camera.parallel_scale
    assert later.focal_point == start.camera.focal_point
    assert later.distance == pytest.approx(start.camera.distance, rel=1e-5)


@display
def test_the_window_prints_and_saves_its_camera_on_v_and_a_picture_through_it_shows_the_window(tmp_path):
    saved = tmp_path / "camera.json"
    view = subprocess.Popen(
        [sys.executable, "-c", f"import korvel; korvel.view(korvel.sample(), size=(320, 240), view='+y', "
                               f"save_camera={str(saved)!r})"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        tap = "xdotool search --sync --onlyvisible --name '^Korvel$' windowfocus --sync key --delay 0 {}"
        # The window shows before it listens to keys: V again until the camera is saved.
        deadline = time.monotonic() + 60
        while not saved.exists() and time.monotonic() < deadline:
            subprocess.run(["sh", "-c", tap.format("v")], timeout=60, capture_output=True)
            time.sleep(0.5)
        subprocess.run(["sh", "-c", tap.format("Escape")], timeout=60, capture_output=True)
        out, err = view.communicate(timeout=60)
    finally:
        view.kill()
    assert view.returncode == 0, err
    lines = [line for line in out.splitlines() if line.startswith("camera: ")]
    assert lines, out
    printed = korvel.Camera.from_json(lines[-1][len("camera: "):])
    assert korvel.Camera.load(saved) == printed
    # The window's first view is the fitted one a picture of the same size takes.
    fitted = korvel.snapshot(korvel.sample(), size=(320, 240), view="+y").camera
    for mine, theirs in [(printed.position, fitted.position), (printed.focal_point, fitted.focal_point)]:
        assert np.allclose(mine, theirs, atol=1e-4)
    assert printed.view_angle == fitted.view_angle and printed.projection == "perspective"
