"""Polyhedral cells (VTK's face streams, OpenFOAM's cells of any shape, pentagonal and hexagonal
prisms) and their split into tetrahedra.

A polyhedron is a list of faces, each a polygon of point ids. It is split as a cone over each
face: the face is fanned into triangles from its corner at the smallest point (by `place`, the
first point at the same place), and each triangle joined to a point added at the cell's centre,
the mean of its corners (a corner where the face runs straight on, or one beside such a corner,
is taken only where there is no other). Two cells that share a face fan it from the same corner, whatever order
or orientation each lists it in, and a quadrilateral is cut along the diagonal through that
corner as hexahedra and wedges cut theirs (korvel.core.cell_kinds), so the tetrahedra of
neighbouring cells share their faces and the boundary drawn is the cells' own faces. The edges
of each tetrahedron that are edges of its polyhedron are marked, so that pictures show the
polyhedron's edges and not the fans or the spokes to the centre. Values per point at the added
centre are the mean of the cell's corners' values; values per cell go to each of its tetrahedra.
The split is exact for cells whose faces are flat and convex and which are star-shaped about
their centre (as solvers' cells are).
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Iterable, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

if TYPE_CHECKING:
    from numpy.typing import ArrayLike, NDArray

# Cell types (as meshio names them) read as polyhedra, with the faces of the fixed-shape ones:
# VTK's pentagonal and hexagonal prisms list their bottom polygon, then the top one above it.
POLYHEDRAL_TYPES = ("polyhedron", "penta_prism", "hexa_prism")
_PRISM_SIDES = {"penta_prism": 5, "hexa_prism": 6}
# A polyhedral block's cells as meshio's readers give them: for each cell its faces, each a
# sequence of point ids (lists, or an array of them); prisms as their corner ids (K, corners).
FaceLists = Union[np.ndarray, Sequence[Sequence["ArrayLike"]]]


def polyhedral_type(cell_type: str) -> Optional[str]:
    """The kind a cell block of this meshio type is read as ("polyhedron" for meshio's
    "polyhedronN" blocks too), or None for a type that is not polyhedral."""
    if cell_type in POLYHEDRAL_TYPES:
        return cell_type
    if cell_type.startswith("polyhedron") and cell_type[len("polyhedron"):].isdigit():
        return "polyhedron"
    return None


class Polyhedra:
    """Cells given by their faces: the point ids of every face one after the other
    (`face_points`), where each face starts in them (`face_starts`, one more than the faces)
    and where each cell's faces start in the faces (`cell_starts`, one more than the cells).
    ValueError for arrays that do not hold together (a face of fewer than 3 points, a cell of
    fewer than 4 faces, offsets that run backwards or past the end)."""

    def __init__(self, face_points: ArrayLike, face_starts: ArrayLike, cell_starts: ArrayLike) -> None:
        self.face_points = np.ascontiguousarray(face_points, dtype=np.int64).ravel()
        self.face_starts = np.ascontiguousarray(face_starts, dtype=np.int64).ravel()
        self.cell_starts = np.ascontiguousarray(cell_starts, dtype=np.int64).ravel()
        for name, starts, end in (("face", self.face_starts, len(self.face_points)),
                                  ("cell", self.cell_starts, len(self.face_starts) - 1)):
            if len(starts) < 1 or starts[0] != 0 or starts[-1] != end:
                raise ValueError(f"polyhedra whose {name} offsets do not cover their {name}s' list")
        face_sizes = np.diff(self.face_starts)
        if len(face_sizes) and face_sizes.min() < 3:
            raise ValueError("a polyhedron's face of fewer than 3 points")
        cell_sizes = np.diff(self.cell_starts)
        if len(cell_sizes) and cell_sizes.min() < 4:
            raise ValueError("a polyhedron of fewer than 4 faces")

    def __len__(self) -> int:
        return len(self.cell_starts) - 1

    @property
    def dtype(self) -> np.dtype:
        return self.face_points.dtype

    def __repr__(self) -> str:
        return f"Polyhedra({len(self)} cells, {len(self.face_starts) - 1} faces)"

    def renumbered(self, new_index: np.ndarray) -> "Polyhedra":
        """The same cells with each point id p replaced by new_index[p]."""
        return Polyhedra(np.asarray(new_index)[self.face_points], self.face_starts, self.cell_starts)

    def shifted(self, offset: int) -> "Polyhedra":
        return Polyhedra(self.face_points + offset, self.face_starts, self.cell_starts)

    def subset(self, keep: np.ndarray) -> "Polyhedra":
        """The cells where `keep` (a bool per cell) is True, in their order."""
        keep = np.asarray(keep, dtype=bool)
        face_of_cell = np.repeat(keep, np.diff(self.cell_starts))
        point_of_face = np.repeat(face_of_cell, np.diff(self.face_starts))
        sizes = np.diff(self.face_starts)[face_of_cell]
        counts = np.diff(self.cell_starts)[keep]
        return Polyhedra(self.face_points[point_of_face], np.concatenate([[0], np.cumsum(sizes)]),
                         np.concatenate([[0], np.cumsum(counts)]))

    def face_cells(self) -> np.ndarray:
        """The cell of each face."""
        return np.repeat(np.arange(len(self), dtype=np.int64), np.diff(self.cell_starts))

    def corners(self) -> Tuple[NDArray[np.int64], NDArray[np.intp]]:
        """(ids, starts): each cell's distinct points, in increasing order, one cell after the
        other, and where each cell's start (one more than the cells)."""
        cell_of_point = np.repeat(self.face_cells(), np.diff(self.face_starts))
        size = int(self.face_points.max()) + 1 if len(self.face_points) else 1
        keys = np.unique(cell_of_point * size + self.face_points)
        cells, ids = np.divmod(keys, size)
        starts = np.searchsorted(cells, np.arange(len(self) + 1))
        return ids, starts

    def centre_values(self, values: np.ndarray) -> np.ndarray:
        """The mean of each cell's corners' values (values per point, (N,) or (N, k))."""
        ids, starts = self.corners()
        values = np.asarray(values)
        summed = np.add.reduceat(values[ids].astype(np.float64, copy=False), starts[:-1], axis=0)
        counts = np.diff(starts).reshape(-1, *([1] * (values.ndim - 1)))
        mean = summed / counts
        return mean.astype(values.dtype) if values.dtype.kind == "f" else mean

    def max_point(self) -> int:
        return int(self.face_points.max()) if len(self.face_points) else -1

    def min_point(self) -> int:
        return int(self.face_points.min()) if len(self.face_points) else 0


