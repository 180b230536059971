"""Shape measures of tetrahedra, as the Verdict library (VTK's vtkMeshQuality) defines them.

Every measure is computed per tetrahedron by korvel's native code, in double precision, on
both cores, and only the measures asked for. The ratios are scaled so that the regular
tetrahedron scores 1:

- normalized_radius_ratio: 3 r / R, r the inradius and R the circumradius. 1 regular, 0 flat.
  This is the reciprocal of Verdict's tetrahedron "radius ratio" R / (3 r), which is 1 regular
  and grows without bound, so that all the ratios here fall in [0, 1] except the aspect ratio.
- min_dihedral_angle: the smallest angle between two faces, in degrees (Verdict's "minimum
  angle" of a tetrahedron, its minimum nonoriented dihedral angle): arccos(1/3) = 70.53
  degrees regular, 0 flat. (Verdict as VTK 9.1 ships it takes the supplement at the edges 0-2
  and 1-3, where its two face normals both point in or both out; this is the true angle.)
- aspect_ratio: L_max / (2 sqrt(6) r), L_max the longest edge (Verdict's tetrahedron aspect
  ratio). 1 regular, infinite flat.
- scaled_jacobian: the Jacobian at the corner where it is smallest relative to the three edges
  there, times sqrt(2): 6 V sqrt(2) / max over corners of the product of the corner's three
  edge lengths. 1 regular, 0 flat, negative inverted.
- volume: signed, positive when the fourth point sees the first three counterclockwise
  (VTK's orientation).
- relative_volume: 6 sqrt(2) |V| / L_max^3, the volume against that of the regular
  tetrahedron on the longest edge (not one of Verdict's): 1 regular, 0 flat, whatever the
  cell's size. It tells a truly degenerate cell from a small one.

The first three do not depend on orientation: an inverted tetrahedron has the shape of its
mirror image. A flat one (zero volume) has radius ratio 0, aspect ratio infinity (Verdict
gives its "huge" value 1e30 for both ratios) and dihedral angle 0. Points that are not finite
give NaN.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Mapping, NamedTuple, Optional, Tuple

import numpy as np

from .. import _native

if TYPE_CHECKING:
    from numpy.typing import ArrayLike, NDArray

    from .conditions import MeshArrays

REGULAR_DIHEDRAL_ANGLE = float(np.degrees(np.arccos(1.0 / 3.0)))


class Quality(NamedTuple):
    """Per-tetrahedron measures, each a float64 array of the mesh's length."""

    normalized_radius_ratio: np.ndarray
    min_dihedral_angle: np.ndarray
    aspect_ratio: np.ndarray
    scaled_jacobian: np.ndarray
    volume: np.ndarray
    relative_volume: np.ndarray


# Names for people, and what the regular tetrahedron scores.
LABELS = {
    "normalized_radius_ratio": ("normalized radius ratio 3r/R", 1.0),
    "min_dihedral_angle": ("minimum dihedral angle (degrees)", REGULAR_DIHEDRAL_ANGLE),
    "aspect_ratio": ("aspect ratio", 1.0),
    "scaled_jacobian": ("scaled Jacobian", 1.0),
    "volume": ("volume", None),
    "relative_volume": ("volume / regular on longest edge", 1.0),
}


# The measures of a file's own cells other than tetrahedra, by the names `korvel info` gives
# them, for colours and conditions: each tetrahedron split from such a cell takes its cell's.
OWN_LABELS = {
    "hexahedron_scaled_jacobian": ("hexahedron scaled Jacobian", 1.0),
    "wedge_scaled_jacobian": ("wedge scaled Jacobian", 1.0),
    "pyramid_scaled_jacobian": ("pyramid scaled Jacobian", 1.0),
}
ALIASES = {"hex_scaled_jacobian": "hexahedron_scaled_jacobian"}
# Every name quality:<name> takes.
MEASURE_NAMES = (*LABELS, *OWN_LABELS, *ALIASES)


def label(name: str) -> str:
    name = ALIASES.get(name, name)
    return (LABELS.get(name) or OWN_LABELS[name])[0]


