"""Reading volume meshes from files, through meshio."""
from __future__ import annotations

import contextlib
import io
import os
import warnings
from dataclasses import dataclass, field

import numpy as np

from .cells import CORNERS, to_tetrahedra


@dataclass
class MeshFile:
    """What a file holds: its points, its cell blocks by type, and the tetrahedra made of them."""

    path: str
    points: np.ndarray  # (N, 3) float32, with the centres added by splits at the end
    tets: np.ndarray  # (M, 4) int32
    file_points: int
    cells_by_type: dict = field(default_factory=dict)


def _meshio_read(path):
    try:
        import meshio
    except ImportError as error:  # pragma: no cover - meshio is a dependency
        raise ImportError("reading mesh files needs meshio: pip install meshio") from error
    # meshio prints some of its reasons, warns about others, and when no reader can make sense
    # of a file it prints an error and exits; all of that becomes one ValueError here.
    printed = io.StringIO()
    try:
        with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(printed), \
                warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return meshio.read(path)
    except OSError:
        raise
    except meshio.ReadError as error:
        reason = str(error) or _last_line(printed) or "meshio cannot read it"
        if "deduce file format" in reason or "Unknown file format" in reason:
            raise ValueError(f"{path}: unknown mesh format (meshio reads .msh, .vtk, .vtu, .mesh, .node/.ele, "
                             f".xdmf and more)") from None
        raise ValueError(f"{path}: unreadable mesh: {reason}") from None
    except SystemExit:
        raise ValueError(f"{path}: unreadable mesh: {_last_line(printed) or 'meshio cannot read it'}") from None
    except Exception as error:  # a damaged file fails deep inside a reader, in many ways
        reason = str(error) or type(error).__name__
        raise ValueError(f"{path}: unreadable mesh: {reason}") from None


def _last_line(printed):
    lines = [line.strip() for line in printed.getvalue().splitlines() if line.strip()]
    return lines[-1].removeprefix("Error: ") if lines else ""


def read_file(path) -> MeshFile:
    """Reads a mesh file and everything `korvel info` reports about it."""
    path = os.fspath(path)
    if not os.path.exists(path):
        raise FileNotFoundError(2, "no such file", path)
    if os.path.isdir(path):
        raise IsADirectoryError(21, "is a directory, not a mesh file", path)
    mesh = _meshio_read(path)
    cells_by_type = {}
    volume_blocks = []
    for block in mesh.cells:
        cells_by_type[block.type] = cells_by_type.get(block.type, 0) + len(block.data)
        if block.type in CORNERS:
            volume_blocks.append((block.type, block.data))
    if not any(len(ids) for _, ids in volume_blocks):
        found = ", ".join(f"{n} {t}" for t, n in cells_by_type.items()) or "no cells at all"
        raise ValueError(f"{path}: no volume cells to show (found {found})")
    points = np.asarray(mesh.points, dtype=np.float64)
    if points.ndim != 2 or points.shape[1] != 3:
        raise ValueError(f"{path}: volume cells need 3-D points, not points of shape {points.shape}")
    for cell_type, ids in volume_blocks:
        if len(ids) and (ids.min() < 0 or ids.max() >= len(points)):
            raise ValueError(f"{path}: a {cell_type} cell refers to a point that does not exist")
    all_points, tets = to_tetrahedra(points, volume_blocks)
    return MeshFile(
        path=path,
        points=np.ascontiguousarray(all_points, dtype=np.float32),
        tets=np.ascontiguousarray(tets, dtype=np.int32),
        file_points=len(points),
        cells_by_type=cells_by_type,
    )


def read(path):
    """Reads a volume mesh file and returns (points, tets) ready for bufferCells: a C-contiguous
    float32 array of shape (N, 3) and an int32 array of shape (M, 4).

    Any format meshio reads (Gmsh .msh, VTK .vtk and .vtu, Medit .mesh, TetGen .node/.ele,
    XDMF, ...). Quadratic cells use their corners; hexahedra, wedges and pyramids are split
    into tetrahedra so that neighbouring cells still share their faces (hexahedra and wedges
    gain a point at their centre). Surface and line cells are ignored.

    Raises FileNotFoundError (an OSError) for a missing file, and ValueError, naming the file,
    for an unknown format, a damaged file, or a file without volume cells.
    """
    mesh = read_file(path)
    return mesh.points, mesh.tets
