"""`korvel serve` and its page, in a real browser (Debian's chromium, headless, through
chromium-driver and selenium; it needs no display), and against hostile clients: the token, bad
messages, a client that never reads, signals. Servers run in their own processes."""
import asyncio
import base64
import io
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import textwrap
import time
import urllib.error
import urllib.request
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import korvel
from conftest import chromium_driver, wait_for
from korvel import _native
from korvel.render import BACKGROUND, parse_clip
from korvel.serve.served import Look, ServedMesh
from korvel.serve.session import ViewSession

aiohttp = pytest.importorskip("aiohttp")



# -- a server in a process of its own -------------------------------------------------------------

class Served:
    """A `korvel.serve` process: its address, token and port, its log so far."""

    def __init__(self, mesh_code, size=(320, 240), options="", prelude=""):
        code = f"""
            import logging, korvel
            logging.basicConfig(level=logging.INFO, format="log: %(message)s")
            {prelude}
            korvel.serve({mesh_code}, size={size!r}{options})
        """
        self.process = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = []
        deadline = time.monotonic() + 120
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise AssertionError("the server ended before it said where it is: " + self.process.stderr.read())
            self.lines.append(line)
            match = re.search(r"(http://127\.0\.0\.1:(\d+)/\?token=([\w.~-]+))", line)
            if match:
                self.url, self.port, self.token = match.group(1), int(match.group(2)), match.group(3)
                break
            assert time.monotonic() < deadline
        self.base = f"http://127.0.0.1:{self.port}"

    def rss(self):
        """The server's resident memory in bytes."""
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
        raise AssertionError("no VmRSS")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        out, err = self.process.communicate()
        return "".join(self.lines) + out, err


@pytest.fixture(scope="module")
def cube():
    """A server of a cube of 3 x 3 x 3 hexahedra, 162 tetrahedra."""
    server = Served("korvel.block(3)")
    yield server
    server.stop()


def frame_parts(data):
    length = int.from_bytes(data[:4], "big")
    return json.loads(data[4:4 + length]), data[4 + length:]


async def next_frame(ws, still=None, timeout=60):
    """The next frame's (header, decoded RGB array); with still=True the next still one."""
    deadline = time.monotonic() + timeout
    while True:
        message = await asyncio.wait_for(ws.receive(), max(deadline - time.monotonic(), 0.1))
        if message.type == aiohttp.WSMsgType.BINARY:
            header, body = frame_parts(message.data)
            if still is None or header["still"] == still:
                with Image.open(io.BytesIO(body)) as image:
                    return header, np.asarray(image.convert("RGB"))
        elif message.type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR):
            raise AssertionError(f"the connection ended: {message}")


def run(coroutine):
    return asyncio.run(coroutine)


# -- what is drawn, predicted ------------------------------------------------------------------

class Renderer:
    """A scene of one layer, with the calls of a single-mesh renderer."""

    def __init__(self, width, height):
        self.scene = _native.Scene(width, height)
        self.scene.add_layer()

    def set_mesh(self, points, tets, **options):
        self.scene.set_mesh(0, points, tets, **options)

    def set_cut(self, origin=None, normal=None, **options):
        self.scene.set_cut(0, origin, normal, **options)

    def set_style(self, background=None, **style):
        if background is not None:
            self.scene.set_background(background)
        self.scene.set_style(0, **style)

    def __getattr__(self, name):
        return getattr(self.scene, name)


def predicted(points, tets, size, view, *, edges=False, clip=None):
    """The frame the page should show: the same renderer, placed at `view` by hand."""
    renderer = Renderer(*size)
    renderer.set_mesh(np.ascontiguousarray(points, np.float32), np.ascontiguousarray(tets, np.int32))
    if clip is not None:
        plane = parse_clip(clip, points)
        renderer.set_cut(plane.origin, plane.normal, frame_kept=False)
    renderer.set_style(edges=edges, edge_color=(0.08, 0.08, 0.1), background=BACKGROUND)
    renderer.set_view(*view)
    return renderer.render()[:, :, :3]


def turned(view, degrees_about_z, degrees_up=0.0):
    """The turntable's view after turning by these angles: the eye swings about the vertical
    axis through the target, at the same distance."""
    eye, target, _up, fov = (np.asarray(view[0]), np.asarray(view[1]), view[2], view[3])
    offset = eye - target
    distance = np.linalg.norm(offset)
    azimuth = np.degrees(np.arctan2(offset[1], offset[0])) + degrees_about_z
    elevation = np.degrees(np.arcsin(offset[2] / distance)) + degrees_up
    a, e = np.radians(azimuth), np.radians(elevation)
    new_eye = target + distance * np.array([np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e)])
    return tuple(new_eye), tuple(target), (0.0, 0.0, 1.0), fov


