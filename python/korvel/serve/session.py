"""One page's view of a served mesh: its own renderer and turntable camera, its cut, edges,
colouring and chosen cells, and the inputs it has taken. Inputs only change the state (cheap, at once); a frame
draws whatever the state is when it starts, so the newest input always wins and no stale frame
is ever drawn. The renderer is used only from the thread that draws (the renderer's own rule):
`open`, `frame`, `pick` and `close` run there; `apply` may run anywhere."""
from __future__ import annotations

import io
import threading
import time
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from .. import _native
from ..analysis.probe import Line, line
from ..core.coloring import NAN_COLOR
from ..core.conditions import ConditionError
from ..core.planes import Plane
from ..core.transfer import opacity_curve, unit_length
from ..render.picking import LINE_COLOR, LINE_SAMPLES, line_radius
from ..render.scene import (
    BACKGROUND,
    CONTEXT_OPACITY,
    DEFAULT_SIZE,
    EDGE_COLOR,
    HIGHLIGHT_COLOR,
    SURFACE_COLOR,
    Layer,
    Scene,
    parse_clip,
)
from . import messages
from .served import ServedMesh, ServedScene

# Wheel steps, summed, stay within these: far enough to lose the mesh in the distance or pass
# into it, short of a camera at zero or infinite distance.
ZOOM_LIMIT = 60.0
# How far a pan may take the camera's target from the mesh's centre, in mesh sizes.
PAN_LIMIT = 100.0
# JPEG quality while the view moves; PNG (lossless) once it stands still.
MOVING_QUALITY = 70
# Moving frames wider than this are drawn at half size and stretched by the page: llvmpipe's
# time goes mostly into filling pixels, and the still frame that follows is whole.
MOVING_FULL_WIDTH = 640
PNG_LEVEL = 1
# A view is still, and its frame drawn whole and lossless, once this long has passed since the
# last motion.
STILL_AFTER = 0.1
MOTIONS = ("rotate", "pan", "zoom", "cut", "slice", "level", "size")
# A view as the camera gives it: eye, target, up and the vertical field of view.
View = Tuple[Tuple[float, float, float], Tuple[float, float, float], Tuple[float, float, float], float]


@dataclass
class Cut:
    on: bool = False
    axis: int = 0
    fraction: float = 0.5
    below: bool = True

    def clip_text(self) -> str:
        return f"{'xyz'[self.axis]}{'<' if self.below else '>'}{self.fraction!r}"


@dataclass
class Slice:
    """A plane across an axis at a fraction of the mesh's box, cut through every cell."""

    on: bool = False
    axis: int = 0
    fraction: float = 0.5


@dataclass
class Level:
    """The level surface of a point field at a fraction of its range."""

    on: bool = False
    field: str = ""
    fraction: float = 0.5


@dataclass
class Frame:
    """A drawn frame and what it shows."""

    image: np.ndarray  # (height, width, 4) uint8
    seq: int  # the page's last input that it reflects
    input_time: Optional[float]  # when the oldest input it is the first to reflect arrived (monotonic)
    view: Tuple
    state: Dict[str, Any] = field(default_factory=dict)
    preview: bool = False  # drawn at half size while moving


def clamp_size(width: int, height: int) -> Tuple[int, int]:
    """A frame size a page may have: at least MIN_SIDE, at most MAX_SIDE a side and
    MAX_PIXELS_PER_FRAME in all (scaled down keeping its shape)."""
    limit = min(messages.MAX_SIDE, _native.LONGEST_WINDOW_SIDE)
    width = int(min(max(width, messages.MIN_SIDE), limit))
    height = int(min(max(height, messages.MIN_SIDE), limit))
    if width * height > messages.MAX_PIXELS_PER_FRAME:
        scale = (messages.MAX_PIXELS_PER_FRAME / (width * height)) ** 0.5
        width, height = max(messages.MIN_SIDE, int(width * scale)), max(messages.MIN_SIDE, int(height * scale))
    return width, height


