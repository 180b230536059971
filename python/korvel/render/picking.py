"""What a picked cell or corner is: its id, region, quality and the data at it. The scene finds
the cell under a pixel (korvel.Scene.pick, a click in the window); this says what it is."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Dict, Optional, Sequence

import numpy as np

from ..core.quality import measures
from ..core.regions import region_field, region_ids

if TYPE_CHECKING:
    from ..io.meshfile import Mesh
    from .scene import Layer


@dataclass
class Pick:
    """The cell (or, picking points, the corner of it nearest to the hit) under a pixel.

    layer: the scene layer it belongs to, the korvel.Layer that Scene.add returned (`index`:
    its place in scene.layers); cell: the tetrahedron's index; point: where the view ray met the
    drawn surface (mesh units); corner: the index of the cell's corner nearest to that point;
    region: the cell's region id, when the mesh has them; measures: the cell's quality
    measures; values: each field's value at the cell (cell fields) or at the corner (point
    fields); at_point: each point field interpolated linearly at `point` in the cell (as
    korvel.probe finds it there)."""

    layer: Any
    cell: int
    point: Sequence[float]
    corner: int
    region: Optional[int] = None
    measures: Dict[str, float] = field(default_factory=dict)
    values: Dict[str, object] = field(default_factory=dict)
    at_point: Dict[str, object] = field(default_factory=dict)
    index: Optional[int] = None

    def line(self, *, points: bool = False) -> str:
        """One line for a console: "cell 12: region 2, scaled_jacobian 0.61, ..., T 300"."""
        parts = []
        if points:
            head = f"point {self.corner} (of cell {self.cell})"
        else:
            head = f"cell {self.cell}"
        if self.region is not None:
            parts.append(f"region {self.region}")
        parts += [f"{name} {value:.4g}" for name, value in self.measures.items()]
        parts += [_shown(name, value) for name, value in self.values.items()]
        text = head + ": " + ", ".join(parts)
        if self.at_point and not points:
            where = ", ".join(f"{v:.4g}" for v in self.point)
            text += f"; at ({where}): " + ", ".join(_shown(name, value) for name, value in self.at_point.items())
        return text


def _shown(name: str, value: object) -> str:
    shown = np.asarray(value)
    return (f"{name} {float(shown):.6g}" if shown.ndim == 0 else
            f"{name} ({', '.join(f'{v:.4g}' for v in shown.ravel())})")


def cell_weights(corners: np.ndarray, point: Sequence[float]) -> Optional[np.ndarray]:
    """The barycentric weights of a point in a tetrahedron of corners (4, 3), or None for a flat one."""
    corners = np.asarray(corners, dtype=np.float64)
    edges = (corners[1:] - corners[0]).T
    try:
        w = np.linalg.solve(edges, np.asarray(point, dtype=np.float64) - corners[0])
    except np.linalg.LinAlgError:
        return None
    return np.concatenate([[1.0 - w.sum()], w])


def describe_pick(mesh: Mesh, layer: int | Layer, cell: int, point: Sequence[float],
                  index: Optional[int] = None) -> Pick:
    """Everything korvel knows about `cell` of `mesh` (a korvel.Mesh or (points, tets)), hit at
    `point` on `layer` (the scene's Layer, the `index`-th of its layers)."""
    points = np.asarray(mesh[0])
    tets = np.asarray(mesh[1])
    corners = tets[cell]
    nearest = int(corners[np.argmin(np.linalg.norm(points[corners] - np.asarray(point, dtype=float), axis=1))])
    cell_data = getattr(mesh, "cell_data", {}) or {}
    point_data = getattr(mesh, "point_data", {}) or {}
    region_name = region_field(cell_data)
    ids = region_ids(cell_data)
    region = int(ids[cell]) if ids is not None and np.isfinite(ids[cell]) else None
    quality = measures(points[corners].astype(np.float64), np.arange(4).reshape(1, 4))
    values: Dict[str, object] = {}
    for name, data in cell_data.items():
        if name != region_name:
            values[name] = np.asarray(data)[cell]
    at_point: Dict[str, object] = {}
    weights = cell_weights(points[corners], point)
    for name, data in point_data.items():
        data = np.asarray(data)
        values[name] = data[nearest]
        if weights is not None and data.dtype.kind in "biuf":
            at = np.tensordot(weights, data[corners].astype(np.float64), axes=1)
            at_point[name] = float(at) if np.ndim(at) == 0 else at
    return Pick(layer, int(cell), tuple(float(v) for v in point), nearest, region,
                {name: float(getattr(quality, name)[0]) for name in quality._fields}, values, at_point, index)