def project(view, size, point):
    """The pixel (x from the left, y from the top) where a point lands."""
    eye, target, up = (np.asarray(v, dtype=np.float64) for v in view[:3])
    forward = (target - eye) / np.linalg.norm(target - eye)
    right = np.cross(forward, up)
    right /= np.linalg.norm(right)
    true_up = np.cross(right, forward)
    relative = np.asarray(point, dtype=np.float64) - eye
    depth = relative @ forward
    half = np.tan(np.radians(view[3]) / 2)
    width, height = size
    ndc_x = (relative @ right) / depth / (half * width / height)
    ndc_y = (relative @ true_up) / depth / half
    return (ndc_x + 1) / 2 * width, (1 - ndc_y) / 2 * height


def top_face_cells(points, tets, value=1.0, axis=2):
    """{cell: centroid of its face on the plane axis=value} for the cells with such a face."""
    found = {}
    for cell, corners in enumerate(tets):
        on = [c for c in corners if abs(points[c][axis] - value) < 1e-6]
        if len(on) == 3:
            found[cell] = points[on].mean(axis=0)
    return found


# -- the page in a browser ------------------------------------------------------------------------

@pytest.fixture(scope="module")
def browser():
    driver = chromium_driver("--window-size=820,400", "--force-device-scale-factor=1", "--disable-dev-shm-usage")
    yield driver
    driver.quit()


def open_page(driver, server):
    driver.get(server.url)
    wait_for(lambda: driver.execute_script("return window.korvelView && window.korvelView.frames > 0"),
             "the first frame on the page", timeout=60)
    return driver.find_element("css selector", "canvas")


def settled(driver, **state):
    """The header of the page's newest frame once it is still and its look is `state`."""
    def ready():
        header = driver.execute_script("return window.korvelView.lastHeader")
        if not header or not header["still"]:
            return None
        look = header["state"]
        if any((look["cut"][k[4:]] if k.startswith("cut_") else look[k]) != v for k, v in state.items()):
            return None
        return header

    wait_for(ready, f"a still frame with {state}", timeout=60)
    time.sleep(0.3)  # no later frame follows a still one unless something changed
    return ready()


def canvas_pixels(driver):
    data = driver.execute_script("return document.querySelector('canvas').toDataURL('image/png')")
    with Image.open(io.BytesIO(base64.b64decode(data.split(",", 1)[1]))) as image:
        return np.asarray(image.convert("RGB"))


def assert_same_picture(actual, expected):
    assert actual.shape == expected.shape
    different = np.abs(actual.astype(int) - expected.astype(int)).max(axis=2) > 2
    assert different.mean() < 0.001, f"{different.sum()} pixels differ"


