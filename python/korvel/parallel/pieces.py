"""One mesh drawn from its pieces: each worker reads only its pieces, makes their part of every
layer (the surface of the cells shown, shrunk cells, slices, level surfaces) and sends that back;
this process joins the parts and draws them, so it holds surfaces, never cells.

    pieces = korvel.pieces("run.pvtu", client=Client("tcp://scheduler:8786"))   # or jobs=4
    korvel.snapshot(pieces, "run.png", clip="x<0.5", color="T", edges=True)
    korvel.record(pieces, "frames", color="T")
    scene = korvel.Scene(); scene.add(pieces, opacity=0.2); scene.add(pieces, slice="z=0.5", color="T")

The flow, for each picture:

1. A survey, when the look needs the whole mesh: each piece's box, counts, and the range of the
   colour (or the ids of its regions, the range of a level surface's field). This process joins
   them: a short form such as "x<0.5" or "z=0.5" becomes a plane in mesh units of the whole
   box, the colour range is the whole's, the default levels lie inside the whole's range.
2. Each piece's geometry, on the workers: its cells chosen (ghost cells left out, the condition,
   the cut), the faces of the chosen cells that no other chosen cell of the piece shares, with
   a key for each (its corners' global point numbers where the file has them, else a hash of
   the corners' exact coordinates); or, for layers made cell by cell (shrink, slice, contour),
   their triangles.
3. The seams, here: a face whose key comes from two pieces lies between two chosen cells, inside
   the mesh, and is left out, so what is drawn is what one process drawing the whole mesh draws.
   The framing is that of the faces drawn, as it is for one process.

Without a client the pieces are drawn by local worker processes, a piece at a time each; a worker
that dies has its pieces drawn again by a new one. On Dask, a killed worker's tasks run again
elsewhere. A piece that cannot be read fails the picture with an error naming it, before any
file is written.
"""
from __future__ import annotations

import os
import re
import resource
import tracemalloc
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from .. import _native
from ..core.coloring import Coloring, ColorSpec, resolve
from ..core.conditions import Condition, mask
from ..core.planes import Plane, cut_mask, parse_clip, parse_planes
from ..filters.data import SOURCE_CELL, Surface, _mesh, cells_of
from ..filters.geometry import DEFAULT_LEVELS, ContourSpec, PlanesSpec, Soup, parse_contour
from ..io.meshfile import from_meshio, read
from ..io.pieces import _DECOMPOSED_EXODUS, _DUPLICATE_CELL, _GHOST_CELLS, GLOBAL_POINT_IDS, SPLIT_IDS, Pieces
from ..io.pieces import pieces as as_pieces
from ..render import scene as scene_module
from ..render.camera import Camera
from ..render.outputs import check_outputs
from ..render.scene import (
    CONTEXT_OPACITY,
    CONTEXTS,
    EDGE_COLOR,
    EDGE_WIDTH,
    SURFACE_COLOR,
    Color,
    Layer,
    Scene,
    _style,
    cells_styles,
)
from .workers import DEATH, default_jobs, run_locally

if TYPE_CHECKING:
    from numpy.typing import ArrayLike, NDArray

    from ..core.conditions import WhereSpec
    from ..io.meshfile import Mesh

# How often the pieces of a dead local worker are given to a new one before the picture fails.
LOCAL_RETRIES = 2


# ---------------------------------------------------------------------------------------------
# Reading and writing pieces


def read_piece(path: str) -> Mesh:
    """One piece as a korvel.Mesh of its own cells: ghost cells (VTK's vtkGhostType, copies of
    a neighbour's) left out, and, for a piece of a decomposed Exodus file, its global node
    numbers as the point field GlobalNodeId. Any failure is a ValueError that names the piece."""
    try:
        if _DECOMPOSED_EXODUS.match(os.path.basename(path)):
            mesh = _exodus_piece(path)
        else:
            mesh = read(path)
    except Exception as error:  # every failure to read a piece is that piece's
        text = " ".join(str(error).split()) or type(error).__name__
        raise ValueError(f"piece {os.path.basename(path)} cannot be read: {text}") from None
    ghosts = mesh.cell_data.get(_GHOST_CELLS)
    if ghosts is not None:
        keep = (np.asarray(ghosts).astype(np.int64) & _DUPLICATE_CELL) == 0
        mesh = cells_of(mesh, keep)
        mesh.cell_data.pop(_GHOST_CELLS, None)
    mesh.point_data.pop(_GHOST_CELLS, None)
    return mesh


def _exodus_piece(path: str) -> Mesh:
    """A piece of a decomposed Exodus file alone, its node numbers kept as a point field."""
    from ..io import exodus

    with exodus._open(path) as data:
        layout = exodus._layout(data, path)
        raw = exodus._mesh(path, data, layout, 0)
        if "node_num_map" not in data.variables:
            raise exodus.ExodusError(f"{path}: a piece of a decomposed Exodus file without global node numbers "
                                     f"(node_num_map)")
        ids = np.asarray(data.variables["node_num_map"][:]).astype(np.int64)
    raw.point_data["GlobalNodeId"] = ids[:len(raw.points)]
    return from_meshio(path, raw)[0].mesh


