"""What every page of one server (or one widget) looks at: a korvel.Scene of any layers, the
layer the page's controls act on (its mesh's fields, the colourings it offers), and how it first
looks. Read-only once made, shared by all pages; each page draws it with a renderer and a camera
of its own."""
from __future__ import annotations

import os
import threading
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, SupportsFloat, Tuple, Union

import numpy as np

from .. import _native
from ..core.coloring import Coloring, ColorSpec, resolve
from ..core.conditions import Chooser
from ..core.quality import LABELS, measures
from ..core.regions import region_field
from ..filters.data import Surface
from ..render.picking import cell_weights
from ..render.scene import EDGE_WIDTH, Layer, Scene, check_look
from ..render.scene import load_mesh as _mesh

# The colouring a page starts with when none is asked for.
PLAIN = "plain"
GIVEN = "values"
# How many conditions' choices a served mesh keeps (one byte per cell each).
KEPT_CONDITIONS = 4


@dataclass(frozen=True, eq=False)
class Look:
    """How a page starts: the options of korvel.snapshot that make sense for a live view."""

    view: str = "iso"
    edges: bool = False
    edge_width: float = EDGE_WIDTH
    clip: Optional[str] = None
    color: ColorSpec = None  # a field's name, "region", "quality:<measure>", or an array per point or cell
    cmap: Optional[str] = None
    range: Optional[Tuple[float, ...]] = None  # low and high, as given (checked when the look is)


