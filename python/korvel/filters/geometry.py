"""Ways of seeing a simulation's results inside a volume mesh: smooth slices and clips through
the cells with the field interpolated on them, level surfaces of a point field, arrows of a
vector field, and the mesh warped by a displacement. Each layer function takes a korvel.Mesh
(or (points, tets)) and the option as a user writes it, and returns a `Soup`: the triangles the
native geometry sources make, with the colouring that goes with them.

    mesh = korvel.read("result.vtu")
    soup = slice_layer(mesh, "x=0.5", color="temperature")     # the plane half way along x
    soup = contour_layer(mesh, "temperature=300,400")           # two level surfaces
    soup = glyph_layer(mesh, "velocity")                         # arrows, coloured by length
    warped = warp_mesh(mesh, "displacement", scale=10.0)         # a new Mesh, same cells

Short plane forms ("x=0.5") take the number as a fraction of the mesh's bounding box along that
axis, as the cut's short form ("x<0.5") does, so that slice="x=0.5" lies exactly where
clip="x<0.5" cuts; a korvel.Plane gives a plane in mesh units.
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Sequence, Tuple, Union

import numpy as np

from .. import _native
from ..core.coloring import Coloring, ColorSpec, resolve
from ..core.planes import parse_clip, parse_planes
from ..io.meshfile import Mesh

if TYPE_CHECKING:
    from numpy.typing import NDArray

    from ..core.planes import Plane

# Arrows drawn at most, spread over the mesh: a few thousand stay readable in a picture.
GLYPH_COUNT = 2000
# Level surfaces drawn for a field named without levels: evenly spaced inside its range.
DEFAULT_LEVELS = 5
# Level surfaces as asked for: "name=level,level", "name" (DEFAULT_LEVELS levels), or (name, levels).
ContourSpec = Union[str, Tuple[str, Union[float, Sequence[float]]]]
# Slice planes as asked for (korvel.core.planes.parse_planes).
PlanesSpec = Union[int, "Plane", Sequence["Plane"], str]
# What the native cuts give: positions (3T, 3) float32, values (3T,) float32 or None, cells (T,) uint32 or None.
_Triangles = Tuple[np.ndarray, Optional[np.ndarray], Optional[np.ndarray]]


@dataclass
class Soup:
    """Triangles for a layer: positions (3T, 3) float32, three corners each; values (3T,)
    float32 or None for the plain colour; cells (T,) uint32, the cell each triangle came from,
    or None; and the colouring of the values (colour table, range, colour bar label), or None."""

    positions: np.ndarray
    values: Optional[np.ndarray]
    cells: Optional[np.ndarray]
    coloring: Optional[Coloring]

    def __len__(self) -> int:
        return len(self.positions) // 3


def _arrays(mesh: Mesh) -> tuple[NDArray[np.float32], NDArray[np.int32]]:
    points = np.ascontiguousarray(mesh[0], dtype=np.float32)
    tets = np.ascontiguousarray(mesh[1], dtype=np.int32)
    return points, tets


def _fields(mesh: Mesh) -> tuple[dict[str, np.ndarray], dict[str, np.ndarray]]:
    return getattr(mesh, "point_data", {}) or {}, getattr(mesh, "cell_data", {}) or {}


def _field_list(mesh: Mesh) -> str:
    point_data, cell_data = _fields(mesh)
    names = [f"{n} (per point)" for n in point_data] + [f"{n} (per cell)" for n in cell_data]
    return ", ".join(names) or "none"


def _field(mesh: Mesh, name: str, what: str) -> tuple[np.ndarray, bool]:
    """(values, per_cell) of a named field; ValueError naming it when the mesh lacks it."""
    point_data, cell_data = _fields(mesh)
    if name in point_data:
        return np.asarray(point_data[name]), False
    if name in cell_data:
        return np.asarray(cell_data[name]), True
    raise ValueError(f"no field {name!r} for {what} in this mesh (fields: {_field_list(mesh)})")


def _components(values: np.ndarray) -> int:
    return 1 if values.ndim == 1 else int(np.prod(values.shape[1:]))


def _coloring(mesh: Mesh, color: np.ndarray | str, cmap: str | None,
              value_range: Sequence[float] | None) -> Coloring:
    """The colouring of a field that is known to be there (resolve gives None only for no colour)."""
    coloring = resolve(mesh, color, cmap=cmap, range=value_range)
    assert coloring is not None
    return coloring


def _soup(arrays: _Triangles, coloring: Coloring | None) -> Soup:
    positions, values, cells = arrays
    return Soup(positions, values, cells, coloring if values is not None or coloring is None else None)


def _plane_soup(function: Callable[..., _Triangles], mesh: Mesh, plane: Plane, color: ColorSpec, cmap: str | None,
                value_range: Sequence[float] | None) -> Soup:
    points, tets = _arrays(mesh)
    coloring = resolve(mesh, color, cmap=cmap, range=value_range)
    values = dict(values=coloring.values, per_cell=coloring.per_cell) if coloring else {}
    arrays = function(points, tets, tuple(float(v) for v in plane.origin), tuple(float(v) for v in plane.normal),
                      **values)
    return _soup(arrays, coloring)


def slice_layer(mesh: Mesh, slice: PlanesSpec, *, color: ColorSpec = None, cmap: str | None = None,  # noqa: A002
                range: Sequence[float] | None = None) -> List[Soup]:  # noqa: A002
    """One Soup per plane of `slice` (see parse_planes): the plane cut through every cell it
    meets, coloured by `color` as snapshot's colour is (a field per point is interpolated
    linearly on the cut, a field per cell is constant over each cell's piece)."""
    points, _ = _arrays(mesh)
    return [_plane_soup(_native.slice_mesh, mesh, plane, color, cmap, range) for plane in parse_planes(slice, points)]