def split(mesh: Any, count: int, path: Any, *, global_ids: bool = True) -> List[str]:
    """Writes `mesh` (anything korvel draws as a mesh) as a .pvtu of `count` pieces, each a .vtu
    beside it named after it (NAME_0.vtu, ...): the cells in slabs along the box's longest side,
    in equal numbers; the points that pieces share written in each, bit for bit, so that they
    match across the seams; with global_ids, also the point field GlobalPointIds, each point's
    number in the whole mesh. Returns the pieces' paths."""
    import meshio

    target = os.fspath(path)
    if not target.lower().endswith(".pvtu"):
        raise ValueError(f"{target}: the pieces are listed in a .pvtu file")
    folder, stem = Path(target).parent, Path(target).stem
    names = [os.fspath(folder / f"{stem}_{number}.vtu") for number in range(max(int(count), 0))]
    # Nothing the pieces are made from is written over (splitting run_0.vtu into run.pvtu would
    # replace it), checked before a piece is written.
    read = [os.fspath(mesh)] if isinstance(mesh, (str, os.PathLike)) else []
    check_outputs([*names, target], inputs=read)
    whole = _mesh(mesh)
    cells = len(whole.tets)
    count = int(count)
    if not 1 <= count <= max(cells, 1):
        raise ValueError(f"a mesh of {cells:,} cells splits into 1 to {cells:,} pieces, not {count}")
    points = np.asarray(whole.points)
    axis = int(np.argmax(points.max(axis=0) - points.min(axis=0)))
    order = np.argsort(points[np.asarray(whole.tets), axis].mean(axis=1), kind="stable")
    bounds = [round(k * cells / count) for k in range(count + 1)]
    numbered = dict(whole.point_data)
    if global_ids:
        numbered[SPLIT_IDS] = np.arange(len(points), dtype=np.int64)
    labelled = replace(whole, point_data=numbered, edge_mask=None)
    written = []
    for number in range(count):
        keep = np.zeros(cells, dtype=bool)
        keep[order[bounds[number]:bounds[number + 1]]] = True
        piece = cells_of(labelled, keep)
        name = names[number]
        meshio.write(name, meshio.Mesh(
            np.asarray(piece.points), [("tetra", np.asarray(piece.tets))],
            point_data={k: np.asarray(v) for k, v in piece.point_data.items()},
            cell_data={k: [np.asarray(v)] for k, v in piece.cell_data.items()}), binary=True)
        written.append(name)
    write_pvtu(target, [os.path.basename(p) for p in written], labelled.points, labelled.point_data,
               labelled.cell_data)
    return written


_VTK_TYPES = {"f4": "Float32", "f8": "Float64", "i1": "Int8", "i2": "Int16", "i4": "Int32", "i8": "Int64",
              "u1": "UInt8", "u2": "UInt16", "u4": "UInt32", "u8": "UInt64"}


def _vtk_type(values: ArrayLike) -> str:
    return _VTK_TYPES.get(np.asarray(values).dtype.str[1:], "Float64")


def write_pvtu(target: str, sources: Sequence[str], points: ArrayLike, point_data: Mapping[str, ArrayLike],
               cell_data: Mapping[str, ArrayLike]) -> None:
    """The .pvtu listing these piece files (relative to it), with the arrays each piece holds
    (their types and components from the arrays given, one row enough), written whole or not at all."""
    from html import escape

    def arrays(data: Mapping[str, ArrayLike]) -> str:
        return "".join(f'      <PDataArray type="{_vtk_type(v)}" Name="{escape(k, quote=True)}" '
                       f'NumberOfComponents="{int(np.prod(np.asarray(v).shape[1:]))}"/>\n'
                       for k, v in data.items())

    text = ('<?xml version="1.0"?>\n'
            '<VTKFile type="PUnstructuredGrid" version="1.0" byte_order="LittleEndian" header_type="UInt64">\n'
            '  <PUnstructuredGrid GhostLevel="0">\n'
            f'    <PPointData>\n{arrays(point_data)}    </PPointData>\n'
            f'    <PCellData>\n{arrays(cell_data)}    </PCellData>\n'
            f'    <PPoints>\n      <PDataArray type="{_vtk_type(points)}" NumberOfComponents="3"/>\n'
            '    </PPoints>\n'
            + "".join(f'    <Piece Source="{escape(source, quote=True)}"/>\n' for source in sources)
            + '  </PUnstructuredGrid>\n</VTKFile>\n')
    partial = f"{target}.partial-{os.getpid()}"
    try:
        with open(partial, "w") as file:
            file.write(text)
        os.replace(partial, target)
    finally:
        if os.path.exists(partial):
            os.unlink(partial)


# ---------------------------------------------------------------------------------------------
# What a worker does with one piece


def _array_bytes(mesh: Mesh) -> int:
    arrays = [mesh.points, mesh.tets, *mesh.point_data.values(), *mesh.cell_data.values()]
    return int(sum(np.asarray(a).nbytes for a in arrays))


@dataclass
class Survey:
    """What the whole needs to know of one piece before any piece is drawn."""

    cells: int
    points: int
    low: np.ndarray
    high: np.ndarray
    color_range: Optional[Tuple[float, float]] = None
    categories: Optional[np.ndarray] = None
    level_range: Optional[Tuple[float, float]] = None


def _scalar(values: ArrayLike) -> np.ndarray:
    values = np.asarray(values)
    return values if values.ndim == 1 else np.linalg.norm(values.reshape(len(values), -1), axis=1)


