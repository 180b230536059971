"""Turning volume cells of any kind into tetrahedra, with splits that conform across cells."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from .. import _native
from . import polyhedra

if TYPE_CHECKING:
    from numpy.typing import ArrayLike, NDArray

# Faces of the linear volume cells, corner numbering as in VTK (and meshio).
_HEXAHEDRON_QUADS = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
_WEDGE_TRIANGLES = [(0, 1, 2), (3, 4, 5)]
_WEDGE_QUADS = [(0, 1, 4, 3), (1, 2, 5, 4), (2, 0, 3, 5)]
_PYRAMID_BASE = (0, 1, 2, 3)
_PYRAMID_TRIANGLES = [(0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4)]
_TETRA_TRIANGLES = [(0, 1, 2), (0, 3, 1), (0, 2, 3), (1, 3, 2)]

# The faces of each kind of cell, as the file has them: their sides are the cell's edges.
FACES: Dict[str, Sequence[Tuple[int, ...]]] = {
    "tetra": _TETRA_TRIANGLES,
    "hexahedron": _HEXAHEDRON_QUADS,
    "wedge": [*_WEDGE_TRIANGLES, *_WEDGE_QUADS],
    "pyramid": [_PYRAMID_BASE, *_PYRAMID_TRIANGLES],
}
# A tetrahedron's six edges as corner pairs, in the order of the bits of an edge mask (the
# native renderer's, read from it).
TET_EDGES = tuple(tuple(pair) for pair in _native.EDGE_PAIRS)
ALL_EDGES = (1 << len(TET_EDGES)) - 1

# The node counts of the orders meshio names each kind of volume cell by (Gmsh's, up to its
# tenth order; tetra10 is the quadratic tetrahedron). They all list their corners first, so
# every order is drawn by its corners.
_ORDERS = {
    "tetra": (4, 10, 20, 35, 56, 84, 120, 165, 220, 286),
    "hexahedron": (8, 20, 24, 27, 64, 125, 216, 343, 512, 729, 1000, 1331),
    "wedge": (6, 12, 15, 18, 40, 75, 126, 196, 288, 405, 550),
    "pyramid": (5, 13, 14, 30, 55, 91, 140, 204, 285, 385),
}
CORNERS = {(kind if nodes == orders[0] else f"{kind}{nodes}"): (kind, orders[0])
           for kind, orders in _ORDERS.items() for nodes in orders}
# Quadratic cells whose faces can be drawn curved, by their shape functions (Scene.add(curved=));
# every other order is drawn by its corners.
QUADRATIC_TYPES = ("tetra10", "hexahedron20", "hexahedron27", "wedge15", "wedge18")
# Names of volume cells korvel cannot draw from their corners (VTK's Lagrange and Bezier
# cells, polyhedra): told apart from surface and line cells when a file has nothing else.
_OTHER_VOLUME_CELLS = ("tetra", "hexa", "wedge", "pyramid", "polyhedron", "voxel")
# A block's cells: corner ids (K, corners), or polyhedra by their faces.
CellIds = Union[np.ndarray, polyhedra.Polyhedra]


def undrawn_volume_cell(cell_type: str) -> bool:
    """Whether a cell type is a volume cell that is not drawn (not one of CORNERS)."""
    return cell_type not in CORNERS and any(word in cell_type.lower() for word in _OTHER_VOLUME_CELLS)


def _face_keys(triangles: np.ndarray, size: int) -> NDArray[np.int64]:
    """One integer per triangle (corner ids (K, 3) below `size`), whatever the order of its corners."""
    corners = np.sort(triangles, axis=1).astype(np.int64)
    return (corners[:, 0] * size + corners[:, 1]) * size + corners[:, 2]


def _pyramid_diagonals(pyramids: np.ndarray, tetra: Sequence[np.ndarray], place: np.ndarray) -> NDArray[np.int8]:
    """For each pyramid (corner ids (K, 5)), True where tetrahedra of the mesh cut its base along
    a-c (their faces lie on it that way), False where along b-d, None-like (-1) where none do:
    the pyramid is then cut to fit them, so that the faces still meet."""
    base = place[pyramids[:, list(_PYRAMID_BASE)]]
    choice = np.full(len(pyramids), -1, dtype=np.int8)
    on_base = np.zeros(len(place), dtype=bool)
    on_base[base.ravel()] = True
    if len(place) ** 3 >= 2**63 or not tetra:
        return choice
    faces = []
    for ids in tetra:
        ids = place[ids]
        touching = on_base[ids].sum(axis=1) >= 3
        for face in ((0, 1, 2), (0, 1, 3), (0, 2, 3), (1, 2, 3)):
            candidates = ids[touching][:, list(face)]
            faces.append(candidates[on_base[candidates].all(axis=1)])
    size = len(place)
    known = np.unique(_face_keys(np.concatenate(faces), size))
    if not len(known):
        return choice
    a, b, c, d = base.T

    def found(*corners: np.ndarray) -> NDArray[np.bool_]:
        return np.isin(_face_keys(np.stack(corners, 1), size), known)

    along_ac = found(a, b, c) | found(a, c, d)
    along_bd = found(a, b, d) | found(b, c, d)
    choice[along_bd] = 0
    choice[along_ac] = 1
    return choice


PIECES = {"pyramid": 2, "wedge": 8, "hexahedron": 12}


def orient_positive(points: np.ndarray, tets: np.ndarray) -> np.ndarray:
    """Swaps two corners of every tetrahedron of negative volume, in place."""
    negative = signed_volumes(points, tets) < 0
    tets[negative] = tets[negative][:, [0, 1, 3, 2]]
    return tets


def _contiguous(arrays: Sequence[np.ndarray]) -> np.ndarray | None:
    """One array of the rows of `arrays`, with no copy, when they lie one after the other in the
    same buffer (as the blocks a reader decodes into one array do); otherwise None."""
    arrays = [a for a in arrays if len(a)]
    if not arrays:
        return None
    first = arrays[0]
    if not all(a.flags.c_contiguous and a.dtype == first.dtype and a.shape[1:] == first.shape[1:] for a in arrays):
        return None
    owner = first
    while isinstance(owner.base, np.ndarray):
        owner = owner.base
    at = first.__array_interface__["data"][0]
    for array in arrays:
        base = array
        while isinstance(base.base, np.ndarray):
            base = base.base
        if base is not owner or array.__array_interface__["data"][0] != at:
            return None
        at += array.nbytes
    rows = sum(len(a) for a in arrays)
    return np.lib.stride_tricks.as_strided(first, shape=(rows, *first.shape[1:]), writeable=first.flags.writeable)


class Tetrahedra(NamedTuple):
    """Volume cells turned into tetrahedra."""

    # (N + K, 3), float64 or float32 as given: the points, then a centre per split hexahedron or wedge
    points: np.ndarray
    tets: np.ndarray  # int32 (M, 4)
    cell: Optional[np.ndarray]  # (M,): the cell each tetrahedron comes from, through the blocks in order; None: cell i
    # corner ids (K_b, corners), or Polyhedra, of the cells that gained the centre points, in their order
    centres: List[CellIds]
    # uint8 (M,): bit e set when the tetrahedron's edge TET_EDGES[e] is an edge of its cell; None:
    # every edge is (nothing was split)
    edge_mask: Optional[np.ndarray]
    # (kind, first row, count) of each block of split cells: piece k of its cell i is row
    # first + k * count + i, for the surface search of split cells (_native.LayerSource.cells)
    blocks: Tuple[Tuple[str, int, int], ...] = ()


def to_tetrahedra(points: ArrayLike,
                  blocks: Iterable[Tuple[str, Union[polyhedra.Polyhedra, polyhedra.FaceLists]]]) -> Tetrahedra:
    """Tetrahedra for volume cell blocks [(type, corner ids)], types as meshio names them, ids
    in range.

    Tetrahedra are kept, first, in their order; then pyramids, wedges and hexahedra are split
    natively (_native.split_cells: pyramids into two along their base's diagonal, the one the
    tetrahedra on it take where they do; wedges and hexahedra into cones over their faces, 8
    and 12 tetrahedra, from an apex point of their own; quadrilaterals along the diagonal
    through their corner of smallest place), turned to positive volume. Higher-order cells use their corners. Each
    tetrahedron remembers its cell, so that values given per cell can follow it. The result is
    made with no copy of the cells where there is nothing to split and the blocks of
    tetrahedra lie one after the other in one array, as korvel's own readers decode them;
    otherwise it is filled a block at a time.
    """
    points = np.asarray(points)
    if points.dtype not in (np.float32, np.float64):
        points = points.astype(np.float64)
    kinds: List[Tuple[str, Any]] = []  # (kind, corner ids (K, corners), or Polyhedra)
    for cell_type, ids in blocks:
        shape = polyhedra.polyhedral_type(cell_type)
        kinds.append((shape, polyhedra.as_polyhedra(cell_type, ids)) if shape else
                     (CORNERS[cell_type][0], np.asarray(ids)[:, :CORNERS[cell_type][1]]))
    tetra = [ids for kind, ids in kinds if kind == "tetra"]
    split = [(kind, ids) for kind, ids in kinds if kind != "tetra" and len(ids)]
    polyhedral = [(kind, ids) for kind, ids in split if kind in polyhedra.POLYHEDRAL_TYPES]
    split = [(kind, ids) for kind, ids in split if kind not in polyhedra.POLYHEDRAL_TYPES]
    if not split and not polyhedral:
        tets = _contiguous(tetra) if tetra else None
        # The tetrahedra are renumbered in place later: arrays that cannot be written are copied.
        if tets is None or tets.dtype != np.int32 or not tets.flags.writeable:
            tets = np.empty((sum(len(ids) for ids in tetra), 4), dtype=np.int32)
            at = 0
            for ids in tetra:
                tets[at:at + len(ids)] = ids
                at += len(ids)
        return Tetrahedra(points, tets, None, [], None)

    regular = sum(len(ids) for ids in tetra) + sum(PIECES[kind] * len(ids) for kind, ids in split)
    # Quadrilaterals are cut by the places of their corners, so that cells that do not share
    # their points (each with points of its own, as t8code writes them) still cut a shared
    # face the same way; pyramids follow the tetrahedra on their base.
    welded = _native.coincident_points(np.ascontiguousarray(points, dtype=np.float32))
    place = welded if welded is not None else np.arange(len(points), dtype=np.int32)
    centres: List[CellIds] = [ids for kind, ids in split if kind != "pyramid"]
    point_count = len(points)
    if centres:
        # Room for the apexes, which the split writes (the mean of a cell's corners, or a point
        # inside a warped cell from which its faces are all seen from inside).
        grown = np.empty((point_count + sum(len(ids) for ids in centres), 3), dtype=points.dtype)
        grown[:point_count] = points
        points = grown
    firsts = np.cumsum([0] + [len(ids) for _, ids in kinds])  # each block's first cell
    # Polyhedra are split whole (korvel.core.polyhedra), their centres after the others.
    cut = []
    for (kind, ids), first in zip(kinds, firsts):
        if kind in polyhedra.POLYHEDRAL_TYPES and len(ids):
            made = polyhedra.split(points, ids, TET_EDGES, place)
            points = np.concatenate([points, made.centres.astype(points.dtype)])
            centres.append(ids)
            cut.append((made, first))
    total = regular + sum(len(made.tets) for made, _ in cut)
    tets = np.empty((total, 4), dtype=np.int32)
    cell = np.empty(total, dtype=np.int64)
    edge_mask = np.full(total, ALL_EDGES, dtype=np.uint8)
    at = 0
    for (kind, ids), first in zip(kinds, firsts):
        if kind == "tetra":
            tets[at:at + len(ids)] = ids
            cell[at:at + len(ids)] = np.arange(first, first + len(ids))
            at += len(ids)
    next_centre = point_count
    laid_out = []
    for (kind, ids), first in zip(kinds, firsts):
        if kind == "tetra" or kind in polyhedra.POLYHEDRAL_TYPES or not len(ids):
            continue
        count = len(ids)
        rows = slice(at, at + PIECES[kind] * count)
        choice = None
        if kind == "pyramid":
            choice = _pyramid_diagonals(ids, tetra, place)
        _native.split_cells(kind, points, point_count, ids, next_centre,
                            place=welded, base_choice=choice, tets=tets[rows], edge_masks=edge_mask[rows])
        cell[rows].reshape(PIECES[kind], count)[:] = np.arange(first, first + count)
        laid_out.append((kind, at, count))
        if kind != "pyramid":
            next_centre += count
        at += PIECES[kind] * count
    for made, first in cut:
        rows = slice(at, at + len(made.tets))
        tets[rows] = made.tets
        cell[rows] = first + made.cell
        edge_mask[rows] = made.edge_mask
        at += len(made.tets)
    return Tetrahedra(points, tets, cell, centres, edge_mask, tuple(laid_out))


def whole_cells(keep: np.ndarray, cell_of_tet: Optional[np.ndarray]) -> np.ndarray:
    """`keep` (one entry per tetrahedron) widened to whole cells of the file: every tetrahedron of
    a cell one of whose tetrahedra is kept, so that a cut or a condition shows a split
    hexahedron, wedge or pyramid whole, never a part of its split. `cell_of_tet`: the cell each
    tetrahedron comes from (None: each is a cell of its own, and `keep` is returned)."""
    if cell_of_tet is None or not len(keep) or len(cell_of_tet) != len(keep):
        return keep
    chosen = np.zeros(int(cell_of_tet.max()) + 1, dtype=bool)
    chosen[cell_of_tet[np.asarray(keep).astype(bool, copy=False)]] = True
    return chosen[cell_of_tet].astype(np.asarray(keep).dtype, copy=False)


def centre_values(values: np.ndarray, cells: CellIds) -> np.ndarray:
    """Values per point at the centres added by a split of `cells` (one of Tetrahedra.centres):
    the mean of each cell's corners' values."""
    if isinstance(cells, polyhedra.Polyhedra):
        return cells.centre_values(values)
    return values[cells].mean(axis=1)


def signed_volumes(points: ArrayLike, tets: ArrayLike) -> NDArray[np.float64]:
    v = np.asarray(points)[np.asarray(tets)].astype(np.float64, copy=False)
    return np.einsum("ij,ij->i", v[:, 1] - v[:, 0], np.cross(v[:, 2] - v[:, 0], v[:, 3] - v[:, 0])) / 6.0
