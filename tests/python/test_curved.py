"""Quadratic cells drawn curved: the silhouette of a quadratic sphere made by Gmsh at test time
is a circle to half a pixel at 800x600, where the same cells drawn by their corners show facets."""
import shutil
import subprocess

import numpy as np
import pytest
from PIL import Image

import korvel

SIZE = (800, 600)
SPHERE = """SetFactory("OpenCASCADE");
Sphere(1) = {0, 0, 0, 1};
Mesh.CharacteristicLengthMin = 0.35;
Mesh.CharacteristicLengthMax = 0.35;
Mesh.ElementOrder = 2;
Mesh.SecondOrderLinear = 0;
"""

pytestmark = pytest.mark.skipif(shutil.which("gmsh") is None, reason="needs Debian's gmsh")


@pytest.fixture(scope="module")
def sphere(tmp_path_factory):
    folder = tmp_path_factory.mktemp("sphere")
    (folder / "sphere.geo").write_text(SPHERE)
    subprocess.run(["gmsh", "-3", str(folder / "sphere.geo"), "-o", str(folder / "sphere.msh"), "-format", "msh22"],
                   check=True, capture_output=True, timeout=120)
    return korvel.read(folder / "sphere.msh")


def silhouette_error(mesh, tmp_path, **layer):
    """The largest distance, in pixels, between the picture's half-chords (each row's coverage,
    from the alpha of a transparent picture) and those of the circle the sphere projects to."""
    scene = korvel.Scene(SIZE, transparent=True, colorbar=False)
    scene.add(mesh, **layer)
    path = tmp_path / "sphere.png"
    picture = scene.snapshot(path, view="+z", projection="ortho")
    alpha = np.asarray(Image.open(path).convert("RGBA"), dtype=np.float64)[..., 3] / 255.0
    camera = picture.camera
    radius = SIZE[1] / 2 / camera.parallel_scale  # pixels a mesh unit, times the sphere's radius of 1
    rows = (np.arange(SIZE[1]) + 0.5) - SIZE[1] / 2
    inside = np.abs(rows) < 0.9 * radius
    half_chords = alpha.sum(axis=1) / 2
    expected = np.sqrt(np.clip(radius ** 2 - rows ** 2, 0, None))
    return float(np.abs(half_chords - expected)[inside].max())


def test_a_quadratic_sphere_is_round_and_its_corners_are_not(sphere, tmp_path):
    assert sphere.quadratic is not None and sphere.quadratic[1][0][0] == "tetra10"
    assert silhouette_error(sphere, tmp_path, curved=8) <= 0.5
    assert silhouette_error(sphere, tmp_path) > 2.0  # the facets of the same cells by their corners


def test_curved_edges_and_refusals(sphere, tmp_path):
    scene = korvel.Scene((200, 150), colorbar=False)
    layer = scene.add(sphere, curved=2, edges=True)
    assert len(layer.soup) > 0 and layer.edge_flags is not None
    # Only the faces' own sides are edges: two of every four small triangles' sides at level 2
    # lie inside a face.
    bits = np.unpackbits(layer.edge_flags[:, None], axis=1)[:, -3:].sum()
    assert bits == 2 * 3 * (len(layer.soup) // 4)
    scene.snapshot(tmp_path / "edges.png", view="iso")
    for options, message in [(dict(curved=True, clip="x<0.5"), "clip= goes to a layer of its own"),
                             (dict(curved=100), "level lies in"),
                             ]:
        with pytest.raises(ValueError, match=message):
            korvel.Scene((200, 150)).add(sphere, **options)
    with pytest.raises(ValueError, match="this mesh has none"):
        korvel.Scene((200, 150)).add(korvel.sample(), curved=True)


def test_the_page_draws_curved_cells_as_the_scene_does(sphere):
    from korvel.render.camera import Camera
    from korvel.serve.served import ServedScene
    from korvel.serve.session import ViewSession

    scene = korvel.Scene((160, 120), colorbar=False)
    scene.add(sphere, clip="x<0.2")  # the page's controls act on the cells; the curved faces beside them
    scene.add(sphere, curved=4, opacity=0.4)
    session = ViewSession(ServedScene(scene), (160, 120))
    session.open()
    frame = session.frame()
    scene.camera = Camera._from_native((*frame.view, None))
    np.testing.assert_array_equal(frame.image, scene.render())