def encode(image: np.ndarray, still: bool) -> Tuple[str, bytes]:
    """(MIME type, bytes) of a frame: lossless PNG when still, a fast JPEG while moving.
    Pillow's JPEG encoder is libjpeg-turbo's."""
    from PIL import Image

    picture = Image.fromarray(np.ascontiguousarray(image[:, :, :3]))
    buffer = io.BytesIO()
    if still:
        picture.save(buffer, format="PNG", compress_level=PNG_LEVEL)
        return "image/png", buffer.getvalue()
    picture.save(buffer, format="JPEG", quality=MOVING_QUALITY)
    return "image/jpeg", buffer.getvalue()


@dataclass(frozen=True)
class Look:
    """What a frame shows besides its camera and size."""

    edges: bool
    cut: Cut
    color: str
    where: str  # condition text; empty: every cell
    slice: Slice = field(default_factory=Slice)
    level: Level = field(default_factory=Level)
    volume: bool = False  # the colour's field seen through the cells instead of the surface


class _Drawer:
    """A renderer of the served scene's layers, and what it was last given, so that a frame
    changes only what changed. The page's controls act on the target layer; one more layer, after
    the scene's, is the faint hull of the target's mesh around the cells a condition chooses; two
    after it hold the page's slice and level surface of the target's mesh, one more its volume
    rendering, and the last the tube of a line between two marked points."""

    def __init__(self, scene: ServedScene) -> None:
        self.scene = scene
        self.renderer: Optional[_native.Scene] = None
        self.drawn: Dict[str, Any] = {}
        self.shown = scene.target
        self.hull = len(scene.layers)
        self.slice = self.hull + 1
        self.level = self.hull + 2
        self.volume = self.hull + 3
        self.line = self.hull + 4  # the line between two marked points, drawn as a tube

    def renderer_for(self, size: Tuple[int, int], color: str) -> _native.Scene:
        if self.drawn.get("size") != size:
            self.renderer = None  # the old one goes first: two at once would need twice the memory
            renderer = _native.Scene(*size)
            for layer in self.scene.layers:
                layer.index = renderer.add_layer()
                if layer.index != self.shown:
                    layer.upload(renderer)
            for _ in range(5):  # the hull, the slice, the level surface, the volume, the line
                renderer.add_layer()
            renderer.set_background(BACKGROUND)
            self.renderer = renderer
            self.drawn = {"size": size}
        assert self.renderer is not None
        if self.drawn.get("color") != color:
            coloring = self.scene.coloring(color)
            values = coloring.values if coloring else None
            per_cell = bool(coloring and coloring.per_cell)
            if "color" in self.drawn:
                # Only the values change: the cells shown and their surface stay.
                self.renderer.set_values(self.shown, values, per_cell=per_cell)
                self.drawn.update(color=color, style=None)
            else:
                edge_mask = getattr(self.scene.mesh, "edge_mask", None)
                self.renderer.set_mesh(self.shown, self.scene.points, self.scene.tets, values=values,
                                       per_cell=per_cell, edge_mask=edge_mask)
                self.drawn.update(color=color, keep=None, style=None)
        return self.renderer

    def _own_cells(self, renderer: _native.Scene) -> None:
        """The target shows what its own cut or condition keeps (all its cells without either)."""
        layer = self.scene.layers[self.shown]
        if layer.keep is not None:
            renderer.set_keep(self.shown, layer.keep, frame_kept=False)
        elif layer.clip is not None:
            renderer.set_cut(self.shown, layer.clip.origin, layer.clip.normal, frame_kept=False)
        else:
            renderer.set_cut(self.shown, None, None, frame_kept=False)

    def _plane(self, cut: Cut) -> Plane:
        plane = parse_clip(cut.clip_text(), self.scene.points)
        assert plane is not None  # a page's cut is always a short form with its plane
        return plane

    def _line(self, renderer: _native.Scene, tube: Optional[Layer]) -> None:
        """The marked line's tube in its layer (hidden when there is none), when it changed."""
        if "line" in self.drawn and self.drawn["line"] is tube:
            return
        if tube is not None:
            tube.index = self.line
            tube.upload(renderer, frame_kept=False)
        elif self.drawn.get("line") is not None:
            renderer.set_style(self.line, visible=False)
        self.drawn["line"] = tube

    def prepare(self, size: tuple[int, int], look: Look, view: View,
                tube: Optional[Layer] = None) -> Tuple[_native.Scene, Optional[str]]:
        """The renderer showing `look` through `view` (and the marked line's `tube`), and what
        is wrong with the look's condition, if anything (the cells are then shown as if there
        were none)."""
        renderer = self.renderer_for(size, look.color)
        self._line(renderer, tube)
        problem = None
        chosen = None
        if look.where:
            try:
                chosen = self.scene.chosen(look.where)
            except ConditionError as error:
                problem = str(error)
        if self.drawn.get("keep") != (look.cut, look.where if chosen is not None else ""):
            if chosen is not None:
                keep = chosen
                if look.cut.on:
                    plane = self._plane(look.cut)
                    keep = keep & _native.cells_below_plane(self.scene.points, self.scene.tets,
                                                            tuple(map(float, plane.origin)),
                                                            tuple(map(float, plane.normal)))
                renderer.set_keep(self.shown, keep, frame_kept=False)
                if not self.drawn.get("hull"):
                    renderer.set_mesh(self.hull, self.scene.points, self.scene.tets)
                    self.drawn["hull"] = True
            elif look.cut.on:
                plane = self._plane(look.cut)
                renderer.set_cut(self.shown, plane.origin, plane.normal, frame_kept=False)
            else:
                self._own_cells(renderer)
            if self.drawn.get("hull"):
                renderer.set_style(self.hull, surface_color=SURFACE_COLOR, opacity=CONTEXT_OPACITY,
                                   visible=chosen is not None)
            self.drawn["keep"] = (look.cut, look.where if chosen is not None else "")
        overlaid = self._overlays(look)
        volume = self._volume(look, chosen)
        # Chosen cells without a colouring stand out in the highlight colour, as in a scene.
        style_key = (look.edges, look.color, chosen is not None, overlaid, volume)
        if self.drawn.get("style") != style_key:
            coloring = self.scene.coloring(look.color)
            own = self.scene.layers[self.shown].style
            style: Dict[str, Any] = dict(
                own, edges=look.edges, edge_width=self.scene.look.edge_width, edge_color=EDGE_COLOR,
                nan_color=NAN_COLOR, surface_color=HIGHLIGHT_COLOR if chosen is not None else SURFACE_COLOR,
                table=None, nearest=False, range=(0.0, 1.0))
            if coloring:
                style.update(table=coloring.table, nearest=coloring.nearest, range=coloring.range)
            if overlaid:  # the cells become a faint context around the slice or level surface
                style.update(opacity=min(float(style.get("opacity", 1.0)), CONTEXT_OPACITY))
            if volume:  # the field through the cells takes the place of their surface
                style.update(visible=False)
            renderer.set_style(self.shown, **style)
            self.drawn["style"] = style_key
        renderer.set_view(*view)
        return renderer, problem

    def _overlays(self, look: Look) -> bool:
        """Brings the slice and level layers up to `look`; True when either is shown."""
        assert self.renderer is not None
        slice_key = (look.slice.axis, look.slice.fraction, look.color) if look.slice.on else None
        if self.drawn.get("slice") != slice_key:
            self._triangles(self.slice, None if slice_key is None else self._slice(look), look.color)
            self.drawn["slice"] = slice_key
        level_key = (look.level.field, look.level.fraction, look.color) if look.level.on else None
        if self.drawn.get("level") != level_key:
            self._triangles(self.level, None if level_key is None else self._level(look),
                            look.color if look.color != "plain" else look.level.field)
            self.drawn["level"] = level_key
        return slice_key is not None or level_key is not None

    def volume_field(self, color: str) -> Optional[str]:
        """The colouring a volume rendering shows for the page's colour `color`: that colour
        when it has one value per point or cell, the first point field for the plain surface,
        None when there is nothing to show."""
        name = color if color != "plain" else self.scene.level_fields[0] if self.scene.level_fields else None
        coloring = self.scene.coloring(name) if name is not None else None
        return name if coloring is not None and np.asarray(coloring.values).ndim == 1 else None

    def _volume(self, look: Look, chosen: Optional[np.ndarray]) -> bool:
        """Brings the volume layer up to `look` (the cells it shows: those chosen, cut as the page
        cuts); True when it is shown."""
        assert self.renderer is not None
        name = self.volume_field(look.color) if look.volume else None
        key = (name, look.cut if look.cut.on else None, look.where if chosen is not None else "") if name else None
        if self.drawn.get("volume") != key:
            if key is not None:
                assert name is not None
                coloring = self.scene.coloring(name)
                assert coloring is not None
                keep = chosen
                if look.cut.on:
                    plane = self._plane(look.cut)
                    below = _native.cells_below_plane(self.scene.points, self.scene.tets,
                                                      tuple(map(float, plane.origin)), tuple(map(float, plane.normal)))
                    keep = below if keep is None else keep & below
                # The scene's own volume of this field keeps its colours, opacity and unit length.
                target = self.scene.layers[self.shown]
                own = target.volume if target.volume is not None and target.coloring is coloring else None
                transfer = own if own is not None else dict(
                    table=coloring.table, range=coloring.range, opacity=opacity_curve("linear", coloring.range),
                    unit_length=unit_length(self.scene.points, None))
                source = _native.LayerSource.volume(
                    self.scene.points, self.scene.tets, values=coloring.values, per_cell=coloring.per_cell,
                    keep=keep, **transfer)
                self.renderer.set_source(self.volume, source, frame_kept=False)
            self.renderer.set_style(self.volume, visible=key is not None)
            self.drawn["volume"] = key
        return key is not None

    def _coloring_values(self, color: str) -> Dict[str, Any]:
        coloring = self.scene.coloring(color)
        return dict(values=coloring.values, per_cell=coloring.per_cell) if coloring else {}

    def _slice(self, look: Look) -> tuple:
        low, high = self.scene.box
        axis = look.slice.axis
        origin = (low + high) / 2
        origin[axis] = low[axis] + look.slice.fraction * (high[axis] - low[axis])
        normal = tuple(1.0 if i == axis else 0.0 for i in range(3))
        return _native.slice_mesh(self.scene.points, self.scene.tets, tuple(map(float, origin)), normal,
                                  **self._coloring_values(look.color))

    def _level(self, look: Look) -> tuple:
        scalar, low, high = self.scene.level_values(look.level.field)
        level = low + look.level.fraction * (high - low)
        color = look.color if look.color != "plain" else look.level.field
        return _native.isosurface(self.scene.points, self.scene.tets, scalar, [level],
                                  **self._coloring_values(color))

    def _triangles(self, index: int, arrays: Optional[tuple], color: str) -> None:
        """Shows a triangle soup (positions, values, cells) in layer `index`, coloured as
        `color` is, or hides the layer (None, or no triangles)."""
        assert self.renderer is not None
        shown = arrays is not None and len(arrays[0]) > 0
        if shown:
            assert arrays is not None
            self.renderer.set_source(index, _native.LayerSource.triangles(*arrays), frame_kept=False)
        coloring = self.scene.coloring(color) if shown else None
        style: Dict[str, Any] = dict(visible=shown, edges=False, edge_width=self.scene.look.edge_width,
                                     edge_color=EDGE_COLOR, nan_color=NAN_COLOR, surface_color=SURFACE_COLOR)
        if coloring:
            style.update(table=coloring.table, nearest=coloring.nearest, range=coloring.range)
        self.renderer.set_style(index, **style)

    def draw(self, size: tuple[int, int], look: Look, view: View,
             tube: Optional[Layer] = None) -> Tuple[np.ndarray, Optional[str]]:
        renderer, problem = self.prepare(size, look, view, tube)
        return renderer.render(), problem


