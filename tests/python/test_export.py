"""Files that share a 3D view, opened where they will be opened: the page in Chromium, dragged,
zoomed and cut; the .glb read by a small glTF loader of the tests' own, in Chromium too."""
import base64
import io
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import korvel
from korvel.render import export

HERE = Path(__file__).parent
# The ends of matplotlib's viridis, as its own table lists them (0.267004, 0.004874, 0.329415)
# and (0.993248, 0.906157, 0.143936), in bytes.
VIRIDIS_LOW = (68, 1, 84)
VIRIDIS_HIGH = (253, 231, 37)


def two_halves():
    """A box 2 x 1 x 0.5 of tetrahedra, its cells valued 0 where x < 1 and 1 beyond."""
    points, tets = korvel.block(4)
    points = points * np.array([2.0, 1.0, 0.5], dtype=np.float32)
    centres = points[tets].mean(axis=1)
    return points, tets, (centres[:, 0] > 1.0).astype(np.float32)


def pixels(driver, script):
    data = driver.execute_script(script)
    with Image.open(io.BytesIO(base64.b64decode(data.split(",", 1)[1]))) as image:
        return np.asarray(image.convert("RGB")).astype(int)


CANVAS = "return document.getElementById('korvel-view').toDataURL('image/png')"


@pytest.fixture
def browser():
    from conftest import chromium_driver

    driver = chromium_driver("--window-size=800,600", "--enable-unsafe-swiftshader")
    yield driver
    driver.quit()


def test_the_page_draws_offline_and_turns_zooms_and_cuts(tmp_path, browser):
    from selenium.webdriver import ActionChains

    points, tets, values = two_halves()
    scene = korvel.Scene(size=(640, 480), background=(1.0, 1.0, 1.0, 1.0))
    scene.add((points, tets), color=values, cmap="viridis", range=(0, 1), edges=True)
    scene.render()  # drawn before any camera was placed: the page still starts from the fitted view
    page = scene.export(tmp_path / "box.html")
    assert scene.camera == scene.place(view="iso")
    text = page.read_text()
    assert "http://" not in text and "https://" not in text  # nothing to fetch: it opens offline

    browser.get(page.as_uri())
    frames = "return Number(document.getElementById('korvel-view').dataset.frames || 0)"
    from conftest import wait_for

    wait_for(lambda: browser.execute_script(frames) > 0, "the page's first frame")
    assert browser.execute_script("return document.getElementById('korvel-error')") is None
    # The colour bar came with the page, as a picture that decoded.
    assert browser.execute_script("const b = document.querySelector('#korvel-bars img');"
                                  "return b && b.complete && b.naturalWidth > 0")
    first = pixels(browser, CANVAS)
    drawn = np.any(first != 255, axis=2)
    assert 0.05 < drawn.mean() < 0.9
    # Both halves show, each in its own end of the colour map, shaded by the lights: the
    # channels keep viridis's order (blue over red over green at the low end, red and green
    # over blue at the high end).
    seen = first[drawn]
    low = (seen[:, 2] > seen[:, 0]) & (seen[:, 0] > seen[:, 1] + 10)
    high = (seen[:, 0] > seen[:, 2] + 60) & (seen[:, 1] > seen[:, 2] + 60)
    assert low.mean() > 0.25 and high.mean() > 0.25
    # The edges, in the edge colour (dark), cross the faces.
    assert (seen.max(axis=1) < 40).mean() > 0.01

    def changed(before, action, what):
        count = browser.execute_script(frames)
        action()
        wait_for(lambda: browser.execute_script(frames) > count, what)
        after = pixels(browser, CANVAS)
        assert np.abs(after - before).max(axis=2).astype(bool).mean() > 0.05, what
        return after

    canvas = browser.find_element("id", "korvel-view")
    turned = changed(first, lambda: ActionChains(browser).move_to_element(canvas).click_and_hold()
                     .move_by_offset(80, 0).release().perform(), "a frame of the turned view")
    zoomed = changed(turned, lambda: browser.execute_script(
        "arguments[0].dispatchEvent(new WheelEvent('wheel', {deltaY: 300, bubbles: true, cancelable: true}))",
        canvas), "a frame of the zoomed view")
    assert np.any(zoomed != 255, axis=2).mean() < np.any(turned != 255, axis=2).mean()  # zoomed out
    cut = changed(zoomed, lambda: browser.execute_script(
        "const s = document.getElementById('korvel-slider'); s.value = '0.3';"
        "s.dispatchEvent(new Event('input'))"), "a frame of the cut")
    # Keeping x below 30 % of the box leaves only the low half's colour.
    seen = cut[np.any(cut != 255, axis=2)]
    assert not ((seen[:, 0] > seen[:, 2] + 60) & (seen[:, 1] > seen[:, 2] + 60)).any()
    browser.find_element("id", "korvel-view").send_keys("r")