def _starts(sizes: ArrayLike) -> NDArray[np.int64]:
    return np.concatenate([[0], np.cumsum(np.asarray(sizes, dtype=np.int64))])


def from_prisms(cell_type: str, ids: np.ndarray) -> Polyhedra:
    """Pentagonal ("penta_prism", 10 corners) or hexagonal ("hexa_prism", 12) prisms, corner ids
    (K, corners) in VTK's order, as polyhedra: the two end polygons and the side quadrilaterals."""
    sides = _PRISM_SIDES[cell_type]
    ids = np.asarray(ids, dtype=np.int64).reshape(len(ids), 2 * sides)
    faces: List[Sequence[int]] = [tuple(range(sides - 1, -1, -1)), tuple(range(sides, 2 * sides))]
    faces += [(i, (i + 1) % sides, sides + (i + 1) % sides, sides + i) for i in range(sides)]
    face_points = np.concatenate([ids[:, list(face)] for face in faces], axis=1).ravel()
    sizes = np.tile([len(face) for face in faces], len(ids))
    return Polyhedra(face_points, _starts(sizes), _starts(np.full(len(ids), len(faces))))


def from_face_stream(stream: np.ndarray, starts: np.ndarray) -> Polyhedra:
    """Cells written as VTK's face streams: for each cell from stream[starts[c]] on, its number
    of faces, then for each face its number of points and their ids. ValueError for a stream
    whose counts run past its end."""
    stream = np.asarray(stream, dtype=np.int64).ravel()
    at = np.asarray(starts, dtype=np.int64).ravel().copy()
    if len(at) and (at.min() < 0 or at.max() >= len(stream)):
        raise ValueError("a polyhedron's face stream starts past the end of the stream")
    face_counts = stream[at] if len(at) else np.zeros(0, np.int64)
    if len(face_counts) and (face_counts.min() < 0 or face_counts.max() > len(stream)):
        raise ValueError("a polyhedron's count of faces that its face stream cannot hold")
    at += 1
    # Faces are taken one per cell at a time, all cells at once: face k of every cell with more
    # than k faces, so the loop runs as often as the most faces a cell has.
    firsts: List[np.ndarray] = []
    sizes: List[np.ndarray] = []
    cells: List[np.ndarray] = []
    order: List[np.ndarray] = []
    for k in range(int(face_counts.max()) if len(face_counts) else 0):
        live = np.flatnonzero(face_counts > k)
        if len(at) and at[live].max(initial=0) >= len(stream):
            raise ValueError("a polyhedron's face stream runs past its end")
        n = stream[at[live]]
        if n.min(initial=3) < 0 or (at[live] + 1 + n).max(initial=0) > len(stream):
            raise ValueError("a polyhedron's face runs past the end of its face stream")
        firsts.append(at[live] + 1)
        sizes.append(n)
        cells.append(live)
        order.append(np.full(len(live), k))
        at[live] += n + 1
    if not firsts:
        return Polyhedra(np.zeros(0, np.int64), [0], _starts(face_counts))
    first, size, cell, index = (np.concatenate(a) for a in (firsts, sizes, cells, order))
    sort = np.lexsort((index, cell))  # faces cell by cell, each cell's in its order
    first, size = first[sort], size[sort]
    return Polyhedra(stream[_ranges(first, size)], _starts(size), _starts(face_counts))


