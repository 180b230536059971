"""Turning volume cells of any kind into tetrahedra, with splits that conform across cells."""
from __future__ import annotations

from typing import NamedTuple

import numpy as np

# Faces of the linear volume cells, corner numbering as in VTK (and meshio).
_HEXAHEDRON_QUADS = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
_WEDGE_TRIANGLES = [(0, 1, 2), (3, 4, 5)]
_WEDGE_QUADS = [(0, 1, 4, 3), (1, 2, 5, 4), (2, 0, 3, 5)]
_PYRAMID_BASE = (0, 1, 2, 3)

# Corners first: the higher-order variants list their corner nodes before the others.
CORNERS = {
    "tetra": ("tetra", 4), "tetra10": ("tetra", 4),
    "hexahedron": ("hexahedron", 8), "hexahedron20": ("hexahedron", 8), "hexahedron24": ("hexahedron", 8),
    "hexahedron27": ("hexahedron", 8),
    "wedge": ("wedge", 6), "wedge12": ("wedge", 6), "wedge15": ("wedge", 6), "wedge18": ("wedge", 6),
    "pyramid": ("pyramid", 5), "pyramid13": ("pyramid", 5), "pyramid14": ("pyramid", 5),
}


def _split_quads(quads):
    """Two triangles per quadrilateral (a, b, c, d), cut along the diagonal through its
    smallest vertex id. Two cells that share a quadrilateral therefore cut it the same way,
    whichever cell is split first, so the tetrahedra on both sides share their faces."""
    quads = np.asarray(quads)
    smallest = np.argmin(quads, axis=1)
    through_a = (smallest % 2) == 0  # the smallest id is a or c: cut along a-c
    a, b, c, d = quads.T
    first = np.where(through_a[:, None], np.stack([a, b, c], 1), np.stack([b, c, d], 1))
    second = np.where(through_a[:, None], np.stack([a, c, d], 1), np.stack([b, d, a], 1))
    return first, second


def _cones(triangles, apex):
    return np.concatenate([triangles, apex[:, None]], axis=1)


def _split_around_centre(cells, triangle_faces, quad_faces, next_id):
    """Every face of every cell becomes the base of tetrahedra whose apex is the cell's centre,
    a new point numbered from next_id."""
    centre = np.arange(next_id, next_id + len(cells))
    pieces = [_cones(cells[:, list(face)], centre) for face in triangle_faces]
    for face in quad_faces:
        for half in _split_quads(cells[:, list(face)]):
            pieces.append(_cones(half, centre))
    return np.concatenate(pieces)


def orient_positive(points, tets):
    """Swaps two corners of every tetrahedron of negative volume."""
    tets = np.array(tets, copy=True)
    negative = signed_volumes(points, tets) < 0
    tets[negative] = tets[negative][:, [0, 1, 3, 2]]
    return tets


class Tetrahedra(NamedTuple):
    """Volume cells turned into tetrahedra."""

    points: np.ndarray  # float64 (N + K, 3): the given points, then one centre per split hexahedron or wedge
    tets: np.ndarray  # int64 (M, 4)
    cell: np.ndarray  # int64 (M,): the cell each tetrahedron comes from, counted through the blocks in order
    centres: list  # corner ids (K_b, corners) of the cells that gained the centre points, in their order


def to_tetrahedra(points, blocks) -> Tetrahedra:
    """Tetrahedra for volume cell blocks [(type, corner ids)], types as meshio names them.

    Tetrahedra are kept; pyramids are cut along their base's diagonal into two; wedges and
    hexahedra get a new point at their centre and become cones over their faces (8 and 12
    tetrahedra). Higher-order cells use their corners. Each tetrahedron remembers its cell,
    so that values given per cell can follow it.
    """
    points = np.asarray(points, dtype=np.float64)
    next_id = len(points)
    first_cell = 0
    kept, kept_cells, split, split_cells, centres = [], [], [], [], []
    for cell_type, ids in blocks:
        kind, corners = CORNERS[cell_type]
        ids = np.asarray(ids, dtype=np.int64)[:, :corners]
        cells = np.arange(first_cell, first_cell + len(ids))
        first_cell += len(ids)
        if len(ids) == 0:
            continue
        if kind == "tetra":
            kept.append(ids)
            kept_cells.append(cells)
        elif kind == "pyramid":
            for half in _split_quads(ids[:, list(_PYRAMID_BASE)]):
                split.append(_cones(half, ids[:, 4]))
                split_cells.append(cells)
        else:
            triangles, quads = ([], _HEXAHEDRON_QUADS) if kind == "hexahedron" else (_WEDGE_TRIANGLES, _WEDGE_QUADS)
            pieces = _split_around_centre(ids, triangles, quads, next_id)
            split.append(pieces)
            # _split_around_centre stacks one piece per cell for each face (or half face).
            split_cells.append(np.tile(cells, len(pieces) // len(ids)))
            centres.append(ids)
            next_id += len(ids)
    if centres:
        points = np.concatenate([points, *(points[ids].mean(axis=1) for ids in centres)])
    # Tetrahedra are kept as the file gives them; split cells come out in either orientation
    # and are turned to positive volume.
    if split:
        kept.append(orient_positive(points, np.concatenate(split)))
        kept_cells.extend(split_cells)
    tets = np.concatenate(kept) if kept else np.zeros((0, 4), dtype=np.int64)
    cell = np.concatenate(kept_cells) if kept_cells else np.zeros(0, dtype=np.int64)
    return Tetrahedra(points, tets, cell, centres)


def signed_volumes(points, tets):
    v = np.asarray(points, dtype=np.float64)[np.asarray(tets)]
    return np.einsum("ij,ij->i", v[:, 1] - v[:, 0], np.cross(v[:, 2] - v[:, 0], v[:, 3] - v[:, 0])) / 6.0
