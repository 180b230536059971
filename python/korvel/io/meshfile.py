"""Reading volume meshes from files, through meshio (and, for big Gmsh and VTU files, readers of
our own that give the same result faster), with the data the files carry."""
from __future__ import annotations

import contextlib
import io
import os
import re
import stat
import threading
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from types import SimpleNamespace
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from .. import _native
from ..core.cell_kinds import (
    ALL_EDGES,
    CORNERS,
    QUADRATIC_TYPES,
    CellIds,
    _contiguous,
    centre_values,
    to_tetrahedra,
    undrawn_volume_cell,
)
from ..core.polyhedra import Polyhedra, as_polyhedra, polyhedral_type
from ..core.quality import own_quality
from . import exodus, mfem, xdmf
from .composite import composite_reader
from .formats import READERS, DamagedFile, enabled
from .legacy_vtk import read_legacy_vtk

if TYPE_CHECKING:
    import types

    import meshio
    import pyvista
    from numpy.typing import ArrayLike, NDArray

# Maps data given for a file's points and cell blocks (a time step's, say) to the points and
# tetrahedra shown: `convert(point_data, cell_data) -> (point_data, cell_data)`.
Convert = Callable[[Mapping[str, np.ndarray], Mapping[str, Sequence[np.ndarray]]],
                   Tuple[Dict[str, np.ndarray], Dict[str, np.ndarray]]]


@dataclass(frozen=True, eq=False)
class Mesh:
    """A tetrahedral mesh with the values a file gives per point and per cell.

    Unpacks as `points, tets = mesh` (and `mesh[0]`, `mesh[1]`), so that it can stand where a
    (points, tets) pair is expected.

    Parameters
    ----------
    points : numpy.ndarray
        (N, 3) point coordinates.
    tets : numpy.ndarray
        (M, 4) int32 corner indices.
    point_data, cell_data : dict of str to numpy.ndarray, optional
        Fields per point ((N,) or (N, k)) and per tetrahedron ((M,) or (M, k)).
    edge_mask : numpy.ndarray, optional
        (M,) uint8: which edges of each tetrahedron are edges of the file's own cell.
    region_names : dict of int to str, optional
        Names of the regions by their id.

    Examples
    --------
    >>> import korvel
    >>> points, tets = korvel.block(1)
    >>> mesh = korvel.Mesh(points, tets, cell_data={"id": tets[:, 0].astype(float)})
    >>> points, tets = mesh
    >>> mesh[1].shape, sorted(mesh.cell_data)
    ((6, 4), ['id'])
    """

    points: np.ndarray  # (N, 3), C-contiguous: from a file, its values at its own precision; as given otherwise
    tets: np.ndarray  # (M, 4) int32, C-contiguous
    point_data: Dict[str, np.ndarray] = field(default_factory=dict)  # name: (N,) or (N, k)
    cell_data: Dict[str, np.ndarray] = field(default_factory=dict)  # name: (M,) or (M, k), per tetrahedron
    # Which edges of each tetrahedron are edges of the file's own cell (bits in the order of
    # TET_EDGES in korvel/cells.py), for meshes of split hexahedra, wedges or pyramids, so that
    # pictures show the user's cells rather than the split; None when every edge is one.
    edge_mask: Optional[np.ndarray] = None  # (M,) uint8
    region_names: Dict[int, str] = field(default_factory=dict)  # Gmsh's names of its volume physical groups
    # Quadratic cells with their middle nodes, which the tetrahedra leave out, for drawing them
    # curved (Scene.add(curved=)): the file's points (float32) and [(meshio type, node ids)];
    # None when the file has none.
    quadratic: Optional[Tuple[np.ndarray, List[Tuple[str, np.ndarray]]]] = field(default=None, repr=False)
    # For tetrahedra split from a file's hexahedra, wedges or pyramids, their cell's own measure
    # (korvel.core.quality.own_quality), which colours and conditions by quality take.
    own_quality: Mapping[str, np.ndarray] = field(default_factory=dict)
    # For tetrahedra split from a file's hexahedra, wedges or pyramids, the cell each comes from
    # (int64, through the file's volume cells in order), so that cuts and conditions keep
    # whole cells; None when nothing was split.
    cell_of_tet: Optional[np.ndarray] = field(default=None, repr=False)
    # Where the tetrahedra are pieces of split cells, as korvel.core.cell_kinds.Tetrahedra.blocks
    # says, so that pictures find the surface from those cells' faces; () for none.
    split_blocks: Tuple[Tuple[str, int, int], ...] = field(default=(), repr=False)

    def __iter__(self) -> Iterator[np.ndarray]:
        yield self.points
        yield self.tets

    def __len__(self) -> int:
        return 2

    def __getitem__(self, index: int) -> np.ndarray:
        return (self.points, self.tets)[index]

    def to_meshio(self) -> meshio.Mesh:
        """The mesh as a meshio.Mesh of tetrahedra, with its point and cell data, and the names of
        its regions as Gmsh's physical groups (field_data), so that meshio writes it in any format
        it knows and korvel reads it back alike.

        Returns
        -------
        meshio.Mesh

        Examples
        --------
        >>> import korvel
        >>> korvel.Mesh(*korvel.block(1)).to_meshio().cells[0].type
        'tetra'
        """
        import meshio

        return meshio.Mesh(np.asarray(self.points), [("tetra", np.asarray(self.tets))],
                           point_data=dict(self.point_data),
                           cell_data={name: [values] for name, values in self.cell_data.items()},
                           field_data={name: np.array([tag, 3]) for tag, name in self.region_names.items()})

    def to_pyvista(self) -> pyvista.UnstructuredGrid:
        """The mesh as a pyvista.UnstructuredGrid of tetrahedra with its point and cell data.
        ImportError, saying what to install, without PyVista.

        Returns
        -------
        pyvista.UnstructuredGrid

        Raises
        ------
        ImportError
            Without PyVista.
        """
        try:
            import pyvista
        except ImportError:
            raise ImportError("Mesh.to_pyvista needs PyVista, which is not installed: pip install pyvista") from None
        grid = pyvista.UnstructuredGrid({pyvista.CellType.TETRA: np.asarray(self.tets)}, np.asarray(self.points))
        for name, values in self.point_data.items():
            grid.point_data[name] = values
        for name, values in self.cell_data.items():
            grid.cell_data[name] = values
        return grid


