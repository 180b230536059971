"""Composite VTK data: multiblock files (.vtm) whose blocks are files of their own, nested or
not, and partitioned files (.pvtu) whose pieces make one mesh. Each is read into one
meshio.Mesh, so that the rest of korvel sees it as it sees a single file:

- a multiblock's volume blocks become regions, numbered 1, 2, ... in the file's order, named
  as the file names them (the ids in the cell field `vtm:block`, the names where Gmsh's
  physical names go); blocks without volume cells (OpenFOAM's boundary patches, surfaces) are
  left out, and the notes say which;
- a partitioned file's pieces are read at once, on threads, and joined: the points that a
  later piece repeats from an earlier one (its side of their shared faces) become the earlier
  piece's, and ghost cells (VTK's vtkGhostType) are left out, so the mesh is the one that was
  cut into the pieces.

A field that some parts have and others do not is kept, NaN where it is missing, and a note
says where. The notes a read leaves are in `mesh.korvel_notes` (a list of sentences).
"""
from __future__ import annotations

import os
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from .. import _native
from ..core.cell_kinds import CORNERS
from ..core.polyhedra import Polyhedra, as_polyhedra, polyhedral_type
from .pieces import piece_paths

if TYPE_CHECKING:
    import meshio
    from numpy.typing import ArrayLike

# The cell field of a multiblock's block ids (one of the region fields korvel colours by).
BLOCK_FIELD = "vtm:block"
# VTK marks ghost cells with this bit of vtkGhostType (vtkDataSetAttributes::DUPLICATECELL).
_DUPLICATE_CELL = 1
_GHOSTS = "vtkGhostType"
# Leaf files that hold no volume cells by their kind: said in a note, never read.
_SURFACE_SUFFIXES = {".vtp": "surfaces (VTK polydata; korvel.read_patches reads them)",
                     ".pvtp": "surfaces (VTK polydata)"}
_STRUCTURED_SUFFIXES = {".vts": "a structured grid", ".vtr": "a rectilinear grid", ".vti": "an image",
                        ".pvts": "a structured grid", ".pvtr": "a rectilinear grid", ".pvti": "an image"}

ReadOne = Callable[[str], "meshio.Mesh"]  # a path to the meshio.Mesh of a single file


def _read_all(files: List[str], read_one: ReadOne, within: Tuple[str, ...] = ()) -> List[meshio.Mesh]:
    """Each file read, the first on this thread and the rest at once on others. The first goes
    alone because the native readers set up their NumPy types on first use, holding the
    interpreter's lock, and threads that met there at once would wait for each other for ever.
    A part that is a composite file itself is read here, with the files it lies `within`, so
    that one that lists itself, or a file that lists it, is refused rather than read for ever."""
    if not files:
        return []

    def read_part(file: str) -> meshio.Mesh:
        reader = composite_reader(file)
        if reader is None:
            return read_one(file)
        if os.path.realpath(file) in within:
            raise ValueError(f"{within[-1]}: lists {file}, which lists it in turn: a loop of composite files")
        return reader(file, read_one, within)

    first = read_part(files[0])
    threads = max(1, min(len(files) - 1, os.cpu_count() or 1, 8))
    with ThreadPoolExecutor(threads, thread_name_prefix="korvel-parts") as pool:
        return [first, *pool.map(read_part, files[1:])]


def _has_volume(mesh: meshio.Mesh) -> bool:
    return any(_volume(block.type) and len(block.data) for block in mesh.cells)


def _volume(cell_type: str) -> bool:
    return cell_type in CORNERS or polyhedral_type(cell_type) is not None