def survey_piece(path: str, color: Any, cmap: Optional[str], level_field: Optional[str]) -> Survey:
    """The piece's counts and box, the range of `color` on it (or its region ids), and the
    finite range of the point field `level_field`."""
    mesh = read_piece(path)
    points = np.asarray(mesh.points, dtype=np.float64)
    finite = points[np.all(np.isfinite(points), axis=1)]
    low = finite.min(axis=0) if len(finite) else np.full(3, np.inf)
    high = finite.max(axis=0) if len(finite) else np.full(3, -np.inf)
    survey = Survey(len(mesh.tets), len(mesh.points), low, high)
    coloring = resolve(mesh, color, cmap=cmap) if color is not None and len(mesh.tets) else None
    if coloring is not None:
        if coloring.categories is not None:
            survey.categories = np.asarray(coloring.categories)
        else:
            survey.color_range = coloring.range
    if level_field is not None and level_field in mesh.point_data:
        scalar = _scalar(mesh.point_data[level_field]).astype(np.float32)
        scalar = scalar[np.isfinite(scalar)]
        if len(scalar):
            survey.level_range = (float(scalar.min()), float(scalar.max()))
    return survey


@dataclass
class LayerPlan:
    """One layer as every piece makes its part of it. kind: "faces" (the surface of the cells
    chosen), "shrink", "slice" or "contour"."""

    kind: str
    where: Any = None
    plane: Optional[Plane] = None
    color: Any = None
    cmap: Optional[str] = None
    range: Optional[Sequence[float]] = None  # as given (resolve checks it), or the whole's once found
    categories: Optional[np.ndarray] = None
    shrink: float = 1.0
    planes: List[Plane] = field(default_factory=list)
    contour: Optional[Tuple[str, List[float]]] = None


@dataclass
class Part:
    """A piece's part of a layer: triangle corners (3T, 3) float32, a value per corner or None,
    and for faces a key per triangle (T, 3) that matches the same face in another piece."""

    positions: np.ndarray
    values: Optional[np.ndarray]
    keys: Optional[np.ndarray] = None
    coloring: Optional[Coloring] = None
    outward: bool = False  # faces of cells, each wound to face out of its cell, none of them flat
    # The colour's range over the piece, when it has values to tell one (the whole's is their union).
    value_range: Optional[Tuple[float, float]] = None


@dataclass
class PieceResult:
    parts: List[Part]
    array_bytes: int  # the piece's arrays as read
    traced_peak: Optional[int]  # the most the task held in Python's and NumPy's allocations, when measured
    max_rss: int  # the worker process's largest resident size so far, in bytes (peak_resident)
    pid: int


def _hash_points(points: np.ndarray) -> np.ndarray:
    """A 64-bit hash of each point's exact coordinates (splitmix64 over their bits)."""
    bits = np.ascontiguousarray(points, dtype=np.float64).view(np.uint64).reshape(len(points), 3)
    with np.errstate(over="ignore"):
        h = np.full(len(points), 0x9E3779B97F4A7C15, dtype=np.uint64)
        for k in range(3):
            h ^= bits[:, k]
            h += np.uint64(0x9E3779B97F4A7C15)
            h ^= h >> np.uint64(30)
            h *= np.uint64(0xBF58476D1CE4E5B9)
            h ^= h >> np.uint64(27)
            h *= np.uint64(0x94D049BB133111EB)
            h ^= h >> np.uint64(31)
    return h.view(np.int64)


def point_keys(mesh: Mesh) -> NDArray[np.int64]:
    """What tells a point of this piece from every other point of the whole mesh: its global
    number where the piece carries one, else a hash of its exact coordinates."""
    for name in GLOBAL_POINT_IDS:
        ids = mesh.point_data.get(name)
        if ids is not None and np.asarray(ids).ndim == 1 and np.asarray(ids).dtype.kind in "iuf":
            return np.asarray(ids).astype(np.int64)
    return _hash_points(np.asarray(mesh.points))


def single_faces(keys: np.ndarray) -> np.ndarray:
    """A bool per row of `keys` (rows of sorted numbers): whether no other row is the same."""
    if not len(keys):
        return np.zeros(0, dtype=bool)
    if keys.shape[1] == 3 and keys.dtype.kind in "iu" and keys.min() >= 0 and int(keys.max()) < 2 ** 21:
        # Three numbers below 2^21 pack into one: one sort of one column instead of three.
        packed = (keys[:, 0].astype(np.int64) << 42) | (keys[:, 1].astype(np.int64) << 21) | keys[:, 2]
        order = np.argsort(packed)
        ordered_packed = packed[order]
        same = ordered_packed[1:] == ordered_packed[:-1]
    else:
        order = np.lexsort(keys.T[::-1])
        ordered = keys[order]
        same = np.all(ordered[1:] == ordered[:-1], axis=1)
    repeated = np.zeros(len(keys), dtype=bool)
    repeated[1:] |= same
    repeated[:-1] |= same
    single = np.empty(len(keys), dtype=bool)
    single[order] = ~repeated
    return single