def _ranges(first: np.ndarray, size: np.ndarray) -> np.ndarray:
    """first[0], ..., first[0] + size[0] - 1, first[1], ...: the indices of consecutive runs."""
    size = np.asarray(size, dtype=np.int64)
    return np.repeat(np.asarray(first, dtype=np.int64) - _starts(size)[:-1], size) + np.arange(int(size.sum()))


def from_faces(face_points: ArrayLike, face_starts: ArrayLike, cell_faces: ArrayLike,
               cell_face_starts: ArrayLike) -> Polyhedra:
    """Cells given as lists of faces of a shared table of faces (VTK 9.4's face_connectivity and
    face_offsets, polyhedron_to_faces and polyhedron_offsets, each offsets array with its
    leading 0): each cell's faces copied out of the table."""
    face_points = np.asarray(face_points, dtype=np.int64)
    face_starts = np.asarray(face_starts, dtype=np.int64)
    cell_faces = np.asarray(cell_faces, dtype=np.int64)
    faces = len(face_starts) - 1
    if faces < 0 or face_starts[0] != 0 or face_starts[-1] > len(face_points) or np.any(np.diff(face_starts) < 0):
        raise ValueError("polyhedra whose face offsets do not fit their face connectivity")
    if len(cell_faces) and (cell_faces.min() < 0 or cell_faces.max() >= faces):
        raise ValueError("a polyhedron refers to a face that does not exist")
    size = np.diff(face_starts)[cell_faces]
    return Polyhedra(face_points[_ranges(face_starts[cell_faces], size)], _starts(size), cell_face_starts)


def from_face_lists(cells: FaceLists) -> Polyhedra:
    """Cells as meshio's readers give polyhedra: for each cell a list of faces, each a sequence
    of point ids."""
    faces = [np.asarray(face, dtype=np.int64).ravel() for cell in cells for face in cell]
    face_points = np.concatenate(faces) if faces else np.zeros(0, np.int64)
    return Polyhedra(face_points, _starts([len(f) for f in faces]), _starts([len(cell) for cell in cells]))


def as_polyhedra(cell_type: str, data: Union[Polyhedra, FaceLists]) -> Polyhedra:
    """A polyhedral cell block's cells (see polyhedral_type) as Polyhedra."""
    kind = polyhedral_type(cell_type)
    if isinstance(data, Polyhedra):
        return data
    if kind in _PRISM_SIDES:
        return from_prisms(kind, np.asarray(data))
    return from_face_lists(data)


class PolyhedronSplit(NamedTuple):
    """Polyhedra split into tetrahedra (see the module's note)."""

    centres: np.ndarray  # (C, 3): the point added at each cell's centre, the mean of its corners
    tets: np.ndarray  # int64 (T, 4): point ids, the centres numbered after the points
    cell: np.ndarray  # int64 (T,): the cell of each tetrahedron
    edge_mask: np.ndarray  # uint8 (T,): the edges that are the cell's own (bits in TET_EDGES's order)


