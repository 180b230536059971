"""Integrals and statistics of fields, over the whole mesh, per region or over chosen cells.

    table = korvel.integrate(mesh, fields=["T", "p"], by="region")
    table.rows[0].volume, table.rows[0].integral["T"], table.rows[0].mean["T"]
    print(table.text()); table.to_csv("heat.csv"); json.dumps(table.to_dict())
    korvel.stats(mesh, "T", by="region", bins=20).rows[0].histogram

Each tetrahedron is integrated exactly for the linear interpolant of a point field (its volume
times the mean of its corners' values) and for a cell field (its volume times its value), so a
linear field's integral is exact. Hexahedra, wedges and pyramids count through the tetrahedra
they are split into, which fill them exactly. A NaN anywhere in a group makes its integral NaN.
"""
from __future__ import annotations

import csv
import io
import math
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple

import numpy as np

from .. import _native
from ..core.conditions import Chooser
from ..core.regions import region_field, region_ids
from ..filters.data import SOURCE_CELL, Surface
from .probe import Fields, chosen_fields, columns, load
from .surfaces import surface_groups, triangle_areas

if TYPE_CHECKING:
    import os

    from ..io.meshfile import Mesh

BINS = 10


# Cells whose volumes numpy finds at once: their corners' temporaries stay a few MB.
_CHUNK = 1 << 18


def cell_volumes(mesh: Mesh) -> np.ndarray:
    """Each tetrahedron's volume (float64, never negative: a cell wound either way counts)."""
    points = np.asarray(mesh[0], dtype=np.float64)
    tets = np.asarray(mesh[1])
    volumes = np.empty(len(tets))
    for start in range(0, len(tets), _CHUNK):
        corners = points[tets[start:start + _CHUNK]]
        edges = corners[:, 1:] - corners[:, :1]
        volumes[start:start + _CHUNK] = np.abs(np.einsum("ij,ij->i", edges[:, 0],
                                                         np.cross(edges[:, 1], edges[:, 2]))) / 6.0
    return volumes


def group_index(mesh: Mesh, by: np.ndarray | str | None) -> Tuple[List[str], Optional[np.ndarray]]:
    """(labels, the group of each tetrahedron as int32, -1 for none; None: every cell in the one
    group): one group of every cell for by=None; one per region id for "region" (cells of no
    region, NaN, last as "none"); the cells a condition chooses otherwise (text of the
    condition language, a korvel Condition, or a mask per cell)."""
    if by is None:
        return ["all"], None
    if isinstance(by, str) and by.strip() == "region":
        ids = region_ids(getattr(mesh, "cell_data", None))
        if ids is None:
            raise ValueError("this mesh carries no region ids (Gmsh physical groups, Medit references, ...) "
                             "to integrate by region")
        names = getattr(mesh, "region_names", {}) or {}
        missing = np.isnan(ids)
        values = np.unique(ids[~missing])
        index = np.searchsorted(values, np.where(missing, values[0] if len(values) else 0, ids))
        index[missing] = len(values)  # the group after the regions: "none"
        labels = [str(int(v)) + (f" ({names[int(v)]})" if int(v) in names else "") for v in values]
        if missing.any():
            labels.append("none")
        return labels, index.astype(np.int32)
    mask = Chooser(mesh).mask(by).astype(bool)
    return [str(by) if isinstance(by, str) else "chosen"], np.where(mask, 0, -1).astype(np.int32)


def groups(mesh: Mesh, by: str | None) -> List[Tuple[str, np.ndarray]]:
    """[(label, bool mask per tetrahedron)] of group_index's groups."""
    labels, index = group_index(mesh, by)
    if index is None:
        return [(labels[0], np.ones(len(np.asarray(mesh[1])), dtype=bool))]
    return [(label, index == g) for g, label in enumerate(labels)]