@dataclass(frozen=True, eq=False)
class MeshFile:
    """A mesh file as read: the mesh to show, and what `korvel info` says about the file."""

    path: str
    mesh: Mesh
    file_points: int  # points in the file, used by a volume cell or not
    cells_by_type: Dict[str, int]  # every cell block of the file, surfaces and lines too
    # (tetra, hexahedron, wedge or pyramid, and corner ids into the points; or polyhedron,
    # penta_prism or hexa_prism, and their korvel.core.polyhedra.Polyhedra)
    volume_cells: List[Tuple[str, Any]]
    # What the reader left out or filled in (blocks without volume cells, fields NaN where a
    # part lacks them), each a sentence that `korvel info` prints.
    notes: List[str] = field(default_factory=list)

    @property
    def exact_points(self) -> np.ndarray:
        """(N, 3) at the file's precision: mesh.points, the file's values."""
        return self.mesh.points

    @property
    def points(self) -> np.ndarray:
        return self.mesh.points

    @property
    def tets(self) -> np.ndarray:
        return self.mesh.tets


# Our own readers, by meshio's name of their format.
_OWN_READERS = {**READERS, "vtk": read_legacy_vtk}

# meshio's readers run with the process's output and warnings caught, which is process-wide:
# the parts of a composite file, read on threads, take turns at it.
_MESHIO_TURN = threading.Lock()

# The packages meshio's readers import only when a file of theirs is read.
_INSTALL_HINTS = {"netCDF4": "pip install 'korvel[exodus]' (or: pip install netCDF4)"}


# The suffixes of the formats korvel's own readers take without importing meshio (whose import
# takes a fresh process longer than reading a file of 10^6 cells does), named as meshio names
# them; meshio takes the same suffixes as the same formats.
_OWN_SUFFIXES = {".vtk": "vtk"}


def _candidate_formats(path: str) -> list[str]:
    """The formats meshio tries for a file name, longest suffix first (".vol.gz" before ".gz")."""
    own = _OWN_SUFFIXES.get(Path(path).suffix.lower())
    if own is not None and enabled():
        return [own]
    import meshio

    formats = []
    suffix = ""
    for part in reversed(Path(path).suffixes):
        suffix = (part + suffix).lower()
        formats += meshio.extension_to_filetypes.get(suffix, [])
    if Path(path).suffix.lower() == ".inp" and _avs_ucd(path):
        formats.insert(0, "avsucd")  # AVS UCD's .inp, not Abaqus's
    return list(dict.fromkeys(formats))


