"""The difference of two results: on the same mesh, field minus field; on different meshes, the
second probed where the first has its values.

    d = korvel.difference(fine, coarse, "T")
    d.l2, d.max, d.mesh                     # d.mesh carries the field "T difference" to colour
    korvel.snapshot(d.mesh, "diff.png", color="T difference")
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Optional

import numpy as np

from ..io.meshfile import Mesh
from .integrals import cell_volumes
from .probe import TOLERANCE, chosen_fields, load, locate


@dataclass
class Difference:
    """`mesh`: the first mesh with the field `name` ("<field> difference", a minus b, NaN where
    b has no value); `l2`: the square root of the integral of its square over a's cells (exact
    for the linear interpolant), `max`: the largest |a - b|; `missing`: how many values of a had
    no counterpart in b (points outside b's cells), left out of both norms; `same_mesh`: whether
    b was on a's own mesh."""

    mesh: Mesh
    name: str
    l2: float
    max: float
    missing: int
    same_mesh: bool


def _same(a: Mesh, b: Mesh) -> bool:
    pa, ta, pb, tb = (np.asarray(v) for v in (a[0], a[1], b[0], b[1]))
    return pa.shape == pb.shape and ta.shape == tb.shape and np.array_equal(ta, tb) and np.array_equal(
        pa.astype(np.float64), pb.astype(np.float64))


def difference(a: Any, b: Any, field: str, b_field: Optional[str] = None, *,
               tolerance: float = TOLERANCE) -> Difference:
    """a's field minus b's (`b_field`, the same name by default). On the same mesh (the same
    points and cells, checked) the values are subtracted; otherwise b is probed at a's points
    (a point field) or at the centres of a's cells (a cell field), and a value of a outside b
    gets NaN. Vector fields are subtracted component by component; the norms take the length.

    Parameters
    ----------
    a, b : korvel.Mesh, path or (points, tets)
        The meshes to compare.
    field : str
        a's field.
    b_field : str, optional
        b's field, `field` by default.
    tolerance : float, optional
        As probe takes it, where b is probed.

    Returns
    -------
    korvel.Difference
        `.mesh` (a with a "<field> difference" field), `.l2`, `.max`, `.missing`, `.same_mesh`.

    Raises
    ------
    ValueError
        For a field either mesh lacks.

    Examples
    --------
    >>> import korvel
    >>> points, tets = korvel.block(2)
    >>> a = korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(float)})
    >>> b = korvel.Mesh(points, tets, point_data={"x": 2 * points[:, 0].astype(float)})
    >>> found = korvel.difference(a, b, "x")
    >>> found.same_mesh, float(found.max)
    (True, 1.0)
    """
    a, b = load(a), load(b)
    (name, av, per_cell), = chosen_fields(a, field)
    (_, bv, b_per_cell), = chosen_fields(b, b_field or field)
    if av.shape[1] != bv.shape[1]:
        raise ValueError(f"{field!r} has {av.shape[1]} components in the first mesh, {bv.shape[1]} in the second")
    same = _same(a, b)
    tets = np.asarray(a[1])
    if same:
        if per_cell != b_per_cell:
            raise ValueError(f"{field!r} is given per {'cell' if per_cell else 'point'} in the first mesh and "
                             f"per {'cell' if b_per_cell else 'point'} in the second")
        other = bv
    else:
        points = np.asarray(a[0], dtype=np.float64)
        where = points[tets].mean(axis=1) if per_cell else points
        cells, weights = locate(b, np.ascontiguousarray(where), tolerance)
        inside = cells >= 0
        safe = np.where(inside, cells, 0)
        if b_per_cell:
            other = bv[safe]
        else:
            other = np.einsum("kc,kcj->kj", weights, bv[np.asarray(b[1])[safe]])
        other = np.where(inside[:, None], other, np.nan)
    d = av - other
    size = np.sqrt((d * d).sum(axis=1))  # the length of each difference
    finite = np.isfinite(size)
    volumes = cell_volumes(a)
    if per_cell:
        keep = finite
        l2 = float(np.sqrt(np.dot(volumes[keep], size[keep] ** 2)))
    else:
        keep = finite[tets].all(axis=1)
        corners = d[tets[keep]]  # (M, 4, k): each component's square integrated exactly
        square = ((corners * corners).sum(axis=1) + corners.sum(axis=1) ** 2).sum(axis=1) / 20.0
        l2 = float(np.sqrt(np.dot(volumes[keep], square)))
    largest = float(size[finite].max()) if finite.any() else math.nan
    label = f"{name} difference"
    column = d[:, 0] if d.shape[1] == 1 else d
    point_data = dict(getattr(a, "point_data", {}) or {})
    cell_data = dict(getattr(a, "cell_data", {}) or {})
    (cell_data if per_cell else point_data)[label] = np.ascontiguousarray(column)
    mesh = Mesh(points=np.asarray(a[0]), tets=tets, point_data=point_data, cell_data=cell_data,
                edge_mask=getattr(a, "edge_mask", None), region_names=dict(getattr(a, "region_names", {}) or {}))
    return Difference(mesh, label, l2, largest, int((~finite).sum()), same)