@dataclass
class Row:
    """One group's figures: its label, cells, volume, and per column the integral, the
    volume-weighted mean, the minimum and maximum (over the values its cells take: the corners'
    for a point field, the cells' for a cell field)."""

    group: str
    cells: int
    volume: float
    integral: Dict[str, float] = field(default_factory=dict)
    mean: Dict[str, float] = field(default_factory=dict)
    min: Dict[str, float] = field(default_factory=dict)
    max: Dict[str, float] = field(default_factory=dict)

    @property
    def area(self) -> float:
        """A surface's row: the area of its triangles (held in `volume`)."""
        return self.volume


def _json_number(value: float) -> Optional[float]:
    return float(value) if math.isfinite(value) else None


@dataclass
class Integrals:
    """The rows of korvel.integrate, in group order, and the columns they report."""

    rows: List[Row]
    columns: List[str]
    # What a row's `volume` measures: "area" for the triangles of a korvel.Surface.
    measure: str = "volume"

    def __getitem__(self, group: str) -> Row:
        for row in self.rows:
            if row.group == group or row.group.split(" (")[0] == str(group):
                return row
        raise KeyError(f"no group {group!r} (groups: {', '.join(r.group for r in self.rows)})")

    def _table(self) -> Tuple[List[str], List[List[Any]]]:
        head = ["group", "cells" if self.measure == "volume" else "triangles", self.measure]
        for name in self.columns:
            head += [f"{name} integral", f"{name} mean", f"{name} min", f"{name} max"]
        body = []
        for row in self.rows:
            line: List[Any] = [row.group, row.cells, row.volume]
            for name in self.columns:
                line += [row.integral[name], row.mean[name], row.min[name], row.max[name]]
            body.append(line)
        return head, body

    def to_dict(self) -> Dict[str, Any]:
        """JSON-able: {"columns": [...], "rows": [{"group", "cells", "volume", "integral": {...}, ...}]}"""
        return {"columns": list(self.columns),
                "rows": [{"group": r.group, "cells": r.cells, self.measure: _json_number(r.volume),
                          **{key: {n: _json_number(v) for n, v in getattr(r, key).items()}
                             for key in ("integral", "mean", "min", "max")}} for r in self.rows]}

    def to_csv(self, path: str | os.PathLike[str] | None = None) -> Optional[str]:
        head, body = self._table()
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(head)
        for line in body:
            writer.writerow([repr(v) if isinstance(v, float) and math.isfinite(v) else "" if isinstance(v, float)
                             else v for v in line])
        if path is None:
            return out.getvalue()
        with open(path, "w", newline="") as file:
            file.write(out.getvalue())
        return None

    def text(self) -> str:
        """An aligned table for a console."""
        head, body = self._table()
        cells = [head] + [[f"{v:.6g}" if isinstance(v, float) else str(v) for v in line] for line in body]
        widths = [max(len(line[k]) for line in cells) for k in range(len(head))]
        return "\n".join("  ".join(v.rjust(w) if k else v.ljust(w) for k, (v, w) in enumerate(zip(line, widths)))
                         for line in cells)