def _coloring(mesh: Mesh, plan: LayerPlan) -> Optional[Coloring]:
    coloring = resolve(mesh, plan.color, cmap=plan.cmap, range=plan.range) if plan.color is not None else None
    if coloring is not None and coloring.categories is not None and plan.categories is not None:
        # The piece's ranks among its own regions, made ranks among the whole mesh's.
        own = np.asarray(coloring.categories)
        ranks = coloring.values
        finite = np.isfinite(ranks)
        whole = np.full(ranks.shape, np.nan, dtype=np.float32)
        whole[finite] = np.searchsorted(plan.categories, own[ranks[finite].astype(np.int64)])
        coloring = replace(coloring, values=whole, categories=plan.categories,
                           range=(0.0, float(max(len(plan.categories) - 1, 0))))
    return coloring


def _chosen(mesh: Mesh, plan: LayerPlan) -> Optional[NDArray[np.bool_]]:
    keep = None
    if plan.where is not None:
        keep = mask(mesh, plan.where).astype(bool)
    if plan.plane is not None:
        cut = cut_mask(mesh, plan.plane).astype(bool)
        keep = cut if keep is None else keep & cut
    return keep


def _faces(mesh: Mesh, plan: LayerPlan, keys_of_points: np.ndarray) -> Part:
    """The faces of the piece's chosen cells that no other of them shares, found as the renderer
    finds a mesh's surface (wound to face out), each with the key that matches it in another piece."""
    coloring = _coloring(mesh, plan)
    keep = _chosen(mesh, plan)
    points = np.ascontiguousarray(mesh.points, dtype=np.float32)
    faces, face_cell, closed = _native.surface_faces(points, np.asarray(mesh.tets),
                                                     None if keep is None else keep.astype(np.uint8))
    positions = np.ascontiguousarray(points[faces].reshape(-1, 3))
    values = None
    if coloring is not None:
        values = coloring.values[np.repeat(face_cell, 3)] if coloring.per_cell else coloring.values[faces.ravel()]
        values = np.ascontiguousarray(values, dtype=np.float32)
    keys = np.sort(keys_of_points[faces], axis=1)
    return Part(positions, values, keys, _bare(coloring), outward=bool(closed), value_range=_own_range(coloring))


def _own_range(coloring: Optional[Coloring]) -> Optional[Tuple[float, float]]:
    """The colouring's range where the piece has a finite value to tell it (a piece of NaN alone
    has the range (0, 1), which says nothing of the whole's)."""
    if coloring is None or coloring.categories is not None or not np.isfinite(coloring.values).any():
        return None
    return coloring.range


def _bare(coloring: Optional[Coloring]) -> Optional[Coloring]:
    """The colouring without its values: what the colour bar and the style need of it."""
    return None if coloring is None else replace(coloring, values=np.zeros(0, np.float32))


def _made(positions: ArrayLike, values: Optional[ArrayLike], coloring: Optional[Coloring]) -> Part:
    """A part of what a native source made: where it made nothing its arrays may have no shape."""
    positions = np.asarray(positions, np.float32).reshape(-1, 3)
    if values is None or coloring is None:
        values = np.zeros(len(positions), np.float32) if coloring is not None else None
    else:
        values = np.asarray(values, np.float32).reshape(-1)
    return Part(positions, values, None, _bare(coloring), value_range=_own_range(coloring))


def _triangles(mesh: Mesh, plan: LayerPlan) -> Part:
    points = np.ascontiguousarray(mesh.points, dtype=np.float32)
    tets = np.ascontiguousarray(mesh.tets, dtype=np.int32)
    if plan.kind == "contour":
        assert plan.contour is not None
        name, levels = plan.contour
        scalar = np.ascontiguousarray(_scalar(mesh.point_data[name]), dtype=np.float32)
        coloring = _coloring(mesh, replace(plan, color=plan.color or name))
        if plan.color is None:
            positions, values, _ = _native.isosurface(points, tets, scalar, levels)
        else:
            assert coloring is not None
            positions, values, _ = _native.isosurface(points, tets, scalar, levels, values=coloring.values,
                                                      per_cell=coloring.per_cell)
        return _made(positions, values, coloring)
    coloring = _coloring(mesh, plan)
    shade: Dict[str, Any] = dict(values=coloring.values, per_cell=coloring.per_cell) if coloring is not None else {}
    if plan.kind == "shrink":
        keep = _chosen(mesh, plan)
        positions, values, _ = _native.shrink_cells(points, tets, None if keep is None else keep.astype(np.uint8),
                                                    float(plan.shrink), **shade)
        return _made(positions, values, coloring)
    made = [_native.slice_mesh(points, tets, tuple(map(float, p.origin)), tuple(map(float, p.normal)), **shade)
            for p in plan.planes]
    # A plane that misses the piece makes no triangles (and its arrays may have no shape).
    positions = np.concatenate([np.asarray(m[0], np.float32).reshape(-1, 3) for m in made] +
                               [np.zeros((0, 3), np.float32)])
    values = None if coloring is None else np.concatenate(
        [np.asarray(m[1], np.float32).reshape(-1) for m in made if m[1] is not None] + [np.zeros(0, np.float32)])
    return _made(positions, values, coloring)