def _without_ghosts(mesh: meshio.Mesh) -> meshio.Mesh:
    """The mesh with the cells VTK marks as ghosts (copies of a neighbouring piece's) left out."""
    import meshio

    ghosts = mesh.cell_data.get(_GHOSTS)
    mesh.point_data.pop(_GHOSTS, None)
    if ghosts is None:
        return mesh
    keep = [(np.asarray(g).ravel().astype(np.int64) & _DUPLICATE_CELL) == 0 for g in ghosts]
    cells = [(block.type, block.data.subset(k) if isinstance(block.data, Polyhedra) else np.asarray(block.data)[k])
             for block, k in zip(mesh.cells, keep)]
    cell_data = {name: [np.asarray(v)[k] for v, k in zip(blocks, keep)]
                 for name, blocks in mesh.cell_data.items() if name != _GHOSTS}
    return meshio.Mesh(mesh.points, cells, point_data=mesh.point_data, cell_data=cell_data)


@dataclass
class _Part:
    name: str
    mesh: meshio.Mesh


def _filled(values: np.ndarray | None, rows: int, shape: tuple[int, ...], dtype: Any) -> np.ndarray:
    if values is not None:
        return np.asarray(values).astype(dtype, copy=False)
    return np.full((rows, *shape), np.nan, dtype=dtype)


def _field_table(parts: List[_Part], data_of: Callable[[_Part], Mapping[str, Sequence[ArrayLike]]],
                 rows_of: Callable[[_Part], int], what: str,
                 notes: List[str]) -> Dict[str, Tuple[Tuple[int, ...], np.dtype]]:
    """For each field name, its trailing shape and dtype over the parts; fields of different
    shapes in different parts are left out, with a note."""
    names: Dict[str, Tuple[Tuple[int, ...], np.dtype]] = {}
    clashes = set()
    for part in parts:
        for name, blocks in data_of(part).items():
            for values in blocks:
                values = np.asarray(values)
                if values.dtype.kind not in "biuf":
                    clashes.add(name)
                    continue
                shape = values.shape[1:]
                if name in names and names[name][0] != shape:
                    clashes.add(name)
                elif name in names:
                    names[name] = (shape, np.promote_types(names[name][1], values.dtype))
                else:
                    names[name] = (shape, values.dtype)
    for name in sorted(clashes):
        notes.append(f"the {what} field {name!r} is left out: its parts differ in shape or are not numbers")
        names.pop(name, None)
    for name, (shape, dtype) in list(names.items()):
        missing = [part.name for part in parts if name not in data_of(part) and rows_of(part)]
        if missing:
            names[name] = (shape, np.promote_types(dtype, np.float32))
            shown = ", ".join(missing[:5]) + (f" and {len(missing) - 5} more" if len(missing) > 5 else "")
            notes.append(f"the {what} field {name!r} is not in {shown}: NaN there")
    return names