def split(points: np.ndarray, cells: Polyhedra, tet_edges: Iterable[Sequence[int]],
          place: Optional[np.ndarray] = None) -> PolyhedronSplit:
    """The tetrahedra of the polyhedra, each positive (see the module's note), their centres
    numbered after the points; `tet_edges`: a tetrahedron's corner pairs in the
    order of an edge mask's bits; `place`: the point that stands for each point when faces are
    fanned (the first point at its place), or None for the points themselves."""
    points = np.asarray(points)
    ids, starts = cells.corners()
    centres = (np.add.reduceat(points[ids].astype(np.float64), starts[:-1], axis=0)
               / np.diff(starts)[:, None]) if len(cells) else np.zeros((0, 3))
    centres = centres.astype(points.dtype if points.dtype.kind == "f" else np.float64)
    sizes = np.diff(cells.face_starts)
    faces = len(sizes)
    rank = (cells.face_points if place is None else np.asarray(place)[cells.face_points]).astype(np.int64)
    # Each face's corner at the smallest point: its position in the face. Corners where the face
    # runs straight on (as polyDualMesh's faces do along the boundary), and then those beside
    # them, come after the others: a fan from one would have a flat triangle. Both are facts of
    # the face, not of the cell, so the cells on either side still choose alike.
    if faces:
        face_of = np.repeat(np.arange(faces), sizes)
        position = np.arange(len(rank)) - cells.face_starts[:-1][face_of]
        base, n = cells.face_starts[:-1][face_of], sizes[face_of]
        here = points[cells.face_points].astype(np.float64)
        before = points[cells.face_points[base + (position - 1) % n]].astype(np.float64) - here
        after = points[cells.face_points[base + (position + 1) % n]].astype(np.float64) - here
        turn = np.linalg.norm(np.cross(before, after), axis=1)
        straight = turn <= 1e-9 * np.linalg.norm(before, axis=1) * np.linalg.norm(after, axis=1)
        # A corner next to a straight run would fan a flat triangle along it too.
        beside = straight[base + (position - 1) % n] | straight[base + (position + 1) % n]
        rank = rank + len(points) * (2 * straight + beside)
        smallest = np.minimum.reduceat(rank, cells.face_starts[:-1])
        at_min = np.flatnonzero(rank == smallest[face_of])
        _, first_hit = np.unique(face_of[at_min], return_index=True)
        apex = at_min[first_hit] - cells.face_starts[:-1]
    else:
        apex = np.zeros(0, np.int64)
    triangles = sizes - 2
    face_of_triangle = np.repeat(np.arange(faces), triangles)
    # i = 1 .. n-2 for each face's triangles.
    step = np.arange(int(triangles.sum())) - np.repeat(_starts(triangles)[:-1], triangles) + 1
    n = sizes[face_of_triangle]
    base = cells.face_starts[:-1][face_of_triangle]
    k = apex[face_of_triangle]
    a = cells.face_points[base + k]
    b = cells.face_points[base + (k + step) % n]
    c = cells.face_points[base + (k + step + 1) % n]
    cell = cells.face_cells()[face_of_triangle]
    o = len(points) + cell
    tets = np.stack([a, b, c, o], axis=1)
    # Which of the triangle's sides are the face's: b-c always, a-b first, a-c last.
    side_ab = step == 1
    side_ac = step == n - 2
    every = np.concatenate([points, centres]) if len(centres) else points
    v = every[tets].astype(np.float64)
    volume = np.einsum("ij,ij->i", v[:, 1] - v[:, 0], np.cross(v[:, 2] - v[:, 0], v[:, 3] - v[:, 0]))
    flip = volume < 0
    tets[flip] = tets[flip][:, [0, 1, 3, 2]]
    # After the flip, c is corner 3 and the centre corner 2.
    edge_mask = np.zeros(len(tets), dtype=np.uint8)
    for bit, (i, j) in enumerate(tet_edges):
        pair = {i, j}
        is_ab = pair == {0, 1}
        is_bc = (pair == {1, 2}) & ~flip | (pair == {1, 3}) & flip
        is_ac = (pair == {0, 2}) & ~flip | (pair == {0, 3}) & flip
        edge = (is_ab & side_ab) | is_bc | (is_ac & side_ac)
        edge_mask |= edge.astype(np.uint8) << bit
    return PolyhedronSplit(centres, tets, cell, edge_mask)
