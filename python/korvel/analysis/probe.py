"""Values at points, along lines and over time.

    mesh = korvel.read("result.vtu")
    at = korvel.probe(mesh, [[0.1, 0.2, 0.3], [0.5, 0.5, 0.5]], fields="T")
    at.values["T"], at.cells, at.inside          # NaN and inside False for points outside
    along = korvel.line(mesh, (0, 0, 0), (1, 1, 1), n=200, fields="T")
    along.distance, along.values["T"]; along.plot("line.png"); scene.add(along.tube(), color="T")
    run = korvel.history(korvel.read_series("run.pvd"), [[0.5, 0.5, 0.5]], fields="T")
    run.times, run.values["T"]                   # (steps, points)

A point field is interpolated linearly in the tetrahedron that holds the point (its barycentric
weights); a cell field is the value of that cell. Hexahedra, wedges and pyramids are read as
the tetrahedra korvel splits them into, so their values are linear in each piece (a linear
field stays exact: the centre a split adds carries the mean of the corners, the value a linear
field has there); a cell id is the id of that tetrahedron. Fields of several components are
probed component by component, reported as "name[0]", "name[1]", ...
"""
from __future__ import annotations

import csv
import io
import json
import math
import os
import weakref
import zlib
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

from .. import _native
from ..filters.data import SOURCE_CELL, Surface
from ..filters.tubes import tube
from ..io.meshfile import read
from ..io.series import read_series
from .surfaces import default_within, locate_on_surface

if TYPE_CHECKING:
    import matplotlib.axes
    import matplotlib.figure
    from numpy.typing import ArrayLike

    from .._native import PointLocator
    from ..io.meshfile import Mesh
    from ..io.series import Series

Fields = Union[None, str, Sequence[str]]
# A point a barycentric weight this far outside a cell still counts as in it: rounding, not geometry.
TOLERANCE = 1e-9
# Samples along a line unless told otherwise.
LINE_SAMPLES = 100


def load(mesh):
    """A korvel.Mesh or (points, tets) from a path, a Mesh or a pair of arrays."""
    if isinstance(mesh, (str, os.PathLike)):
        return read(mesh)
    if isinstance(mesh, Surface):
        raise TypeError("values at points are found in a volume mesh's cells; a korvel.Surface has none")
    if isinstance(mesh, tuple) or hasattr(mesh, "points"):
        return mesh
    raise TypeError("a mesh is a file path, a korvel.Mesh or a (points, tets) pair")


def _stamp(points: np.ndarray, tets: np.ndarray) -> Tuple:
    return tuple((a.shape, a.dtype.str, zlib.crc32(np.ascontiguousarray(a).view(np.uint8).ravel().data))
                 for a in (points, tets))


_LOCATORS: "weakref.WeakKeyDictionary[Any, Tuple[Tuple, Any]]" = weakref.WeakKeyDictionary()


def _kept(mesh: Mesh, stamp: Optional[Tuple] = None) -> PointLocator | None:
    try:
        kept = _LOCATORS.get(mesh)
    except TypeError:  # a tuple: nothing to keep it with
        return None
    if kept is None:
        return None
    if stamp is None:
        stamp = _stamp(np.asarray(mesh[0]), np.asarray(mesh[1]))
    return kept[1] if kept[0] == stamp else None


def locator(mesh: Mesh) -> "_native.PointLocator":
    """The point locator of a mesh, built once: kept with a korvel.Mesh for as long as it lives
    and its points and cells are unchanged (checked by a checksum of their bytes)."""
    points, tets = np.asarray(mesh[0]), np.asarray(mesh[1])
    stamp = _stamp(points, tets)
    built = _kept(mesh, stamp)
    if built is None:
        built = _native.PointLocator(np.asarray(points, dtype=np.float64), tets)
        try:
            _LOCATORS[mesh] = (stamp, built)
        except TypeError:
            pass
    return built


# Below one point per this many cells, and with no locator kept for the mesh, points are found
# in one pass over the cells (a line's samples): cheaper than building the locator.
FEW_POINTS = 64


