"""korvel.widget in a real kernel: the front end's messages go to the widget's model over the
kernel's own protocol (as JupyterLab sends them), and frames come back; where widgets cannot
show, the output carries the picture."""
import base64
import io
import re

import numpy as np
import pytest
from PIL import Image

pytest.importorskip("anywidget")
jupyter_client = pytest.importorskip("jupyter_client")
pytest.importorskip("ipykernel")

from korvel import _native  # noqa: E402

SETUP = """
import korvel
w = korvel.widget(korvel.block(2), size=(160, 120), edges=True)
w
"""


class Kernel:
    def __init__(self, tmp_path):
        self.manager, self.client = jupyter_client.manager.start_new_kernel(kernel_name="python3", cwd=str(tmp_path))

    def execute(self, code):
        """Runs code; returns every iopub message it caused."""
        msg_id = self.client.execute(code)
        found = []
        while True:
            message = self.client.get_iopub_msg(timeout=120)
            if message["parent_header"].get("msg_id") != msg_id:
                continue
            found.append(message)
            if message["msg_type"] == "status" and message["content"]["execution_state"] == "idle":
                break
        reply = self.client.get_shell_msg(timeout=120)
        assert reply["content"]["status"] == "ok", reply["content"]
        return found

    def custom(self, comm_id, content):
        """Sends what the widget's JavaScript sends with model.send(content); returns the
        widget's custom messages in answer, up to and including its frame or acknowledgement,
        as (content, buffers)."""
        message = self.client.session.msg("comm_msg", {"comm_id": comm_id,
                                                       "data": {"method": "custom", "content": content}})
        self.client.shell_channel.send(message)
        answers = []
        while True:
            reply = self.client.get_iopub_msg(timeout=120)
            if reply["msg_type"] != "comm_msg" or reply["content"]["comm_id"] != comm_id:
                continue
            data = reply["content"]["data"]
            if data.get("method") != "custom":
                continue
            answers.append((data["content"], reply.get("buffers", [])))
            if data["content"]["type"] in ("frame", "ack"):
                return answers

    def stop(self):
        self.client.stop_channels()
        self.manager.shutdown_kernel(now=True)


def decode(buffer):
    with Image.open(io.BytesIO(bytes(buffer))) as image:
        return np.asarray(image.convert("RGB"))


def test_the_widget_turns_in_a_real_kernel_and_falls_back_to_its_picture(tmp_path):
    kernel = Kernel(tmp_path)
    try:
        outputs = kernel.execute(SETUP)
        opened = [m for m in outputs if m["msg_type"] == "comm_open"
                  and m["content"]["data"]["state"].get("_esm")]
        assert opened, "the widget's model was not opened"
        comm_id = opened[0]["content"]["comm_id"]
        assert "createView" in opened[0]["content"]["data"]["state"]["_esm"]
        shown = [m for m in outputs if m["msg_type"] in ("display_data", "execute_result")][0]["content"]["data"]
        assert "application/vnd.jupyter.widget-view+json" in shown
        assert decode(base64.b64decode(shown["image/png"])).shape == (120, 160, 3)

        answers = kernel.custom(comm_id, {"type": "hello"})
        hello = [c for c, _ in answers if c["type"] == "hello"][0]
        assert "quality:scaled_jacobian" in hello["choices"] and hello["state"]["edges"] is True
        first, buffers = answers[-1]
        assert first["type"] == "frame" and first["still"] and first["mime"] == "image/png"
        before = decode(buffers[0])

        answers = kernel.custom(comm_id, {"type": "batch", "messages": [
            {"type": "rotate", "dx": 30, "dy": 0, "seq": 1}, {"type": "rotate", "dx": 20, "dy": 0, "seq": 2},
            {"type": "rotate", "dx": "bad"}]})
        turned, buffers = answers[-1]
        assert turned["type"] == "frame" and turned["seq"] == 2 and turned["mime"] == "image/jpeg"
        home = np.asarray(first["view"][0]) - np.asarray(first["view"][1])
        now = np.asarray(turned["view"][0]) - np.asarray(turned["view"][1])
        angle = np.degrees(np.arctan2(now[1], now[0]) - np.arctan2(home[1], home[0]))
        assert angle == pytest.approx(-50 * _native.Turntable.DEGREES_PER_PIXEL, abs=1e-3)
        moving = decode(buffers[0])
        assert np.abs(moving.astype(int) - before.astype(int)).max() > 50

        answers = kernel.custom(comm_id, {"type": "still"})
        still, buffers = answers[-1]
        assert still["still"] and still["mime"] == "image/png" and still["view"] == turned["view"]
        # The lossless frame is the picture the lossy one approximated.
        assert np.abs(decode(buffers[0]).astype(int) - moving.astype(int)).mean() < 4

        answers = kernel.custom(comm_id, {"type": "batch", "messages": [{"type": "pick", "x": 80, "y": 60}]})
        picked = [c for c, _ in answers if c["type"] == "picked"][0]
        assert isinstance(picked["cell"], int) and 0 <= picked["cell"] < 48
        assert answers[-1][0]["type"] == "ack"

        for hostile in ("text", [1], {"type": "batch", "messages": "x"}, {"type": "nothing"}):
            assert kernel.custom(comm_id, hostile)[-1][0]["type"] == "ack"
        assert kernel.custom(comm_id, {"type": "batch", "messages": [{"type": "key", "key": "e"}]})[-1][0][
            "state"]["edges"] is False
    finally:
        kernel.stop()


