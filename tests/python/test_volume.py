"""Volume renderings against the arithmetic of emission and absorption: pixels decoded from real
frames drawn through EGL, compared with 1 - exp(-sigma L) and the ray integral of a linear field."""
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import korvel
from conftest import display

KUHN = [(0, 1, 3, 7), (0, 1, 7, 5), (0, 2, 7, 3), (0, 2, 6, 7), (0, 4, 5, 7), (0, 4, 7, 6)]
SIZE = (200, 200)
BLACK = (0.0, 0.0, 0.0, 1.0)


def block(n, low=(0.0, 0.0, 0.0), high=(1.0, 1.0, 1.0)):
    """A box of n^3 cubes, six tetrahedra each."""
    axes = [np.linspace(a, b, n + 1) for a, b in zip(low, high)]
    x, y, z = np.meshgrid(*axes, indexing="ij")
    points = np.c_[x.ravel(), y.ravel(), z.ravel()]
    index = np.arange((n + 1) ** 3).reshape(n + 1, n + 1, n + 1)
    tets = []
    for i in range(n):
        for j in range(n):
            for k in range(n):
                corners = [index[i + (v & 1), j + ((v >> 1) & 1), k + ((v >> 2) & 1)] for v in range(8)]
                tets += [[corners[c] for c in t] for t in KUHN]
    return points, np.array(tets, dtype=np.int64)


def join(*meshes):
    points, tets, offset = [], [], 0
    for p, t in meshes:
        points.append(p)
        tets.append(t + offset)
        offset += len(p)
    return np.concatenate(points), np.concatenate(tets)


def picture(mesh, values, *, view="+z", opacity=0.5, unit=1.0, cmap="gray", value_range=(0.0, 1.0), clip=None,
            extra=None, size=SIZE):
    scene = korvel.Scene(size, background=BLACK, colorbar=False)
    if extra is not None:
        scene.add(extra)
    scene.add(mesh, volume=np.asarray(values, dtype=np.float64), opacity=opacity, opacity_unit=unit, cmap=cmap,
              range=value_range, clip=clip)
    return decoded(scene, view=view, projection="ortho")


def decoded(scene, **camera):
    """The picture written as a PNG file and read back, in [0, 1]."""
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "volume.png"
        scene.snapshot(path, **camera)
        return np.asarray(Image.open(path).convert("RGBA"), dtype=np.float64) / 255.0