def piece_parts(path: str, plans: Sequence[LayerPlan], measure: bool = False, extremes: bool = False) -> PieceResult:
    """The piece's part of each layer planned, with what it took to make them; with `extremes`,
    only what frames each part (see _extremes)."""
    if measure:
        tracemalloc.start()
    try:
        mesh = read_piece(path)
        size = _array_bytes(mesh)
        keys = point_keys(mesh) if any(plan.kind == "faces" for plan in plans) else np.zeros(0, np.int64)
        parts = []
        for plan in plans:
            if not len(mesh.tets):
                parts.append(Part(np.zeros((0, 3), np.float32), None, np.zeros((0, 3), np.int64)))
            elif plan.kind == "faces":
                parts.append(_faces(mesh, plan, keys))
            else:
                parts.append(_triangles(mesh, plan))
        del mesh, keys
        if extremes:
            parts = [_extremes(part) for part in parts]
        peak = tracemalloc.get_traced_memory()[1] if measure else None
    finally:
        if measure:
            tracemalloc.stop()
    return PieceResult(parts, size, peak, peak_resident(), os.getpid())


def _extremes(part: Part) -> Part:
    """What frames a part as the part itself does, without its triangles: the corners of its
    convex hull (every distinct corner where SciPy is missing or the part is flat), each made a
    triangle of no area, which the camera's fit and the framing count and nothing draws, with
    its value. The fit and the framing take the largest and smallest of measures of the points
    that are convex or linear-fractional, which a convex set takes at its corners."""
    positions = np.asarray(part.positions)
    if not len(positions):
        return Part(positions, part.values, None, part.coloring, part.outward, part.value_range)
    distinct, first = np.unique(positions, axis=0, return_index=True)
    keep = first
    try:
        from scipy.spatial import ConvexHull

        keep = first[ConvexHull(distinct.astype(np.float64)).vertices]
    except Exception:  # no SciPy, or a flat part (a slice): every distinct corner
        pass
    keep = np.sort(keep)
    values = None if part.values is None else np.repeat(np.asarray(part.values)[keep], 3)
    return Part(np.repeat(positions[keep], 3, axis=0), values, None, part.coloring, part.outward, part.value_range)


def peak_resident() -> int:
    """The most this process has held resident, in bytes: Linux's VmHWM, which starts afresh with
    the program (ru_maxrss keeps what the process it was forked from held)."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


# ---------------------------------------------------------------------------------------------
# Running the pieces' tasks


def run_pieces(pieces: Pieces, function: Callable, arguments: Sequence[tuple]) -> List[Any]:
    """function(*arguments[k]) for each piece k, on the pieces' client or by local worker
    processes, in the pieces' order. A task's failure is raised here (a ValueError naming the
    piece for one that cannot be read); on Dask a killed worker's tasks run again elsewhere, and
    locally a dead worker's piece is given to a new worker, LOCAL_RETRIES times at most."""
    if pieces.client is not None:
        client = pieces.client
        futures = [client.submit(function, *args, pure=False) for args in arguments]
        try:
            return client.gather(futures)
        finally:
            for future in futures:
                future.cancel()
    jobs = max(1, min(pieces.jobs or default_jobs(), len(arguments)))
    results: Dict[int, Any] = {}
    left = list(range(len(arguments)))
    for _ in range(LOCAL_RETRIES + 1):
        failures: Dict[int, str] = {}
        tasks = [("piece", function.__name__, tuple(arguments[k])) for k in left]
        found: Dict[int, Any] = {}

        def done(index: int, failure: Optional[str], failures: Dict[int, str] = failures) -> None:
            if failure is not None:
                failures[index] = failure

        run_locally(tasks, min(jobs, len(tasks)), done, results=found)
        for i, value in found.items():
            results[left[i]] = value
        failed = {left[i]: text for i, text in failures.items()}
        errors = [text for text in failed.values() if not text.startswith(DEATH)]
        if errors:
            raise ValueError(errors[0])
        left = sorted(failed)
        if not left:
            break
    if left:
        names = ", ".join(os.path.basename(pieces.paths[k]) for k in left)
        tries = f"{LOCAL_RETRIES + 1} tr{'y' if LOCAL_RETRIES == 0 else 'ies'}"
        raise RuntimeError(f"pieces {names} were not drawn: {failed[left[0]]} ({tries})")
    return [results[k] for k in range(len(arguments))]


# ---------------------------------------------------------------------------------------------
# The whole, in this process


@dataclass
class Whole:
    """The pieces' surveys joined."""

    cells: int
    low: np.ndarray
    high: np.ndarray
    color_range: Optional[Tuple[float, float]]
    categories: Optional[np.ndarray]
    level_range: Optional[Tuple[float, float]]

    @property
    def box(self) -> np.ndarray:
        return np.array([self.low, self.high])


def survey(pieces: Pieces, color: Any = None, cmap: Optional[str] = None,
           level_field: Optional[str] = None) -> Whole:
    """The pieces' boxes, counts and ranges, joined into the whole's."""
    found: List[Survey] = run_pieces(pieces, survey_piece, [(p, color, cmap, level_field) for p in pieces.paths])
    ranges = [s.color_range for s in found if s.color_range is not None]
    levels = [s.level_range for s in found if s.level_range is not None]
    categories = [s.categories for s in found if s.categories is not None]
    return Whole(
        cells=sum(s.cells for s in found),
        low=np.min([s.low for s in found], axis=0), high=np.max([s.high for s in found], axis=0),
        color_range=(min(r[0] for r in ranges), max(r[1] for r in ranges)) if ranges else None,
        categories=np.unique(np.concatenate(categories)) if categories else None,
        level_range=(min(r[0] for r in levels), max(r[1] for r in levels)) if levels else None)