def locate(mesh: Mesh, queries: np.ndarray, tolerance: float = TOLERANCE) -> Tuple[np.ndarray, np.ndarray]:
    """(cells (K,), -1 outside; weights (K, 4)) of the points in the mesh's tetrahedra."""
    if not 0.0 <= float(tolerance) <= 1e-6:
        raise ValueError(f"a tolerance lies in [0, 1e-6] (a fraction of a cell), not {tolerance}")
    tets = np.asarray(mesh[1])
    kept = _kept(mesh)
    if kept is None and len(queries) * FEW_POINTS <= len(tets):
        return _native.locate_points(np.asarray(mesh[0], dtype=np.float64), tets, queries, tolerance=float(tolerance))
    return (kept or locator(mesh)).locate(queries, tolerance=float(tolerance))


def _field_names(mesh: Mesh | Surface) -> str:
    point_data, cell_data = _data(mesh)
    names = [f"{n} (per point)" for n in point_data] + [f"{n} (per cell)" for n in cell_data]
    return ", ".join(names) or "none"


def _data(mesh: Mesh | Surface) -> Tuple[Dict[str, np.ndarray], Dict[str, np.ndarray]]:
    return dict(getattr(mesh, "point_data", {}) or {}), dict(getattr(mesh, "cell_data", {}) or {})


def chosen_fields(mesh: Mesh | Surface, fields: Fields) -> List[Tuple[str, np.ndarray, bool]]:
    """[(name, values (rows, components) float64, per_cell)] for the fields asked for (all the
    mesh's numeric fields for None); ValueError naming a field the mesh lacks."""
    point_data, cell_data = _data(mesh)
    if fields is None:
        names = [n for n in [*point_data, *cell_data]
                 if np.asarray(point_data.get(n, cell_data.get(n))).dtype.kind in "biuf"]
    else:
        names = [fields] if isinstance(fields, str) else list(fields)
    chosen = []
    for name in names:
        if name in point_data:
            values, per_cell = np.asarray(point_data[name]), False
        elif name in cell_data:
            values, per_cell = np.asarray(cell_data[name]), True
        else:
            raise ValueError(f"no field {name!r} in this mesh (fields: {_field_names(mesh)})")
        if values.dtype.kind not in "biuf":
            raise ValueError(f"the field {name!r} holds {values.dtype} values, not numbers")
        chosen.append((name, values.reshape(len(values), -1).astype(np.float64, copy=False), per_cell))
    return chosen


def columns(name: str, values: np.ndarray) -> Iterator[Tuple[str, np.ndarray]]:
    """A field's columns: ("T", (K,)) for a scalar, ("v[0]", ...), ("v[1]", ...) otherwise."""
    if values.ndim == 1 or values.shape[1] == 1:
        yield name, values.reshape(len(values))
    else:
        for k in range(values.shape[1]):
            yield f"{name}[{k}]", values[:, k]


def _points(points, what: str = "points") -> np.ndarray:
    array = np.asarray(points, dtype=np.float64)
    if array.ndim == 1 and array.shape == (3,):
        array = array.reshape(1, 3)
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"{what} are (x, y, z) triples, an array of shape (K, 3), not {np.shape(points)}")
    return np.ascontiguousarray(array)


def _number(value: float) -> Optional[float]:
    return None if not math.isfinite(value) else float(value)


@dataclass
class Probe:
    """Values at points: `points` (K, 3); `values` {column: (K,) float64}, NaN outside the mesh;
    `cells` (K,) int64, the tetrahedron that holds each point, -1 outside; `inside` (K,) bool."""

    points: np.ndarray
    values: Dict[str, np.ndarray]
    cells: np.ndarray
    inside: np.ndarray
    weights: np.ndarray = field(repr=False)  # (K, 4) barycentric weights in each point's cell

    def __len__(self) -> int:
        return len(self.points)

    def _table(self) -> Tuple[List[str], List[np.ndarray]]:
        names = ["x", "y", "z", "cell", "inside", *self.values]
        return names, [self.points[:, 0], self.points[:, 1], self.points[:, 2], self.cells,
                       self.inside.astype(np.int8), *self.values.values()]

    def to_csv(self, path: str | os.PathLike[str] | None = None) -> Optional[str]:
        """The table as CSV (a row per point; empty fields where a value is NaN): written to
        `path`, or returned as text without one."""
        names, data = self._table()
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(names)
        for row in zip(*(column.tolist() for column in data)):
            writer.writerow(["" if isinstance(v, float) and not math.isfinite(v) else repr(v) if isinstance(v, float)
                             else v for v in row])
        if path is None:
            return out.getvalue()
        with open(path, "w", newline="") as file:
            file.write(out.getvalue())
        return None

    def to_dict(self) -> Dict[str, Any]:
        """The table as plain lists (JSON-able: NaN as None)."""
        return {"points": self.points.tolist(), "cells": self.cells.tolist(), "inside": self.inside.tolist(),
                "values": {name: [_number(v) for v in values.tolist()] for name, values in self.values.items()}}

    def to_json(self) -> str:
        return json.dumps(self.to_dict())


