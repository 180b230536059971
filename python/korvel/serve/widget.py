"""korvel.widget: the live view inline in Jupyter (JupyterLab, Notebook 7, VS Code), drawn by the
kernel, which may run on a remote machine without any display. anywidget carries the widget's
JavaScript in the package itself, so no front-end extension is installed by hand. Where widgets
cannot show, the output falls back to the picture as a PNG."""
from __future__ import annotations

import base64
import logging
import time
from pathlib import Path
from typing import Optional

import anywidget
import traitlets

from . import messages
from .scene import ServedMesh
from .server import legend_png
from .session import ViewSession, encode

log = logging.getLogger("korvel.serve")
STATIC = Path(__file__).with_name("static")


def _esm() -> str:
    return (STATIC / "view.js").read_text(encoding="utf-8") + "\n" + (STATIC / "widget.js").read_text(encoding="utf-8")


class Widget(anywidget.AnyWidget):
    """A live view of one mesh: drag to turn, wheel to zoom, right-drag to pan, the window's
    keys, a panel for edges, the cut and the colour; a click shows the cell under it."""

    _esm = _esm()
    _css = (STATIC / "view.css").read_text(encoding="utf-8")
    width = traitlets.Int(640).tag(sync=True)
    height = traitlets.Int(480).tag(sync=True)

    def __init__(self, scene: ServedMesh, size=(640, 480)):
        self._session = ViewSession(scene, size)
        width, height = self._session.size
        super().__init__(width=width, height=height)
        self._session.open()
        self._frame = None
        self._still = False
        self._color = None
        self.on_msg(self._received)

    @property
    def session(self) -> ViewSession:
        return self._session

    def _received(self, _widget, content, _buffers) -> None:
        try:
            self._answer(content)
        except Exception:
            log.exception("widget: a message could not be answered")
            self.send({"type": "ack"})

    def _answer(self, content) -> None:
        kind = content.get("type") if isinstance(content, dict) else None
        if kind == "hello":
            self.send({"type": "hello", "choices": self._session.scene.choices, "state": self._session.state(),
                       "keys": messages.KEYS})
            self._send_frame(self._session.frame(), still=True)
            return
        if kind == "still":
            if self._frame is not None and not self._still:
                frame = self._session.frame() if self._frame.preview else self._frame
                self._send_frame(frame, still=True)
            else:
                self.send({"type": "ack"})
            return
        changed = False
        batch = content.get("messages") if kind == "batch" else None
        if not isinstance(batch, list) or len(batch) > 256:
            log.warning("widget: message ignored: not a batch of inputs")
            self.send({"type": "ack"})
            return
        for item in batch:
            try:
                message = messages.parse(item)
                if message["type"] == "pick":
                    found = self._session.pick(message["x"], message["y"])
                    self.send(dict(found, type="picked", x=message["x"], y=message["y"]))
                else:
                    changed = self._session.apply(message) or changed
            except messages.BadMessage as error:
                log.warning("widget: message ignored: %s", error)
        if changed:
            moving = self._session.moving
            self._send_frame(self._session.frame(preview=moving), still=not moving)
        else:
            self.send({"type": "ack"})

    def _send_frame(self, frame, *, still: bool) -> None:
        started = time.monotonic()
        self._frame = frame
        mime, data = encode(frame.image, still)
        width, height = self._session.size
        self.send({"type": "frame", "seq": frame.seq, "view": frame.view, "state": frame.state, "still": still,
                   "mime": mime, "width": width, "height": height, "seconds": time.monotonic() - started},
                  buffers=[data])
        self._still = still
        color = frame.state["color"]
        if color != self._color:
            self._color = color
            self.send({"type": "legend", "color": color, "png": legend_png(self._session.scene, color)})

    def picture_png(self) -> bytes:
        """The picture as it stands, whole, as PNG bytes."""
        if self._frame is None or self._frame.preview:
            self._frame = self._session.frame()
        return encode(self._frame.image, True)[1]

    def _repr_mimebundle_(self, **kwargs):
        bundle = super()._repr_mimebundle_(**kwargs)
        data, metadata = bundle if isinstance(bundle, tuple) else (bundle, {})
        data = dict(data or {})
        # Front ends without widgets (a static render of the notebook, a terminal) show this.
        data["image/png"] = base64.b64encode(self.picture_png()).decode("ascii")
        return (data, metadata) if isinstance(bundle, tuple) else data


def make_widget(scene: ServedMesh, size=(640, 480)) -> Optional[Widget]:
    return Widget(scene, size)