def integrate(mesh: Any, fields: Fields = None, by: np.ndarray | str | None = None) -> Integrals:
    """Volume, integral, volume-weighted mean, minimum and maximum of each field (a name, names,
    or None for every field but the region ids; a field of k components as k columns "v[0]",
    ...), over the whole mesh (by=None), per region (by="region") or over the cells a
    condition chooses (by="T > 300 & region == 2", a Condition or a mask per cell). Exact for
    linear fields; the minimum and maximum of a point field are its corners' (where its linear
    interpolant has them), of a cell field its cells'.

    Over a korvel.Surface: the area of its triangles (in the rows' `volume`, headed "area"),
    each field's integral over them (exact for its linear interpolant on each triangle), the
    area-weighted mean, minimum and maximum; by=None, "region" (the region ids its triangles
    carry from their cells) or a mask per triangle.

    Parameters
    ----------
    mesh : korvel.Mesh, path or (points, tets)
        The mesh to integrate over.
    fields : str or sequence of str, optional
        The fields (every field but the region ids by default).
    by : str, korvel.Condition or array of bool, optional
        None for the whole mesh, "region" for each region, or a condition (a mask per cell)
        for the cells it chooses.

    Returns
    -------
    korvel.Integrals
        A row per group; `text()`, `to_csv()` and `to_dict()`.

    Raises
    ------
    ValueError
        For a field the mesh does not have, or a condition that cannot be applied.

    Examples
    --------
    >>> import korvel
    >>> points, tets = korvel.block(2)
    >>> mesh = korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(float)})
    >>> print(korvel.integrate(mesh, fields="x").text())
    group  cells  volume  x integral  x mean  x min  x max
    all       48       1         0.5     0.5      0      1
    """
    if isinstance(mesh, Surface):
        return _integrate_surface(mesh, fields, by)
    mesh = load(mesh)
    if fields is None:
        region = region_field(getattr(mesh, "cell_data", None))
        fields = [n for n, *_ in chosen_fields(mesh, None) if n != region]
    chosen = chosen_fields(mesh, fields)
    labels, index = group_index(mesh, by)
    points = np.ascontiguousarray(np.asarray(mesh[0]), dtype=np.float64)
    tets = np.asarray(mesh[1])
    point_columns = [(c, v) for name, data, per_cell in chosen if not per_cell for c, v in columns(name, data)]
    cell_columns = [(c, v) for name, data, per_cell in chosen if per_cell for c, v in columns(name, data)]
    values = (np.ascontiguousarray(np.stack([v for _, v in point_columns], axis=1)) if point_columns
              else np.zeros((len(points), 0)))
    counts, volume, integral, low, high = _native.integrate_groups(points, tets, values, group=index,
                                                                   group_count=len(labels))
    results = {c: (integral[:, j], low[:, j], high[:, j]) for j, (c, _) in enumerate(point_columns)}
    if cell_columns:
        volumes = cell_volumes(mesh)
        where = np.zeros(len(tets), dtype=np.int64) if index is None else index.astype(np.int64)
        kept = where >= 0
        for column, v in cell_columns:
            total = np.bincount(where[kept], weights=(volumes * v)[kept], minlength=len(labels))
            masks = [where == g for g in range(len(labels))]
            results[column] = (total, np.array([v[m].min() if m.any() else math.nan for m in masks]),
                               np.array([v[m].max() if m.any() else math.nan for m in masks]))
    order = [c for name, data, _ in chosen for c, _ in columns(name, data)]
    rows = []
    for g, label in enumerate(labels):
        row = Row(label, int(counts[g]), float(volume[g]))
        for column in order:
            total, smallest, largest = results[column]
            row.integral[column] = float(total[g])
            row.mean[column] = float(total[g]) / row.volume if row.volume > 0 else math.nan
            row.min[column] = float(smallest[g])
            row.max[column] = float(largest[g])
        rows.append(row)
    return Integrals(rows, order)


def _integrate_surface(surface: Surface, fields: Fields = None, by=None) -> Integrals:
    """korvel.integrate over a Surface: per group of triangles, their area, and of each field
    the integral (exact for the linear interpolant on each triangle), the area-weighted mean,
    the minimum and maximum (rows' `volume` is the area; the table heads it "area")."""
    if fields is None:
        region = region_field(surface.cell_data)
        fields = [n for n, *_ in chosen_fields(surface, None) if n not in (region, SOURCE_CELL)]
    chosen = chosen_fields(surface, fields)
    triangles = np.asarray(surface.triangles, dtype=np.int64)
    areas = triangle_areas(surface)
    per_triangle = []  # (column, mean over each triangle, lowest, highest)
    for name, data, per_cell in chosen:
        for column, values in columns(name, data):
            if per_cell:
                per_triangle.append((column, values, values, values))
            else:
                at = values[triangles]
                per_triangle.append((column, at.mean(axis=1), at.min(axis=1), at.max(axis=1)))
    rows = []
    for label, mask in surface_groups(surface, by):
        area = float(areas[mask].sum())
        row = Row(label, int(mask.sum()), area)
        for column, mean, low, high in per_triangle:
            total = float(np.dot(areas[mask], mean[mask]))
            row.integral[column] = total
            row.mean[column] = total / area if area > 0 else math.nan
            row.min[column] = float(low[mask].min()) if mask.any() else math.nan
            row.max[column] = float(high[mask].max()) if mask.any() else math.nan
        rows.append(row)
    return Integrals(rows, [c for c, *_ in per_triangle], measure="area")


