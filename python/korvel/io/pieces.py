"""The pieces a partitioned VTK file (.pvtu) lists: the one place that reads that list, for
readers that join the pieces into one mesh and for workers that take a piece each."""
from __future__ import annotations

import os
import re
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Any, List, Optional, Tuple

# The partitioned formats and the element that lists their pieces.
_PARTITIONED = {"PUnstructuredGrid": ".vtu", "PPolyData": ".vtp", "PStructuredGrid": ".vts",
                "PRectilinearGrid": ".vtr", "PImageData": ".vti"}
# A piece of a decomposed Exodus file: name.e.N.i, N pieces.
_DECOMPOSED_EXODUS = re.compile(r"^.+\.(?:e|ex2|exo|g|gen|exii)\.\d+\.\d+$", re.I)
# VTK marks ghost cells with this bit of vtkGhostType (vtkDataSetAttributes::DUPLICATECELL).
_GHOST_CELLS = "vtkGhostType"
_DUPLICATE_CELL = 1


def piece_paths(path: str | os.PathLike[str]) -> List[str]:
    """The files of the pieces of a partitioned VTK file, in the order it lists them, each
    relative to the file's own folder unless absolute. ValueError naming the file for one that
    is not a partitioned VTK file, or that lists no pieces; the pieces themselves are not opened."""
    path = os.fspath(path)
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        raise ValueError(f"{path}: not a partitioned VTK file (its XML cannot be read: {error})") from None
    grid = next((child for child in root if child.tag in _PARTITIONED), None)
    if root.tag != "VTKFile" or grid is None:
        raise ValueError(f"{path}: not a partitioned VTK file (no VTKFile with a PUnstructuredGrid)")
    base = Path(path).parent
    pieces = []
    for number, piece in enumerate(grid.iter("Piece")):
        source = piece.get("Source")
        if not source:
            raise ValueError(f"{path}: piece {number} names no Source file")
        pieces.append(os.fspath(base / source))
    if not pieces:
        raise ValueError(f"{path}: the partitioned file lists no pieces")
    return pieces


# ---------------------------------------------------------------------------------------------
# A partitioned mesh as pieces to be drawn one by one, by processes that each hold only theirs.

# Point fields that number the points of the whole mesh: the seams between pieces are matched
# by them where a file has one (VTK's global ids, Exodus's node numbers), else by coordinates.
GLOBAL_POINT_IDS = ("GlobalPointIds", "vtkGlobalPointIds", "GlobalNodeId", "global_point_ids")
# The field the splitter writes its global point numbers into.
SPLIT_IDS = "GlobalPointIds"
# How the pieces' drawings become one picture: "gather", the workers send their parts of the
# surfaces and this process draws them; "depth", each worker draws its own parts with the shared
# camera into colour and depth, and this process keeps each pixel's nearest (sort-last).
COMPOSITES = ("gather", "depth")


@dataclass(frozen=True)
class Pieces:
    """A mesh given as the files of its pieces (a .pvtu's, a decomposed Exodus file's, or a list
    of mesh files), to be drawn by worker processes that each read only their pieces: by the
    workers of the dask.distributed Client `client`, or by `jobs` local processes (default: one
    per core, at most one per piece). korvel.snapshot, korvel.record and korvel.Scene.add take it
    where they take a mesh. composite: "gather" (the surfaces are sent here and drawn) or "depth"
    (each worker draws its pieces and this process keeps each pixel's nearest; opaque layers only)."""

    paths: Tuple[str, ...]
    source: str
    client: Any = field(default=None, repr=False, compare=False)
    jobs: Optional[int] = None
    composite: str = "gather"

    def __len__(self) -> int:
        return len(self.paths)

    def on(self, client: Any = None, jobs: Optional[int] = None, composite: Optional[str] = None) -> "Pieces":
        """The same pieces drawn on this client or by this many local processes, composited so
        (each left as it was when not given)."""
        if jobs is not None and int(jobs) < 1:
            raise ValueError(f"jobs is a positive number of processes, not {jobs}")
        if composite is not None and composite not in COMPOSITES:
            raise ValueError(f"composite is {' or '.join(map(repr, COMPOSITES))}, not {composite!r}")
        return replace(self, client=self.client if client is None else client,
                       jobs=self.jobs if jobs is None else int(jobs),
                       composite=self.composite if composite is None else composite)


def is_partitioned(source: Any) -> bool:
    """Whether `source` names a partitioned mesh by itself: a .pvtu file, or one file of a
    decomposed Exodus set (name.e.N.i)."""
    if isinstance(source, Pieces):
        return True
    if not isinstance(source, (str, os.PathLike)):
        return False
    name = os.fspath(source)
    return name.lower().endswith(".pvtu") or _DECOMPOSED_EXODUS.match(os.path.basename(name)) is not None


def pieces(source: Any, *, client: Any = None, jobs: Optional[int] = None,
           composite: Optional[str] = None) -> Pieces:
    """The pieces of a partitioned mesh: a .pvtu file's, a decomposed Exodus file's (any of its
    name.e.N.i files), or a list of mesh files (each a piece). ValueError naming the file for
    one that is missing or lists no pieces; the pieces are not read here. composite: "gather"
    (the default) or "depth" (see korvel.Pieces)."""
    if isinstance(source, Pieces):
        return source.on(client, jobs, composite)
    if isinstance(source, (str, os.PathLike)):
        name = os.fspath(source)
        if name.lower().endswith(".pvtu"):
            if not os.path.isfile(name):
                raise FileNotFoundError(f"{name}: no such file")
            paths = piece_paths(name)
        elif _DECOMPOSED_EXODUS.match(os.path.basename(name)):
            from .exodus import pieces_of

            paths = pieces_of(name)
        else:
            raise ValueError(f"{name}: not a partitioned mesh (a .pvtu, a decomposed Exodus file name.e.N.i, "
                             f"or a list of the pieces' files)")
    else:
        paths = [os.fspath(path) for path in source]
        name = paths[0] if paths else ""
        if not paths:
            raise ValueError("a partitioned mesh needs at least one piece")
    for path in paths:
        if not os.path.isfile(path):
            raise ValueError(f"{name}: its piece {os.path.basename(path)} is missing ({path})")
    return Pieces(tuple(os.path.abspath(p) for p in paths), name).on(client, jobs, composite)
