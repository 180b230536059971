"""Numbers on the served page, in a real browser: the values at a clicked point, and a line
between two marked points with its chart, against the field's arithmetic and korvel.probe."""
import math

import numpy as np
import pytest

import korvel
from conftest import wait_for
from korvel.serve.messages import BadMessage, parse
from korvel.serve.served import Look, ServedMesh
from korvel.serve.session import ViewSession
from test_serve import Served, browser, canvas_pixels, open_page, project, settled, top_face_cells  # noqa: F401

GRADIENT = np.array([2.0, -3.0, 0.5])
MESH = "korvel.Mesh(*korvel.block(3), point_data={'T': 1.0 + korvel.block(3)[0].astype(float) @ [2.0, -3.0, 0.5]})"


def linear(points):
    return 1.0 + np.asarray(points, dtype=np.float64) @ GRADIENT


def shown_as(text, value, digits=6):
    """Whether `text` is `value` to `digits` significant digits, as the page writes it."""
    unit = 10.0 ** (math.floor(math.log10(abs(value))) - digits + 1) if value else 10.0 ** -digits
    return abs(float(text) - value) <= 0.5 * unit * (1 + 1e-9)


def changed(pixels, before):
    """How many pixels differ from the picture before."""
    return int((np.abs(pixels.astype(int) - before.astype(int)).max(axis=2) > 2).sum())


@pytest.fixture(scope="module")
def linear_cube():
    server = Served(MESH, options=", color='T'")
    yield server
    server.stop()


def click(driver, canvas, size, view, point):
    from selenium.webdriver import ActionChains

    x, y = project(view, size, point)
    rect = driver.execute_script("return document.querySelector('canvas').getBoundingClientRect().toJSON()")
    ActionChains(driver).move_to_element_with_offset(canvas, x - rect["width"] / 2, y - rect["height"] / 2) \
        .click().perform()


def test_a_click_shows_the_field_at_the_point_and_two_marks_draw_a_line_with_its_values(browser, linear_cube):  # noqa: F811
    points, tets = korvel.block(3)
    canvas = open_page(browser, linear_cube)
    header = settled(browser, edges=False)
    size, view = (header["width"], header["height"]), header["view"]
    faces = list(top_face_cells(points, tets).items())
    before = canvas_pixels(browser)

    # A click: the point seen, on the top face near where the click was, and T there.
    cell, centre = faces[0]
    click(browser, canvas, size, view, centre)
    wait_for(lambda: browser.execute_script("return window.korvelView.picked"), "an answer to the click")
    picked = browser.execute_script("return window.korvelView.picked")
    assert picked["cell"] == cell
    point = np.array(picked["point"])
    np.testing.assert_allclose(point, centre, atol=0.02)
    assert point[2] == pytest.approx(1.0, abs=1e-6)
    assert picked["at_point"]["T"] == pytest.approx(linear(point), rel=1e-12)
    row = browser.find_element("css selector", ".korvel-picked tr[data-at='T'] td")
    assert shown_as(row.text, linear(point))

    # Two clicks with the line on: a line between their points, its ends' values those that
    # korvel.probe finds there, and its chart; the picture shows it.
    browser.find_element("css selector", ".korvel-line-on").click()
    ends = [faces[1][1], faces[-1][1]]
    for end in ends:
        seen = browser.execute_script("return window.korvelView.picked")
        click(browser, canvas, size, view, end)
        wait_for(lambda: browser.execute_script("return window.korvelView.picked") is not seen, "a marked point")
    wait_for(lambda: (browser.execute_script("return window.korvelView.line") or {}).get("to"), "the line")
    line = browser.execute_script("return window.korvelView.line")
    a, b = np.array(line["from"]), np.array(line["to"])
    np.testing.assert_allclose([a, b], ends, atol=0.02)
    mesh = korvel.Mesh(points, tets, point_data={"T": linear(points.astype(np.float64))})
    probed = korvel.probe(mesh, [a, b], fields="T").values["T"]
    assert [line["values"]["T"][0], line["values"]["T"][-1]] == pytest.approx(probed, rel=1e-12)
    np.testing.assert_allclose(line["distance"][-1], np.linalg.norm(b - a), rtol=1e-12)
    cells = browser.find_elements("css selector", ".korvel-line-ends tr[data-field='T'] td")
    assert shown_as(cells[0].text, probed[0]) and shown_as(cells[1].text, probed[1])
    path = browser.find_element("css selector", ".korvel-line-chart path").get_attribute("d")
    assert path.startswith("M") and path.count("L") > 100
    wait_for(lambda: changed(canvas_pixels(browser), before) > 50, "the line in the picture")

    # Cleared, the line leaves the picture as it was.
    browser.find_element("css selector", ".korvel-line-clear").click()
    wait_for(lambda: changed(canvas_pixels(browser), before) == 0, "the line gone from the picture")


def test_marks_make_a_line_a_third_starts_again_and_the_same_point_twice_says_why():
    points, tets = korvel.block(2)
    mesh = korvel.Mesh(points, tets, point_data={"T": linear(points.astype(np.float64))})
    session = ViewSession(ServedMesh(mesh, Look(view="+z", color="T")), (160, 120))
    session.open()
    before = session.frame().image
    assert session.pick(0, 0, mark=True) == {"cell": None} and session.marks == []  # the background marks nothing
    first = session.pick(60, 50, mark=True)
    assert first["line"] == {"from": first["point"]}
    again = session.pick(60, 50, mark=True)
    assert again["line"]["error"] == "a line's points are all at one place: it has no length"
    assert session.marks == [tuple(first["point"])]
    done = session.pick(100, 70, mark=True)["line"]
    assert done["shown"] == "T" and len(done["distance"]) == 200
    values = np.array(done["values"]["T"], dtype=float)
    along = np.array(done["from"]) + np.outer(np.array(done["distance"]) / done["distance"][-1],
                                              np.subtract(done["to"], done["from"]))
    np.testing.assert_allclose(values, linear(along), rtol=1e-12)
    assert changed(session.frame().image, before) > 20
    third = session.pick(80, 60, mark=True)  # on the line's tube: the cell behind it is picked
    assert "to" not in third["line"] and len(session.marks) == 1
    np.testing.assert_array_equal(session.frame().image, before)
    assert session.apply(parse('{"type": "unmark"}')) is False  # nothing drawn to take away


@pytest.mark.parametrize("text", ['{"type": "mark", "x": -1, "y": 5}', '{"type": "mark", "x": 5}',
                                  '{"type": "unmark", "x": 1}', '{"type": "mark", "x": 1, "y": true}'])
def test_a_mark_is_checked_like_a_pick(text):
    with pytest.raises(BadMessage):
        parse(text)