def _avs_ucd(path: str) -> bool:
    """Whether a .inp file is AVS UCD's (its first line that is not a comment holds the five
    counts of its nodes, cells and data) rather than Abaqus's (keyword lines starting with *)."""
    try:
        with open(path, "rb") as file:
            head = file.read(4096)
    except OSError:
        return False
    for line in head.splitlines():
        line = line.strip()
        if not line or line.startswith(b"#"):
            continue
        words = line.split()
        return len(words) == 5 and all(word.isdigit() for word in words)
    return False


def _reader(file_format: str) -> Optional[Callable[[str], meshio.Mesh]]:
    import meshio

    if file_format == "xdmf":
        return xdmf.read  # a file of time steps too

    module = getattr(meshio, file_format.split("-")[0], None)  # "dolfin-xml" lives in meshio.dolfin
    return getattr(module, "read", None)


def _one_line(text: object) -> str:
    # meshio's messages may run over several lines; a refusal is one line, whatever the path.
    return " ".join(str(text).split())


def _read_as(path: str, file_format: str) -> Tuple[Optional[meshio.Mesh], Optional[str]]:
    """meshio's reader of one format applied to the file: (mesh, None), or (None, reason)."""
    if file_format == "tetgen" and _tetgen_nodes_per_cell(path) == 10:
        return _read_tetgen(path), None
    fast = _OWN_READERS.get(file_format) if enabled() else None
    if fast is not None:
        try:
            mesh = fast(path)
        except MemoryError:
            raise
        except DamagedFile as error:  # a claim meshio would chase (a loop, an allocation) or misread
            return None, f"damaged {file_format} file: {error}"
        except Exception:  # a damaged file: meshio's reader says what is wrong with it
            mesh = None
        if mesh is not None:
            return mesh, None
    reader = _reader(file_format)
    if reader is None:
        return None, f"meshio writes {file_format} files but cannot read them"
    # meshio prints some of its warnings and reasons: a refusal's reach the user through the
    # reason returned here, a read's (cells or data it skipped) as the mesh's notes, once each.
    swallowed = io.StringIO()
    try:
        with _MESHIO_TURN, contextlib.redirect_stdout(swallowed), contextlib.redirect_stderr(swallowed), \
                warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                mesh = reader(path)
            except Exception:
                mesh = _legacy_vtk_without_last_newline(path) if file_format == "vtk" else None
                if mesh is None:
                    raise
            # Its own warnings, not those of the libraries under it about themselves.
            told = [str(w.message) for w in caught if type(w.message) is UserWarning]
            _say_warnings(mesh, file_format, told + swallowed.getvalue().splitlines())
            return mesh, None
    except OSError:
        raise
    except ImportError as error:
        package = error.name or str(error)
        hint = _INSTALL_HINTS.get(package, f"pip install {package}")
        return None, f"reading {file_format} files needs the Python package {package}: {hint}"
    except KeyError as error:
        # Readers look cell types up in tables; an unknown one surfaces as a bare KeyError.
        key = error.args[0] if error.args else ""
        return None, (f"meshio's {file_format} reader does not know {key!r} "
                      f"(a cell type or a section it does not support)")
    except Exception as error:  # a damaged file fails deep inside a reader, in many ways
        import meshio

        # meshio's own ReadError often comes without a message: no reason then.
        return None, _one_line(error) or ("" if isinstance(error, meshio.ReadError) else type(error).__name__)


def _checked_read(path: str) -> meshio.Mesh:
    read_file_checks(path)
    return _meshio_read(path)


def _exodus_read(path: str) -> meshio.Mesh:
    try:
        return exodus.read(path)
    except (ValueError, OSError, MemoryError):
        raise
    except ImportError as error:
        raise ValueError(f"{path}: unreadable mesh: {error}") from None
    except Exception as error:  # netCDF4 on a file whose variables do not hold together
        raise ValueError(f"{path}: a damaged Exodus II file (netCDF4: {type(error).__name__}: "
                         f"{_one_line(error)})") from None


_ANSI = re.compile(r"\x1b\[[0-9;]*m")


def _say_warnings(mesh: meshio.Mesh, file_format: str, said: Sequence[str]) -> None:
    """What meshio's reader warned of while reading, as the mesh's notes in korvel's words."""
    lines = [_one_line(_ANSI.sub("", text)) for text in said]
    lines = list(dict.fromkeys(line for line in lines if line))
    if lines:
        notes = list(getattr(mesh, "korvel_notes", None) or [])
        mesh.korvel_notes = notes + [f"meshio's {file_format} reader warned: {line}" for line in lines]