class ServedMesh:
    """A mesh prepared for live pages: contiguous arrays the renderers read in place, the
    colourings a page may choose between (made once, on first use, and shared), and the
    first look. Pages name a colouring by one of `choices`; nothing else reaches the mesh."""

    def __init__(self, source: Any, look: Look = Look(), name: Optional[str] = None,
                 initial: Optional[Coloring] = None) -> None:
        mesh = _mesh(source)
        self.mesh = mesh
        self.name = name if name is not None else (str(source) if isinstance(source, (str, os.PathLike)) else "a mesh")
        self.points = np.ascontiguousarray(mesh[0], dtype=np.float32)
        self.tets = np.ascontiguousarray(mesh[1], dtype=np.int32)
        if self.points.ndim != 2 or self.points.shape[1] != 3 or self.tets.ndim != 2 or self.tets.shape[1] != 4:
            raise ValueError(f"points must be (N, 3) and tets (M, 4), not {self.points.shape} and {self.tets.shape}")
        # Refuses a look that cannot be drawn before any page asks for it.
        check_look(mesh, edge_width=look.edge_width, clip=look.clip, color=look.color, cmap=look.cmap,
                   range=look.range)
        if look.clip is not None:
            _native.parse_cut(str(look.clip))  # a live cut moves along an axis: only the short form has one
        self.look = look
        self.cells = len(self.tets)
        self.point_data: Dict[str, np.ndarray] = dict(getattr(mesh, "point_data", {}) or {})
        self.cell_data: Dict[str, np.ndarray] = dict(getattr(mesh, "cell_data", {}) or {})
        self.region_field = region_field(self.cell_data)
        choices = [PLAIN]
        if self.region_field is not None:
            choices.append("region")
        choices += sorted(set(self.point_data) | set(self.cell_data))
        choices += [f"quality:{name}" for name in LABELS]
        # Values given as an array are offered as "values"; a scene's layer offers its own colouring.
        self.first_color = PLAIN if look.color is None else look.color if isinstance(look.color, str) else GIVEN
        if initial is not None:
            self.first_color = initial.label if initial.label in choices else GIVEN
        if self.first_color not in choices:
            choices.append(self.first_color)
        self.choices: List[str] = choices
        self._colorings: Dict[str, Optional[Coloring]] = {} if initial is None else {self.first_color: initial}
        self._lock = threading.Lock()
        self._chooser: Optional[Chooser] = None
        self._chosen: Dict[str, np.ndarray] = {}
        # Point fields a page may draw a level surface of (a vector's length is used).
        self.level_fields: List[str] = sorted(name for name, values in self.point_data.items()
                                              if len(values) == len(self.points))
        self._levels: Dict[str, Tuple[np.ndarray, float, float]] = {}
        finite = self.points[np.all(np.isfinite(self.points), axis=1)]
        low, high = (finite.min(axis=0), finite.max(axis=0)) if len(finite) else (np.zeros(3), np.ones(3))
        self.box = (low.astype(np.float64), high.astype(np.float64))

    def coloring(self, name: str) -> Optional[Coloring]:
        """The colouring of one of `choices` (None for the plain surface); KeyError otherwise."""
        if name not in self.choices:
            raise KeyError(name)
        with self._lock:
            if name not in self._colorings:
                first = name == self.first_color
                spec = self.look.color if first else None if name == PLAIN else name
                cmap = self.look.cmap if first else None
                value_range = self.look.range if first else None
                self._colorings[name] = resolve(self.mesh, spec, cmap=cmap, range=value_range)
            return self._colorings[name]

    def level_values(self, name: str) -> Tuple[np.ndarray, float, float]:
        """(one float32 per point, low, high) of a field of `level_fields`: its values (a vector's
        length) and the range of its finite ones; KeyError for another name."""
        if name not in self.level_fields:
            raise KeyError(name)
        with self._lock:
            if name not in self._levels:
                values = np.asarray(self.point_data[name])
                if values.ndim > 1:
                    values = np.linalg.norm(values.reshape(len(values), -1), axis=1)
                scalar = np.ascontiguousarray(values, dtype=np.float32)
                finite = scalar[np.isfinite(scalar)]
                low, high = (float(finite.min()), float(finite.max())) if len(finite) else (0.0, 0.0)
                self._levels[name] = (scalar, low, high)
            return self._levels[name]

    def chosen(self, where: str) -> np.ndarray:
        """One uint8 per cell, 1 where the condition text holds (korvel.select's language); a
        ConditionError (a ValueError) says what is wrong with it. The last few conditions are
        kept, and the quality measures they asked for, for every page."""
        with self._lock:
            if where not in self._chosen:
                if self._chooser is None:
                    self._chooser = Chooser(self.mesh)
                if len(self._chosen) >= KEPT_CONDITIONS:
                    del self._chosen[next(iter(self._chosen))]
                self._chosen[where] = self._chooser.mask(where)
            return self._chosen[where]

    def describe_cell(self, cell: int, point: Optional[Sequence[float]] = None) -> dict:
        """What a page shows of a picked cell: its id, region, quality measures and the values
        of every field on it (a per-point field: at its four corners). With the `point` where
        the view ray met the cell, also "point", that point moved into the cell (a depth
        buffer's rounding leaves it a little off its face), and "at_point", each numeric point
        field interpolated linearly there."""
        corners = self.tets[cell]

        # From the points as the mesh holds them (a file's at its own precision), not the
        # renderers' float32 copy.
        quality = measures(np.asarray(self.mesh[0])[corners], np.arange(4).reshape(1, 4))
        info = {
            "cell": int(cell),
            "corners": [int(c) for c in corners],
            "quality": {name: _number(getattr(quality, name)[0]) for name in LABELS},
            "cell_values": {name: _values(values[cell]) for name, values in sorted(self.cell_data.items())},
            "point_values": {name: [_values(values[c]) for c in corners]
                             for name, values in sorted(self.point_data.items())},
        }
        if self.region_field is not None:
            info["region"] = _number(np.ravel(self.cell_data[self.region_field][cell])[0])
        if point is not None:
            at = self.inside_cell(cell, point)
            if at is not None:
                weights, inside = at
                info["point"] = [float(v) for v in inside]
                info["at_point"] = {name: _values(np.tensordot(weights, np.asarray(values)[corners].astype(np.float64),
                                                               axes=1))
                                    for name, values in sorted(self.point_data.items())
                                    if np.asarray(values).dtype.kind in "biuf"}
        return info

    def inside_cell(self, cell: int, point: Sequence[float]) -> Optional[Tuple[np.ndarray, np.ndarray]]:
        """(barycentric weights, the point) of `point` moved to the nearest place in `cell` its
        weights reach (negative ones clipped to zero), or None for a flat cell or a point not
        finite."""
        corners = np.asarray(self.mesh[0], dtype=np.float64)[self.tets[cell]]
        weights = cell_weights(corners, point)
        if weights is None or not np.all(np.isfinite(weights)):
            return None
        weights = np.clip(weights, 0.0, None)
        weights /= weights.sum()
        return weights, weights @ corners