def test_the_widget_keeps_its_colour_bar_picture_camera_and_pick_as_traits(tmp_path):
    kernel = Kernel(tmp_path)
    try:
        outputs = kernel.execute("import korvel\n"
                                 "w = korvel.widget(korvel.block(2), size=(160, 120), color='quality:volume')\nw")
        opened = [m for m in outputs if m["msg_type"] == "comm_open" and m["content"]["data"]["state"].get("_esm")]
        comm_id = opened[0]["content"]["comm_id"]
        # The colour bar is in the model's state from the start: a view opened at any time has it.
        state = opened[0]["content"]["data"]["state"]
        assert state["legend"].startswith("data:image/png;base64,")
        assert kernel.custom(comm_id, {"type": "ping"})[-1][0] == {"type": "ack"}
        kernel.custom(comm_id, {"type": "hello"})
        answers = kernel.custom(comm_id, {"type": "batch", "messages": [{"type": "pick", "x": 80, "y": 60}]})
        picked = [c for c, _ in answers if c["type"] == "picked"][0]

        def value(expression):
            found = kernel.execute(f"print(repr({expression}))")
            return [m["content"]["text"] for m in found if m["msg_type"] == "stream"][0].strip()

        assert value("w.picked['cell']") == str(picked["cell"])
        # Two marked points make a line: it comes back with the picks, stays as a trait, and the
        # picture that shows it follows.
        marked = kernel.custom(comm_id, {"type": "batch", "messages": [{"type": "mark", "x": 60, "y": 50},
                                                                       {"type": "mark", "x": 100, "y": 70}]})
        line = [c for c, _ in marked if c["type"] == "picked"][-1]["line"]
        assert marked[-1][0]["type"] == "frame" and len(line["distance"]) > 2
        assert value("w.line['to']") == repr(line["to"])
        kernel.custom(comm_id, {"type": "batch", "messages": [{"type": "unmark"}]})
        assert value("w.line") == "None"
        # The last still frame is kept, whole, as PNG.
        assert value("__import__('PIL.Image').Image.open(__import__('io').BytesIO(w.picture)).size") == "(160, 120)"
        assert value("(w.camera['projection'], len(w.camera['position']))") == "('perspective', 3)"
        # A camera set from Python moves the view: a frame from there comes to the front end.
        moved = kernel.execute("w.camera = dict(w.camera, position=[4.0, 0.5, 0.5], focal_point=[0.5, 0.5, 0.5], "
                               "up=[0.0, 0.0, 1.0])")
        frames = [m["content"]["data"]["content"] for m in moved if m["msg_type"] == "comm_msg"
                  and m["content"]["data"].get("method") == "custom"
                  and m["content"]["data"]["content"]["type"] == "frame"]
        assert frames and frames[-1]["view"][0] == pytest.approx([4.0, 0.5, 0.5])
        # A camera the view cannot take is refused, and the view keeps its own.
        refused = kernel.client.execute("w.camera = dict(w.camera, position=w.camera['focal_point'])")
        reply = kernel.client.get_shell_msg(timeout=120)
        assert reply["parent_header"]["msg_id"] == refused and reply["content"]["status"] == "error"
        assert value("w.camera['position']") == "[4.0, 0.5, 0.5]"
    finally:
        kernel.stop()


