"""A page's slice and level surface: moved live, drawn as a korvel.Scene draws the same filters'
results inside the mesh's faint hull, picked through the hull, refused when they name nothing."""
import numpy as np
import pytest

import korvel
from conftest import chromium_driver, wait_for
from korvel.render import BACKGROUND
from korvel.render.scene import CONTEXT_OPACITY
from korvel.serve import messages
from korvel.serve.served import Look, ServedMesh
from korvel.serve.session import ViewSession

SIZE = (200, 150)


@pytest.fixture(scope="module")
def mesh():
    points, tets = korvel.block(6)
    centre = np.linalg.norm(points - 0.5, axis=1)
    return korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(np.float64), "r": centre},
                       cell_data={"id": np.arange(len(tets), dtype=np.float64)})


def scene_of(mesh, frame, surface, color, value_range):
    """What a scene of the faint mesh and a filter's surface draws through the page's camera."""
    scene = korvel.Scene(size=SIZE, background=BACKGROUND, colorbar=False)
    scene.add(mesh, color=color if color != "plain" else None, opacity=CONTEXT_OPACITY)
    scene.add(surface, color=color if color != "plain" else "r", range=value_range)
    eye, target, up, fov = frame.view[:4]
    scene.camera = korvel.Camera(eye, target, up, fov)
    return scene.render()


@pytest.mark.parametrize("color", ["x", "id"])
def test_a_slice_is_the_slice_filter_in_a_faint_hull_and_moves_and_goes(mesh, color):
    session = ViewSession(ServedMesh(mesh), SIZE)
    session.open()
    session.apply({"type": "color", "name": color})
    before = session.frame().image
    value_range = (0.0, 1.0) if color == "x" else (0.0, len(mesh[1]) - 1.0)
    for fraction in (0.5, 0.3):
        assert session.apply({"type": "slice", "on": True, "axis": 1, "fraction": fraction})
        frame = session.frame()
        assert frame.state["slice"] == {"on": True, "axis": 1, "fraction": fraction}
        expected = scene_of(mesh, frame, korvel.slice(mesh, f"y={fraction}"), color, value_range)
        np.testing.assert_array_equal(frame.image, expected)
    assert not session.apply({"type": "slice", "on": True, "axis": 1, "fraction": 0.3})  # nothing changed
    session.apply({"type": "slice", "on": False, "axis": 1, "fraction": 0.3})
    np.testing.assert_array_equal(session.frame().image, before)


def test_a_level_surface_is_the_contour_filter_at_its_fraction_of_the_range(mesh):
    session = ViewSession(ServedMesh(mesh), SIZE)
    session.open()
    assert session.hello()["fields"] == ["r", "x"]
    r = np.asarray(mesh.point_data["r"], dtype=np.float32)
    low, high = float(r.min()), float(r.max())
    session.apply({"type": "level", "on": True, "field": "r", "fraction": 0.4})
    frame = session.frame()
    level = low + 0.4 * (high - low)
    expected = scene_of(mesh, frame, korvel.contour(mesh, ("r", [level])), "plain", (low, high))
    np.testing.assert_array_equal(frame.image, expected)


def test_a_click_picks_the_cell_the_slice_passes_through_not_the_hull(mesh):
    session = ViewSession(ServedMesh(mesh, Look(view="+y")), SIZE)
    session.open()
    points, tets = mesh[0], mesh[1]
    session.apply({"type": "slice", "on": True, "axis": 1, "fraction": 0.55})
    session.frame()
    picked = session.pick(SIZE[0] / 2, SIZE[1] / 2)["cell"]
    ys = points[tets[picked], 1]
    assert ys.min() <= 0.55 <= ys.max()


@pytest.mark.parametrize("message, error", [
    ({"type": "level", "on": True, "field": "pressure", "fraction": 0.5}, "no point field 'pressure'"),
    ({"type": "level", "on": True, "field": "id", "fraction": 0.5}, "no point field 'id'"),  # a cell field
])
def test_a_level_of_a_field_the_mesh_has_not_is_refused_and_changes_nothing(mesh, message, error):
    session = ViewSession(ServedMesh(mesh), SIZE)
    session.open()
    state = session.state()
    with pytest.raises(messages.BadMessage, match=error):
        session.apply(messages.parse(message))
    assert session.state() == state


@pytest.mark.parametrize("text", [
    '{"type": "slice", "on": true, "axis": 3, "fraction": 0.5}',
    '{"type": "slice", "on": true, "axis": 0, "fraction": 1.5}',
    '{"type": "level", "on": "yes", "field": "r", "fraction": 0.5}',
    '{"type": "level", "on": true, "field": "r"}',
])
def test_slice_and_level_messages_out_of_bounds_are_refused(text):
    with pytest.raises(messages.BadMessage):
        messages.parse(text)


def test_the_page_offers_a_slice_and_a_level_surface_and_says_them():
    from test_serve import Served, open_page, settled

    server = Served("korvel.Mesh(*korvel.block(3), point_data={'t': korvel.block(3)[0][:, 2]})")
    driver = chromium_driver("--window-size=1000,700", "--force-device-scale-factor=1", "--disable-dev-shm-usage")
    try:
        open_page(driver, server)
        status = driver.find_element("css selector", ".korvel-status")
        driver.find_element("css selector", ".korvel-slice-on").click()
        wait_for(lambda: status.text == "slice: x = 0.50", "the slice in the status line", timeout=60)
        driver.find_element("css selector", ".korvel-level-on").click()
        wait_for(lambda: "level surface: t at 0.50 of its range" in status.text, "the level surface in the status")
        header = settled(driver, edges=False)
        assert header["state"]["level"] == {"on": True, "field": "t", "fraction": 0.5}
        driver.find_element("css selector", ".korvel-volume-on").click()
        wait_for(lambda: "volume of t" in status.text, "the volume in the status line")
    finally:
        driver.quit()
        server.stop()


@pytest.mark.parametrize("cut", [None, {"type": "cut", "on": True, "axis": 0, "fraction": 0.5, "below": True}])
def test_the_volume_switch_draws_what_a_scene_of_the_volume_draws(mesh, cut):
    session = ViewSession(ServedMesh(mesh), SIZE)
    session.open()
    surface = session.frame().image
    session.apply({"type": "color", "name": "x"})
    if cut:
        session.apply(cut)
    assert session.apply({"type": "volume", "on": True})
    frame = session.frame()
    assert frame.state["volume"] and frame.state["volume_of"] == "x"
    scene = korvel.Scene(size=SIZE, background=BACKGROUND, colorbar=False)
    scene.add(mesh, volume="x", clip="x<0.5" if cut else None)
    eye, target, up, fov = frame.view[:4]
    scene.camera = korvel.Camera(eye, target, up, fov)
    np.testing.assert_array_equal(frame.image, scene.render())
    session.apply({"type": "volume", "on": False})
    session.apply({"type": "color", "name": "plain"})
    if cut:
        session.apply(dict(cut, on=False))
    np.testing.assert_array_equal(session.frame().image, surface)


def test_the_volume_of_a_plain_mesh_without_fields_says_there_is_nothing_to_see_through():
    session = ViewSession(ServedMesh(korvel.block(2)), SIZE)
    session.open()
    surface = session.frame().image
    session.apply({"type": "volume", "on": True})
    frame = session.frame()
    assert frame.state["volume_of"] is None
    np.testing.assert_array_equal(frame.image, surface)