def join(parts: List[_Part], *, weld: bool, regions: bool, notes: List[str]) -> meshio.Mesh:
    """One meshio.Mesh of the parts' points and cells, the points of each part after the last's.
    `weld`: a point that repeats one of an earlier part exactly becomes that point. `regions`:
    each part's cells get its number (1, 2, ...) in BLOCK_FIELD, its name in field_data."""
    import meshio

    dtype = np.result_type(*(np.asarray(p.mesh.points).dtype for p in parts))
    if dtype.kind != "f":
        dtype = np.dtype(np.float64)
    points = np.concatenate([np.asarray(p.mesh.points, dtype=dtype).reshape(len(p.mesh.points), -1)
                             for p in parts])
    firsts = np.cumsum(np.array([0] + [len(p.mesh.points) for p in parts], dtype=np.int64))
    new_index: Optional[np.ndarray] = None
    keep: Optional[np.ndarray] = None
    if weld and len(parts) > 1 and points.ndim == 2 and points.shape[1] == 3:
        place = _native.coincident_points(np.ascontiguousarray(points, dtype=np.float32))
        if place is not None:
            part_of = np.repeat(np.arange(len(parts)), np.diff(firsts))
            # Coincident in float32 and the same at the file's precision, in an earlier part.
            candidate = np.flatnonzero((place != np.arange(len(points))))
            candidate = candidate[part_of[place[candidate]] < part_of[candidate]]
            same = np.all(points[place[candidate]] == points[candidate], axis=1)
            welded = candidate[same]
            if len(welded):
                keep = np.ones(len(points), dtype=bool)
                keep[welded] = False
                new_index = np.cumsum(keep, dtype=np.int64) - 1
                new_index[welded] = new_index[place[welded]]
                notes.append(f"{len(welded):,} points that pieces share are joined")
    cells = []
    for part, first in zip(parts, firsts):
        for block in part.mesh.cells:
            if polyhedral_type(block.type):
                cells_of = as_polyhedra(block.type, block.data).shifted(first)
                cells.append(("polyhedron", cells_of if new_index is None else cells_of.renumbered(new_index)))
                continue
            ids = np.asarray(block.data).astype(np.int64) + first
            cells.append((block.type, ids if new_index is None else new_index[ids]))
    point_fields = _field_table(parts, lambda p: {n: [v] for n, v in p.mesh.point_data.items()},
                                lambda p: len(p.mesh.points), "point", notes)
    cell_fields = _field_table(parts, lambda p: p.mesh.cell_data, lambda p: len(p.mesh.cells), "cell", notes)
    point_data = {}
    for name, (shape, kind) in point_fields.items():
        values = np.concatenate([_filled(p.mesh.point_data.get(name), len(p.mesh.points), shape, kind)
                                 for p in parts])
        point_data[name] = values if keep is None else values[keep]
    cell_data: Dict[str, list] = {}
    for name, (shape, kind) in cell_fields.items():
        cell_data[name] = [_filled(part.mesh.cell_data[name][k] if name in part.mesh.cell_data else None,
                                   len(block.data), shape, kind)
                           for part in parts for k, block in enumerate(part.mesh.cells)]
    field_data = {}
    if regions:
        cell_data[BLOCK_FIELD] = [np.full(len(block.data), number, dtype=np.int32)
                                  for number, part in enumerate(parts, start=1) for block in part.mesh.cells]
        field_data = {part.name: np.array([number, 3]) for number, part in enumerate(parts, start=1)}
    if keep is not None:
        points = points[keep]
    mesh = meshio.Mesh(points, cells, point_data=point_data, cell_data=cell_data, field_data=field_data)
    mesh.korvel_notes = notes
    return mesh


def read_pvtu(path: str, read_one: ReadOne, within: Tuple[str, ...] = ()) -> meshio.Mesh:
    """A partitioned unstructured grid: its pieces, read at once, as one mesh."""
    within = (*within, os.path.realpath(path))
    files = piece_paths(path)
    for file in files:
        if not os.path.isfile(file):
            raise ValueError(f"{path}: its piece {os.path.basename(file)} is missing ({file})")
    meshes = _read_all(files, read_one, within)
    parts = [_Part(os.path.basename(file), _without_ghosts(mesh)) for file, mesh in zip(files, meshes)]
    notes: List[str] = []
    ghosts = sum(int((np.asarray(g).astype(np.int64) & _DUPLICATE_CELL).sum())
                 for mesh in meshes for g in mesh.cell_data.get(_GHOSTS, []))
    if ghosts:
        notes.append(f"{ghosts:,} ghost cells of the pieces are left out")
    return join(parts, weld=True, regions=False, notes=notes)


def _leaves(path: str) -> List[Tuple[List[str], Optional[str]]]:
    """(the names from the top block down, the file or None for an empty block) of each data
    set of a multiblock file, in the file's order."""
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        raise ValueError(f"{path}: not a VTK multiblock file (its XML cannot be read: {error})") from None
    top = next((child for child in root if child.tag in ("vtkMultiBlockDataSet", "vtkMultiPieceDataSet")), None)
    if root.tag != "VTKFile" or top is None:
        raise ValueError(f"{path}: not a VTK multiblock file (no VTKFile with a vtkMultiBlockDataSet)")
    found: List[Tuple[List[str], Optional[str]]] = []

    def walk(element: ET.Element, names: List[str]) -> None:
        for number, child in enumerate(element):
            name = child.get("name") or f"block {child.get('index', number)}"
            if child.tag in ("Block", "Piece"):
                walk(child, names + [name])
            elif child.tag == "DataSet":
                here = names if child.get("name") is None or (names and names[-1] == child.get("name")) \
                    else names + [name]
                found.append((here or [name], child.get("file")))

    walk(top, [])
    return found