@dataclass
class Gathered:
    """The parts of every layer from every piece, joined, with what making them took."""

    soups: List[Soup]
    colorings: List[Optional[Coloring]]
    results: List[PieceResult]
    seam_triangles: List[int]  # faces left out of each layer because two pieces share them
    outward: List[bool]  # whether each layer is the outside of cells, every face wound to face out

    @property
    def bytes_moved(self) -> int:
        """The bytes of the parts the workers sent."""
        return int(sum(a.nbytes for r in self.results for p in r.parts
                       for a in (p.positions, p.values, p.keys) if a is not None))


def gather(pieces: Pieces, plans: Sequence[LayerPlan], *, measure: bool = False, extremes: bool = False) -> Gathered:
    """Every piece's part of each layer, made on the workers and joined here, seams left out;
    with `extremes`, only what frames each part (see _extremes)."""
    results: List[PieceResult] = run_pieces(pieces, piece_parts,
                                            [(p, list(plans), measure, extremes) for p in pieces.paths])
    soups, colorings, seams, outward = [], [], [], []
    for index, plan in enumerate(plans):
        parts = [r.parts[index] for r in results]
        positions = np.concatenate([p.positions for p in parts]) if parts else np.zeros((0, 3), np.float32)
        with_values = [p.values is not None for p in parts if len(p.positions)]
        values = np.concatenate([p.values for p in parts if p.values is not None]) if any(with_values) else None
        seam = 0
        if plan.kind == "faces" and not extremes:
            keys = np.concatenate([p.keys for p in parts])
            single = single_faces(keys)
            seam = int(np.count_nonzero(~single))
            corners = np.repeat(single, 3)
            positions = positions[corners]
            values = None if values is None else values[corners]
        coloring = next((p.coloring for p in parts if p.coloring is not None), None)
        if coloring is not None:
            coloring = replace(coloring, values=np.zeros(0, np.float32) if values is None else values, per_cell=False)
            if plan.range is None and coloring.categories is None:
                # The whole's range from the pieces' own: each piece's values lie inside its own
                # range, so inside the whole's, as one process would clamp them.
                ranges = [p.value_range for p in parts if p.value_range is not None]
                coloring.range = (min(r[0] for r in ranges), max(r[1] for r in ranges)) if ranges else (0.0, 1.0)
        soups.append(Soup(np.ascontiguousarray(positions, dtype=np.float32),
                          None if values is None else np.ascontiguousarray(values, dtype=np.float32), None, coloring))
        colorings.append(coloring)
        seams.append(seam)
        outward.append(plan.kind == "faces" and all(p.outward or not len(p.positions) for p in parts))
    return Gathered(soups, colorings, results, seams, outward)


def _surface(soup: Soup, name: Optional[str]) -> Surface:
    count = len(soup)
    point_data = {name or "values": soup.values} if soup.values is not None else {}
    return Surface(soup.positions, np.arange(3 * count, dtype=np.int64).reshape(count, 3), point_data,
                   {SOURCE_CELL: np.full(count, -1, dtype=np.int64)})


_NOT_FOR_PIECES = ("glyphs", "warp", "volume", "curved", "opacity_unit", "glyph_scale", "glyph_count")