def _measured_arrays(points: ArrayLike, tets: ArrayLike, name: str, *,
                     checked_natively: bool) -> Tuple[np.ndarray, np.ndarray]:
    """The points (float32 or float64) and tets (int32 or int64) as the native measures take
    them, contiguous, after the checks every measure makes: a known name, (N, 3) and (M, 4),
    corners within the points. NumPy would take -1 as the last point, and the renderer's 32
    bits 4 + 2**32 as point 4, so ids are checked as given, before any narrowing; where the
    native call checks them itself (`checked_natively`), only ids it would not see as given."""
    if name not in Quality._fields:
        raise ValueError(f"unknown quality measure {name!r}: use one of {', '.join(Quality._fields)}")
    points = np.asarray(points)
    tets = np.asarray(tets)
    if points.ndim != 2 or points.shape[1] != 3 or tets.ndim != 2 or tets.shape[1] != 4:
        raise ValueError(f"points must be (N, 3) and tets (M, 4), not {points.shape} and {tets.shape}")
    if not checked_natively or tets.dtype not in (np.int32, np.int64):
        _native.check_cells(tets, len(points))
    if points.dtype not in (np.float32, np.float64):
        points = points.astype(np.float64)
    if tets.dtype not in (np.int32, np.int64):
        tets = tets.astype(np.int64)
    return np.ascontiguousarray(points), np.ascontiguousarray(tets)


def measure(points: ArrayLike, tets: ArrayLike, name: str) -> np.ndarray:
    """One measure (a field of Quality) of every tetrahedron, float64: points (N, 3), tets (M, 4)
    indices into them. Computed natively on both cores, in double precision from the points as
    given (korvel.read keeps a file's points at the file's own precision)."""
    return _native.quality(*_measured_arrays(points, tets, name, checked_natively=False), name)


def shown_measure(points: ArrayLike, tets: ArrayLike,
                  name: str) -> Tuple[NDArray[np.float32], Tuple[float, float], int]:
    """The measure `name` (a field of Quality) as a colour takes it, in one native pass:
    (float32 values, (low, high), outside), low and high the ends of the values a float32
    holds (low > high when there are none) and outside how many lie beyond them, given as
    infinities of their sign; each value within the ends is the float32 nearest to measure()'s."""
    # The native side refuses a corner outside the points before it writes anything.
    values, low, high, outside = _native.quality_shown(*_measured_arrays(points, tets, name, checked_natively=True),
                                                       name)
    return values, (low, high), outside


def measures(points: ArrayLike, tets: ArrayLike) -> Quality:
    """All the measures of every tetrahedron: points (N, 3), tets (M, 4) indices into them."""
    return Quality(*(measure(points, tets, name) for name in Quality._fields))


# Verdict's bound on its measures (VERDICT_DBL_MAX), which they are clamped to.
VERDICT_LARGEST = 1e30

# A hexahedron's corners with the three edges that leave each, along its local x, y and z (VTK's
# and meshio's numbering: 0-3 the bottom counter-clockwise seen from above, 4-7 above them).
_HEX_CORNER_EDGES = np.array([(0, 1, 3, 4), (1, 2, 0, 5), (2, 3, 1, 6), (3, 0, 2, 7),
                              (4, 7, 5, 0), (5, 4, 6, 1), (6, 5, 7, 2), (7, 6, 4, 3)])
# A wedge's corners with the edges Verdict takes at each: along the triangle, across to the
# other triangle, and back along the triangle (meshio's numbering, which Verdict's follows:
# 0-2 a triangle whose right-hand normal points to 3-5 above it).
_WEDGE_CORNER_EDGES = np.array([(0, 1, 3, 2), (1, 2, 4, 0), (2, 0, 5, 1),
                                (3, 0, 4, 5), (4, 1, 5, 3), (5, 3, 4, 2)])
# The four tetrahedra Verdict judges a pyramid by (base 0-3, apex 4).
_PYRAMID_TETRAHEDRA = np.array([(0, 1, 2, 4), (0, 2, 3, 4), (0, 1, 3, 4), (1, 2, 3, 4)])


class CellQuality(NamedTuple):
    """Verdict's measures of cells as the file gives them (hexahedra, wedges, pyramids), each a
    float64 array with one entry per cell."""

    scaled_jacobian: np.ndarray  # 1 for the regular cell; negative where a corner is inverted
    inverted: np.ndarray  # bool: a corner's Jacobian is negative (Verdict's jacobian below 0)


