"""A served page and a widget draw any korvel.Scene: every layer as the scene draws it, the page's
controls on the scene's first layer of cells, picks on every layer."""
import numpy as np
import pytest

import korvel
from korvel.render.camera import Camera
from korvel.serve import _served
from korvel.serve.served import ServedScene
from korvel.serve.session import ViewSession


@pytest.fixture(scope="module")
def meshes():
    points, tets = korvel.block(3)
    points = points.astype(np.float64)
    left = korvel.Mesh(points=points, tets=tets, point_data={"f": points[:, 0] + points[:, 2]})
    right = korvel.Mesh(points=points + [1.5, 0, 0], tets=tets, cell_data={"g": np.arange(len(tets), dtype=float)})
    return left, right


def scene_of(meshes):
    left, right = meshes
    scene = korvel.Scene(size=(160, 120), colorbar=False)
    scene.add(left, color="f", edges=True)
    scene.add(right, opacity=0.3)
    scene.add(left, slice="y=0.5", color="f")
    return scene


def page_frame(served, size=(160, 120)):
    session = ViewSession(served, size)
    session.open()
    return session, session.frame()


def test_the_page_draws_every_layer_as_the_scene_does(meshes):
    scene = scene_of(meshes)
    session, frame = page_frame(ServedScene(scene))
    scene.camera = Camera._from_native((*frame.view, None))
    np.testing.assert_array_equal(frame.image, scene.render())
    assert frame.state["color"] == "f" and frame.state["edges"] is True


def test_the_page_controls_act_on_the_first_layer_of_cells(meshes):
    left, right = meshes
    session, first = page_frame(ServedScene(scene_of(meshes)))
    session.apply({"type": "color", "name": "plain"})
    session.apply({"type": "edges", "on": False})
    plain = session.frame()
    # The same scene with its first layer plain and without edges, through the same camera.
    expected = korvel.Scene(size=(160, 120), colorbar=False)
    expected.add(left)
    expected.add(right, opacity=0.3)
    expected.add(left, slice="y=0.5", color="f")
    expected.camera = Camera._from_native((*plain.view, None))
    np.testing.assert_array_equal(plain.image, expected.render())
    assert not np.array_equal(plain.image, first.image)


def test_a_pick_on_another_layer_describes_its_own_cell(meshes):
    left, right = meshes
    scene = korvel.Scene(size=(160, 120), colorbar=False)
    scene.add(left)
    scene.add(right, color="g")
    session, frame = page_frame(ServedScene(scene))
    scene.camera = Camera._from_native((*frame.view, None))
    scene.render()
    # The first pixel, scanning from the right, that the scene says shows the right-hand mesh.
    for x in range(159, 0, -1):
        hit = scene.pick(x, 60)
        if hit is not None and hit.layer is scene.layers[1] and hit.index == 1:
            break
    else:
        pytest.fail("the right-hand mesh is not in the picture")
    described = session.pick(x, 60)
    assert described["cell"] == hit.cell
    assert described["cell_values"]["g"] == pytest.approx(right.cell_data["g"][hit.cell])


def test_a_scene_is_served_with_its_own_looks_only(meshes):
    scene = scene_of(meshes)
    assert _served(scene, "iso", False, 1.0, None, None, None, None).layers == scene.layers
    with pytest.raises(ValueError, match="Scene.add"):
        _served(scene, "iso", True, 1.0, None, None, None, None)
    only_slices = korvel.Scene(size=(64, 48))
    only_slices.add(meshes[0], slice="x=0.5", color="f")
    with pytest.raises(ValueError, match="cells"):
        ServedScene(only_slices)


def test_the_page_draws_streamlines_and_a_volume_as_the_scene_does():
    points, tets = korvel.block(4)
    points = points.astype(np.float64)
    centred = points - 0.5
    mesh = korvel.Mesh(points=points, tets=tets,
                       point_data={"U": np.c_[-centred[:, 1], centred[:, 0], np.full(len(points), 0.1)],
                                   "T": points[:, 2]})
    lines = korvel.streamlines(mesh, "U", "line:0.5,0.6,0.1:0.5,0.9,0.1:4")
    # A scene of a volume alone starts with the page's volume on, in the scene's own colours,
    # opacity and unit length.
    for layers in ([dict(mesh=mesh, opacity=0.2), dict(mesh=lines)], [dict(mesh=mesh, volume="T")],
                   [dict(mesh=mesh, volume="T", cmap="inferno", opacity=0.5, opacity_unit=0.3)]):
        scene = korvel.Scene(size=(160, 120), colorbar=False)
        for layer in layers:
            scene.add(layer.pop("mesh"), **layer)
        session, frame = page_frame(ServedScene(scene))
        scene.camera = Camera._from_native((*frame.view, None))
        np.testing.assert_array_equal(frame.image, scene.render())