def surface_blocks(path: str) -> List[Tuple[str, str]]:
    """(name, file) of each block of a multiblock file that is a surface file (.vtp), named as
    read_vtm names its blocks, in the file's order."""
    leaves = _leaves(path)
    names = _leaf_names([names for names, _ in leaves])
    base = Path(path).parent
    return [(name, os.fspath(base / file)) for name, (_, file) in zip(names, leaves)
            if file and Path(file).suffix.lower() == ".vtp"]


def _leaf_names(leaves: List[List[str]]) -> List[str]:
    """Each leaf's own name, or as much of its path from the top as tells it from the others."""
    names = []
    for path in leaves:
        for depth in range(1, len(path) + 1):
            name = "/".join(path[-depth:])
            if sum("/".join(other[-depth:]) == name for other in leaves) == 1 or depth == len(path):
                break
        names.append(name)
    return names


def read_vtm(path: str, read_one: ReadOne, within: Tuple[str, ...] = ()) -> meshio.Mesh:
    """A multiblock file: its volume blocks as one mesh, each block a region."""
    within = (*within, os.path.realpath(path))
    leaves = _leaves(path)
    base = Path(path).parent
    names = _leaf_names([names for names, _ in leaves])
    notes: List[str] = []
    wanted: List[Tuple[str, str]] = []
    skipped: Dict[str, List[str]] = {}
    for name, (_, file) in zip(names, leaves):
        if not file:
            continue
        suffix = Path(file).suffix.lower()
        reason = _SURFACE_SUFFIXES.get(suffix) or _STRUCTURED_SUFFIXES.get(suffix)
        if reason is not None:
            skipped.setdefault(reason, []).append(name)
            continue
        full = os.fspath(base / file)
        if not os.path.isfile(full):
            raise ValueError(f"{path}: its block {name!r} is in {file}, which is missing")
        wanted.append((name, full))
    meshes = _read_all([file for _, file in wanted], read_one, within)
    parts = []
    for (name, _), mesh in zip(wanted, meshes):
        notes.extend(f"block {name!r}: {note}" for note in getattr(mesh, "korvel_notes", []))
        if _has_volume(mesh):
            mesh = _without_ghosts(mesh)
            parts.append(_Part(name, _only_volume(mesh)))
        else:
            skipped.setdefault("no volume cells", []).append(name)
    for reason, blocks in skipped.items():
        shown = ", ".join(blocks[:6]) + (f" and {len(blocks) - 6} more" if len(blocks) > 6 else "")
        notes.append(f"{len(blocks)} block{'s' if len(blocks) != 1 else ''} of {reason} left out: {shown}")
    if not parts:
        raise ValueError(f"{path}: no block of this multiblock file has volume cells "
                         f"({'; '.join(notes) or 'it lists no data sets'})")
    notes.insert(0, f"blocks as regions ({BLOCK_FIELD}): " + ", ".join(f"{number} {part.name}"
                                                                   for number, part in enumerate(parts, start=1)))
    return join(parts, weld=False, regions=True, notes=notes)


def _only_volume(mesh: meshio.Mesh) -> meshio.Mesh:
    """The mesh with its volume cell blocks alone (a block's faces are not a region's)."""
    import meshio

    keep = [_volume(block.type) for block in mesh.cells]
    if all(keep):
        return mesh
    cells = [(b.type, b.data) for b, k in zip(mesh.cells, keep) if k]
    cell_data = {name: [v for v, k in zip(blocks, keep) if k] for name, blocks in mesh.cell_data.items()}
    return meshio.Mesh(mesh.points, cells, point_data=mesh.point_data, cell_data=cell_data,
                       field_data=getattr(mesh, "field_data", {}))


COMPOSITE = {".vtm": read_vtm, ".pvtu": read_pvtu}


def composite_reader(path: str) -> Optional[Callable]:
    """The reader of a composite file by its suffix, or None."""
    return COMPOSITE.get(Path(path).suffix.lower())
