"""Streamlines of a vector field through a mesh's cells.

    mesh = korvel.read("flow.vtu")
    lines = korvel.streamlines(mesh, "U", seeds="line:0,0.1,0.5:0,0.9,0.5:20", direction="both")
    lines.lengths, lines.stops, lines.note            # per line; why each ended; seeds outside
    lines.save("lines.vtp")                           # polylines with their point fields
    scene.add(lines, color="magnitude")               # thin tubes; lines.tube(radius=0.01) for thicker

The field is integrated natively (korvel._native.PointLocator.streamlines): Dormand and Prince's
embedded Runge-Kutta 5(4) pair with its step set by the error of the fourth-order solution,
the field interpolated linearly in the tetrahedron that holds each stage's point (found in the
cell of the point before, else through the point locator korvel.probe uses). A line stops at
the mesh's boundary (its last step cut at the exit point), where the field is slower than
min_speed, NaN, max_length long or max_steps steps on, each way.
"""
from __future__ import annotations

import dataclasses
import os
import re
from typing import TYPE_CHECKING, Dict, List, Optional, Tuple, Union

import numpy as np

from .. import _native
from ..core.planes import Plane, finite_box, parse_planes
from ..io.meshfile import Mesh
from .data import Surface, _mesh
from .tubes import tubes

if TYPE_CHECKING:
    import meshio
    from numpy.typing import ArrayLike

    from ..io.interop import MeshLike

# The names of the fields every result carries per point, beside the mesh's own.
MAGNITUDE = "magnitude"
TIME = "time"
DISTANCE = "distance"
SEED = "seed"
# Why a line ends, by the codes the native integrator gives (its StreamlineStop).
STOPS = ("seed", "boundary", "zero speed", "max length", "max steps", "not a number", "outside")
DIRECTIONS = {"forward": 1, "backward": -1, "both": 0}
# Random seeds of a cloud come from this generator seed, so a picture does not change.
CLOUD_SEED = 0

SeedSpec = Union[str, np.ndarray, List, Tuple]