def _meshio_read(path: str) -> meshio.Mesh:
    composite = composite_reader(path)
    if composite is not None:
        # The parts of a composite file are files of their own, each read as one.
        return composite(path, _checked_read)
    if exodus.is_exodus(path):
        return _exodus_read(path)
    if Path(path).suffix.lower() == ".mesh" and mfem.is_mfem(path):
        return mfem.read(path)  # MFEM's format, not Medit's
    formats = _candidate_formats(path)
    if not formats:
        raise ValueError(f"{path}: unknown mesh format (korvel reads .msh, .vtk, .vtu, .vtm, .pvtu, .mesh, "
                         f".node/.ele, .xdmf and more)")
    reasons = {}
    for file_format in formats:
        mesh, reasons[file_format] = _read_as(path, file_format)
        if mesh is not None:
            return _unescaped(mesh) if file_format == "vtk" else mesh
    given = {f: r for f, r in reasons.items() if r}
    if len(given) == 1:
        reason = next(iter(given.values()))
    elif given:
        reason = "; ".join(f"as {f}: {r}" for f, r in given.items())
    else:
        reason = f"meshio cannot read it as {' or '.join(formats)}"
    raise ValueError(f"{path}: unreadable mesh: {reason}")


def _unescaped(mesh: meshio.Mesh) -> meshio.Mesh:
    """Legacy VTK files write a space in a data name as %20 (and other bytes as %XX), which
    meshio leaves in: the names as they were written."""
    from urllib.parse import unquote

    for data in (mesh.point_data, mesh.cell_data, mesh.field_data):
        for name in [n for n in data if "%" in n]:
            data[unquote(name)] = data.pop(name)
    return mesh


def _legacy_vtk_without_last_newline(path: str) -> meshio.Mesh:
    """Gmsh ends a binary legacy VTK file right after its last data block, and meshio insists on
    the newline that other writers put there. The file is read again with that newline added,
    from an anonymous in-memory file (meshio reads binary blocks from a real file descriptor),
    so nothing is written anywhere. None when that is not what went wrong."""
    with open(path, "rb") as file:
        head = file.read(256).split(b"\n")
        if len(head) < 3 or not head[0].startswith(b"# vtk DataFile") or head[2].strip().upper() != b"BINARY":
            return None
        file.seek(0)
        content = file.read()
    if content.endswith(b"\n") or not hasattr(os, "memfd_create"):
        return None
    import meshio

    descriptor = os.memfd_create("korvel-vtk")
    try:
        with open(descriptor, "wb", closefd=False) as copy:
            copy.write(content)
            copy.write(b"\n")
        return meshio.vtk.read(f"/proc/self/fd/{descriptor}")
    finally:
        os.close(descriptor)


def _tetgen_files(path: str | os.PathLike[str]) -> Tuple[Path, Path]:
    path = Path(path)
    return path.with_suffix(".node"), path.with_suffix(".ele")


def _tetgen_numbers(path: Path) -> NDArray[np.float64]:
    """The numbers of a TetGen file, comments ('#' to the end of a line) left out."""
    text = Path(path).read_text()
    if "#" in text:
        text = re.sub(r"#[^\n]*", " ", text)
    return np.array(text.split(), dtype=np.float64)


def _tetgen_nodes_per_cell(path: str) -> Optional[int]:
    ele = _tetgen_files(path)[1]
    try:
        with open(ele) as file:
            for line in file:
                words = line.split("#")[0].split()
                if words:
                    return int(words[1]) if len(words) > 1 else None
    except (OSError, ValueError):
        return None
    return None


