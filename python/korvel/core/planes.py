"""Planes through a mesh, for cuts, clips and slices: a korvel.Plane in mesh units, or a short
form whose number is a fraction of the mesh's bounding box along one axis (0 its low side, 1 its
high side), so that slice="x=0.5" lies exactly where clip="x<0.5" cuts."""
from __future__ import annotations

import re
from dataclasses import dataclass
from typing import TYPE_CHECKING, Optional, Sequence, Union

import numpy as np

from .. import _native
from .cell_kinds import whole_cells

if TYPE_CHECKING:
    from .conditions import MeshArrays

_NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"
_SHORT_PLANE = re.compile(rf"^\s*([xyzXYZ])\s*=\s*({_NUMBER})\s*$")


@dataclass(frozen=True)
class Plane:
    """A cut: the cells with a corner on the side `normal` points away from are kept (whole:
    the cells the plane meets show as they are). `origin` and `normal` are in mesh units.

    Parameters
    ----------
    origin : sequence of 3 float
        A point of the plane.
    normal : sequence of 3 float
        The cells on the side it points away from are kept.

    Examples
    --------
    >>> import korvel
    >>> plane = korvel.Plane((0.5, 0, 0), (1, 0, 0))
    >>> len(korvel.clip(korvel.Mesh(*korvel.block(2)), plane).tets)
    24
    """

    origin: Sequence[float]
    normal: Sequence[float]


def finite_box(points: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The box of the points' finite coordinates, (low, high); the unit box where none is finite."""
    # One row per axis: NumPy reduces a long row many times faster than the columns of (N, 3).
    axes = np.ascontiguousarray(np.asarray(points).reshape(-1, 3).T)
    finite = np.isfinite(axes).all(axis=0)
    if not finite.all():
        axes = axes[:, finite]
    return (axes.min(axis=1), axes.max(axis=1)) if axes.shape[1] else (np.zeros(3), np.ones(3))


def parse_clip(clip: Union[str, Plane, None], points: np.ndarray) -> Optional[Plane]:
    """A Plane from a Plane, or from a short form such as "x<0.3" or "z>0.5", whose number is a
    fraction of the mesh's bounding box along that axis (0 its low side, 1 its high side): "x<0.3"
    keeps the cells with a corner in the lowest 30 % of the box's x range."""
    if clip is None or isinstance(clip, Plane):
        return clip
    axis, below, fraction = _native.parse_cut(str(clip))
    points = np.asarray(points)
    low, high = finite_box(points)
    origin, normal = _native.cut_plane(axis, below, fraction, tuple(map(float, low)), tuple(map(float, high)))
    return Plane(tuple(origin), tuple(normal))


def parse_planes(spec: int | Plane | Sequence[Plane] | str, points: np.ndarray) -> list:
    """korvel.Plane objects from a Plane, a short form "x=0.5" (the number a fraction of the
    box along x: 0 its low side, 1 its high side; the normal along +x), several of them
    separated by commas ("x=0.5,y=0.5,z=0.5"), or a list of any of these."""
    if isinstance(spec, Plane):
        return [spec]
    if isinstance(spec, (list, tuple)) and not (len(spec) == 2 and not isinstance(spec[0], (str, Plane))):
        return [plane for item in spec for plane in parse_planes(item, points)]
    if not isinstance(spec, str):
        raise ValueError(f"a slice is a korvel.Plane or looks like x=0.5 (a fraction of the box), not {spec!r}")
    planes = []
    low, high = finite_box(np.asarray(points))
    for part in spec.split(","):
        match = _SHORT_PLANE.match(part)
        if not match:
            raise ValueError(f"a slice looks like x=0.5 or z=0.25 (a fraction of the box), not {spec!r}")
        axis, fraction = "xyz".index(match.group(1).lower()), float(match.group(2))
        origin = (low + high) / 2.0
        origin[axis] = low[axis] + fraction * (high[axis] - low[axis])
        normal = np.zeros(3)
        normal[axis] = 1.0
        planes.append(Plane(tuple(float(v) for v in origin), tuple(normal)))
    return planes


def cut_mask(mesh: MeshArrays, plane: Plane) -> np.ndarray:
    """The cells a cut keeps whole (one bool per cell): those with a corner strictly on the side
    the plane's normal points away from, in single-precision points, as the renderer keeps them.
    A split hexahedron, wedge or pyramid is kept whole (all its tetrahedra) when one of its
    corners is there."""
    points = np.ascontiguousarray(mesh[0], dtype=np.float32)
    tets = np.asarray(mesh[1])  # narrowed natively, once every index is known to be a point's
    kept = _native.cells_below_plane(points, tets, tuple(map(float, plane.origin)), tuple(map(float, plane.normal)))
    return whole_cells(kept, getattr(mesh, "cell_of_tet", None))