def clip_layer(mesh: Mesh, clip: Plane | str, *, color: ColorSpec = None, cmap: str | None = None,
               range: Sequence[float] | None = None) -> Soup:  # noqa: A002
    """A smooth clip: what lies on the kept side of the cut `clip` (a korvel.Plane, or the short
    form "x<0.3" whose number is a fraction of the box), cut through the cells rather than
    keeping them whole: the cut face with the field interpolated on it, and the mesh's outside
    trimmed along the plane."""
    points, _ = _arrays(mesh)
    plane = parse_clip(clip, points)
    if plane is None:
        raise ValueError("a smooth clip needs a plane")
    return _plane_soup(_native.clip_mesh, mesh, plane, color, cmap, range)


def parse_contour(spec: ContourSpec) -> Tuple[str, Optional[List[float]]]:
    """(field name, levels or None) from "temperature=300,400", "temperature" or (name, levels)."""
    levels: Any  # as given (a number or numbers, perhaps not numbers at all); floats once checked below
    if isinstance(spec, (tuple, list)) and len(spec) == 2 and isinstance(spec[0], str):
        name, levels = spec
        levels = [levels] if np.isscalar(levels) else list(levels)
    elif isinstance(spec, str):
        name, _, text = spec.partition("=")
        name = name.strip()
        levels = None
        if text.strip():
            try:
                levels = [float(v) for v in text.split(",")]
            except ValueError:
                levels = []
            if not levels:
                raise ValueError(f"levels are numbers separated by commas, as in temperature=300,400; not {spec!r}")
    else:
        raise ValueError(f"contour looks like temperature=300,400 (a point field and its levels), not {spec!r}")
    if not name:
        raise ValueError(f"contour names a point field, as in temperature=300,400; not {spec!r}")
    if levels is not None:
        levels = [float(v) for v in levels]
        if not levels or not all(np.isfinite(levels)):
            raise ValueError(f"levels must be finite numbers, not {levels}")
    return name, levels


def contour_layer(mesh: Mesh, contour: ContourSpec, *, color: ColorSpec = None,
                  cmap: str | None = None, range: Sequence[float] | None = None) -> Soup:  # noqa: A002
    """Level surfaces of a point field (marching tetrahedra): `contour` is "name=level,level"
    (or "name" alone for DEFAULT_LEVELS levels spread evenly inside its range, or (name,
    levels)). Coloured by their level on the field's own range, unless `color` names another
    field (per point, interpolated; per cell, constant). A vector field's length is used."""
    name, levels = parse_contour(contour)
    values, per_cell = _field(mesh, name, "level surfaces")
    if per_cell:
        raise ValueError(f"level surfaces need a field per point; {name!r} has one value per cell")
    scalar = np.ascontiguousarray(values if values.ndim == 1 else np.linalg.norm(
        values.reshape(len(values), -1), axis=1), dtype=np.float32)
    finite = scalar[np.isfinite(scalar)]
    if levels is None:
        if not len(finite):
            raise ValueError(f"the field {name!r} has no finite values to draw level surfaces of")
        low, high = float(finite.min()), float(finite.max())
        levels = list(np.linspace(low, high, DEFAULT_LEVELS + 2)[1:-1])
    points, tets = _arrays(mesh)
    if color is None:
        # The field's own colouring (its name, its range as read), so that a layer coloured by
        # the same field elsewhere in the scene shares the colour bar.
        coloring = _coloring(mesh, name, cmap, range)
        arrays = _native.isosurface(points, tets, scalar, levels)
    else:
        coloring = _coloring(mesh, color, cmap, range)
        arrays = _native.isosurface(points, tets, scalar, levels, values=coloring.values, per_cell=coloring.per_cell)
    return _soup(arrays, coloring)