def _read_tetgen(path: str) -> meshio.Mesh:
    """TetGen's .node and .ele files, for what meshio's reader refuses: quadratic tetrahedra of
    10 nodes (`tetgen -o2`). The data are named as meshio names them."""
    import meshio

    node_path, ele_path = _tetgen_files(path)
    for companion in (node_path, ele_path):
        refuse_special_file(companion)

    def table(path: Path, header: int) -> tuple[NDArray[np.float64], list[int]]:
        numbers = _tetgen_numbers(path)
        sizes = [int(v) for v in numbers[:header]]
        if len(sizes) < header:
            raise meshio.ReadError(f"{path.name} has no header line")
        return numbers[header:], sizes

    numbers, (count, dimension, attributes, markers) = table(node_path, 4)
    if dimension != 3:
        raise meshio.ReadError(f"TetGen points of dimension {dimension}, not 3")
    nodes = _rows(numbers, count, 4 + attributes + markers, f"{node_path.name} ends before its {count} points")
    base = int(nodes[0, 0]) if count else 0
    point_data = {f"tetgen:attr{k + 1}": nodes[:, 4 + k] for k in range(attributes)}
    point_data.update({"tetgen:ref" + ("" if k == 0 else str(k + 1)): nodes[:, 4 + attributes + k]
                       for k in range(markers)})

    numbers, (count, corners, attributes) = table(ele_path, 3)
    if corners not in (4, 10):
        raise meshio.ReadError(f"TetGen tetrahedra of {corners} nodes (4 or 10 expected)")
    cells = _rows(numbers, count, 1 + corners + attributes, f"{ele_path.name} ends before its {count} tetrahedra")
    cell_data = {"tetgen:ref" + ("" if k == 0 else str(k + 1)): [cells[:, 1 + corners + k]]
                 for k in range(attributes)}
    ids = cells[:, 1:1 + corners].astype(np.int64) - base
    return meshio.Mesh(nodes[:, 1:4], [("tetra10" if corners == 10 else "tetra", ids)],
                       point_data=point_data, cell_data=cell_data)


def _rows(numbers: np.ndarray, count: int, columns: int, short: str) -> NDArray[np.float64]:
    import meshio

    if count < 0 or len(numbers) < count * columns:
        raise meshio.ReadError(short)
    return numbers[:count * columns].reshape(count, columns)


def refuse_special_file(path: str | os.PathLike[str], what: str = "a mesh file") -> None:
    """Only regular files are read, whatever korvel opens (a mesh, its data files, a series'
    steps, a camera): a named pipe or a device (say a link to /dev/zero) would block a reader,
    or feed it for ever. FileNotFoundError for nothing there, IsADirectoryError for a
    directory, ValueError naming the file for anything else that is not a regular file."""
    mode = os.stat(path).st_mode
    if stat.S_ISDIR(mode):
        raise IsADirectoryError(21, f"is a directory, not {what}", os.fspath(path))
    if not stat.S_ISREG(mode):
        kind = ("a named pipe (FIFO)" if stat.S_ISFIFO(mode) else "a character device" if stat.S_ISCHR(mode)
                else "a block device" if stat.S_ISBLK(mode) else "a socket" if stat.S_ISSOCK(mode)
                else "not a regular file")
        raise ValueError(f"{os.fspath(path)}: {kind}, not {what}")



def data_files(path: str) -> List[str]:
    """The other files a mesh file's data are read from: TetGen's pair, the HDF5 files an XDMF
    file's data items name, the files of a ParaView collection's steps (and theirs). Those it
    names that are missing are listed too: reading them says what is wrong."""
    path = os.fspath(path)
    suffix = Path(path).suffix.lower()
    if suffix in (".node", ".ele"):
        return [os.fspath(f) for f in _tetgen_files(path) if os.fspath(f) != path]
    if suffix not in (".xdmf", ".xmf", ".pvd"):
        return []
    import xml.etree.ElementTree as ET

    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return []
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return []  # the reader says what is wrong
    base = os.path.dirname(path)
    found: List[str] = []
    if suffix == ".pvd":
        for dataset in root.iter("DataSet"):
            name = dataset.get("file")
            if name:
                step = os.path.join(base, name)
                found += [step] + [f for f in data_files(step) if f not in found]
        return found
    for item in root.iter("DataItem"):
        if (item.get("Format") or "").upper() == "HDF" and item.text and ":" in item.text:
            name = os.path.join(base, item.text.strip().split(":", 1)[0])
            if name not in found:
                found.append(name)
    return found


def _numeric(array: ArrayLike, rows: int) -> Optional[np.ndarray]:
    """The array as (rows, ...) numbers, or None for data that is not numbers of that length."""
    array = np.asarray(array)
    if array.dtype.kind not in "biuf" or array.ndim == 0 or len(array) != rows:
        return None
    return array.reshape(rows, -1) if array.ndim > 2 else array