def test_a_notebook_saved_with_its_widget_state_keeps_the_picture_for_a_page_without_a_kernel(tmp_path):
    import json

    import nbformat
    from nbclient import NotebookClient
    from nbconvert import HTMLExporter

    notebook = nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(
        "import korvel\nw = korvel.widget(korvel.block(2), size=(160, 120))\nw")])
    NotebookClient(notebook, timeout=300, kernel_name="python3", store_widget_state=True,
                   resources={"metadata": {"path": str(tmp_path)}}).execute()
    output = notebook.cells[0].outputs[0]["data"]
    model = output["application/vnd.jupyter.widget-view+json"]["model_id"]
    saved = notebook.metadata["widgets"]["application/vnd.jupyter.widget-state+json"]["state"][model]
    # The picture is in the saved state (a binary trait: one of its buffers), so the page that
    # renders the widget without a kernel shows it; the output keeps the PNG for the rest.
    buffers = {tuple(b["path"]): b["data"] for b in saved.get("buffers", [])}
    assert decode(base64.b64decode(buffers[("picture",)])).shape == (120, 160, 3)
    assert decode(base64.b64decode(output["image/png"])).shape == (120, 160, 3)
    page, _ = HTMLExporter().from_notebook_node(notebook)
    state = json.loads(page.split('<script type="application/vnd.jupyter.widget-state+json">', 1)[1]
                       .split("</script>", 1)[0])
    assert state["state"][model]["buffers"][0]["path"] == ["picture"]
    # A page that must open offline keeps the picture itself, not the widget that needs a script
    # from the internet; an output without a picture keeps its widget.
    notebook.cells.append(nbformat.v4.new_code_cell("", outputs=[nbformat.v4.new_output(
        "display_data", data={"application/vnd.jupyter.widget-view+json": {"model_id": "other", "version_major": 2},
                              "text/plain": "a widget"})]))
    exporter = HTMLExporter()
    exporter.register_preprocessor("korvel.serve.offline.PictureFallback", enabled=True)
    offline, _ = exporter.from_notebook_node(notebook)
    shown = re.search(r'<img [^>]*src="data:image/png;base64,([^"]+)"', offline).group(1)
    assert decode(base64.b64decode(shown)).shape == (120, 160, 3)
    assert model not in offline.split('<script type="application/vnd.jupyter.widget-state+json">', 1)[0]
    from korvel.serve.offline import WIDGET_VIEW, PictureFallback

    kept, _ = PictureFallback().preprocess(nbformat.from_dict(notebook), {})
    assert WIDGET_VIEW not in kept.cells[0].outputs[0]["data"] and WIDGET_VIEW in kept.cells[1].outputs[0]["data"]


