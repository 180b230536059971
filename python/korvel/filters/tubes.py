"""Tubes around polylines, as triangles a scene draws: a line probed through a mesh, or many
streamlines at once."""
from __future__ import annotations

import math
from typing import TYPE_CHECKING, Dict, Optional, Sequence, Union

import numpy as np

from .data import SOURCE_CELL, Surface

if TYPE_CHECKING:
    from numpy.typing import ArrayLike


def _points(points: ArrayLike) -> np.ndarray:
    array = np.asarray(points, dtype=np.float64)
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"a tube runs through (x, y, z) points, an array of shape (K, 3), not {np.shape(points)}")
    return array


def tubes(points: ArrayLike, offsets: Union[Sequence[int], np.ndarray], values: Dict[str, np.ndarray], *, radius: float,
          sides: int = 8) -> Surface:
    """Closed tubes around the polylines points[offsets[i]:offsets[i + 1]] (lines of fewer than
    two points, or of no length, are left out), as one korvel.Surface with the values given per
    point on their rings: `sides` sides, capped at both ends. Each ring's frame is carried along
    its line (its first axis the last one's, made square to the new direction), so a tube does
    not twist."""
    points = _points(points)
    bounds = np.asarray(offsets, dtype=np.int64)
    sides = int(sides)
    if sides < 3:
        raise ValueError("a tube needs at least three sides")
    radius = float(radius)
    if not (radius > 0.0 and math.isfinite(radius)):
        raise ValueError(f"a tube's radius is a positive number, not {radius}")
    starts, counts = bounds[:-1], np.diff(bounds)
    keep = counts >= 2
    keep[keep] = [np.linalg.norm(np.diff(points[s:s + c], axis=0), axis=1).sum() > 0.0
                  for s, c in zip(starts[keep], counts[keep])]
    starts, counts = starts[keep], counts[keep]
    values = {name: np.asarray(v, dtype=np.float64).reshape(len(points)) for name, v in values.items()}
    if not len(starts):
        return Surface(np.zeros((0, 3), np.float32), np.zeros((0, 3), np.int64),
                       {name: np.zeros(0) for name in values}, {SOURCE_CELL: np.zeros(0, np.int64)})
    # Every line padded to the longest by repeating its last point, so that the frames of all
    # lines are carried along together.
    longest = int(counts.max())
    along = np.minimum(np.arange(longest)[None, :], (counts - 1)[:, None])  # (L, M)
    index = starts[:, None] + along
    padded = points[index]  # (L, M, 3)
    steps = np.diff(padded, axis=1)
    length = np.linalg.norm(steps, axis=2)
    # Zero steps (the padding, points repeated) take the direction of the step before.
    for i in range(1, longest - 1):
        still = length[:, i] == 0.0
        steps[still, i] = steps[still, i - 1]
    direction = np.concatenate([steps[:, :1], steps[:, :-1] + steps[:, 1:], steps[:, -1:]], axis=1)
    direction /= np.maximum(np.linalg.norm(direction, axis=2, keepdims=True), 1e-300)
    across = np.empty_like(padded)
    first = direction[:, 0]
    u = np.eye(3)[np.argmin(np.abs(first), axis=1)]
    for i in range(longest):
        d = direction[:, i]
        u = u - d * np.einsum("lj,lj->l", u, d)[:, None]
        small = np.linalg.norm(u, axis=1) < 1e-9
        if small.any():
            axis = np.argmin(np.abs(d[small]), axis=1)
            u[small] = np.eye(3)[axis] - d[small] * d[small, axis][:, None]
        u = u / np.linalg.norm(u, axis=1, keepdims=True)
        across[:, i] = u
    angles = np.linspace(0.0, 2 * np.pi, sides, endpoint=False)
    ring = (np.cos(angles)[None, None, :, None] * across[:, :, None, :]
            + np.sin(angles)[None, None, :, None] * np.cross(direction, across)[:, :, None, :])
    rings = padded[:, :, None, :] + radius * ring  # (L, M, sides, 3)

    corners, line_point, triangles_per_line = [], [], []
    side = np.arange(sides)
    following = (side + 1) % sides
    for line, k in enumerate(counts.tolist()):
        # (point along the line, side) per corner, side -1 for the axis: two triangles per quad,
        # wound to face outwards, then the caps as fans around the ends.
        p, s = (a.ravel() for a in np.meshgrid(np.arange(k - 1), side, indexing="ij"))
        t = (s + 1) % sides
        at = [np.stack([p, p, p + 1], 1), np.stack([p, p + 1, p + 1], 1),
              np.stack([np.zeros(sides, int)] * 3, 1), np.stack([np.full(sides, k - 1)] * 3, 1)]
        on = [np.stack([s, t, t], 1), np.stack([s, t, s], 1),
              np.stack([-np.ones(sides, int), following, side], 1),
              np.stack([-np.ones(sides, int), side, following], 1)]
        point_id, side_id = np.concatenate(at).ravel(), np.concatenate(on).ravel()
        corners.append(np.where((side_id >= 0)[:, None], rings[line, point_id, np.maximum(side_id, 0)],
                                padded[line, point_id]))
        line_point.append(index[line, point_id])
        triangles_per_line.append(len(point_id) // 3)
    positions = np.concatenate(corners)
    source_point = np.concatenate(line_point)
    triangles = np.arange(len(positions), dtype=np.int64).reshape(-1, 3)
    point_data = {name: v[source_point] for name, v in values.items()}
    return Surface(np.ascontiguousarray(positions, dtype=np.float32), triangles, point_data,
                   {SOURCE_CELL: np.full(len(triangles), -1, dtype=np.int64)})


def tube(points: ArrayLike, values: Dict[str, np.ndarray], *, radius: Optional[float] = None,
         sides: int = 8) -> Surface:
    """A closed tube around the polyline through `points`, as a korvel.Surface (triangles a
    scene draws like a slice), with the values given per polyline point on its rings: `sides`
    sides, `radius` 1/200 of the line's length by default, capped at both ends."""
    points = _points(np.reshape(np.asarray(points, dtype=np.float64), (-1, 3)) if np.ndim(points) == 1
                     else points)
    if len(points) < 2 or int(sides) < 3:
        raise ValueError("a tube needs two points or more and at least three sides")
    length = float(np.linalg.norm(np.diff(points, axis=0), axis=1).sum())
    radius = length / 200.0 if radius is None else float(radius)
    if not (radius > 0.0 and math.isfinite(radius)):
        raise ValueError(f"a tube's radius is a positive number, not {radius}")
    return tubes(points, [0, len(points)], values, radius=radius, sides=sides)