def test_the_glb_loads_in_a_gltf_viewer_with_its_colours_and_z_up(tmp_path, browser):
    points, tets, values = two_halves()
    scene = korvel.Scene(size=(400, 300))
    scene.add((points, tets), color=values, cmap="viridis", range=(0, 1), edges=True)
    path = scene.export(tmp_path / "box.glb")
    browser.get((HERE / "glb_viewer.html").as_uri())
    found = browser.execute_script("return showGlb(arguments[0])", base64.b64encode(path.read_bytes()).decode())
    assert found["generator"].startswith("korvel") and found["primitives"] == 2  # the faces and their edges
    # The box's surface: 2 triangles per square, 4 x 4 squares on top and bottom, 4 x 4 on each side.
    assert found["triangles"] == 2 * 16 * 6
    image = pixels(browser, "return document.getElementById('view').toDataURL('image/png')")
    drawn = np.any(image != 255, axis=2)
    rows, columns = np.nonzero(drawn)
    # Seen from above (glTF's y, the mesh's z, up): the 2 x 1 footprint, not a side's 2 x 0.5.
    width, height = np.ptp(columns) + 1, np.ptp(rows) + 1
    assert width / height == pytest.approx(2.0, rel=0.03)
    left = image[rows.min():rows.max() + 1, columns.min():columns.min() + width // 2 - 2]
    right = image[rows.min():rows.max() + 1, columns.min() + width // 2 + 2:columns.max() + 1]
    assert np.all(left.reshape(-1, 3) == VIRIDIS_LOW) and np.all(right.reshape(-1, 3) == VIRIDIS_HIGH)


def test_a_scene_too_big_for_a_page_is_refused_and_nothing_is_written(tmp_path):
    scene = korvel.Scene(size=(320, 240))
    scene.add(korvel.block(6), edges=True)
    target = tmp_path / "big.html"
    with pytest.raises(export.TooBigError, match=r"would take about \d+ kB \(432 triangles\), more than its "
                                                 r"budget of 10 kB: cut or choose fewer cells"):
        scene.export(target, max_bytes=10_000)
    assert not target.exists() and list(tmp_path.iterdir()) == []
    # The same scene within the budget, and as .glb, which has none.
    assert scene.export(target).stat().st_size < export.MAX_HTML_BYTES
    assert scene.export(tmp_path / "big.glb").read_bytes()[:4] == b"glTF"


@pytest.mark.parametrize("arguments, message", [
    (["-o", "{tmp}/x.obj"], "korvel exports a .html page or a .glb file, not '.obj'"),
    (["-o", "{tmp}/x.html", "--max-mb", "0.01"], "more than its budget of 10 kB"),
    (["-o", "{tmp}/missing/x.glb"], "its directory does not exist"),
])
def test_the_command_refuses_in_one_line(tmp_path, arguments, message):
    run = subprocess.run([sys.executable, "-m", "korvel", "export", *[a.format(tmp=tmp_path) for a in arguments]],
                         capture_output=True, text=True, env=dict(os.environ), timeout=120)
    assert run.returncode == 2 and message in run.stderr and len(run.stderr.strip().splitlines()) == 1, run.stderr
    assert list(tmp_path.iterdir()) == []


def test_the_command_writes_a_page_with_the_look_asked_for(tmp_path):
    target = tmp_path / "inside.html"
    run = subprocess.run([sys.executable, "-m", "korvel", "export", "-o", str(target), "--clip", "x<0.5",
                          "--color", "quality:scaled_jacobian", "--edges"], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith(f"Wrote {target}: the built-in sample")
    text = target.read_text()
    assert text.count('"layers":[{') == 1 and '"edges":true' in text and "data:image/png;base64," in text