def test_the_page_turns_toggles_edges_cuts_and_picks_as_predicted(browser, cube):
    from selenium.webdriver import ActionChains

    points, tets = korvel.block(3)
    canvas = open_page(browser, cube)
    header = settled(browser, edges=False)
    size = (header["width"], header["height"])
    home = header["view"]
    assert_same_picture(canvas_pixels(browser), predicted(points, tets, size, home))

    # A drag of 60 pixels to the right and 10 down turns the mesh by the window's rates.
    ActionChains(browser).move_to_element(canvas).click_and_hold().move_by_offset(30, 5).move_by_offset(30, 5) \
        .release().perform()
    wait_for(lambda: browser.execute_script("return window.korvelView.lastHeader.view")[0] != home[0], "a turn")
    header = settled(browser, edges=False)
    rate = _native.Turntable.DEGREES_PER_PIXEL
    expected = turned(home, -60 * rate, 10 * rate)
    np.testing.assert_allclose(header["view"][0], expected[0], rtol=1e-4, atol=1e-4)
    assert_same_picture(canvas_pixels(browser), predicted(points, tets, size, header["view"]))
    before = canvas_pixels(browser)

    # E, as in the window, draws the edges.
    canvas.send_keys("e")
    header = settled(browser, edges=True)
    shown = canvas_pixels(browser)
    assert (shown != before).any()
    assert_same_picture(shown, predicted(points, tets, size, header["view"], edges=True))
    assert browser.find_element("css selector", ".korvel-edges").is_selected()

    # The slider, dragged to about a third, cuts across x and shows the faces inside.
    slider = browser.find_element("css selector", ".korvel-cut-slider")
    ActionChains(browser).move_to_element_with_offset(slider, -slider.size["width"] // 6, 0).click().perform()
    header = settled(browser, cut_on=True)
    fraction = header["state"]["cut"]["fraction"]
    assert 0.2 < fraction < 0.45
    clip = f"x<{fraction!r}"
    shown = canvas_pixels(browser)
    assert_same_picture(shown, predicted(points, tets, size, header["view"], edges=True, clip=clip))
    assert (np.abs(shown.astype(int) - predicted(points, tets, size, header["view"], edges=True)).max(axis=2) > 2
            ).mean() > 0.01

    # A click on the top face, where it belongs to a known cell, shows that cell's id.
    canvas.send_keys("c")  # the whole cube again
    header = settled(browser, cut_on=False)
    view = header["view"]
    cell, centre = next(iter(top_face_cells(points, tets).items()))
    x, y = project(view, size, centre)
    rect = browser.execute_script("return document.querySelector('canvas').getBoundingClientRect().toJSON()")
    ActionChains(browser).move_to_element_with_offset(canvas, x - rect["width"] / 2, y - rect["height"] / 2) \
        .click().perform()
    wait_for(lambda: browser.execute_script("return window.korvelView.picked"), "an answer to the click")
    picked = browser.find_element("css selector", ".korvel-picked")
    assert picked.get_attribute("data-cell") == str(cell)
    assert picked.text.splitlines()[0] == f"cell {cell}"
    assert "scaled jacobian" in picked.text

    # A condition typed into the panel shows the cells it chooses, and says what is wrong with
    # one it cannot read.
    from selenium.webdriver.common.keys import Keys

    where = browser.find_element("css selector", ".korvel-where")
    chosen = browser.find_element("css selector", ".korvel-chosen")
    before = canvas_pixels(browser)
    where.send_keys("id < 20", Keys.ENTER)
    settled(browser, where="id < 20")
    wait_for(lambda: chosen.text == "20 cells", "the count of the chosen cells")
    assert (canvas_pixels(browser) != before).any()
    where.clear()
    where.send_keys("id <", Keys.ENTER)
    settled(browser, where="id <")
    wait_for(lambda: chosen.get_attribute("data-error") == "true" and chosen.text, "the condition's error")


# -- picking, without a browser -------------------------------------------------------------------

@pytest.mark.parametrize("clip, view_name, plane_axis, plane_value", [
    (None, "+z", 2, 1.0),          # the top of the cube
    (None, "iso", 0, 1.0),         # the +x side, seen at a slant
    ("x<0.5", "+x", 0, 0.5),       # the face a cut uncovers, inside the block
])
def test_a_pixel_picks_the_cell_whose_face_is_seen_there(clip, view_name, plane_axis, plane_value):
    points, tets = korvel.block(2)
    size = (160, 120)
    session = ViewSession(ServedMesh((points, tets), Look(view=view_name, clip=clip)), size)
    session.open()
    view = session.frame().view
    keep = np.ones(len(tets), bool) if clip is None else \
        np.any(points[tets][:, :, 0] < 0.5, axis=1)  # a cell with a corner on the kept side stays
    faces = {c: p for c, p in top_face_cells(points, tets, plane_value, plane_axis).items() if keep[c]}
    assert len(faces) == 8
    for cell, centre in faces.items():
        x, y = project(view, size, centre)
        assert session.pick(x, y)["cell"] == cell
    assert session.pick(0, 0) == {"cell": None}  # the background


def test_a_condition_shows_the_cells_it_chooses_in_a_hull_and_a_wrong_one_says_why():
    points, tets = korvel.block(3)
    size = (200, 150)
    session = ViewSession(ServedMesh((points, tets), Look(view="+z")), size)
    session.open()
    whole = session.frame()
    assert session.apply({"type": "where", "text": "id < 20"})
    frame = session.frame()
    assert frame.state["where"] == "id < 20" and frame.state["chosen"] == 20
    # The page draws what a scene of the chosen cells in a faint hull draws.
    scene = korvel.Scene(size=size, background=BACKGROUND)
    scene.add((points, tets), where="id < 20", edges=False)
    eye, target, up, fov = frame.view[:4]
    scene.camera = korvel.Camera(eye, target, up, fov)
    np.testing.assert_array_equal(frame.image, scene.render())
    # A click sees through the hull: only chosen cells, or nothing, are picked.
    picked = [session.pick(x, y)["cell"] for x in range(5, 200, 10) for y in range(5, 150, 10)]
    assert {c for c in picked if c is not None} <= set(range(20)) and None in picked
    # A condition that cannot be read or names nothing the mesh has is said, and every cell shows.
    for text in ("id <", "temperature > 3"):
        session.apply({"type": "where", "text": text})
        frame = session.frame()
        assert frame.state["where_error"] and "chosen" not in frame.state
        np.testing.assert_array_equal(frame.image, whole.image)
    session.apply({"type": "where", "text": ""})
    assert "where_error" not in session.frame().state


def flat(view):
    return [*view[0], *view[1], *view[2], view[3]]


def test_a_view_set_by_hand_draws_what_the_fitted_view_draws():
    points, tets = korvel.block(2)
    renderer = Renderer(120, 90)
    renderer.set_mesh(points, tets)
    renderer.look_named("iso")
    fitted = renderer.render()
    view = renderer.view
    renderer.look_named("+x")
    renderer.set_view(*view)
    assert flat(renderer.view) == pytest.approx(flat(view))
    np.testing.assert_array_equal(renderer.render(), fitted)
    renderer.set_view(view[0], view[1], view[2])  # the field of view stays as it was
    assert renderer.view[3] == pytest.approx(view[3])


@pytest.mark.parametrize("eye, target, up, fov", [
    ((0, 0, 1), (0, 0, 1), (0, 1, 0), 30),         # the eye on its target
    ((0, 0, 1), (0, 0, 0), (0, 0, 2), 30),         # up along the line of sight
    ((0, 0, float("nan")), (0, 0, 0), (0, 1, 0), 30),
    ((0, 0, 1), (0, 0, 0), (0, 1, 0), 180),
])
def test_a_view_that_cannot_be_drawn_is_refused_and_changes_nothing(eye, target, up, fov):
    renderer = Renderer(32, 32)
    renderer.set_mesh(*korvel.block(1))
    renderer.look_named("iso")
    before = renderer.view
    with pytest.raises(ValueError, match="camera"):
        renderer.set_view(eye, target, up, fov)
    assert renderer.view == before
    with pytest.raises(ValueError, match="camera"):
        _native.Turntable(eye, target, up, fov)


def test_endless_zooms_and_pans_keep_a_view_that_can_be_drawn():
    from korvel.serve import ServedMesh
    from korvel.serve.session import PAN_LIMIT, ViewSession

    session = ViewSession(ServedMesh(korvel.block(1)), (64, 48))
    session.open()
    for steps in (50.0, -50.0):
        for _ in range(300):  # far past a camera at zero or infinite distance, unbounded
            session.apply({"type": "zoom", "steps": steps})
        frame = session.frame()
        eye, target = np.asarray(frame.view[0]), np.asarray(frame.view[1])
        assert 0 < np.linalg.norm(eye - target) < np.inf
    for _ in range(300):
        session.apply({"type": "pan", "dx": 10000.0, "dy": -10000.0})
    frame = session.frame()
    assert np.linalg.norm(np.asarray(frame.view[1]) - 0.5) <= PAN_LIMIT * 1.0
    session.apply({"type": "key", "key": "r"})
    home = ViewSession(ServedMesh(korvel.block(1)), (64, 48))
    home.open()
    assert flat(session.frame().view) == pytest.approx(flat(home.frame().view), abs=1e-5)
    session.close()
    home.close()


# -- safety ------------------------------------------------------------------------------------

def get(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def test_nothing_is_served_without_the_token_and_nothing_but_the_page(cube):
    wrong = "x" * len(cube.token)
    for path in ("/", "/static/app.js", "/static/app.css", "/ws"):
        assert get(cube.base + path)[0] == 403
        assert get(f"{cube.base}{path}?token={wrong}")[0] == 403
        assert get(f"{cube.base}{path}?token={cube.token[:-1]}")[0] == 403

    async def handshake(token):
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(f"{cube.base}/ws?token={token}"):
                return True

    with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
        run(handshake(wrong))
    assert refused.value.status == 403

    status, page = get(cube.url)
    assert status == 200 and b"korvel" in page
    assert get(f"{cube.base}/static/app.js?token={cube.token}")[0] == 200
    # No name from the browser ever becomes a path.
    for path in ("/static/..%2F..%2Fserver.py", "/static/page.html", "/static/%2Fetc%2Fpasswd", "/etc/passwd",
                 "/static/view.js"):
        assert get(f"{cube.base}{path}?token={cube.token}")[0] == 404, path


HOSTILE = [
    "not json",
    "[1, 2, 3]",
    "{}",
    '{"type": "rotate", "dx": NaN, "dy": 0}',
    '{"type": "rotate", "dx": Infinity, "dy": 0}',
    '{"type": "rotate", "dx": 1e999, "dy": 0}',
    '{"type": "zoom", "steps": 1e308}',
    '{"type": "rotate", "dx": ' + "9" * 1500 + ', "dy": 0}',
    '{"type": "rotate", "dx": true, "dy": 0}',
    '{"type": "rotate", "dx": "1", "dy": 0}',
    '{"type": "rotate", "dx": 1}',
    '{"type": "rotate", "dx": 1, "dy": 1, "extra": 1}',
    '{"type": "cut", "on": true, "axis": 7, "fraction": 0.5, "below": true}',
    '{"type": "cut", "on": true, "axis": 0, "fraction": -1, "below": true}',
    '{"type": "color", "name": "../../etc/passwd"}',
    '{"type": "key", "key": "q"}',
    '{"type": "shutdown"}',
    '{"type": "size", "width": 100000000, "height": 100000000}',
    '{"type": "pick", "x": -5, "y": 1e300}',
    '{"type": "mark", "x": 1, "y": 1}',  # the background: no point, no line
    '{"type": "unmark", "all": true}',
    '{"type": "rotate", "dx": 1, "dy": 1, "seq": -1}',
    "[" * 1000 + "]" * 1000,
    '{"type": "rotate", "dx": 1, "dy": 1' + " " * 5000 + "}",
    "\udcff",
]


def test_hostile_messages_are_ignored_and_the_server_keeps_serving(cube):
    async def attack():
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(f"{cube.base}/ws?token={cube.token}") as ws:
                header, _ = await next_frame(ws, still=True)
                for text in HOSTILE:
                    await ws.send_str(text.encode("utf-8", "surrogatepass").decode("utf-8", "replace"))
                await ws.send_bytes(b"\x00" * 100)
                # A flood: far more moves than a page sends; the newest one still wins.
                for _ in range(3000):
                    await ws.send_str('{"type": "rotate", "dx": 0.01, "dy": 0}')
                await asyncio.sleep(1.5)
                await ws.send_str('{"type": "rotate", "dx": 100, "dy": 0, "seq": 99}')
                while True:
                    after, _ = await next_frame(ws, still=True)
                    if after["seq"] == 99:
                        break
                assert after["view"][0] != header["view"][0]
                assert all(np.isfinite(after["view"][0]))
            # A message far over any limit ends that page's connection, and no more.
            async with session.ws_connect(f"{cube.base}/ws?token={cube.token}") as ws:
                await next_frame(ws)
                await ws.send_str('{"type": "rotate", "dx": 1, "dy": 1}' + " " * 200_000)
                with pytest.raises((AssertionError, asyncio.TimeoutError)):
                    while True:
                        await next_frame(ws, timeout=20)
            async with session.ws_connect(f"{cube.base}/ws?token={cube.token}") as ws:
                await next_frame(ws)

    run(attack())
    assert cube.process.poll() is None


def test_pages_beyond_the_limit_are_refused_until_one_closes():
    from korvel.serve.server import MAX_PAGES

    server = Served("korvel.block(1)")

    async def crowd():
        async with aiohttp.ClientSession() as session:
            url = f"{server.base}/ws?token={server.token}"
            pages = [await session.ws_connect(url) for _ in range(MAX_PAGES)]
            for ws in pages:
                await next_frame(ws)
            with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
                await session.ws_connect(url)
            assert refused.value.status == 503
            await pages.pop().close()
            for _ in range(100):  # the server notices the close on its own time
                try:
                    pages.append(await session.ws_connect(url))
                    break
                except aiohttp.WSServerHandshakeError:
                    await asyncio.sleep(0.1)
            await next_frame(pages[-1])
            for ws in pages:
                await ws.close()

    try:
        run(crowd())
    finally:
        server.stop()


def websocket_by_hand(port, token, path_query=""):
    """A WebSocket connection that reads nothing after the handshake: a socket with a small
    receive buffer, upgraded by hand."""
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /ws?token={token}{path_query} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        reply += sock.recv(1)
    assert reply.startswith(b"HTTP/1.1 101"), reply
    return sock


def masked_text(text):
    payload = text.encode()
    mask = os.urandom(4)
    body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    assert len(payload) < 126
    return bytes([0x81, 0x80 | len(payload)]) + mask + body


def test_a_client_that_never_reads_costs_no_memory_and_closed_pages_give_it_back():
    # Colour by noise, so that frames compress badly and a server that kept them would grow fast.
    server = Served("korvel.block(6)", options=", edges=True, color=__import__('numpy').random.default_rng(1)"
                                               ".random(6 * 6 ** 3)")
    try:
        async def visit(count, size="&width=1200&height=900"):
            async with aiohttp.ClientSession() as session:
                for _ in range(count):
                    async with session.ws_connect(f"{server.base}/ws?token={server.token}{size}") as ws:
                        await ws.send_str('{"type": "rotate", "dx": 5, "dy": 3}')
                        await next_frame(ws, still=True)

        run(visit(3))
        settled_rss = server.rss()
        run(visit(12))
        # Twelve more pages opened and closed leave no renderer behind.
        assert server.rss() - settled_rss < 40e6

        # Large frames, asked for without end by a client that takes
        # none of them (after one page that took them, so that what every page needs once is
        # there before counting).
        run(visit(1, "&width=1920&height=1080"))
        sock = websocket_by_hand(server.port, server.token, "&width=1920&height=1080")
        samples = []
        try:
            for _second in range(10):
                end = time.monotonic() + 1
                step = 0
                while time.monotonic() < end:
                    step += 1
                    sock.sendall(masked_text(f'{{"type":"rotate","dx":{1 + step % 3},"dy":1}}'))
                    time.sleep(0.005)
                samples.append(server.rss())
            # Once the connection's buffers are full the server draws nothing more for it: its
            # memory levels off, where frames kept for the client would grow it by tens of
            # megabytes a second.
            later, earlier = np.mean(samples[-3:]), np.mean(samples[3:6])
            assert later - earlier < 40e6, [s // 1e6 for s in samples]

            async def other_page():  # others are served all the while
                async with aiohttp.ClientSession() as session:
                    async with session.ws_connect(f"{server.base}/ws?token={server.token}") as ws:
                        return await next_frame(ws)

            run(other_page())
        finally:
            sock.close()
    finally:
        out, err = server.stop()
    assert "Traceback" not in err, err


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_a_signal_ends_the_server_cleanly_with_pages_open(signum):
    server = Served("korvel.block(1)")

    async def page_then_signal():
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(f"{server.base}/ws?token={server.token}") as ws:
                await next_frame(ws)
                server.process.send_signal(signum)
                while True:
                    message = await asyncio.wait_for(ws.receive(), 60)
                    if message.type == aiohttp.WSMsgType.CLOSE:
                        return message.data  # the code the server closed the page with
                    if message.type in (aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR):
                        return None

    code = run(page_then_signal())
    assert server.process.wait(timeout=60) == 0
    out, err = server.stop()
    assert code == 1001, err
    assert "Traceback" not in err, err
    assert f"stopped by {signal.Signals(signum).name}" in err
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", server.port), timeout=5).close()


def test_the_command_prints_the_address_with_its_token_and_how_to_tunnel(tmp_path):
    process = subprocess.Popen([sys.executable, "-m", "korvel", "serve", "--edges", "--clip", "x<0.5"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        lines = [process.stdout.readline() for _ in range(4)]
        url = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=[\w-]{40,}", lines[1])
        assert url, lines
        assert f"ssh -N -L {url.group(1)}:127.0.0.1:{url.group(1)}" in lines[3]
        assert get(url.group(0))[0] == 200
    finally:
        process.send_signal(signal.SIGINT)
        process.communicate(timeout=60)
    assert process.returncode == 0


@pytest.mark.parametrize("arguments, message", [
    (["--port", "70000"], "port"),
    (["--clip", "x<<1"], "cut"),
    (["--color", "nosuchfield"], "nosuchfield"),
    (["no-such-file.msh"], "no-such-file.msh"),
])
def test_the_command_refuses_a_mistake_in_one_line(arguments, message):
    result = subprocess.run([sys.executable, "-m", "korvel", "serve", *arguments], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 2
    assert len(result.stderr.strip().splitlines()) == 1 and message in result.stderr


@pytest.mark.parametrize("host, loopback", [("127.0.0.1", True), ("localhost", True), ("::1", True),
                                           ("127.3.2.1", True), ("0.0.0.0", False), ("::", False),
                                           ("192.0.2.7", False), ("example.org", False)])
def test_listening_beyond_this_machine_is_said_loudly(host, loopback, caplog):
    from korvel.serve.server import warn_if_exposed

    with caplog.at_level("WARNING", logger="korvel.serve"):
        warn_if_exposed(host)
    if loopback:
        assert not caplog.records
    else:
        assert f"LISTENING ON {host}" in caplog.text and "SSH tunnel" in caplog.text


# -- the page under attack, and a page that keeps drawing ------------------------------------------

def test_connections_that_never_finish_their_request_cannot_keep_the_page_from_anyone():
    """Three hundred connections that send the start of a request and no more, to a server that
    may open 256 files: they are closed (the oldest first beyond a bound, all after the request
    timeout), the page with the token is served meanwhile, and nothing floods the log."""
    server = Served("korvel.block(1)", prelude="import importlib, resource; served = importlib.import_module('korvel.serve.server'); "
                                               "resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256)); "
                                               "served.REQUEST_TIMEOUT = 3.0")
    crowd = []
    try:
        for _ in range(300):
            try:
                sock = socket.create_connection(("127.0.0.1", server.port), timeout=5)
                sock.sendall(b"GET /?token=" + server.token.encode() + b" HTTP/1.1\r\nHost: x\r\n")
                crowd.append(sock)
            except OSError:
                pass  # the listener's backlog is full: the attack is as strong as it gets
        status, page = get(server.url)
        assert status == 200 and b"korvel" in page
        time.sleep(5)  # past the request timeout: no connection of the crowd is left open
        for sock in crowd:
            sock.settimeout(5)
            try:
                assert sock.recv(100) == b""
            except ConnectionResetError:
                pass
        assert get(server.url)[0] == 200
    finally:
        for sock in crowd:
            sock.close()
        out, err = server.stop()
    assert "Traceback" not in err, err[-3000:]
    assert err.count("out of system resource") + err.count("cannot take new connections") <= 1, err[-3000:]


def test_tokens_outside_the_safe_alphabet_are_refused_and_a_safe_one_is_served_as_given():
    from korvel.serve.server import Server

    for token in ['x"><b id=injected>', "a+b&c", "", "with space", "é"]:
        with pytest.raises(ValueError, match="letters, digits and - _ . ~"):
            Server(ServedMesh(korvel.block(1)), token=token)
    server = Served("korvel.block(1)", options=", token='a.b~c-D_1'")
    try:
        assert server.token == "a.b~c-D_1"
        status, page = get(server.url)
        assert status == 200 and b'href="/static/app.css?token=a.b~c-D_1"' in page
    finally:
        server.stop()
    refused = subprocess.run([sys.executable, "-c", "import korvel; korvel.serve(korvel.block(1), token='a+b&c')"],
                             capture_output=True, text=True, timeout=120)
    assert refused.returncode != 0 and "ValueError: a token is letters" in refused.stderr


@pytest.mark.parametrize("allowed, origin, opens", [
    ((), None, True),                                  # a program, not a browser
    ((), "http://127.0.0.1:{port}", True),             # the page's own
    ((), "http://evil.example", False),
    ((), "http://127.0.0.1:1", False),                 # this machine, another port: another site
    (("http://notebook.example:8888",), "http://notebook.example:8888", True),
    (("http://notebook.example:8888",), "http://evil.example", False),
    (("*",), "http://evil.example", True),
])
def test_pages_of_other_sites_cannot_open_the_socket_unless_allowed(allowed, origin, opens):
    server = Served("korvel.block(1)", options=f", allow_origin={list(allowed)!r}")

    async def connect():
        headers = {} if origin is None else {"Origin": origin.format(port=server.port)}
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(f"{server.base}/ws?token={server.token}", headers=headers) as ws:
                await next_frame(ws)

    try:
        if opens:
            run(connect())
        else:
            with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
                run(connect())
            assert refused.value.status == 403
    finally:
        out, err = server.stop()
    assert ("its origin" in err) != opens


@pytest.mark.parametrize("value", [1e16, 1e20, 3e38])
def test_a_constant_field_of_large_values_has_a_colour_bar(value):
    mesh = korvel.block(2)
    picture = korvel.snapshot(mesh, size=(320, 240), color=np.full(len(mesh[1]), value))
    plain = korvel.snapshot(mesh, size=(320, 240), color=np.full(len(mesh[1]), 1.0))
    # The same picture as a constant 1 gives: the mesh one colour, a bar of one tick beside it.
    bar = picture.array.shape[1] - korvel.core.coloring.colorbar_width(240)
    assert np.array_equal(picture.array[:, :bar], plain.array[:, :bar])
    server = Served("korvel.Mesh(*korvel.block(2), cell_data={'c': __import__('numpy').full(48, %r)})" % value,
                    options=", color='c'")

    async def page():
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(f"{server.base}/ws?token={server.token}") as ws:
                legend = None
                while legend is None:
                    message = await asyncio.wait_for(ws.receive(), 60)
                    if message.type == aiohttp.WSMsgType.TEXT and json.loads(message.data)["type"] == "legend":
                        legend = json.loads(message.data)
                assert legend["png"].startswith("data:image/png")
                await ws.send_str('{"type": "rotate", "dx": 30, "dy": 0, "seq": 7}')
                while (await next_frame(ws))[0]["seq"] != 7:
                    pass

    try:
        run(page())
    finally:
        out, err = server.stop()
    assert "Traceback" not in err, err


def test_a_frame_that_fails_is_told_to_the_page_and_drawing_goes_on():
    """Whatever fails while a frame is made (here the colour bar, made to fail) reaches the page
    as a message and the log once; the page's next input is drawn."""
    server = Served("korvel.block(2)", options=", color='quality:volume'",
                    prelude="import importlib; served = importlib.import_module('korvel.serve.server'); "
                            "served.legend_png = lambda *a: (_ for _ in ()).throw(RuntimeError('no bar today'))")

    async def page():
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(f"{server.base}/ws?token={server.token}") as ws:
                await next_frame(ws)
                told = None
                while told is None:
                    message = await asyncio.wait_for(ws.receive(), 60)
                    if message.type == aiohttp.WSMsgType.TEXT and json.loads(message.data)["type"] == "error":
                        told = json.loads(message.data)["message"]
                assert "no bar today" in told
                for step in range(3):
                    await ws.send_str(json.dumps({"type": "rotate", "dx": 20, "dy": 0, "seq": 10 + step}))
                    while (await next_frame(ws))[0]["seq"] != 10 + step:
                        pass

    try:
        run(page())
    finally:
        out, err = server.stop()
    assert err.count("no bar today") == 1, err


def test_a_page_gone_before_its_first_message_is_one_line_in_the_log():
    server = Served("korvel.block(1)")
    try:
        for _ in range(3):
            sock = websocket_by_hand(server.port, server.token)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # a reset, at once
            sock.close()
        status, _ = get(server.url)
        assert status == 200
        time.sleep(1)
    finally:
        out, err = server.stop()
    assert "Traceback" not in err, err


def test_the_side_panel_fits_a_window_of_1300_by_900_and_the_status_says_what_is_shown():
    fields = ("cell_data={'a_rather_long_field_name_for_pressure': __import__('numpy').linspace(0, 1e5, 162)}, "
              "point_data={'temperature_in_kelvin_degrees': __import__('numpy').linspace(1, 2, 64)}")
    server = Served(f"korvel.Mesh(*korvel.block(3), {fields})")
    driver = chromium_driver("--window-size=1300,900", "--force-device-scale-factor=1", "--disable-dev-shm-usage")
    overflow = """
        const panel = document.querySelector('.korvel-panel');
        const right = panel.getBoundingClientRect().right;
        const beyond = [...panel.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > right + 0.5);
        return [panel.scrollWidth - panel.clientWidth, beyond.map((e) => e.tagName + '.' + e.className)];"""
    try:
        from selenium.webdriver import ActionChains

        canvas = open_page(driver, server)
        settled(driver, edges=False)
        assert driver.execute_script(overflow) == [0, []]
        ActionChains(driver).move_to_element(canvas).click().perform()
        wait_for(lambda: driver.execute_script("return window.korvelView.picked"), "an answer to the click")
        assert "a_rather_long_field_name_for_pressure" in driver.find_element("css selector", ".korvel-picked").text
        assert driver.execute_script(overflow) == [0, []]
        status = driver.find_element("css selector", ".korvel-status")
        driver.find_element("css selector", ".korvel-cut-on").click()
        settled(driver, cut_on=True)
        wait_for(lambda: status.text.startswith("cut: x < 0.50"), "the cut in the status line")
        canvas.send_keys("e")
        settled(driver, edges=True)
        wait_for(lambda: status.text == "cut: x < 0.50 · edges", "the edges in the status line")
    finally:
        driver.quit()
        server.stop()