def _interpolate(chosen: Sequence[tuple[str, np.ndarray, bool]], tets: np.ndarray, cells: np.ndarray,
                 weights: np.ndarray) -> Dict[str, np.ndarray]:
    inside = cells >= 0
    safe = np.where(inside, cells, 0)
    corners = tets[safe]  # (K, 4)
    values: Dict[str, np.ndarray] = {}
    for name, data, per_cell in chosen:
        if per_cell:
            result = data[safe]
        else:
            result = np.einsum("kc,kcj->kj", weights, data[corners])
        result = np.where(inside[:, None], result, np.nan)
        values.update(columns(name, result))
    return values


def probe(mesh: Any, points: ArrayLike, fields: Fields = None, *, tolerance: float = TOLERANCE,
          within: Optional[float] = None) -> Probe:
    """The values of `fields` (a name, names, or None for every field) at `points` ((K, 3), or
    one (x, y, z)) of `mesh` (a korvel.Mesh, (points, tets) or a file path).

    A point field is interpolated linearly in the tetrahedron that holds the point; a cell
    field is that cell's value. Hexahedra, wedges and pyramids count as the tetrahedra they are
    split into (linear in each piece, exact for a linear field). Points outside every cell (a
    barycentric weight below -tolerance in all) get NaN and inside False. The mesh's point
    locator (a grid over its cells) is built on the first call and kept with the mesh; a few
    points (one per 64 cells or fewer) are found without it, in one pass over the cells.

    On a korvel.Surface (a slice, an isosurface, a tube): the points within `within` (a
    distance; 1e-6 of the diagonal of the surface's bounds by default) of a triangle take the
    values of the nearest triangle's linear interpolant there, a triangle field its value;
    `cells` are triangle ids and `weights` (K, 3).

    Parameters
    ----------
    mesh : korvel.Mesh, path or (points, tets)
        The mesh to look into.
    points : array_like
        (K, 3) points, or one (x, y, z).
    fields : str or sequence of str, optional
        The fields to report (every field by default).
    tolerance : float, optional
        How far below zero a barycentric weight may be for a point to count as inside.

    Returns
    -------
    korvel.Probe
        `values` (a (K,) or (K, k) array per field), `cells` (-1 outside), `inside`,
        `weights`; `to_csv()` and `to_dict()`.

    Raises
    ------
    ValueError
        For points not of shape (K, 3), or a field the mesh does not have.

    Examples
    --------
    >>> import korvel
    >>> points, tets = korvel.block(2)
    >>> mesh = korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(float)})
    >>> found = korvel.probe(mesh, [[0.25, 0.5, 0.5]], fields="x")
    >>> found.values["x"], found.inside
    (array([0.25]), array([ True]))
    """
    if isinstance(mesh, Surface):
        return _probe_surface(mesh, points, fields, within)
    if within is not None:
        raise ValueError("within= is a distance from a korvel.Surface; a volume mesh's points are in its cells")
    mesh = load(mesh)
    chosen = chosen_fields(mesh, fields)
    queries = _points(points)
    cells, weights = locate(mesh, queries, tolerance)
    tets = np.asarray(mesh[1])
    return Probe(queries, _interpolate(chosen, tets, cells, weights), cells, cells >= 0, weights)


def _probe_surface(surface: Surface, points, fields: Fields, within: Optional[float]) -> Probe:
    queries = _points(points)
    within = default_within(surface) if within is None else float(within)
    if not (within >= 0.0 and math.isfinite(within)):
        raise ValueError(f"within is a distance, 0 or more, not {within}")
    # Every field but the triangles' own bookkeeping (the cell each came from), unless asked for.
    chosen = [c for c in chosen_fields(surface, fields) if c[0] != SOURCE_CELL or fields is not None]
    cells, weights = locate_on_surface(surface, queries, within)
    values = _interpolate(chosen, np.asarray(surface.triangles), cells, np.nan_to_num(weights))
    return Probe(queries, values, cells, cells >= 0, weights)