def _number(value: SupportsFloat) -> Union[int, float, str]:
    value = float(value)
    if not np.isfinite(value):
        return str(value)  # JSON has no NaN or infinity
    return int(value) if value.is_integer() and abs(value) < 2 ** 53 else value


def _values(value: object) -> Any:
    array = np.ravel(np.asarray(value))
    return _number(array[0]) if array.size == 1 else [_number(v) for v in array]



class ServedScene(ServedMesh):
    """A korvel.Scene for live pages. Every layer is drawn as the scene draws it; the page's
    controls (colour, condition, cut, edges) act on `target`, the scene's first layer that shows
    a mesh's cells, whose mesh gives the colourings and conditions offered (as a ServedMesh).
    While the page's cut is off and no condition is given, the target shows what its own cut or
    condition keeps."""

    def __init__(self, scene: Scene, look: Optional[Look] = None, name: Optional[str] = None) -> None:
        if not scene.layers:
            raise ValueError("the scene has no layers: add a mesh first")
        contexts = {id(layer.context) for layer in scene.layers if layer.context is not None}
        shows_cells = [i for i, layer in enumerate(scene.layers)
                       if layer.soup is None and layer.shrink is None and id(layer) not in contexts]
        if not shows_cells:
            raise ValueError("a served scene needs a layer that shows a mesh's cells, for the page's controls")
        # The page's controls restyle a surface of cells where the scene has one; a scene of
        # volumes alone starts with the page's volume on, the field the volume shows as its colour.
        surfaces = [i for i in shows_cells if scene.layers[i].volume is None]
        self.target = (surfaces or shows_cells)[0]
        layer = scene.layers[self.target]
        self.starts_as_volume = layer.volume is not None
        if look is None:
            look = Look(edges=bool(layer.style["edges"]), edge_width=float(layer.style["edge_width"]))
        super().__init__(layer.mesh, look, name=name if name is not None else "a scene", initial=layer.coloring)
        self.scene = scene
        self.layers: List[Layer] = list(scene.layers)
        self._described: Dict[int, ServedMesh] = {}

    def describe_layer_cell(self, index: int, cell: int, point: Optional[Sequence[float]] = None) -> dict:
        """describe_cell for a cell of another layer's mesh (or of the mesh a filter's triangles
        came from); {"cell": None} where the layer has no such cell."""
        mesh = self.layers[index].mesh
        mesh = getattr(mesh, "source", None) if isinstance(mesh, Surface) else mesh
        if mesh is None or not 0 <= cell < len(mesh[1]) or self.layers[index].soup is not None and \
                self.layers[index].soup.cells is None:
            return {"cell": None}
        with self._lock:
            served = self._described.get(id(mesh))
            if served is None:
                served = self._described[id(mesh)] = ServedMesh(mesh, name=self.name)
        return served.describe_cell(cell, point)

    @classmethod
    def of(cls, served: ServedMesh) -> "ServedScene":
        """The scene of one layer that a ServedMesh stands for, with its look."""
        if isinstance(served, ServedScene):
            return served
        look = served.look
        scene = Scene()
        scene.add(served.mesh, edges=look.edges, edge_width=look.edge_width)
        return cls(scene, look, served.name)