def _vectors(mesh: Mesh, name: str, what: str) -> tuple[NDArray[np.float32], bool]:
    values, per_cell = _field(mesh, name, what)
    if _components(values) != 3:
        kind = "a scalar" if _components(values) == 1 else f"{_components(values)} components"
        raise ValueError(f"{what} need a field of 3 components; {name!r} has {kind}")
    return np.ascontiguousarray(values.reshape(len(values), 3), dtype=np.float32), per_cell


def glyph_layer(mesh: Mesh, glyphs: str, *, scale: Optional[float] = None, count: int = GLYPH_COUNT,
                cmap: Optional[str] = None, range: Optional[Sequence[float]] = None) -> Soup:  # noqa: A002
    """Arrows for the 3-component field named `glyphs`, at its points or at its cells' centres:
    at most `count`, spread evenly over the mesh, each `scale` * |v| long in mesh units (without
    a scale, the longest is as long as the arrows are apart), coloured by |v|."""
    vectors, per_cell = _vectors(mesh, glyphs, "arrows")
    if scale is not None and not (np.isfinite(scale) and scale >= 0):
        raise ValueError(f"an arrow scale is a finite number >= 0, not {scale}")
    if int(count) < 1:
        raise ValueError(f"arrows need a count of at least 1, not {count}")
    points, tets = _arrays(mesh)
    arrays = _native.glyphs(points, tets, vectors, per_cell=per_cell, max_count=int(count),
                            scale=None if scale is None else float(scale))
    magnitude = np.linalg.norm(vectors.astype(np.float64), axis=1)
    coloring = _coloring(mesh, magnitude, cmap, range)
    coloring.label = f"|{glyphs}|"
    return _soup(arrays, coloring)


def warp_mesh(mesh: Mesh, warp: str | np.ndarray, *, scale: float = 1.0) -> Mesh:
    """A new korvel.Mesh whose points are moved by scale times the point field `warp` (a name,
    or an (N, 3) array), with the same cells and data."""
    if not np.isfinite(scale):
        raise ValueError(f"a warp scale is a finite number, not {scale}")
    points, tets = _arrays(mesh)
    if isinstance(warp, str):
        displacement, per_cell = _vectors(mesh, warp, "a warp")
        if per_cell:
            raise ValueError(f"a warp needs a displacement per point; {warp!r} has one per cell")
    else:
        displacement = np.asarray(warp, dtype=np.float32)
        if displacement.shape != points.shape:
            raise ValueError(f"a displacement has shape {points.shape}, one vector per point, "
                             f"not {displacement.shape}")
    moved = points.astype(np.float64) + float(scale) * displacement.astype(np.float64)
    point_data, cell_data = _fields(mesh)
    return Mesh(points=np.ascontiguousarray(moved, dtype=np.float32), tets=tets, point_data=dict(point_data),
                cell_data=dict(cell_data))


def join(soups: Sequence[Soup]) -> Soup:
    """One Soup of several made with the same colouring (the planes of one slice= option)."""
    if len(soups) == 1:
        return soups[0]
    positions = np.concatenate([s.positions for s in soups])
    values = None if soups[0].values is None else np.concatenate([s.values for s in soups])
    cells = None if soups[0].cells is None else np.concatenate([s.cells for s in soups])
    return Soup(positions, values, cells, soups[0].coloring)


def layer_soup(mesh: Mesh, *, slice: Optional[PlanesSpec] = None, contour: Optional[ContourSpec] = None,  # noqa: A002
               glyphs: Optional[str] = None, clip: Union[Plane, str, None] = None, color: ColorSpec = None,
               cmap: Optional[str] = None, range: Optional[Sequence[float]] = None,  # noqa: A002
               glyph_scale: Optional[float] = None, glyph_count: Optional[int] = None) -> Soup:
    """The triangles of a scene layer that shows one of: slice planes, a smooth clip, level
    surfaces or arrows (the options of korvel.Scene.add). ValueError when more than one is asked."""
    asked = [name for name, value in (("slice", slice), ("contour", contour), ("glyphs", glyphs),
                                      ("clip with crinkle=False", clip)) if value is not None]
    if len(asked) != 1:
        raise ValueError(f"a layer shows one of slice=, contour=, glyphs= or a smooth clip, not {' and '.join(asked)}: "
                         "add a layer for each")
    if slice is not None:
        return join(slice_layer(mesh, slice, color=color, cmap=cmap, range=range))
    if clip is not None:
        return clip_layer(mesh, clip, color=color, cmap=cmap, range=range)
    if contour is not None:
        return contour_layer(mesh, contour, color=color, cmap=cmap, range=range)
    if color is not None:
        raise ValueError("arrows are coloured by their length; color= does not apply to glyphs=")
    assert glyphs is not None  # the one asked
    return glyph_layer(mesh, glyphs, scale=glyph_scale, count=GLYPH_COUNT if glyph_count is None else glyph_count,
                       cmap=cmap, range=range)