def add_pieces(scene: Scene, pieces: Pieces, *, clip: Union[str, Plane, None] = None, where: Optional[WhereSpec] = None,
               context: Optional[str] = None, context_opacity: float = CONTEXT_OPACITY, shrink: Optional[float] = None,
               color: ColorSpec = None, cmap: Optional[str] = None, range: Optional[Sequence[float]] = None,  # noqa: A002
               edges: Optional[bool] = None, edge_width: float = EDGE_WIDTH, edge_color: Color = EDGE_COLOR,
               surface_color: Optional[Color] = None, opacity: Optional[float] = None, visible: bool = True,
               crinkle: bool = True, slice: Optional[PlanesSpec] = None,  # noqa: A002
               contour: Optional[ContourSpec] = None,
               **others: Any) -> Layer:
    """korvel.Scene.add for a mesh given as pieces (see the module's text): the same options,
    the same layers, drawn from the pieces' surfaces joined here."""
    given = sorted(name for name, value in others.items()
                   if value is not None and value is not False and not (name == "scale" and value == 1.0))
    unknown = sorted(set(others) - set(_NOT_FOR_PIECES) - {"scale"})
    if unknown:
        raise TypeError(f"add() got an unexpected option {unknown[0]!r}")
    if given:
        raise ValueError(f"{given[0]}= is not drawn from pieces; read the mesh whole to use it")
    if not crinkle and clip is not None:
        raise ValueError("a smooth clip (crinkle=False) is not drawn from pieces: cut whole cells, or slice")
    opacity = 1.0 if opacity is None else float(opacity)
    if not 0.0 < opacity <= 1.0:
        raise ValueError(f"opacity lies in (0, 1], not {opacity}")
    if not 0.0 < float(context_opacity) <= 1.0:
        raise ValueError(f"context_opacity lies in (0, 1], not {context_opacity}")
    if not edge_width > 0:
        raise ValueError(f"the edge width must be a positive number of pixels, not {edge_width}")
    if context is None:
        context = "ghost" if where is not None else "none"
    if context not in CONTEXTS:
        raise ValueError(f"unknown context {context!r}: use {', '.join(CONTEXTS[:-1])} or {CONTEXTS[-1]}")
    depth = pieces.composite == "depth"
    if depth and (opacity < 1.0 or context != "none"):
        # See-through layers are blended from sums over every face a pixel shows; a worker has only
        # its own faces' sums, and the renderer's do not leave it to be added up elsewhere.
        raise ValueError("composite='depth' draws opaque layers only: give opacity=1 and context='none' "
                         "(a condition's hull is see-through), or composite='gather'")
    if shrink is not None:
        _native.check_shrink_factor(float(shrink))
    if isinstance(where, (np.ndarray, list, tuple)) or (
            isinstance(where, (str, Condition)) and re.search(r"\bid\b", str(where))):
        raise ValueError("where= on pieces is a condition on the cells' values (text or korvel.where), not "
                         "cells by number: each piece numbers its own")
    results = slice is not None or contour is not None
    if results and (shrink is not None or where is not None or clip is not None):
        raise ValueError("slice= and contour= on pieces are drawn through every cell: give a cut or a condition "
                         "to a layer of its own")
    if isinstance(clip, str):
        _native.parse_cut(clip)
    level_field, levels = parse_contour(contour) if contour is not None else (None, None)
    # The whole's box, region ids and the range of a level surface's field, when the look needs
    # them before the pieces are drawn; a colour's range is found from the pieces' parts.
    needs_whole = (isinstance(clip, str) or isinstance(slice, (str, list, tuple)) or color == "region"
                   or (contour is not None and levels is None))
    whole = survey(pieces, "region" if color == "region" else None, cmap,
                   level_field if levels is None else None) if needs_whole else None
    plane = parse_clip(clip, whole.box) if isinstance(clip, str) and whole is not None else clip
    assert not isinstance(plane, str)  # a short form is read against the whole's box, surveyed for it
    value_range = range
    categories = whole.categories if whole is not None else None
    plan = LayerPlan("faces", where=where, plane=plane, color=color, cmap=cmap, range=value_range,
                     categories=categories)
    if shrink is not None:
        plan = replace(plan, kind="shrink", shrink=float(shrink))
    elif slice is not None:
        planes = parse_planes(slice, whole.box if whole is not None else np.zeros((1, 3)))
        plan = replace(plan, kind="slice", planes=planes)
    elif contour is not None:
        assert level_field is not None
        if levels is None:
            if whole is None or whole.level_range is None:
                raise ValueError(f"the field {level_field!r} has no finite values to draw level surfaces of")
            levels = list(np.linspace(whole.level_range[0], whole.level_range[1], DEFAULT_LEVELS + 2)[1:-1])
        plan = replace(plan, kind="contour", contour=(level_field, [float(v) for v in levels]))
    plans = [plan]
    if context != "none":
        plans.append(LayerPlan("faces"))
    # Composited by depth, only what frames each piece's part comes here: the workers draw the parts.
    gathered = gather(pieces, plans, extremes=depth)
    if not len(gathered.soups[0]) and (where is not None or plane is not None):
        what = ("condition and cut given keep" if where is not None and plane is not None
                else "condition given keeps" if where is not None else "cut given keeps")
        raise ValueError(f"the {what} no cells of the pieces")
    style, hull = cells_styles(scene.background, where=where, shrink=shrink, context=context,
                               context_opacity=context_opacity, edges=edges, edge_width=edge_width,
                               edge_color=edge_color, surface_color=surface_color, opacity=opacity, visible=visible)
    soup, coloring = gathered.soups[0], gathered.colorings[0]
    if coloring is not None:
        style.update(table=coloring.table, nearest=coloring.nearest, range=coloring.range)
    label = coloring.label if coloring is not None else None
    # The layer shows the joined triangles as they are (shrunk cells included): a soup, no cells.
    layer = Layer(_surface(soup, label), None, coloring, style, owner=scene, soup=soup, where=where,
                  outward=gathered.outward[0])
    if hull is not None:
        layer.context = Layer(_surface(gathered.soups[1], None), None, None, hull, owner=scene,
                              soup=gathered.soups[1], outward=gathered.outward[1])
        scene.layers.append(layer.context)
    scene.layers.append(layer)
    scene._native = None
    layer.gathered = gathered  # type: ignore[attr-defined]
    if depth:
        drawn = replace(plan, range=coloring.range) if coloring is not None and coloring.categories is None else plan
        layer.composite = DepthLayer(pieces, drawn)  # type: ignore[attr-defined]
    return layer


# ---------------------------------------------------------------------------------------------
# Compositing by depth: each worker draws its pieces, this process keeps each pixel's nearest


@dataclass
class DepthLayer:
    """A layer whose pieces draw themselves: the plan each makes its part by, its range fixed."""

    pieces: Pieces
    plan: LayerPlan


@dataclass
class PieceImage:
    """A piece's drawing: colour (H, W, 4) uint8 and depth (H, W) float32, top row first."""

    rgba: np.ndarray
    depth: np.ndarray
    pid: int


@dataclass
class Composited:
    """What the last frame composited by depth took: bytes sent by the workers, seconds spent
    keeping the nearest pixels here."""

    bytes_moved: int = 0
    seconds: float = 0.0


last_composite = Composited()