class ViewSession:
    """A page's camera, look and renderer."""

    def __init__(self, scene: ServedMesh, size: Tuple[int, int] = DEFAULT_SIZE) -> None:
        scene = ServedScene.of(scene)
        self.scene = scene
        look = scene.look
        self._lock = threading.Lock()
        self._size = clamp_size(*size)
        self._edges = look.edges
        self._cut = Cut()
        if look.clip is not None:
            axis, below, fraction = _native.parse_cut(str(look.clip))
            self._cut = Cut(True, axis, min(max(fraction, 0.0), 1.0), below)
        self._color = scene.first_color
        self._where = ""
        self._slice = Slice()
        self._volume = scene.starts_as_volume
        self._level = Level(field=scene.level_fields[0] if scene.level_fields else "")
        self._zoom = 0.0
        self._seq = 0
        self._pending_since: Optional[float] = None
        self._last_input = self._last_motion = time.monotonic()
        self._turntable: Optional[_native.Turntable] = None
        self._full: Optional[_Drawer] = None
        self._preview: Optional[_Drawer] = None
        # The points marked for a line (two make one), and the line's tube.
        self._marks: List[Tuple[float, float, float]] = []
        self._tube: Optional[Layer] = None

    # -- on the drawing thread -------------------------------------------------------------

    def open(self) -> None:
        """Makes the renderer and places the camera on the first view, fitted to the whole mesh."""
        self._full = _Drawer(self.scene)
        renderer = self._full.renderer_for(self._size, self._color)
        renderer.look_named(self.scene.look.view)
        eye, target, up, fov, _ = renderer.view
        self._turntable = _native.Turntable(eye, target, up, fov)
        if self._size[0] > MOVING_FULL_WIDTH:
            # Made now, so that the first drag does not wait for the mesh to load into it.
            self.frame(preview=True)

    def frame(self, preview: bool = False) -> Frame:
        """Draws the state as it is now; with preview, at half the size (while the view moves,
        where frames that large cost more to draw than to stretch), when the frame is wider
        than MOVING_FULL_WIDTH."""
        with self._lock:
            size, look = self._size, self._look()
            assert self._turntable is not None and self._full is not None, "open() comes first"
            view = self._turntable.view
            tube = self._tube
            seq, since, self._pending_since = self._seq, self._pending_since, None
        drawer = self._full
        if preview and size[0] > MOVING_FULL_WIDTH:
            if self._preview is None:
                self._preview = _Drawer(self.scene)
            drawer, size = self._preview, (max(size[0] // 2, messages.MIN_SIDE), max(size[1] // 2, messages.MIN_SIDE))
        image, problem = drawer.draw(size, look, view, tube)
        state = self.state(look)
        if look.volume:
            state["volume_of"] = drawer.volume_field(look.color)  # None: no field to see through
        if look.where:
            if problem is None:
                state["chosen"] = int(np.count_nonzero(self.scene.chosen(look.where)))
            else:
                state["where_error"] = problem
        return Frame(image, seq, since, view, state, drawer is self._preview)

    def pick(self, x: float, y: float, mark: bool = False) -> Dict[str, Any]:
        """The cell seen at pixel (x, y) of the page's frame as the state is now, described,
        with the values at the point seen ("point", "at_point"); {"cell": None} where there is
        none (the background, or a see-through hull). With mark, the point is also an end of a
        line: the first of two starts one ("line": {"from"}), the second ends it ("line":
        {"from", "to", "distance", "values", "shown"}: the target mesh's fields along it, and
        the one the page colours by, or the first) and draws it; a third starts again. Drawn by
        the renderer, so on the drawing thread only."""
        with self._lock:
            size, look = self._size, self._look()
            view = self._turntable.view if self._turntable is not None else None
        if view is None or self._full is None or not (0 <= x < size[0] and 0 <= y < size[1]):
            return {"cell": None}
        # Without the line's tube: a click on it picks the cell behind.
        renderer, _ = self._full.prepare(size, look, view, None)
        hit = renderer.pick(int(x), int(y))
        overlays = (self._full.slice, self._full.level)
        if hit is None or hit[0] >= len(self.scene.layers) and hit[0] not in overlays or hit[1] < 0:
            return {"cell": None}
        point = tuple(float(v) for v in hit[2])
        if hit[0] == self.scene.target or hit[0] in overlays:
            found = self.scene.describe_cell(hit[1], point)
        else:
            found = self.scene.describe_layer_cell(hit[0], hit[1], point)
        if mark and found.get("cell") is not None:
            found["line"] = self._mark(tuple(found.get("point", point)), look.color)
        return found

    def _mark(self, point: Tuple[float, float, float], color: str) -> Dict[str, Any]:
        with self._lock:
            if len(self._marks) >= 2:
                self._marks = []
            self._marks.append(point)
            marks = list(self._marks)
        if len(marks) == 1:
            self._set_tube(None)
            return {"from": list(marks[0])}
        try:
            along = line(self.scene.mesh, marks[0], marks[1], n=LINE_SAMPLES)
        except ValueError as error:  # the same point twice: no length
            with self._lock:
                self._marks = marks[:1]
            return {"from": list(marks[0]), "error": str(error)}
        self._set_tube(self._tube_of(along))
        table = along.to_dict()
        names = list(along.values)
        shown = next((n for n in names if n == color or n.split("[")[0] == color), names[0] if names else None)
        return {"from": list(marks[0]), "to": list(marks[1]), "distance": table["distance"],
                "values": table["values"], "shown": shown}

    def _tube_of(self, along: Line) -> Layer:
        scene = Scene()
        return scene.add(along.tube(radius=line_radius(*self.scene.box)), surface_color=LINE_COLOR)

    def _set_tube(self, tube: Optional[Layer]) -> None:
        with self._lock:
            if tube is None and self._tube is None:
                return
            self._tube = tube
            self._last_input = time.monotonic()
            if self._pending_since is None:
                self._pending_since = self._last_input

    @property
    def marks(self) -> List[Tuple[float, float, float]]:
        """The points marked for a line: none, the first, or both ends of the line drawn."""
        with self._lock:
            return list(self._marks)

    def close(self) -> None:
        self._full = self._preview = None

    @property
    def view(self) -> Tuple:
        """(eye, target, up, fov) as the camera stands."""
        with self._lock:
            return self._turntable.view if self._turntable is not None else ((0.0,) * 3,) * 3 + (0.0,)

    def place(self, eye: Sequence[float], target: Sequence[float], up: Sequence[float], fov_y_degrees: float) -> None:
        """Puts the camera here (where R then goes back to); ValueError for a view that cannot be
        drawn, nothing changed then."""
        _native.check_view(tuple(eye), tuple(target), tuple(up), float(fov_y_degrees), None)
        turntable = _native.Turntable(tuple(eye), tuple(target), tuple(up), float(fov_y_degrees))
        with self._lock:
            self._turntable = turntable
            self._zoom = 0.0

    # -- anywhere --------------------------------------------------------------------------

    def _look(self) -> Look:
        return Look(self._edges, Cut(**vars(self._cut)), self._color, self._where, Slice(**vars(self._slice)),
                    Level(**vars(self._level)), self._volume)

    def hello(self) -> Dict[str, Any]:
        """The first message to a page: what it may choose between, and the look as it stands."""
        return {"type": "hello", "choices": self.scene.choices, "fields": self.scene.level_fields,
                "state": self.state(), "keys": messages.KEYS}

    def state(self, look: Optional[Look] = None) -> Dict[str, Any]:
        """The look as the page's panel shows it."""
        if look is None:
            with self._lock:
                look = self._look()
        return {"edges": look.edges, "cut": vars(look.cut).copy(), "color": look.color, "where": look.where,
                "slice": vars(look.slice).copy(), "level": vars(look.level).copy(), "volume": look.volume}

    @property
    def size(self) -> Tuple[int, int]:
        return self._size

    @property
    def seconds_since_input(self) -> float:
        return time.monotonic() - self._last_input

    @property
    def moving(self) -> bool:
        """Whether the view is being dragged, zoomed, panned, cut or resized: an input of that
        kind came within STILL_AFTER. A key, a switch or a colour is no motion."""
        return time.monotonic() - self._last_motion < STILL_AFTER

    def apply(self, message: Dict[str, Any], arrived: Optional[float] = None) -> bool:
        """Takes one checked message (see messages.parse) into the state. True when the picture
        changes. A pick or a mark is not taken here (see pick)."""
        arrived = time.monotonic() if arrived is None else arrived
        kind = message["type"]
        with self._lock:
            changed = self._apply(kind, message)
            if "seq" in message:
                self._seq = max(self._seq, message["seq"])
            if changed:
                self._last_input = arrived
                if kind in MOTIONS:
                    self._last_motion = arrived
                if self._pending_since is None:
                    self._pending_since = arrived
        return changed

    def _apply(self, kind: str, m: Dict[str, Any]) -> bool:
        turntable = self._turntable
        if kind in ("rotate", "pan", "zoom", "key") and turntable is None:
            return False
        if kind == "rotate":
            assert turntable is not None
            turntable.rotate(m["dx"], m["dy"])
        elif kind == "pan":
            assert turntable is not None
            moved = turntable.copy()
            moved.pan(m["dx"], m["dy"], self._size[1])
            if not self._target_near(moved.view[1]):
                return False
            self._turntable = moved
        elif kind == "zoom":
            steps = min(max(self._zoom + m["steps"], -ZOOM_LIMIT), ZOOM_LIMIT) - self._zoom
            if steps == 0:
                return False
            self._zoom += steps
            assert turntable is not None
            turntable.zoom(steps)
        elif kind == "key":
            self._key(m["key"].lower())
        elif kind == "edges":
            if self._edges == m["on"]:
                return False
            self._edges = m["on"]
        elif kind == "cut":
            cut = Cut(m["on"], m["axis"], m["fraction"], m["below"])
            if cut == self._cut:
                return False
            self._cut = cut
        elif kind == "slice":
            cut_slice = Slice(m["on"], m["axis"], m["fraction"])
            if cut_slice == self._slice:
                return False
            self._slice = cut_slice
        elif kind == "level":
            if m["field"] not in self.scene.level_fields:
                raise messages.BadMessage(f"no point field {m['field'][:40]!r} to draw a level surface of")
            level = Level(m["on"], m["field"], m["fraction"])
            if level == self._level:
                return False
            self._level = level
        elif kind == "volume":
            if self._volume == m["on"]:
                return False
            self._volume = m["on"]
        elif kind == "color":
            if m["name"] not in self.scene.choices:
                raise messages.BadMessage(f"no colouring {m['name'][:40]!r}")
            if self._color == m["name"]:
                return False
            self._color = m["name"]
        elif kind == "where":
            where = m["text"].strip()
            if where == self._where:
                return False
            self._where = where
        elif kind == "size":
            size = clamp_size(m["width"], m["height"])
            if size == self._size:
                return False
            self._size = size
        elif kind == "still":
            return False
        elif kind == "unmark":
            had = self._tube is not None
            self._marks, self._tube = [], None
            return had
        return True

    def _key(self, key: str) -> None:
        """The window's keys, to the letter."""
        cut = self._cut
        if key == "e":
            self._edges = not self._edges
        elif key == "c":
            cut.on = not cut.on
        elif key in "xyz":
            cut.axis, cut.on = "xyz".index(key), True
        elif key in "[]":
            step = _native.CUT_STEP if key == "]" else -_native.CUT_STEP
            cut.fraction, cut.on = min(max(cut.fraction + step, 0.0), 1.0), True
        elif key == "n":
            cut.below, cut.on = not cut.below, True
        elif key == "r" and self._turntable is not None:
            self._turntable.reset()
            self._zoom = 0.0

    def _target_near(self, target: tuple[float, float, float]) -> bool:
        low, high = self.scene.box
        size = max(float(np.max(high - low)), 1e-30)
        return bool(np.all(np.isfinite(target))) and float(np.linalg.norm(np.asarray(target) - (low + high) / 2)) \
            <= PAN_LIMIT * size