def free_port():
    import socket

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_the_widget_shows_and_turns_in_jupyterlab_in_chromium(tmp_path):
    import os
    import secrets
    import shutil
    import socket
    import subprocess
    import sys

    import nbformat

    from conftest import chromium_driver, wait_for

    pytest.importorskip("jupyterlab")
    pytest.importorskip("selenium.webdriver")
    if not (os.access("/usr/bin/chromium", os.X_OK) and os.access("/usr/bin/chromedriver", os.X_OK)):
        pytest.skip("needs Debian's chromium and chromium-driver")
    jupyter = shutil.which("jupyter", path=os.path.dirname(sys.executable)) or shutil.which("jupyter")
    # Two views of one widget: the second opens after the first has its colour bar.
    notebook = nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(
        "import korvel\nw = korvel.widget(korvel.block(3), size=(320, 240), edges=True, color='quality:volume')\nw"),
        nbformat.v4.new_code_cell("w")])
    notebook.metadata["kernelspec"] = {"name": "python3", "display_name": "Python 3", "language": "python"}
    nbformat.write(notebook, tmp_path / "view.ipynb")
    port, token = free_port(), secrets.token_urlsafe(16)
    log = open(tmp_path / "lab.log", "w")
    lab = subprocess.Popen([jupyter, "lab", "--no-browser", "--ip=127.0.0.1", f"--port={port}",
                            f"--IdentityProvider.token={token}", "--LabApp.expose_app_in_browser=True",
                            "--allow-root", f"--ServerApp.root_dir={tmp_path}"],
                           stdout=log, stderr=subprocess.STDOUT, env=dict(os.environ, JUPYTER_CONFIG_DIR=str(tmp_path)))
    driver = None
    try:
        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                return True
            except OSError:
                return False

        wait_for(listening, "JupyterLab listening", timeout=120)
        driver = chromium_driver("--window-size=1200,900")
        driver.get(f"http://127.0.0.1:{port}/lab/tree/view.ipynb?token={token}")
        kernel_idle = ("const w = window.jupyterapp && window.jupyterapp.shell.currentWidget;"
                       "const k = w && w.sessionContext && w.sessionContext.session && w.sessionContext.session.kernel;"
                       "return !!(k && k.status === 'idle')")
        wait_for(lambda: driver.execute_script(kernel_idle), "the notebook and its kernel", timeout=180)
        driver.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells')")
        canvas_data = "const c = document.querySelector('.korvel-canvas'); return c ? Object.assign({}, c.dataset) : null"
        wait_for(lambda: (driver.execute_script(canvas_data) or {}).get("frames"), "the widget's first frame",
                 timeout=120)
        from selenium.webdriver import ActionChains

        canvas = driver.find_element("css selector", ".korvel-canvas")
        ActionChains(driver).move_to_element(canvas).click_and_hold().move_by_offset(40, 0).release().perform()
        wait_for(lambda: driver.execute_script(canvas_data)["seq"] != "0", "a frame of the turned view")
        # The view's keys reach the view, not the notebook's own shortcuts (E, C, X, Z are theirs too).
        cells = driver.execute_script("return document.querySelectorAll('.jp-Cell').length")
        canvas.send_keys("e")
        wait_for(lambda: not driver.find_element("css selector", ".korvel-edges").is_selected(), "edges off")
        canvas.send_keys("x")
        wait_for(lambda: driver.find_element("css selector", ".korvel-cut-on").is_selected(), "the cut on")
        assert driver.execute_script("return document.querySelectorAll('.jp-Cell').length") == cells
        # Every view shows the colour bar, decoded.
        legends = ("return Array.from(document.querySelectorAll('.korvel-legend'))"
                   ".map(l => !l.hidden && l.complete && l.naturalWidth > 0)")
        wait_for(lambda: driver.execute_script(legends) == [True, True], "a colour bar on both views")
        # The kernel goes away under the views: they keep the last picture and say why it no
        # longer turns.
        driver.execute_script("window.jupyterapp.shell.currentWidget.sessionContext.session.kernel.restart()")
        ActionChains(driver).move_to_element(canvas).click_and_hold().move_by_offset(-40, 0).release().perform()
        gone = ("return Array.from(document.querySelectorAll('.korvel-widget'))"
                ".map(w => w.dataset.kernel === 'gone' && w.querySelector('.korvel-status').textContent)")
        wait_for(lambda: all(driver.execute_script(gone) or [False]), "the views saying their kernel is gone",
                 timeout=60)
        assert "run the cell again" in driver.execute_script(gone)[0]
        assert driver.execute_script(canvas_data)["frames"] != "0"
    finally:
        if driver is not None:
            driver.quit()
        lab.terminate()
        lab.wait(timeout=60)
        log.close()