@dataclasses.dataclass(frozen=True, eq=False)
class Streamlines:
    """Polylines through a mesh, one per seed: line i is points[offsets[i]:offsets[i + 1]]
    (empty for a seed outside the mesh). point_data holds, per point, `magnitude` (the length of
    the integrated field there), `time` (integration time from the seed, negative before it),
    `distance` (arc length from the seed, negative before it), `seed` (the line's seed id) and
    every field of the mesh interpolated there (a cell field: the value of the cell). `start`
    and `end` say why each line ends at either side (names in STOPS; "seed" where it was not
    traced that way)."""

    points: np.ndarray
    offsets: np.ndarray
    point_data: Dict[str, np.ndarray]
    seeds: np.ndarray
    start: np.ndarray
    end: np.ndarray
    field: str
    source: Optional[Mesh] = dataclasses.field(default=None, repr=False)

    def __len__(self) -> int:
        return len(self.offsets) - 1

    def __repr__(self) -> str:
        return (f"korvel.Streamlines({len(self):,} lines, {len(self.points):,} points of {self.field!r}; "
                f"fields: {', '.join(self.point_data)})")

    def line(self, index: int) -> np.ndarray:
        """The points (K, 3) of line `index`."""
        return self.points[self.offsets[index]:self.offsets[index + 1]]

    @property
    def lengths(self) -> np.ndarray:
        """The arc length of each line, mesh units (0 for an empty line or one point)."""
        if len(self.points) < 2:
            return np.zeros(len(self))
        steps = np.linalg.norm(np.diff(self.points, axis=0), axis=1)
        steps[np.isin(np.arange(1, len(self.points)), self.offsets)] = 0.0  # from one line to the next
        total = np.concatenate([[0.0], np.cumsum(steps)])
        filled = self.offsets[1:] > self.offsets[:-1]
        ends = np.where(filled, self.offsets[1:] - 1, 0)
        starts = np.where(filled, self.offsets[:-1], 0)
        return np.where(filled, total[ends] - total[starts], 0.0)

    @property
    def length(self) -> float:
        """The arc length of all lines together."""
        return float(self.lengths.sum())

    @property
    def bounds(self) -> np.ndarray:
        """((xmin, ymin, zmin), (xmax, ymax, zmax)) of the points; ValueError when there are none."""
        if not len(self.points):
            raise ValueError("streamlines without points have no bounds")
        return np.array([self.points.min(axis=0), self.points.max(axis=0)])

    @property
    def stops(self) -> List[str]:
        """Why each line ended: the end's reason, or "start / end" for lines traced both ways."""
        return [STOPS[e] if s in (0, e == STOPS.index("outside") and e) else f"{STOPS[s]} / {STOPS[e]}"
                for s, e in zip(self.start.tolist(), self.end.tolist())]

    @property
    def outside(self) -> np.ndarray:
        """The ids of the seeds that lie outside the mesh (their lines are empty)."""
        return np.flatnonzero(self.end == STOPS.index("outside"))

    @property
    def note(self) -> str:
        """A sentence on the seeds outside the mesh ("" when there are none)."""
        out = len(self.outside)
        if not out:
            return ""
        return f"{out:,} of {len(self):,} seeds lie outside the mesh: their lines are empty"

    def tube(self, radius: Optional[float] = None, sides: int = 8) -> Surface:
        """The lines as tubes, a korvel.Surface with the point fields on them: radius 1/300 of
        the mesh's box diagonal by default (of the lines' box without a mesh)."""
        if radius is None:
            radius = default_radius(self)
        values = {name: v for name, v in self.point_data.items() if np.ndim(v) == 1}
        return tubes(self.points, self.offsets, values, radius=radius, sides=sides)

    def to_meshio(self) -> meshio.Mesh:
        """The lines as a meshio.Mesh of line segments with the point fields."""
        import meshio

        segments = [np.stack([np.arange(a, b - 1), np.arange(a + 1, b)], axis=1)
                    for a, b in zip(self.offsets[:-1].tolist(), self.offsets[1:].tolist()) if b - a >= 2]
        cells = np.concatenate(segments) if segments else np.zeros((0, 2), dtype=np.int64)
        return meshio.Mesh(self.points, [("line", cells)], point_data=dict(self.point_data))

    def save(self, path: Union[str, os.PathLike]) -> None:
        """Writes the lines: .vtp as VTK polylines (one a line, with the point fields; read by
        ParaView and PyVista), any other suffix meshio knows as line segments (.vtu, .vtk, ...).
        Nothing is written when the format is unknown (ValueError)."""
        import meshio

        target = os.fspath(path)
        if target.lower().endswith(".vtp"):
            with open(target, "w") as file:
                file.write(self._vtp())
            return
        try:
            meshio.write(target, self.to_meshio())
        except meshio.WriteError as error:
            raise ValueError(f"{target}: {error}") from None
        except (KeyError, meshio.ReadError):
            raise ValueError(f"{target}: meshio writes no format for this suffix") from None

    def _vtp(self) -> str:
        # xml.sax.saxutils brings urllib.request and the email package: 25 ms that only a
        # saved .vtp should pay, not every start of korvel.
        from xml.sax.saxutils import quoteattr

        kept = [(a, b) for a, b in zip(self.offsets[:-1].tolist(), self.offsets[1:].tolist()) if b > a]
        connectivity = " ".join(str(i) for a, b in kept for i in range(a, b))
        offsets = " ".join(str(v) for v in np.cumsum([b - a for a, b in kept]).tolist())

        def array(name: str, values: np.ndarray) -> str:
            values = np.asarray(values)
            kind = "Int64" if values.dtype.kind in "iu" else "Float64"
            parts = values.reshape(len(values), -1).shape[1]
            text = " ".join(repr(v) for v in values.ravel().tolist())
            return (f'<DataArray type="{kind}" Name={quoteattr(name)} NumberOfComponents="{parts}" '
                    f'format="ascii">{text}</DataArray>')

        point_data = "".join(array(name, v) for name, v in self.point_data.items())
        return ('<?xml version="1.0"?>\n<VTKFile type="PolyData" version="1.0" byte_order="LittleEndian">'
                f'<PolyData><Piece NumberOfPoints="{len(self.points)}" NumberOfVerts="0" '
                f'NumberOfLines="{len(kept)}" NumberOfStrips="0" NumberOfPolys="0">'
                f"<PointData>{point_data}</PointData>"
                f"<Points>{array('Points', self.points)}</Points>"
                f'<Lines><DataArray type="Int64" Name="connectivity" format="ascii">{connectivity}</DataArray>'
                f'<DataArray type="Int64" Name="offsets" format="ascii">{offsets}</DataArray></Lines>'
                "</Piece></PolyData></VTKFile>\n")