def _triple(a: np.ndarray, b: np.ndarray, c: np.ndarray) -> NDArray[np.float64]:
    """a . (b x c) of rows of vectors."""
    return np.einsum("ij,ij->i", a, np.cross(b, c))


def _corner_ratios(corners: np.ndarray, edges: np.ndarray) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """Each corner's Jacobian first . (second x third) of the three edges from it, as given by
    rows (corner, first end, second end, third end), and the same over the product of the
    edges' lengths: two arrays of shape (m, corners)."""
    ratios, jacobians = [], []
    for corner, first, second, third in edges:
        a, b, c = (corners[:, k] - corners[:, corner] for k in (first, second, third))
        jacobian = _triple(a, b, c)
        lengths = np.sqrt(np.einsum("ij,ij->i", a, a) * np.einsum("ij,ij->i", b, b) * np.einsum("ij,ij->i", c, c))
        jacobians.append(jacobian)
        ratios.append(jacobian / lengths)
    return np.stack(ratios, axis=1), np.stack(jacobians, axis=1)


def _clamped(values: np.ndarray) -> NDArray[np.float64]:
    return np.where(values > 0, np.fmin(values, VERDICT_LARGEST), np.fmax(values, -VERDICT_LARGEST))


def hexahedron_quality(points: np.ndarray, hexahedra: np.ndarray) -> CellQuality:
    """Verdict's hexahedron scaled Jacobian: the smallest over the eight corners and the centre
    of the Jacobian's determinant over the lengths of its three columns (1 for a cube, below 0
    where the cell is inverted; VERDICT_LARGEST where an edge or axis has no length)."""
    points = np.asarray(points)
    if points.dtype not in (np.float32, np.float64):
        points = points.astype(np.float64)
    scaled, inverted = _native.hexahedron_quality(points, np.ascontiguousarray(np.asarray(hexahedra)[:, :8],
                                                                              dtype=np.int64))
    return CellQuality(scaled, inverted)


def wedge_quality(points: np.ndarray, wedges: np.ndarray) -> CellQuality:
    """Verdict's wedge scaled Jacobian: the smallest over the six corners of the Jacobian over
    its edges' lengths, scaled by 2/sqrt(3) so that the right wedge on an equilateral triangle
    with square sides scores 1."""
    corners = np.asarray(points, dtype=np.float64)[np.asarray(wedges)[:, :6]]
    with np.errstate(divide="ignore", invalid="ignore"):
        # Verdict's wedge Jacobian is second . (first x third) of the listed edges.
        ratios, jacobians = _corner_ratios(corners, _WEDGE_CORNER_EDGES[:, [0, 2, 1, 3]])
    scaled = np.fmin.reduce(ratios, axis=1) * (2.0 / np.sqrt(3.0))
    return CellQuality(_clamped(scaled), np.fmin.reduce(jacobians, axis=1) < 0)


def pyramid_quality(points: np.ndarray, pyramids: np.ndarray) -> CellQuality:
    """Verdict's pyramid scaled Jacobian: the smallest scaled Jacobian of the four tetrahedra
    on its corners, times sqrt(2) so that the pyramid of equal edges scores 1, folded back
    below 1 beyond it; 0 when one of them is flat or inverted (Verdict keeps the measure in
    [0, 1]), so the inversion is told by the tetrahedra's Jacobians."""
    ids = np.asarray(pyramids)[:, :5]
    points = np.asarray(points, dtype=np.float64)
    # Only the two measures it takes, not all of them.
    pieces = [np.ascontiguousarray(ids[:, list(tet)]) for tet in _PYRAMID_TETRAHEDRA]
    smallest = np.min([measure(points, piece, "scaled_jacobian") for piece in pieces], axis=0)
    scaled = smallest * np.sqrt(2.0)
    scaled = np.where(smallest <= 0, 0.0, np.where(scaled < 1.0, scaled, 2.0 - scaled))
    return CellQuality(scaled, np.min([measure(points, piece, "volume") for piece in pieces], axis=0) < 0)