def middle(image, half=10):
    h, w = image.shape[:2]
    return image[h // 2 - half:h // 2 + half, w // 2 - half:w // 2 + half, :3]


def sigma_of(opacity, unit=1.0):
    return -np.log1p(-opacity) / unit


@pytest.mark.parametrize("mesh, clip, length", [
    (block(4), None, 1.0),                                              # the whole cube
    (block(4), "z<0.5", 0.5),                                           # whole cells below the cut
    (join(block(3), block(3, (0, 0, 2), (1, 1, 3))), None, 2.0),        # two cubes, one ray leaves and enters
])
def test_constant_field_face_on_lets_through_exp_minus_sigma_length(mesh, clip, length):
    opacity = 0.6
    image = picture(mesh, np.ones(len(mesh[0])), opacity=opacity, clip=clip)
    expected = 1.0 - np.exp(-sigma_of(opacity) * length)
    assert np.abs(middle(image) - expected).max() <= 1.0 / 255 + 1e-9


def test_opacity_unit_scales_the_extinction_not_the_mesh():
    mesh = block(3)
    # Half the unit: twice the extinction, as a cube twice as deep would be.
    image = picture(mesh, np.ones(len(mesh[0])), opacity=0.3, unit=0.5)
    expected = 1.0 - np.exp(-sigma_of(0.3, 0.5))
    assert np.abs(middle(image) - expected).max() <= 1.0 / 255 + 1e-9


def test_linear_field_matches_the_ray_integral():
    # Seen from +z the ray enters at z = 1 and meets the value s = z = 1 - t; the grey map
    # gives colour s, so the light is the integral of (1 - t) sigma exp(-sigma t) over [0, 1].
    mesh = block(4)
    opacity = 0.7
    sigma = sigma_of(opacity)
    image = picture(mesh, mesh[0][:, 2], opacity=opacity)
    expected = 1.0 - (1.0 - np.exp(-sigma)) / sigma
    assert np.abs(middle(image) - expected).max() <= 1.5 / 255


def test_six_sides_give_the_same_picture():
    mesh = block(4)
    # A field symmetric under the cube's turns: each side's picture is the same.
    values = np.sum((mesh[0] - 0.5) ** 2, axis=1)
    images = {view: picture(mesh, values, view=view, opacity="linear", value_range=(0.0, 0.75))
              for view in ("+x", "-x", "+y", "-y", "+z", "-z")}
    reference = middle(images["+z"], 60)
    assert reference.max() > 0.2  # something to compare
    for view, image in images.items():
        assert np.abs(middle(image, 60) - reference).max() <= 2.0 / 255, view


def test_coarse_and_fine_meshes_of_one_field_agree():
    # The same linear field in 2^3 and 8^3 cubes, seen off-axis: cell faces must not show.
    pictures = []
    for n in (2, 8):
        mesh = block(n)
        values = mesh[0] @ np.array([0.5, 0.3, 0.2])
        scene = korvel.Scene(SIZE, background=BLACK, colorbar=False)
        scene.add(mesh, volume=values, opacity="linear", opacity_unit=0.5, range=(0.0, 1.0))
        pictures.append(decoded(scene, azimuth=30, elevation=25))
    difference = np.abs(pictures[0] - pictures[1])[..., :3].max(axis=2)
    # Inside the silhouette (pixels whose neighbours all show the volume in both pictures).
    inside = np.all([p[..., :3].max(axis=2) > 0 for p in pictures], axis=0)
    inside = inside[1:-1, 1:-1] & inside[:-2, 1:-1] & inside[2:, 1:-1] & inside[1:-1, :-2] & inside[1:-1, 2:]
    assert inside.sum() > 10000
    assert difference[1:-1, 1:-1][inside].max() <= 2.0 / 255


def test_an_opaque_layer_inside_stops_the_rays():
    mesh = block(4)
    plate = block(1, (0.25, 0.25, 0.0), (0.75, 0.75, 0.5))  # an opaque box whose top is at z = 0.5
    opacity = 0.5
    alone = picture(mesh, np.ones(len(mesh[0])), opacity=0.0, extra=plate)  # the box behind clear matter
    both = picture(mesh, np.ones(len(mesh[0])), opacity=opacity, extra=plate)
    transparency = np.exp(-sigma_of(opacity) * 0.5)
    expected = (1.0 - transparency) + transparency * middle(alone)
    assert np.abs(middle(both) - expected).max() <= 1.5 / 255
    # Beside the box the ray goes through the whole cube.
    h = SIZE[1] // 2
    edge = both[h - 5:h + 5, 30:40, :3]
    assert np.abs(edge - (1.0 - np.exp(-sigma_of(opacity)))).max() <= 1.5 / 255


@pytest.mark.parametrize("options, message", [
    (dict(opacity=1.5), "opacities lie in"),
    (dict(opacity="steep"), "unknown opacity ramp"),
    (dict(opacity=[(0.0, 0.1, 3.0)]), "opacity is a number"),
    (dict(opacity_unit=0.0), "opacity_unit must be"),
    (dict(slice="x=0.5"), "slice= goes to a layer of its own"),
    (dict(clip="x<0.5", crinkle=False), "whole cells"),
])
def test_refused_volumes_leave_the_scene_as_it_was(options, message):
    mesh = block(2)
    scene = korvel.Scene(SIZE)
    with pytest.raises(ValueError, match=message):
        scene.add(mesh, volume=mesh[0][:, 0], **options)
    assert scene.layers == []


def test_volume_from_the_command_line(tmp_path):
    import meshio

    points, tets = block(3)
    path = tmp_path / "cube.vtu"
    meshio.write(path, meshio.Mesh(points, [("tetra", tets)], point_data={"T": points[:, 2]}))
    run = [sys.executable, "-m", "korvel", "snapshot", str(path), "-o", str(tmp_path / "v.png"), "--volume", "T",
           "--opacity", "0:0,1:0.8", "--opacity-unit", "0.5"]
    done = subprocess.run(run, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "v.png").stat().st_size > 0
    refused = subprocess.run(run[:5] + ["-o", str(tmp_path / "w.png"), "--opacity", "0.3"], capture_output=True,
                             text=True, timeout=120)
    assert refused.returncode == 2 and "add --volume" in refused.stderr
    assert not (tmp_path / "w.png").exists()


def test_recorded_frames_show_the_volume_from_the_orbits_sides(tmp_path):
    from korvel.render.single import record_frames

    mesh = block(3)
    values = mesh[0][:, 0]  # seen from the sides the orbit passes, +x and -x differ in colour
    frames = record_frames(mesh, tmp_path, [0, 133, 267], size=SIZE, volume=values, opacity=0.8, opacity_unit=0.5,
                           colorbar=False)
    images = [np.asarray(Image.open(path).convert("RGB"), dtype=np.int16) for path in frames]
    assert all(image.max() > 100 for image in images)
    assert np.abs(images[0] - images[2]).max() > 20



def test_a_series_keeps_its_transfer_function(tmp_path):
    import meshio

    points, tets = block(2)
    for step, value in enumerate((0.2, 0.5, 0.8)):
        meshio.write(tmp_path / f"out_{step}.vtu", meshio.Mesh(points, [("tetra", tets)],
                                                                point_data={"T": np.full(len(points), value)}))
    series = korvel.read_series(str(tmp_path / "out_*.vtu"))
    recording = korvel.record_series(series, tmp_path / "frames", color="T", volume="T", opacity=0.9, cmap="gray",
                                     range=(0.0, 1.0), size=SIZE, colorbar=False, view="+z", background=BLACK)
    middles = [middle(np.asarray(Image.open(p).convert("RGBA"), dtype=np.float64) / 255.0)
               for p in recording.frames]
    # One transfer function for every step: grey levels in the steps' order, each the value's
    # grey times the cube's opacity.
    opacity = 1.0 - np.exp(-sigma_of(0.9) / korvel.core.transfer.unit_length(points, None))
    for image, value in zip(middles, (0.2, 0.5, 0.8)):
        assert np.abs(image - value * opacity).max() <= 2.0 / 255


@display
@pytest.mark.parametrize("face", ["python", "command"])
def test_the_o_key_hides_and_shows_the_volume_in_the_window(face, tmp_path):
    import meshio

    points, tets = korvel.sample()
    path = tmp_path / "torus.vtu"
    meshio.write(path, meshio.Mesh(points, [("tetra", tets)], point_data={"x": points[:, 0].astype(float)}))
    code = f"""
import korvel
scene = korvel.Scene((320, 240))
scene.add(korvel.read({str(path)!r}), volume="x")
korvel.view(scene, size=(320, 240))
"""
    run = ([sys.executable, "-c", code] if face == "python" else
           [sys.executable, "-m", "korvel", "view", str(path), "--size", "320x240", "--volume", "x", "--opacity", "0.5"])
    view = subprocess.Popen(run, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        tap = "xdotool search --sync --onlyvisible --name '^Korvel$' windowfocus --sync key --delay 0 {}"
        for key in ("o", "o", "Escape"):
            subprocess.run(["sh", "-c", tap.format(key)], timeout=60, capture_output=True)
            time.sleep(0.3)
        out, err = view.communicate(timeout=60)
    finally:
        view.kill()
    assert view.returncode == 0, err
    toggles = [line for line in out.splitlines() if line.startswith("volume ")]
    assert toggles[:2] == ["volume off", "volume on"], out