def _cell_data(mesh: types.SimpleNamespace, volume_indices: Sequence[int],
               volume_cells: Sequence[tuple[str, np.ndarray]], cell: np.ndarray | None) -> dict[str, np.ndarray]:
    """Per-cell values of the volume blocks, one row per tetrahedron (each piece of a split cell
    gets its cell's value). Fields that do not fit their blocks are left out. Where each
    tetrahedron is a cell of the file, blocks of values that lie one after the other in one
    array (as the readers decode them) are that array, not a copy."""
    data = {}
    for name, blocks in mesh.cell_data.items():
        if len(blocks) != len(mesh.cells):
            continue
        found = [_numeric(blocks[i], len(ids)) for i, (_, ids) in zip(volume_indices, volume_cells)]
        values = [v for v in found if v is not None]
        if not values or len(values) != len(found) or len({v.shape[1:] for v in values}) != 1:
            continue
        if cell is None:
            joined = _contiguous(values) if len(values) > 1 else np.ascontiguousarray(values[0])
            data[name] = joined if joined is not None else np.concatenate(values)
        else:
            data[name] = np.ascontiguousarray(np.concatenate(values)[cell])
    return data


def _point_data(mesh: types.SimpleNamespace, centres: Sequence[CellIds],
                used: np.ndarray | None) -> dict[str, np.ndarray]:
    """Per-point values for the points that remain: the file's points used by a tetrahedron, then
    the centres added by splits, which get the mean of their cell's corners' values, in the order
    of the indices `used` into those (None: every point remains)."""
    data = {}
    for name, values in mesh.point_data.items():
        values = _numeric(values, len(mesh.points))
        if values is None:
            continue
        if centres:
            values = np.concatenate([values, *(centre_values(values, ids) for ids in centres)])
        data[name] = np.ascontiguousarray(values if used is None else values[used])
    return data


def _region_names(mesh: meshio.Mesh) -> Dict[int, str]:
    """The names Gmsh gives its physical groups of volumes ($PhysicalNames: name, then tag and
    dimension), by tag."""
    names = {}
    for name, value in (getattr(mesh, "field_data", None) or {}).items():
        value = np.asarray(value).ravel()
        if len(value) == 2 and value.dtype.kind in "iu" and value[1] == 3:
            names[int(value[0])] = str(name)
    return names


def read_file(path: str | os.PathLike[str]) -> MeshFile:
    """Reads a mesh file and everything `korvel info` reports about it.

    The arrays the reader decoded are the ones kept where they can be (the tetrahedra of a
    reader's connectivity, the points and data as the file stores them); the rest is made a
    chunk at a time, so that reading peaks at little more than what the mesh keeps.
    """
    return read_converting(path)[0]


def read_file_checks(path: str) -> None:
    """What read_file refuses before reading: a missing file, a directory, a special file (and
    such a file among those its data come from: a TetGen mesh's pair, an XDMF file's HDF5)."""
    path = os.fspath(path)
    if not os.path.exists(path):
        raise FileNotFoundError(2, "no such file", path)
    refuse_special_file(path)
    for companion in data_files(path):
        if os.path.lexists(companion):
            refuse_special_file(companion, f"a data file of {path}")


def read_converting(path: str | os.PathLike[str]) -> tuple[MeshFile, Convert]:
    """read_file's MeshFile, and from_meshio's function that maps other data given for the
    file's points and cell blocks (another time step's) as the file's own are mapped."""
    path = os.fspath(path)
    read_file_checks(path)
    return from_meshio(path, _meshio_read(path))