def piece_image(path: str, layers: Sequence[Tuple[LayerPlan, Dict[str, Any], bool]], framing: np.ndarray,
                view: tuple, size: Tuple[int, int], background: Tuple[float, ...]) -> PieceImage:
    """The piece's parts of these layers (plan, style, whether wound outward) drawn with the
    scene's camera `view` and its framing: `framing`, the corners that frame the whole, drawn as
    triangles of no area, so that the piece's scene is framed as the whole's (the depth range,
    the light, the edges' width all follow it)."""
    result = piece_parts(path, [plan for plan, _, _ in layers])
    scene = Scene(size, background=background, colorbar=False)
    frame = Soup(np.ascontiguousarray(framing, dtype=np.float32), None, None, None)
    scene.layers.append(Layer(_surface(frame, None), None, None,
                              _style(edges=False, edge_width=EDGE_WIDTH, edge_color=EDGE_COLOR,
                                     surface_color=SURFACE_COLOR, opacity=1.0, visible=True),
                              owner=scene, soup=frame))
    for part, (plan, style, outward) in zip(result.parts, layers):
        coloring = part.coloring
        values = part.values
        if coloring is not None:
            coloring = replace(coloring, values=np.zeros(0, np.float32) if values is None else values, per_cell=False)
            if plan.range is not None:
                coloring.range = (float(plan.range[0]), float(plan.range[1]))
        soup = Soup(np.ascontiguousarray(part.positions, dtype=np.float32),
                    None if values is None else np.ascontiguousarray(values, dtype=np.float32), None, coloring)
        scene.layers.append(Layer(_surface(soup, coloring.label if coloring is not None else None), None, coloring,
                                  dict(style), owner=scene, soup=soup, outward=outward))
    native = scene._build()
    native.set_view(*view)
    rgba, depth = native.render_depth()
    return PieceImage(rgba, depth, os.getpid())


# A pixel whose depth says nothing was drawn there (none of its samples that the depth is read
# from), ranked after every pixel drawn on, and one that shows the background alone after that.
_PARTLY_DRAWN = 1.5
_BACKGROUND = 2.0


def composite_nearest(images: Sequence[PieceImage], background: Sequence[float]) -> np.ndarray:
    """Of each pixel, the drawing nearest the eye. The depth read is one sample's of the pixel;
    a pixel partly covered at a silhouette may show a piece's colour over a depth of nothing,
    and is kept over the background where no piece is nearer."""
    plain = np.round(np.clip(np.asarray(background, dtype=np.float64), 0, 1) * 255).astype(np.uint8)
    plain_word = plain.view(np.uint32)[0]
    rgba: Optional[np.ndarray] = None
    nearest: Optional[np.ndarray] = None
    for image in images:
        words = np.ascontiguousarray(image.rgba).view(np.uint32)[..., 0]  # a pixel's 4 bytes as one number
        rank = np.array(image.depth, dtype=np.float32)
        empty = rank >= 1.0
        rank[empty] = _BACKGROUND
        rank[empty & (words != plain_word)] = _PARTLY_DRAWN
        if rgba is None or nearest is None:
            rgba, nearest = words.copy(), rank
            continue
        nearer = rank < nearest
        np.copyto(rgba, words, where=nearer)
        np.copyto(nearest, rank, where=nearer)
    assert rgba is not None
    return rgba.view(np.uint8).reshape(*rgba.shape, 4)


def composite_frame(scene: Scene) -> np.ndarray:
    """The frame of a scene of layers of pieces composited by depth: each piece's drawing with
    the scene's camera and framing, made by the workers, and of each pixel the nearest kept."""
    import time

    found = [getattr(layer, "composite", None) for layer in scene.layers]
    drawn: List[DepthLayer] = [d for d in found if isinstance(d, DepthLayer)]
    if len(drawn) != len(found):
        raise ValueError("a scene composited by depth shows pieces with composite='depth' alone")
    pieces = drawn[0].pieces
    if any(d.pieces.paths != pieces.paths for d in drawn):
        raise ValueError("a scene composited by depth shows one partitioned mesh (its layers may differ)")
    native = scene._build()
    framing = np.concatenate([np.asarray(layer.soup.positions) for layer in scene.layers if layer.style["visible"]])
    view = Camera._from_native(native.view)._native()
    layers = [(d.plan, dict(layer.style), bool(layer.outward)) for d, layer in zip(drawn, scene.layers)]
    size = (int(scene._mesh_width), int(scene.size[1]))
    images: List[PieceImage] = run_pieces(pieces, piece_image, [(p, layers, framing, view, size, scene.background)
                                                                for p in pieces.paths])
    start = time.perf_counter()
    rgba = composite_nearest(images, scene.background)
    last_composite.seconds = time.perf_counter() - start
    last_composite.bytes_moved = int(sum(i.rgba.nbytes + i.depth.nbytes for i in images))
    return rgba


def pieces_of(source: Any, client: Any = None, jobs: Optional[int] = None) -> Pieces:
    """The Pieces of a partitioned source (see korvel.io.pieces.pieces), on this client or jobs."""
    return as_pieces(source, client=client, jobs=jobs)


# korvel.Scene.add hands a mesh given as pieces to this layer, and a scene of pieces composited
# by depth its frames.
scene_module.add_pieces = add_pieces
scene_module.composite_frame = composite_frame

__all__ = ["add_pieces", "split", "read_piece", "survey", "gather", "Pieces", "write_pvtu"]