# Verdict's measure of each kind of cell other than the tetrahedron, by meshio's name.
CELL_QUALITY = {"hexahedron": hexahedron_quality, "wedge": wedge_quality, "pyramid": pyramid_quality}


class OwnQuality(Mapping[str, np.ndarray]):
    """own_quality's measures, each found the first time it is asked for: the names are known at
    once, so a mesh tells which it has, but a picture that is not coloured by quality never pays
    for them (a hexahedron's scaled Jacobian costs more than its whole split)."""

    def __init__(self, points: np.ndarray, volume_cells: List[Tuple[str, np.ndarray]],
                 cell_of_tet: Optional[np.ndarray]) -> None:
        self._points = points
        self._cells = list(volume_cells)  # the blocks as given now, whatever the caller does with its list
        self._cell_of_tet = cell_of_tet
        kinds = [kind for kind, ids in self._cells if kind in CELL_QUALITY and len(ids)]
        self._names = {f"{kind}_scaled_jacobian": kind for kind in dict.fromkeys(kinds)}
        self._found: Dict[str, np.ndarray] = {}

    def __getitem__(self, name: str) -> np.ndarray:
        if name not in self._found:
            wanted = self._names[name]  # KeyError for a measure the mesh has not
            per_cell = np.concatenate([CELL_QUALITY[kind](self._points, ids).scaled_jacobian if kind == wanted
                                       else np.full(len(ids), np.nan) for kind, ids in self._cells])
            self._found[name] = per_cell if self._cell_of_tet is None else per_cell[self._cell_of_tet]
        return self._found[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._names)

    def __len__(self) -> int:
        return len(self._names)


def own_quality(points: np.ndarray, volume_cells: List[Tuple[str, np.ndarray]],
                cell_of_tet: Optional[np.ndarray]) -> Mapping[str, np.ndarray]:
    """{name in OWN_LABELS: one value per tetrahedron}: the measure of the file's cell each
    tetrahedron was split from, NaN for those of other kinds; for the kinds the file has, each
    found when first read (OwnQuality). volume_cells: (kind, corner ids) blocks in the file's
    order; cell_of_tet: the cell of each tetrahedron through those blocks (None: tetrahedron i
    is cell i)."""
    return OwnQuality(points, volume_cells, cell_of_tet)


def shown_directly(mesh: MeshArrays, name: str) -> bool:
    """Whether cell_measure(mesh, name) is the tetrahedra's own measure alone (no split
    cell's own value in place of its tetrahedra's), which shown_measure gives in one pass."""
    name = ALIASES.get(name, name)
    return name in Quality._fields and not (name == "scaled_jacobian" and getattr(mesh, "own_quality", None))


def cell_measure(mesh: Any, name: str, points: np.ndarray | None = None, tets: np.ndarray | None = None) -> np.ndarray:
    """The measure `name` (of MEASURE_NAMES) of each tetrahedron of `mesh` as colours and
    conditions take it: the scaled Jacobian of a tetrahedron split from a hexahedron, a wedge
    or a pyramid is its cell's (a good hexahedron's tetrahedra score far below 1); the measures
    of OWN_LABELS are NaN for tetrahedra of other kinds of cell."""
    name = ALIASES.get(name, name)
    own = getattr(mesh, "own_quality", None) or {}
    if name in OWN_LABELS:
        if name not in own:
            kind = name.rsplit("_scaled_jacobian", 1)[0]
            raise ValueError(f"quality:{name} measures a file's own {kind} cells, and this mesh has none")
        return own[name]
    points = mesh[0] if points is None else points
    tets = mesh[1] if tets is None else tets
    if name != "scaled_jacobian" or not own:
        return measure(points, tets, name)
    # The split cells' own measures, and the tetrahedra's own only for the others: a mesh of
    # hexahedra has none to measure.
    found = list(own.values())
    values = found[0]
    for per_tet in found[1:]:
        values = np.where(np.isnan(values), per_tet, values)
    rest = np.flatnonzero(np.isnan(values))
    if len(rest):
        if values is found[0]:
            values = values.copy()  # the mesh's own measures stay as they are
        values[rest] = measure(points, np.ascontiguousarray(np.asarray(tets)[rest]), name)
    return values