def from_meshio(path: str, mesh: meshio.Mesh) -> Tuple[MeshFile, Convert]:
    """The MeshFile of a mesh meshio read from `path`, and the function that maps data given for
    that file's points and cell blocks (a time step's, say) to the points and tetrahedra shown:
    `convert(point_data, cell_data) -> (point_data, cell_data)`, as `read` maps the file's own."""
    cells_by_type: Dict[str, int] = {}
    volume_indices: List[int] = []
    volume_cells: List[Tuple[str, Any]] = []  # (type, corner ids (K, nodes), or Polyhedra)
    for index, block in enumerate(mesh.cells):
        cells_by_type[block.type] = cells_by_type.get(block.type, 0) + len(block.data)
        if block.type in CORNERS:
            volume_indices.append(index)
            volume_cells.append((block.type, np.asarray(block.data)))
        elif polyhedral_type(block.type):
            try:
                cells = as_polyhedra(block.type, block.data)
            except ValueError as error:
                raise ValueError(f"{path}: damaged polyhedra: {error}") from None
            volume_indices.append(index)
            volume_cells.append((polyhedral_type(block.type) or block.type, cells))
    if not any(len(ids) for _, ids in volume_cells):
        found = ", ".join(f"{n} {t}" for t, n in cells_by_type.items()) or "no cells at all"
        undrawn = [t for t, n in cells_by_type.items() if n and undrawn_volume_cell(t)]
        if undrawn:
            raise ValueError(f"{path}: its volume cells ({', '.join(undrawn)}) are of a kind korvel does not draw "
                             f"(found {found})")
        said = "".join(f"; {note}" for note in getattr(mesh, "korvel_notes", None) or [])
        raise ValueError(f"{path}: no volume cells to show (found {found}){said}")
    points = np.asarray(mesh.points)
    if points.dtype.kind not in "f":
        points = points.astype(np.float64)
    if points.ndim != 2 or points.shape[1] != 3:
        raise ValueError(f"{path}: volume cells need 3-D points, not points of shape {points.shape}")
    for cell_type, ids in volume_cells:
        low, high = ((ids.min_point(), ids.max_point()) if isinstance(ids, Polyhedra) else
                     (ids.min(), ids.max()) if len(ids) else (0, -1))
        if len(ids) and (low < 0 or high >= len(points)):
            raise ValueError(f"{path}: a {cell_type} cell refers to a point that does not exist")
    split = to_tetrahedra(points, volume_cells)
    tets = split.tets
    corners: List[Tuple[str, Any]] = [
        (t, ids) if isinstance(ids, Polyhedra) else (CORNERS[t][0], ids[:, :CORNERS[t][1]]) for t, ids in volume_cells]
    own = own_quality(points, corners, split.cell)
    # The blocks of tetrahedra are the first rows of the tetrahedra: kept as views of them.
    at = 0
    for k, (kind, ids) in enumerate(corners):
        if kind == "tetra":
            corners[k] = (kind, tets[at:at + len(ids)])
            at += len(ids)

    # Only the points of the volume: files also hold points of surface and line cells, or of
    # nothing, which must not count toward the bounding box or the fit into the view. They
    # are renumbered, here and in the file's cells, in place.
    # The other nodes of higher-order cells (mid-edge, mid-face, ...) are the volume's too: they
    # are kept after the corners (and the centres), undrawn, so that they count in the box and
    # in every range of the data.
    in_use = _native.used_points(tets, len(split.points))
    apart = _cells_apart(mesh, in_use)
    used: Optional[np.ndarray] = None  # None: every point is used; else the points kept, in order
    exact_points = split.points
    if not in_use.all():
        used = np.flatnonzero(in_use)
        higher = np.zeros(len(split.points), dtype=bool)
        for cell_type, ids in volume_cells:
            if not isinstance(ids, Polyhedra) and ids.shape[1] > CORNERS[cell_type][1]:
                higher[ids[:, CORNERS[cell_type][1]:].ravel()] = True
        higher &= ~in_use
        if higher.any():
            used = np.concatenate([used, np.flatnonzero(higher)])
        new_index = (np.cumsum(in_use, dtype=np.int64) - 1).astype(np.int32)
        _native.renumber_points(tets, new_index)
        corners = [(kind, ids if kind == "tetra" else ids.renumbered(new_index) if isinstance(ids, Polyhedra)
                    else new_index[ids]) for kind, ids in corners]
        exact_points = split.points[used]

    file_cells = mesh.cells  # not the mesh itself: its data are the first step's

    def convert(point_data: Mapping[str, np.ndarray],
                cell_data: Mapping[str, Sequence[np.ndarray]]) -> tuple[dict[str, np.ndarray], dict[str, np.ndarray]]:
        data = SimpleNamespace(points=points, cells=file_cells, point_data=point_data, cell_data=cell_data)
        return (_point_data(data, split.centres, used),
                _cell_data(data, volume_indices, volume_cells, split.cell))

    point_data, cell_data = convert(mesh.point_data, mesh.cell_data)
    edge_mask = split.edge_mask
    shown = Mesh(
        points=np.ascontiguousarray(exact_points),
        tets=tets,
        point_data=point_data,
        cell_data=cell_data,
        edge_mask=edge_mask if edge_mask is not None and np.any(edge_mask != ALL_EDGES) else None,
        region_names=_region_names(mesh),
        quadratic=_quadratic(points, volume_cells),
        own_quality=own,
        cell_of_tet=split.cell,
        split_blocks=split.blocks,
    )
    return MeshFile(
        path=path,
        mesh=shown,
        file_points=len(points),
        cells_by_type=cells_by_type,
        # In the numbering of the points kept (every corner of a volume cell is kept).
        volume_cells=corners,
        notes=list(getattr(mesh, "korvel_notes", None) or []) + apart,
    ), convert