@dataclass
class Stats:
    """One group's distribution of a field over its volume: count of cells, volume, min, max,
    volume-weighted mean and standard deviation (of the field's linear interpolant), and a
    histogram: `edges` (bins + 1,) and `volume_in_bin` (bins,), the volume of its cells whose
    mean value falls in each bin."""

    group: str
    cells: int
    volume: float
    min: float
    max: float
    mean: float
    std: float
    edges: np.ndarray
    histogram: np.ndarray

    def to_dict(self) -> Dict[str, Any]:
        return {"group": self.group, "cells": self.cells, "volume": _json_number(self.volume),
                "min": _json_number(self.min), "max": _json_number(self.max), "mean": _json_number(self.mean),
                "std": _json_number(self.std), "edges": [_json_number(v) for v in self.edges.tolist()],
                "histogram": [_json_number(v) for v in self.histogram.tolist()]}


def stats(mesh: Any, field: str, by: str | None = None, *, bins: int = BINS) -> List[Stats]:
    """The distribution of one scalar field (a point or cell field; a vector field's length)
    per group as integrate groups cells. Mean and standard deviation are exact integrals of
    the linear interpolant (a point field) or of the cell values; the histogram weighs each
    cell's mean value by its volume, over bins spanning the field's range in the whole mesh.

    Parameters
    ----------
    mesh : korvel.Mesh, path or (points, tets)
        The mesh with the field.
    field : str
        A point or cell field.
    by : str or korvel.Condition, optional
        Groups as integrate takes them.
    bins : int, optional
        Histogram bins.

    Returns
    -------
    list of Stats
        One per group: cells, volume, min, max, mean, std, histogram edges and weights.

    Raises
    ------
    ValueError
        For a field the mesh does not have.

    Examples
    --------
    >>> import korvel
    >>> points, tets = korvel.block(2)
    >>> mesh = korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(float)})
    >>> (whole,) = korvel.stats(mesh, "x")
    >>> round(whole.mean, 6), round(whole.std ** 2, 6)
    (0.5, 0.083333)
    """
    mesh = load(mesh)
    if int(bins) < 1:
        raise ValueError(f"a histogram needs at least one bin, not {bins}")
    (name, data, per_cell), = chosen_fields(mesh, field)
    values = data[:, 0] if data.shape[1] == 1 else np.linalg.norm(data, axis=1)
    tets = np.asarray(mesh[1])
    volumes = cell_volumes(mesh)
    if per_cell:
        mean_in, square_in, low, high = values, values * values, values, values
    else:
        corners = values[tets]
        mean_in = corners.mean(axis=1)
        # The integral of the square of a linear function over a tetrahedron, over its volume:
        # (sum of squares + square of the sum) / 20.
        square_in = ((corners * corners).sum(axis=1) + corners.sum(axis=1) ** 2) / 20.0
        low, high = corners.min(axis=1), corners.max(axis=1)
    finite = mean_in[np.isfinite(mean_in)]
    span = (float(finite.min()), float(finite.max())) if len(finite) else (0.0, 1.0)
    if span[0] == span[1]:
        span = (span[0] - 0.5, span[1] + 0.5)
    edges = np.linspace(span[0], span[1], int(bins) + 1)
    out = []
    for label, mask in groups(mesh, by):
        volume = float(volumes[mask].sum())
        mean = float(np.dot(volumes[mask], mean_in[mask]) / volume) if volume > 0 else math.nan
        square = float(np.dot(volumes[mask], square_in[mask]) / volume) if volume > 0 else math.nan
        histogram, _ = np.histogram(mean_in[mask], bins=edges, weights=volumes[mask])
        out.append(Stats(label, int(mask.sum()), volume, float(low[mask].min()) if mask.any() else math.nan,
                         float(high[mask].max()) if mask.any() else math.nan, mean,
                         math.sqrt(max(square - mean * mean, 0.0)) if math.isfinite(square) else math.nan,
                         edges, histogram))
    return out