def polyline_points(vertices: ArrayLike, n: int) -> Tuple[np.ndarray, np.ndarray]:
    """n points spread evenly by arc length along the polyline through `vertices` (its ends and
    every vertex among them when the spacing meets it), and their arc length from the start."""
    vertices = _points(vertices, "a line's points")
    if len(vertices) < 2:
        raise ValueError("a line needs at least two points")
    if not np.all(np.isfinite(vertices)):
        raise ValueError("a line's points must be finite")
    if int(n) != n or n < 2:
        raise ValueError(f"a line takes n >= 2 samples, not {n}")
    lengths = np.linalg.norm(np.diff(vertices, axis=0), axis=1)
    along = np.concatenate([[0.0], np.cumsum(lengths)])
    if not along[-1] > 0.0:
        raise ValueError("a line's points are all at one place: it has no length")
    distance = np.linspace(0.0, along[-1], int(n))
    segment = np.clip(np.searchsorted(along, distance, side="right") - 1, 0, len(lengths) - 1)
    start = along[segment]
    fraction = np.divide(distance - start, lengths[segment], out=np.zeros_like(distance),
                         where=lengths[segment] > 0)
    points = vertices[segment] + fraction[:, None] * (vertices[segment + 1] - vertices[segment])
    points[-1] = vertices[-1]
    return points, distance


@dataclass
class Line(Probe):
    """Values along a line: a Probe whose points run along it, with `distance` (K,), each
    point's arc length from the start."""

    distance: np.ndarray = field(default_factory=lambda: np.zeros(0))

    def _table(self) -> Tuple[List[str], List[np.ndarray]]:
        names, data = super()._table()
        return ["distance", *names], [self.distance, *data]

    def to_dict(self) -> Dict[str, Any]:
        return {"distance": self.distance.tolist(), **super().to_dict()}

    def plot(self, path: str | os.PathLike[str] | None = None, fields: Fields = None, *,
             ax: matplotlib.axes.Axes | None = None, title: Optional[str] = None) -> matplotlib.figure.Figure:
        """The values against arc length (matplotlib): written to `path` when given (PNG, SVG,
        PDF, ...); returns the matplotlib figure. Columns of `fields` (all without)."""
        names = _plotted(self.values, fields)
        return _plot(self.distance, {n: self.values[n] for n in names}, "distance along the line", path, ax, title)

    def tube(self, radius: Optional[float] = None, sides: int = 8) -> Surface:
        """The line as a thin tube, a korvel.Surface that a scene draws beside the mesh, its
        values on it (colour it with color=<column>): radius 1/200 of its length by default."""
        return tube(self.points, {n: v for n, v in self.values.items()}, radius=radius, sides=sides)


def _plotted(values: Dict[str, np.ndarray], fields: Fields) -> List[str]:
    if fields is None:
        return list(values)
    wanted = [fields] if isinstance(fields, str) else list(fields)
    names = [n for n in values if n in wanted or n.split("[")[0] in wanted]
    missing = [w for w in wanted if not any(n == w or n.split("[")[0] == w for n in values)]
    if missing:
        raise ValueError(f"nothing probed for {', '.join(missing)} (probed: {', '.join(values) or 'none'})")
    return names


def _plot(x: np.ndarray, series: Dict[str, np.ndarray], xlabel: str, path: str | os.PathLike[str] | None, ax: Any,
          title: str | None) -> Any:
    try:
        import matplotlib
        if ax is None and path is not None:
            matplotlib.use("Agg", force=False)
        import matplotlib.pyplot as plt
    except ImportError:
        raise ImportError("plots need matplotlib: pip install matplotlib") from None
    if ax is None:
        from matplotlib.figure import Figure

        figure = Figure(figsize=(6.4, 4.0), layout="constrained")
        ax = figure.add_subplot()
    else:
        figure = ax.figure
    del plt
    for name, values in series.items():
        ax.plot(x, values, label=name)
    ax.set_xlabel(xlabel)
    if len(series) == 1:
        ax.set_ylabel(next(iter(series)))
    else:
        ax.legend()
    if title:
        ax.set_title(title)
    ax.grid(True, alpha=0.3)
    if path is not None:
        figure.savefig(path)
    return figure