def default_radius(lines: Streamlines) -> float:
    """The radius lines are drawn with unless told: 1/300 of the box diagonal of their mesh."""
    if lines.source is not None and len(lines.source.points):
        low, high = finite_box(np.asarray(lines.source.points))
    elif len(lines.points):
        low, high = lines.bounds
    else:
        return 1.0
    diagonal = float(np.linalg.norm(np.asarray(high) - np.asarray(low)))
    return diagonal / 300.0 if diagonal > 0 else 1.0


_NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"


def _triple(text: str, what: str) -> np.ndarray:
    parts = text.split(",")
    try:
        values = np.array([float(p) for p in parts], dtype=np.float64)
    except ValueError:
        values = np.zeros(0)
    if values.shape != (3,) or not np.all(np.isfinite(values)):
        raise ValueError(f"{what} is three numbers x,y,z, not {text!r}")
    return values


def _count(text: str, what: str) -> int:
    if not re.fullmatch(r"\d+", text.strip()) or int(text) < 1:
        raise ValueError(f"{what} is a whole number of seeds, 1 or more, not {text!r}")
    return int(text)


def _frame(normal: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    normal = normal / np.linalg.norm(normal)
    u = np.cross(normal, np.eye(3)[np.argmin(np.abs(normal))])
    u /= np.linalg.norm(u)
    return u, np.cross(normal, u)


def line_seeds(a: ArrayLike, b: ArrayLike, n: int) -> np.ndarray:
    """n seeds spread evenly from a to b (both included; the middle for n = 1)."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    t = np.linspace(0.0, 1.0, int(n)) if n > 1 else np.array([0.5])
    return a + t[:, None] * (b - a)


def disc_seeds(center: ArrayLike, normal: ArrayLike, radius: float, n: int) -> np.ndarray:
    """n seeds spread evenly over a disc (a sunflower spiral: each seed at the centre of an
    equal share of the area)."""
    center, normal = np.asarray(center, dtype=np.float64), np.asarray(normal, dtype=np.float64)
    if not np.linalg.norm(normal) > 0:
        raise ValueError("a disc's normal has a length")
    u, v = _frame(normal)
    k = np.arange(int(n)) + 0.5
    r = float(radius) * np.sqrt(k / int(n))
    angle = k * np.pi * (3.0 - np.sqrt(5.0))
    return center + (r * np.cos(angle))[:, None] * u + (r * np.sin(angle))[:, None] * v


def cloud_seeds(center: ArrayLike, radius: float, n: int) -> np.ndarray:
    """n seeds at random in a ball (the same ones every time)."""
    rng = np.random.default_rng(CLOUD_SEED)
    direction = rng.normal(size=(int(n), 3))
    direction /= np.linalg.norm(direction, axis=1, keepdims=True)
    r = float(radius) * rng.random(int(n)) ** (1.0 / 3.0)
    return np.asarray(center, dtype=np.float64) + r[:, None] * direction


def plane_seeds(plane: Plane, points: np.ndarray, n: int) -> np.ndarray:
    """An n x n grid of seeds on a plane, over the part of it inside the mesh's box."""
    origin, normal = np.asarray(plane.origin, dtype=np.float64), np.asarray(plane.normal, dtype=np.float64)
    u, v = _frame(normal)
    low, high = finite_box(points)
    corners = np.array([[x, y, z] for x in (low[0], high[0]) for y in (low[1], high[1]) for z in (low[2], high[2])])
    a, b = (corners - origin) @ u, (corners - origin) @ v
    s = (np.arange(int(n)) + 0.5) / int(n)
    gu, gv = np.meshgrid(a.min() + s * (a.max() - a.min()), b.min() + s * (b.max() - b.min()), indexing="ij")
    return origin + gu.reshape(-1, 1) * u + gv.reshape(-1, 1) * v


SEED_FORMS = ("line:X0,Y0,Z0:X1,Y1,Z1:N", "disc:CX,CY,CZ:NX,NY,NZ:R:N", "plane:z=0.5:N", "cloud:CX,CY,CZ:R:N",
              "points:X,Y,Z;X,Y,Z;...")


def parse_seeds(spec: SeedSpec, points: np.ndarray) -> np.ndarray:
    """Seeds (K, 3) from an array of points or a short form (SEED_FORMS): a line of N seeds, N
    on a disc, an N x N grid on a plane across the box (plane's short form as slices take it:
    a fraction of the box), N at random in a ball, or points listed."""
    if not isinstance(spec, str):
        array = np.asarray(spec, dtype=np.float64)
        if array.shape == (3,):
            array = array.reshape(1, 3)
        if array.ndim != 2 or array.shape[1] != 3:
            if array.size == 0:
                return np.zeros((0, 3))
            raise ValueError(f"seeds are (x, y, z) points, an array of shape (K, 3), not {np.shape(spec)}")
        return np.ascontiguousarray(array)
    kind, _, rest = spec.partition(":")
    parts = rest.split(":") if rest else []
    kind = kind.strip().lower()
    try:
        if kind == "line" and len(parts) == 3:
            return line_seeds(_triple(parts[0], "a line's start"), _triple(parts[1], "a line's end"),
                              _count(parts[2], "a line's N"))
        if kind == "disc" and len(parts) == 4:
            radius = float(parts[2])
            if not radius > 0:
                raise ValueError(f"a disc's radius is positive, not {parts[2]!r}")
            return disc_seeds(_triple(parts[0], "a disc's centre"), _triple(parts[1], "a disc's normal"), radius,
                              _count(parts[3], "a disc's N"))
        if kind == "plane" and len(parts) == 2:
            planes = parse_planes(parts[0], points)
            if len(planes) != 1:
                raise ValueError(f"seeds lie on one plane, not {parts[0]!r}")
            return plane_seeds(planes[0], points, _count(parts[1], "a plane's N"))
        if kind == "cloud" and len(parts) == 3:
            radius = float(parts[1])
            if not radius > 0:
                raise ValueError(f"a cloud's radius is positive, not {parts[1]!r}")
            return cloud_seeds(_triple(parts[0], "a cloud's centre"), radius, _count(parts[2], "a cloud's N"))
        if kind == "points" and len(parts) == 1:
            return np.array([_triple(p, "a seed") for p in parts[0].split(";")])
    except ValueError as error:
        if "could not convert" in str(error):
            raise ValueError(f"seeds {spec!r}: a radius is a number") from None
        raise ValueError(f"seeds {spec!r}: {error}") from None
    raise ValueError(f"seeds look like {', '.join(SEED_FORMS)}; not {spec!r}")


def _vectors(mesh: Mesh, field_name: Union[str, np.ndarray]) -> Tuple[str, np.ndarray]:
    if isinstance(field_name, str):
        if field_name not in mesh.point_data:
            if field_name in mesh.cell_data:
                raise ValueError(f"streamlines follow a field per point, and {field_name!r} is per cell")
            names = ", ".join(mesh.point_data) or "none"
            raise ValueError(f"no point field {field_name!r} in this mesh (point fields: {names})")
        name, values = field_name, np.asarray(mesh.point_data[field_name])
    else:
        name, values = "field", np.asarray(field_name)
    if values.dtype.kind not in "biuf" or values.shape != (len(mesh.points), 3):
        raise ValueError(f"streamlines follow a field of three components per point, and {name!r} has shape "
                         f"{values.shape}")
    return name, np.ascontiguousarray(values, dtype=np.float64)


def streamlines(mesh: MeshLike, field: Union[str, np.ndarray], seeds: SeedSpec, *, direction: str = "forward",
                max_length: Optional[float] = None, max_steps: int = 2000, tolerance: float = 1e-6,
                max_step: Optional[float] = None, min_speed: float = 1e-12) -> Streamlines:
    """The streamlines of the point field `field` (a name, or an (N, 3) array) of `mesh` from
    each of `seeds` (an (K, 3) array or a short form of SEED_FORMS: "line:0,0,0:1,0,0:20").

    direction: "forward" (along the field), "backward" or "both" (one line per seed, through
    it). Each way a line stops at the boundary, where the field is slower than min_speed or NaN,
    after max_length (mesh units; four box diagonals by default) or max_steps steps. tolerance:
    the error allowed per step, a fraction of the box diagonal; max_step: the longest step (mesh
    units; by default half the diagonal over the cube root of the cell count, about half a
    cell). A seed
    outside the mesh gives an empty line (`.outside`, `.note`)."""
    mesh = _mesh(mesh)
    if direction not in DIRECTIONS:
        raise ValueError(f"direction is forward, backward or both, not {direction!r}")
    name, vectors = _vectors(mesh, field)
    points = np.ascontiguousarray(mesh.points, dtype=np.float64)
    starts = parse_seeds(seeds, points)
    if len(points):
        low, high = finite_box(points)
        diagonal = float(np.linalg.norm(np.asarray(high) - np.asarray(low))) or 1.0
    else:
        diagonal = 1.0
    max_length = 4.0 * diagonal if max_length is None else float(max_length)
    max_step = 0.5 * diagonal / max(1.0, len(mesh.tets)) ** (1.0 / 3.0) if max_step is None else float(max_step)
    if not max_length >= 0:
        raise ValueError(f"max_length is a length, 0 or more, not {max_length}")
    if not (max_step > 0 and np.isfinite(max_step)):
        raise ValueError(f"max_step is a positive length, not {max_step}")
    if not 0 < float(tolerance) < 1:
        raise ValueError(f"tolerance is a fraction of the box diagonal in (0, 1), not {tolerance}")
    if int(max_steps) != max_steps or max_steps < 1:
        raise ValueError(f"max_steps is a whole number, 1 or more, not {max_steps}")
    if not min_speed >= 0:
        raise ValueError(f"min_speed is 0 or more, not {min_speed}")
    tets = np.ascontiguousarray(mesh.tets, dtype=np.int32)
    locator = _native.PointLocator(points, tets)
    traced = locator.streamlines(vectors, starts, direction=DIRECTIONS[direction], max_length=max_length,
                                 max_steps=int(max_steps), tolerance=float(tolerance) * diagonal,
                                 max_step=max_step, min_speed=float(min_speed))
    line_points, cells, weights, times, speeds, offsets, start, end = traced
    counts = np.diff(offsets)
    seed_of = np.repeat(np.arange(len(starts)), counts)
    steps = np.linalg.norm(np.diff(line_points, axis=0), axis=1) if len(line_points) > 1 else np.zeros(0)
    along = np.concatenate([[0.0], np.cumsum(steps)])[: len(line_points)]
    # Arc length from each line's seed: the point whose time is 0.
    seed_point = np.zeros(len(line_points), dtype=np.int64)
    if len(line_points):
        at_seed = offsets[:-1] + np.array([int(np.argmin(np.abs(times[a:b]))) if b > a else 0
                                            for a, b in zip(offsets[:-1].tolist(), offsets[1:].tolist())])
        seed_point = np.repeat(at_seed, counts)
    distance = np.abs(along - along[seed_point]) if len(line_points) else np.zeros(0)
    distance = np.where(times < 0, -distance, distance)
    point_data: Dict[str, np.ndarray] = {MAGNITUDE: speeds, TIME: times, DISTANCE: distance,
                                         SEED: seed_of.astype(np.int64)}
    corners = tets[np.maximum(cells, 0)]
    for other, values in mesh.point_data.items():
        values = np.asarray(values)
        if values.dtype.kind not in "biuf" or other in point_data:
            continue
        flat = values.reshape(len(values), -1).astype(np.float64)
        point_data[other] = np.einsum("kc,kcj->kj", weights, flat[corners]).reshape((len(cells),) + values.shape[1:])
    for other, values in mesh.cell_data.items():
        values = np.asarray(values)
        if values.dtype.kind in "biuf" and other not in point_data:
            point_data[other] = values[np.maximum(cells, 0)]
    return Streamlines(line_points, offsets, point_data, starts, start, end, name, mesh)
