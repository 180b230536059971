"""Where points lie on a korvel.Surface (a slice, an isosurface, a tube), and its triangles'
areas and groups, for korvel.probe and korvel.integrate on a surface.

    plane = korvel.slice(mesh, "z=0.5")
    korvel.probe(plane, [[0.2, 0.3, 0.5]], fields="T").values["T"]   # NaN off the surface
    korvel.integrate(plane, fields="T").rows[0].area                  # and the integral, mean, ...

A point on the surface (within `within` of a triangle) takes the values of the nearest
triangle's linear interpolant there; a triangle field is that triangle's value. Integrals are
exact for the linear interpolant: each triangle's area times the mean of its corners.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, List, Optional, Tuple

import numpy as np

from ..core.regions import region_ids
from ..filters.data import Surface

if TYPE_CHECKING:
    from ..core.conditions import WhereSpec

# A point this far from the surface, as a fraction of the diagonal of its bounds, is on it: the
# surface's corners are float32, about 1e-7 of its size apart from where they were computed.
WITHIN = 1e-6
# Grid cells about half the size of the triangles' mean box: each triangle is filed in a few,
# each query measured against few triangles (on a slice of 24,200, 3x faster than cells twice as large).
_GRID_SCALE = 0.5
# Query-triangle pairs measured at once.
_PAIRS = 1 << 20


def _closest(corners: np.ndarray, q: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """The distance from each q (P, 3) to its triangle (P, 3, 3), and the barycentric weights
    (P, 3) of the triangle's point nearest to it: the foot on the plane when it falls inside,
    else the nearest point of the nearest edge."""
    a, b, c = corners[:, 0], corners[:, 1], corners[:, 2]
    e1, e2 = b - a, c - a
    normal = np.cross(e1, e2)
    twice_area = np.einsum("ij,ij->i", normal, normal)
    flat = twice_area <= 0.0
    safe = np.where(flat, 1.0, twice_area)
    r = q - a
    # Weights of the foot from the sub-triangles' signed areas.
    w1 = np.einsum("ij,ij->i", np.cross(r, e2), normal) / safe
    w2 = np.einsum("ij,ij->i", np.cross(e1, r), normal) / safe
    w0 = 1.0 - w1 - w2
    weights = np.stack([w0, w1, w2], axis=1)
    foot = np.abs(np.einsum("ij,ij->i", r, normal)) / np.sqrt(safe)
    inside = np.all(weights >= 0.0, axis=1) & ~flat
    distance = np.where(inside, foot, np.inf)
    for i, j in ((0, 1), (1, 2), (2, 0)):
        p, edge = corners[:, i], corners[:, j] - corners[:, i]
        length = np.einsum("ij,ij->i", edge, edge)
        s = np.clip(np.einsum("ij,ij->i", q - p, edge) / np.where(length > 0, length, 1.0), 0.0, 1.0)
        gap = np.linalg.norm(q - (p + s[:, None] * edge), axis=1)
        better = ~inside & (gap < distance)
        distance = np.where(better, gap, distance)
        on_edge = np.zeros_like(weights)
        on_edge[:, i], on_edge[:, j] = 1.0 - s, s
        weights = np.where(better[:, None], on_edge, weights)
    return distance, weights


def locate_on_surface(surface: Surface, queries: np.ndarray, within: float) -> Tuple[np.ndarray, np.ndarray]:
    """(triangles (K,), -1 for a point farther than `within` from every one; weights (K, 3))."""
    points = np.asarray(surface.points, dtype=np.float64)
    triangles = np.asarray(surface.triangles, dtype=np.int64)
    found = np.full(len(queries), -1, dtype=np.int64)
    weights = np.full((len(queries), 3), np.nan)
    if not len(triangles) or not len(queries):
        return found, weights
    corners = points[triangles]
    low, high = corners.min(axis=1) - within, corners.max(axis=1) + within
    # A grid over the triangles' boxes: each triangle filed in every grid cell its box meets.
    origin = low.min(axis=0)
    size = max(float(np.mean(np.max(high - low, axis=1))) * _GRID_SCALE, 1e-300)
    first = np.floor((low - origin) / size).astype(np.int64)
    last = np.floor((high - origin) / size).astype(np.int64)
    shape = last.max(axis=0) + 1
    spans = last - first + 1
    counts = spans.prod(axis=1)
    owner = np.repeat(np.arange(len(triangles)), counts)
    offset = np.arange(len(owner)) - np.repeat(np.cumsum(counts) - counts, counts)
    span = spans[owner]
    cell = first[owner] + np.stack([offset % span[:, 0], (offset // span[:, 0]) % span[:, 1],
                                    offset // (span[:, 0] * span[:, 1])], axis=1)
    key = (cell[:, 2] * shape[1] + cell[:, 1]) * shape[0] + cell[:, 0]
    order = np.argsort(key, kind="stable")
    key, owner = key[order], owner[order]
    at = np.floor((queries - origin) / size).astype(np.int64)
    inside_grid = np.all((at >= 0) & (at < shape), axis=1) & np.all(np.isfinite(queries), axis=1)
    query_ids = np.flatnonzero(inside_grid)
    query_key = (at[query_ids, 2] * shape[1] + at[query_ids, 1]) * shape[0] + at[query_ids, 0]
    start, stop = np.searchsorted(key, query_key, "left"), np.searchsorted(key, query_key, "right")
    best = np.full(len(queries), np.inf)
    # Query-triangle pairs, in batches: each query against every triangle filed where it is.
    many = stop - start
    total = np.concatenate([[0], np.cumsum(many)])
    for begin in range(0, int(total[-1]), _PAIRS):
        end = min(begin + _PAIRS, int(total[-1]))
        pair = np.arange(begin, end)
        which = np.searchsorted(total, pair, "right") - 1
        q = query_ids[which]
        t = owner[start[which] + pair - total[which]]
        distance, w = _closest(corners[t], queries[q])
        # The nearest triangle of each query in this batch, then against the batches before.
        order = np.lexsort((distance, q))
        q, t, distance, w = q[order], t[order], distance[order], w[order]
        head = np.concatenate([[True], q[1:] != q[:-1]])
        q, t, distance, w = q[head], t[head], distance[head], w[head]
        better = (distance <= within) & (distance < best[q])
        q, t, distance, w = q[better], t[better], distance[better], w[better]
        best[q], found[q], weights[q] = distance, t, w
    return found, weights


def surface_groups(surface: Surface, by: Optional[WhereSpec]) -> List[Tuple[str, np.ndarray]]:
    count = len(surface.triangles)
    if by is None:
        return [("all", np.ones(count, dtype=bool))]
    if isinstance(by, str) and by.strip() == "region":
        ids = region_ids(surface.cell_data)
        if ids is None:
            raise ValueError("this surface carries no region ids from its mesh to integrate by region")
        labels = [(str(int(v)), ids == v) for v in np.unique(ids[~np.isnan(ids)])]
        return labels + ([("none", np.isnan(ids))] if np.isnan(ids).any() else [])
    if isinstance(by, str):
        raise ValueError("a surface's triangles are chosen by=\"region\" or by a mask per triangle, not a condition")
    chosen = np.asarray(by)
    if chosen.dtype != bool or chosen.shape != (count,):
        raise ValueError(f"a mask chooses triangles: {count} booleans, not {chosen.dtype} of shape {chosen.shape}")
    return [("chosen", chosen)]


def triangle_areas(surface: Surface) -> np.ndarray:
    corners = np.asarray(surface.points, dtype=np.float64)[np.asarray(surface.triangles, dtype=np.int64)]
    return 0.5 * np.linalg.norm(np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]), axis=1)


def default_within(surface: Surface) -> float:
    """WITHIN of the diagonal of the surface's bounds."""
    return WITHIN * (float(np.linalg.norm(np.ptp(surface.bounds, axis=0))) if len(surface) else 1.0)