# How a line is sampled: n points spread evenly, or where it enters and leaves each cell.
RESOLUTIONS = ("samples", "cells")


def crossings(mesh, a, b) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """Where the segment a-b runs through each tetrahedron of `mesh`: (cells (C,), t_in (C,),
    t_out (C,), weights_in (C, 4), weights_out (C, 4)), ordered along the segment, t its
    fraction from a (0) to b (1). A cell's barycentric weights are linear along the segment,
    so the stretch inside it is where all four stay at or above zero: each weight's zero is
    where the segment meets that face's plane. The cells are those the mesh's locator files in
    the grid cubes the segment passes (built once, as for probe). Cells the segment only
    touches (an edge, a corner) are left out; where it runs within a face, both cells of the
    face are listed."""
    a = tuple(float(v) for v in np.asarray(a, dtype=np.float64).reshape(3))
    b = tuple(float(v) for v in np.asarray(b, dtype=np.float64).reshape(3))
    return locator(mesh).crossings(a, b)


def _cell_line(mesh, vertices, fields: Fields) -> Line:
    """A point where the polyline enters each cell and one where it leaves it, in order along
    it, each with that cell's values: two points at each face crossed, one per side."""
    vertices = _points(vertices, "a line's points")
    polyline_points(vertices, 2)  # the same refusals as a sampled line
    mesh = load(mesh)
    chosen = chosen_fields(mesh, fields)
    tets = np.asarray(mesh[1])
    cells_, weights_, points_, distance_ = [], [], [], []
    along = 0.0
    for a, b in zip(vertices[:-1], vertices[1:]):
        length = float(np.linalg.norm(b - a))
        if length > 0.0:
            cells, t_in, t_out, w_in, w_out = crossings(mesh, a, b)
            t = np.stack([t_in, t_out], axis=1).ravel()
            cells_.append(np.repeat(cells, 2))
            weights_.append(np.stack([w_in, w_out], axis=1).reshape(-1, 4))
            points_.append(a + t[:, None] * (b - a))
            distance_.append(along + t * length)
        along += length
    cells = np.concatenate(cells_)
    weights = np.concatenate(weights_)
    points = np.concatenate(points_)
    return Line(points, _interpolate(chosen, tets, cells, weights), cells, cells >= 0, weights,
                distance=np.concatenate(distance_))


def line(mesh: Any, a: ArrayLike, b: Optional[ArrayLike] = None, n: int = LINE_SAMPLES, fields: Fields = None, *,
         resolution: str = "samples",
         tolerance: float = TOLERANCE) -> Line:
    """The values of `fields` along the line from a to b (or, with b left out, along the
    polyline through the points of `a`), with their arc length.

    resolution="samples": at n points spread evenly, as probe finds them (NaN outside).
    resolution="cells": where the line enters and leaves each cell it crosses, in order along
    it, two points per cell with that cell's values (n unused): the line's values are linear
    between each pair, so a plot of them is the mesh's interpolant exactly, a cell field's
    jump at a face a step. Stretches outside the mesh have no points.

    On a korvel.Surface, the samples take the surface's values where they lie on it (as probe
    finds them there, NaN elsewhere); the cells a line crosses are a volume mesh's.

    Parameters
    ----------
    mesh : korvel.Mesh, path or (points, tets)
        The mesh to look into.
    a : array_like
        The start (x, y, z), or the (K, 3) vertices of a polyline when `b` is left out.
    b : array_like, optional
        The end (x, y, z).
    n : int, optional
        How many points (resolution="samples").
    fields : str or sequence of str, optional
        The fields to report (every field by default).
    resolution : {"samples", "cells"}, optional
        Points spread evenly, or two where the line crosses each cell.
    tolerance : float, optional
        As probe takes it.

    Returns
    -------
    korvel.Line
        A Probe with `distance` (the arc length of each point), `plot()` and `tube()`.

    Raises
    ------
    ValueError
        For fewer than 2 points, or ends that are the same point.

    Examples
    --------
    >>> import korvel
    >>> points, tets = korvel.block(2)
    >>> mesh = korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(float)})
    >>> along = korvel.line(mesh, (0, 0.5, 0.5), (1, 0.5, 0.5), n=5, fields="x")
    >>> along.distance
    array([0.  , 0.25, 0.5 , 0.75, 1.  ])
    >>> along.values["x"]
    array([0.  , 0.25, 0.5 , 0.75, 1.  ])
    """
    if resolution not in RESOLUTIONS:
        raise ValueError(f"a line's resolution is one of {', '.join(RESOLUTIONS)}, not {resolution!r}")
    vertices = np.asarray(a, dtype=np.float64) if b is None else np.array([a, b], dtype=np.float64)
    if resolution == "cells":
        return _cell_line(mesh, vertices, fields)
    points, distance = polyline_points(vertices, n)
    found = probe(mesh, points, fields, tolerance=tolerance)
    return Line(found.points, found.values, found.cells, found.inside, found.weights, distance=distance)


