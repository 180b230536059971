"""Our own reader of legacy VTK files (.vtk) holding an unstructured grid, ASCII or binary, in
the count-prefixed layout of versions up to 4.2 and the OFFSETS/CONNECTIVITY layout of 5.1: its
points, cells (polyhedra's face streams too), cell types and the SCALARS, VECTORS, NORMALS,
TENSORS, TEXTURE_COORDINATES, COLOR_SCALARS and FIELD arrays of its POINT_DATA and CELL_DATA.
The file is read natively (korvel._native.read_legacy_vtk); the mesh made of its arrays has the
shape of the meshio.Mesh meshio's reader gives (the same cell blocks, data names, shapes and
types), with cell ids as 32-bit integers, and is made without importing meshio where the file's
cells are of the kinds korvel names itself (formats.VTK_CELLS: tetrahedra, hexahedra, pyramids,
the faces and lines beside them): meshio's import takes a fresh process longer than reading a
file of 10^6 cells does. A file of another dataset, or with a section this reader does not
read, is left to meshio; a damaged one is refused with what is wrong in it."""
from __future__ import annotations

import os
from typing import TYPE_CHECKING, Dict, List, Optional, Tuple

import numpy as np

from .. import _native
from ..core import polyhedra
from ..core.cell_kinds import CellIds
from .formats import (
    _POLYHEDRON,
    VTK_CELLS,
    DamagedFile,
    FileMesh,
    _corner_count,
    _left_out,
    _vtk_cell_type,
    _vtk_order,
    volume_cells_known_to_meshio,
)

if TYPE_CHECKING:
    from numpy.typing import NDArray


def _cells(offsets: NDArray[np.int64], connectivity: np.ndarray,
           types: NDArray[np.uint8]) -> Tuple[List[Tuple[str, CellIds]], List[Tuple[int, int]], Dict[int, int]]:
    """The cell blocks of runs of one type ([(meshio type, ids)], polyhedra as Polyhedra), the
    (start, end) range of each, and the counts of cells left out by VTK type."""
    ids = connectivity
    if ids.dtype != np.int32 and len(ids) and 0 <= ids.min() and ids.max() < 2**31:
        ids = ids.astype(np.int32)
    sizes = np.diff(offsets)
    cells: List[Tuple[str, CellIds]] = []
    ranges: List[Tuple[int, int]] = []
    left_out: Dict[int, int] = {}
    breaks = np.flatnonzero(types[:-1] != types[1:]) + 1
    for start, end in zip([0, *breaks], [*breaks, len(types)]):
        vtk_type = int(types[start])
        cell_type = _vtk_cell_type(vtk_type)
        corners = None if cell_type is None else _corner_count(cell_type)
        if cell_type == "polyhedron" and vtk_type == _POLYHEDRON:
            try:
                block: CellIds = polyhedra.from_face_stream(connectivity, offsets[start:end])
            except ValueError as error:
                raise DamagedFile(f"CELLS: {error}") from None
        elif cell_type is None or corners is None or np.any(sizes[start:end] != corners):
            left_out[vtk_type] = left_out.get(vtk_type, 0) + int(end - start)
            continue
        else:
            first = int(offsets[start])
            block = ids[first:first + corners * (end - start)].reshape(-1, corners)
            order = _vtk_order(vtk_type)
            if order is not None:
                block = block[:, order]
        cells.append((cell_type, block))
        ranges.append((int(start), int(end)))
    return cells, ranges, left_out


def read_legacy_vtk(path: str | os.PathLike[str]) -> Optional[FileMesh]:
    """A legacy VTK unstructured grid as meshio reads it (a FileMesh), None for a file left to
    meshio; DamagedFile for one whose contents do not hold together."""
    try:
        grid = _native.read_legacy_vtk(os.fspath(path))
    except NotImplementedError:
        return None
    except ValueError as error:
        raise DamagedFile(str(error)) from None
    points = grid["points"].reshape(-1, 3)
    types = grid["types"]
    cells, ranges, left_out = _cells(grid["offsets"], grid["connectivity"], types)
    cell_count = len(types)
    point_data: Dict[str, np.ndarray] = {}
    cell_data: Dict[str, List[np.ndarray]] = {}
    for array in grid["arrays"]:
        values = array["values"]
        components = array["components"]
        # As meshio shapes them: SCALARS (n, components) always, a FIELD's arrays of one component (n,).
        values = values.reshape(-1, components) if components > 1 or array["keyword"] == "SCALARS" else values
        rows = cell_count if array["per_cell"] else len(points)
        if len(values) != rows:
            raise DamagedFile(f"{array['name']}: {len(values):,} values for {rows:,} "
                              f"{'cells' if array['per_cell'] else 'points'}")
        if array["per_cell"]:
            cell_data[array["name"]] = [values[start:end] for start, end in ranges]
        else:
            point_data[array["name"]] = values
    if any(int(types[start]) not in VTK_CELLS for start, _ in ranges):
        # Cells named by meshio's tables: a meshio.Mesh made of them (a composite file's) takes
        # them too.
        volume_cells_known_to_meshio()
    mesh = FileMesh(points, cells, point_data=point_data, cell_data=cell_data)
    if left_out:
        mesh.korvel_notes = [_left_out(kind, count) for kind, count in sorted(left_out.items())]
    return mesh