# meshio's 2-D cell types: surfaces a file may hold beside its volume cells.
_SURFACE_TYPES = ("triangle", "quad", "polygon")


def _cells_apart(mesh: meshio.Mesh, in_use: NDArray[np.bool_]) -> List[str]:
    """Notes on the 2-D cells that korvel leaves out and that would have shown: those with a
    corner that no volume cell uses (a shell or a surface beside the volume). Faces on the
    volume's points (Gmsh's boundary triangles, the faces of regions) are where the volume
    is drawn anyway, and are not noted."""
    apart: Dict[str, int] = {}
    for block in mesh.cells:
        if not block.type.startswith(_SURFACE_TYPES) or not len(block.data):
            continue
        ids = np.asarray(block.data)
        if ids.dtype.kind not in "iu" or ids.ndim != 2 or ids.min() < 0 or ids.max() >= len(in_use):
            continue
        count = int((~in_use[ids]).any(axis=1).sum())
        if count:
            apart[block.type] = apart.get(block.type, 0) + count
    return [f"{count:,} {kind} cell{'s lie' if count != 1 else ' lies'} (2-D) apart from the volume cells, not "
            f"drawn: korvel draws volume cells" for kind, count in apart.items()]


def _quadratic(points: np.ndarray, volume_cells: Sequence[Tuple[str, CellIds]]
               ) -> Optional[Tuple[NDArray[np.float32], List[Tuple[str, NDArray[np.int32]]]]]:
    blocks = [(cell_type, np.ascontiguousarray(ids, dtype=np.int32)) for cell_type, ids in volume_cells
              if cell_type in QUADRATIC_TYPES and len(ids)]
    return (np.ascontiguousarray(points, dtype=np.float32), blocks) if blocks else None


def read(path: str | os.PathLike[str]) -> Mesh:
    """Reads a volume mesh file: a Mesh that unpacks as `points, tets = korvel.read(path)`, ready
    for bufferCells: a C-contiguous array of shape (N, 3), the file's values exactly at the
    file's own precision (float64 where it stores float64, as most formats do; float32 where
    it stores float32), so that ``korvel.core.quality.measures(*mesh)`` judges the cells the file
    holds, and an int32 array of shape (M, 4), with the file's data in `mesh.point_data` and
    `mesh.cell_data` (per tetrahedron), and Gmsh's names of its volume physical groups in
    `mesh.region_names`.

    Any format meshio reads (Gmsh .msh, VTK .vtk and .vtu, Medit .mesh, TetGen .node/.ele,
    XDMF, ...). Quadratic cells use their corners; hexahedra, wedges and pyramids are split
    into tetrahedra so that neighbouring cells still share their faces (hexahedra and wedges
    gain a point at their centre). Surface and line cells are ignored, and so are the points
    that no tetrahedron uses: the points are renumbered, in their order in the file.

    Cell data (Gmsh's gmsh:physical and gmsh:geometrical, Medit's medit:ref, any field) go to
    every tetrahedron made of the cell; point data go with the points, and a centre point added
    by a split gets the mean of its cell's corners' values.

    Raises FileNotFoundError (an OSError) for a missing file, IsADirectoryError for a directory,
    and ValueError, naming the file, for anything that is not a regular file, an unknown
    format, a damaged file, or a file without volume cells.

    Parameters
    ----------
    path : str or os.PathLike
        The mesh file.

    Returns
    -------
    korvel.Mesh
        Unpacks as ``points, tets``; `point_data`, `cell_data` and `region_names` hold the
        file's fields and names.

    Raises
    ------
    FileNotFoundError
        For a missing file.
    ValueError
        Naming the file, for one that cannot be read as a volume mesh.

    Examples
    --------
    >>> import korvel, os, tempfile
    >>> points, tets = korvel.block(2)
    >>> path = os.path.join(tempfile.mkdtemp(), "block.vtu")
    >>> korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(float)}).to_meshio().write(path)
    >>> mesh = korvel.read(path)
    >>> mesh.points.shape, mesh.tets.shape, sorted(mesh.point_data)
    ((27, 3), (48, 4), ['x'])
    """
    return read_file(path).mesh
