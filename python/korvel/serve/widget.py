"""korvel.widget: the live view inline in Jupyter (JupyterLab, Notebook 7, VS Code), drawn by the
kernel, which may run on a remote machine without any display. anywidget carries the widget's
JavaScript in the package itself, so no front-end extension is installed by hand. Where widgets
cannot show, the output falls back to the picture as a PNG; where the widget shows without its
kernel (a notebook saved with its widgets' state and rendered as a page, or a kernel restarted
under a view), the view shows the last still picture, which the state keeps, and says why it no
longer turns.

The camera, the cell last picked and the last line marked are traits of the widget, to read, observe or (the camera)
set from Python:

    w = korvel.widget("part.msh")
    w.observe(lambda change: print(change["new"]), "picked")
    w.camera = dict(w.camera, position=[3, 0, 1])     # fields of korvel.Camera.to_dict()
"""
from __future__ import annotations

import base64
import logging
import time
from pathlib import Path
from typing import TYPE_CHECKING, Any, Mapping, Optional, Sequence

import anywidget
import traitlets

from ..render.camera import Camera
from . import messages
from .served import ServedMesh
from .server import legend_png
from .session import Frame, ViewSession, encode

if TYPE_CHECKING:
    import traitlets.utils.bunch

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
    # The colour bar of the colouring shown (a PNG data URL, empty for the plain surface): a
    # trait, so that every view of the widget, the first or one opened later, shows it.
    legend = traitlets.Unicode("").tag(sync=True)
    # The last still frame as PNG: saved with the notebook's widget state, it is what a view
    # without a kernel shows.
    picture = traitlets.Bytes(b"").tag(sync=True)
    camera = traitlets.Dict(help="the view's camera, as korvel.Camera.to_dict() gives it; set it to move the view")
    picked = traitlets.Dict(allow_none=True, default_value=None,
                            help="the cell last clicked, described (None before the first click or off the mesh)")
    line = traitlets.Dict(allow_none=True, default_value=None,
                          help="the last line between two marked points: its ends, arc lengths and values")

    def __init__(self, scene: ServedMesh, size: tuple[int, int] = (640, 480)) -> None:
        self._session = ViewSession(scene, size)
        width, height = self._session.size
        super().__init__(width=width, height=height, legend=legend_png(scene, scene.first_color) or "")
        self._session.open()
        self._frame: Optional[Frame] = None
        self._still = False
        self._placing = False
        self.camera = self._camera_of(self._session.view)
        self._color = scene.first_color
        self.observe(self._camera_set, "camera")
        self.on_msg(self._received)

    @staticmethod
    def _camera_of(view: Any) -> dict:
        eye, target, up, fov = view[:4]
        return Camera(tuple(eye), tuple(target), tuple(up), float(fov)).to_dict()

    @traitlets.validate("camera")
    def _check_camera(self, proposal: traitlets.utils.bunch.Bunch) -> dict:
        """A camera set from Python: korvel.Camera's fields, a perspective (the view turns
        about its focal point); TraitError otherwise, and the view keeps its own."""
        if self._placing:
            return proposal["value"]
        try:
            camera = Camera.from_dict(proposal["value"])
        except (TypeError, ValueError) as error:
            raise traitlets.TraitError(f"not a camera the view can take: {error}") from None
        if camera.parallel_scale is not None:
            raise traitlets.TraitError("the widget's view is a perspective: a camera without parallel_scale")
        return camera.to_dict()

    def _camera_set(self, change: traitlets.utils.bunch.Bunch) -> None:
        if self._placing:
            return
        camera = Camera.from_dict(change["new"])
        self._session.place(camera.position, camera.focal_point, camera.up, camera.view_angle)
        self._send_frame(self._session.frame(), still=True)

    @property
    def session(self) -> ViewSession:
        return self._session

    def _received(self, _widget: Widget, content: Mapping[str, Any], _buffers: Sequence[bytes]) -> None:
        try:
            self._answer(content)
        except Exception:
            log.exception("widget: a message could not be answered")
            self.send({"type": "ack"})

    def _answer(self, content: Mapping[str, Any]) -> None:
        kind = content.get("type") if isinstance(content, dict) else None
        if kind == "ping":  # a view asking whether its kernel is still there
            self.send({"type": "ack"})
            return
        if kind == "hello":
            self.send(self._session.hello())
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
                if message["type"] in ("pick", "mark"):
                    found = self._session.pick(message["x"], message["y"], mark=message["type"] == "mark")
                    self.picked = None if found.get("cell") is None else found  # type: ignore[assignment]
                    self.send(dict(found, type="picked", x=message["x"], y=message["y"]))
                    if "to" in found.get("line", {}):
                        self.line = found["line"]
                    changed = "line" in found or changed
                else:
                    changed = self._session.apply(message) or changed
                    if message["type"] == "unmark":
                        self.line = None  # type: ignore[assignment]
            except messages.BadMessage as error:
                log.warning("widget: message ignored: %s", error)
        if changed:
            moving = self._session.moving
            self._send_frame(self._session.frame(preview=moving), still=not moving)
        else:
            self.send({"type": "ack"})

    def _send_frame(self, frame: Frame, *, still: bool) -> None:
        started = time.monotonic()
        self._frame = frame
        mime, data = encode(frame.image, still)
        width, height = self._session.size
        self.send({"type": "frame", "seq": frame.seq, "view": frame.view, "state": frame.state, "still": still,
                   "mime": mime, "width": width, "height": height, "seconds": time.monotonic() - started},
                  buffers=[data])
        self._still = still
        self._placing = True
        try:
            self.camera = self._camera_of(frame.view)
        finally:
            self._placing = False
        if still and not frame.preview:
            self.picture = data
        color = frame.state["color"]
        if color != self._color:
            self._color = color
            self.legend = legend_png(self._session.scene, color) or ""

    def picture_png(self) -> bytes:
        """The picture as it stands, whole, as PNG bytes."""
        frame = self._frame
        if frame is None or frame.preview:
            frame = self._frame = self._session.frame()
        return encode(frame.image, True)[1]

    def _repr_mimebundle_(self, **kwargs: Any) -> Any:
        bundle = super()._repr_mimebundle_(**kwargs)
        data, metadata = bundle if isinstance(bundle, tuple) else (bundle, {})
        data = dict(data or {})
        # Front ends without widgets (a static render of the notebook, a terminal) show this;
        # a view without a kernel shows the same picture from the widget's saved state.
        png = self.picture_png()
        if not self.picture:
            self.picture = png
        data["image/png"] = base64.b64encode(png).decode("ascii")
        return (data, metadata) if isinstance(bundle, tuple) else data


def make_widget(scene: ServedMesh, size: tuple[int, int] = (640, 480)) -> Optional[Widget]:
    return Widget(scene, size)