@dataclass
class History:
    """Values at points at every step of a series: `times` (T,), `values` {column: (T, K)},
    `inside` (T, K); `distance` (K,) when the points run along a line."""

    times: np.ndarray
    points: np.ndarray
    values: Dict[str, np.ndarray]
    inside: np.ndarray
    distance: Optional[np.ndarray] = None

    def to_dict(self) -> Dict[str, Any]:
        out: Dict[str, Any] = {"times": self.times.tolist(), "points": self.points.tolist(),
                               "inside": self.inside.tolist(),
                               "values": {n: [[_number(x) for x in row] for row in v.tolist()]
                                          for n, v in self.values.items()}}
        if self.distance is not None:
            out["distance"] = self.distance.tolist()
        return out

    def to_csv(self, path: str | os.PathLike[str] | None = None) -> Optional[str]:
        """A row per step and point: time, point index, x, y, z, inside, the columns."""
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(["time", "point", "x", "y", "z", "inside", *self.values])
        for t, time in enumerate(self.times.tolist()):
            for k, p in enumerate(self.points.tolist()):
                cells = [self.values[n][t, k] for n in self.values]
                writer.writerow([repr(time), k, *map(repr, p), int(self.inside[t, k]),
                                 *("" if not math.isfinite(v) else repr(float(v)) for v in cells)])
        if path is None:
            return out.getvalue()
        with open(path, "w", newline="") as file:
            file.write(out.getvalue())
        return None

    def plot(self, path: str | os.PathLike[str] | None = None, fields: Fields = None, *, point: int = 0,
             ax: matplotlib.axes.Axes | None = None, title: Optional[str] = None) -> matplotlib.figure.Figure:
        """The values at one of the points (`point`, the first by default) against time."""
        names = _plotted(self.values, fields)
        if not 0 <= point < len(self.points):
            raise ValueError(f"there are {len(self.points)} points; no point {point}")
        return _plot(self.times, {n: self.values[n][:, point] for n in names}, "time", path, ax, title)


def history(series: Series | str | os.PathLike[str], points: ArrayLike | None = None, fields: Fields = None, *,
            line: Optional[Tuple[Any, Any]] = None, n: int = LINE_SAMPLES, tolerance: float = TOLERANCE) -> History:
    """The values of `fields` at `points` (or along `line=(a, b)` at n points) at every step of
    a korvel series (or the path of one), read a step at a time. Where a step keeps the points and cells of the step
    before, the points are not located again."""
    if (points is None) == (line is None):
        raise ValueError("a history is taken at points= or along line=(a, b), one of the two")
    if isinstance(series, (str, os.PathLike)):
        series = read_series(series)
    distance = None
    if line is not None:
        queries, distance = polyline_points(line, n)
    else:
        queries = _points(points)
    times = np.asarray(series.times, dtype=np.float64) if series.times is not None else np.arange(len(series),
                                                                                                  dtype=np.float64)
    collected: Dict[str, List[np.ndarray]] = {}
    inside: List[np.ndarray] = []
    previous: Optional[Tuple[Any, Any]] = None
    located: Optional[Tuple[np.ndarray, np.ndarray]] = None
    for index in range(len(series)):
        step = series[index]
        arrays = (step.points, step.tets)
        if previous is None or arrays[0] is not previous[0] or arrays[1] is not previous[1]:
            located = locate(step, queries, tolerance)
            previous = arrays
        assert located is not None
        cells, weights = located
        values = _interpolate(chosen_fields(step, fields), np.asarray(step.tets), cells, weights)
        for name, v in values.items():
            collected.setdefault(name, []).append(v)
        inside.append(cells >= 0)
    return History(times, queries, {n: np.stack(v) for n, v in collected.items()}, np.stack(inside), distance)
