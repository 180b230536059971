"""Readers of our own for the two formats big meshes mostly come in, where meshio's readers are
slow: Gmsh's MSH 4.1 in ASCII, and VTK's XML unstructured grids (.vtu). Each returns the
meshio.Mesh that meshio itself would return (the same points, cell blocks and data, for what
korvel reads of them), or None for a file it leaves to meshio: another version or encoding,
sections of data, several pieces, polyhedra, compressors other than zlib. The number tables,
base64 text and zlib blocks are read natively (korvel._native), the structure here.

Both read a file a window at a time and decode its big arrays straight into the arrays the
mesh keeps: cell corner ids as 32-bit integers (meshio gives 64), points and data as the file
stores them. Apart from those arrays, reading takes a few megabytes of working memory,
however big the file.

Setting KORVEL_READERS=meshio reads every file through meshio alone.
"""
from __future__ import annotations

import html
import os
import re
import shlex
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple, TypedDict, Union

import numpy as np

from .. import _native
from ..core import polyhedra

if TYPE_CHECKING:

    import meshio
    from numpy.typing import NDArray

# Each entity's physical tags, by dimension (0 to 3) and entity tag.
_Physical = Tuple[Dict[int, List[int]], ...]


class _ElementFound(TypedDict):
    name: str
    attributes: Dict[str, str]  # their values with XML's entities decoded
    within: Optional[str]  # the enclosing element's name, None at the top


class _Element(_ElementFound, total=False):
    """An element of a VTK XML file, as _vtu_elements finds it."""

    text: Tuple[int, int]  # the span of a DataArray's text, or (at, at) for an empty element


# Gmsh sections whose content meshio keeps as data: such files are left to meshio.
_GMSH_DATA_SECTIONS = {b"NodeData", b"ElementData", b"ElementNodeData", b"PartitionedEntities",
                       b"GhostElements", b"Parametrizations", b"InterpolationScheme"}


def enabled() -> bool:
    return os.environ.get("KORVEL_READERS", "") != "meshio"


# Rows of a table taken from the number reader at once, so that its temporaries stay small.
_ROWS = 1 << 18


class _File:
    """A file's bytes, read a piece at a time: the readers walk a file's structure without
    holding the file, and the native decoders read its arrays from it themselves."""

    _CHUNK = 1 << 24

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self.path = os.fspath(path)
        self._file = open(self.path, "rb")
        self.size = os.fstat(self._file.fileno()).st_size

    def __enter__(self) -> _File:
        return self

    def __exit__(self, *exc: type | None) -> None:
        self._file.close()

    def __len__(self) -> int:
        return self.size

    def read(self, start: int, end: int) -> bytes:
        end = min(end, self.size)
        return os.pread(self._file.fileno(), end - start, start) if end > start else b""

    def find(self, needle: bytes, start: int = 0, end: int | None = None) -> int:
        # Windows grow from small: a walk over many tags close together reads each byte about
        # once, not the rest of the file at every tag.
        end = self.size if end is None else min(end, self.size)
        at, window = start, 1 << 16
        while at < end:
            stop = min(end, at + window)
            found = self.read(at, min(end, stop + len(needle) - 1)).find(needle)
            if 0 <= found < stop - at:
                return at + found
            at, window = stop, min(window * 4, self._CHUNK)
        return -1

    def startswith(self, prefix: bytes, at: int) -> bool:
        return self.read(at, at + len(prefix)) == prefix

    def blank(self, start: int, end: int) -> bool:
        """Whether the bytes [start, end) are white space only."""
        for at in range(start, end, self._CHUNK):
            if self.read(at, min(end, at + self._CHUNK)).strip():
                return False
        return True

    def match(self, pattern: re.Pattern[bytes], at: int, end: int) -> Tuple[Optional[re.Match[bytes]], int]:
        """The pattern matched at byte `at` (not past `end`): (match, at), the match's offsets
        counted from `at`."""
        window = 1 << 10
        while True:
            text = self.read(at, min(end, at + window))
            found = pattern.match(text)
            if found is not None and found.end() < len(text) or at + window >= end or window >= self._CHUNK:
                return found, at
            window *= 4


class DamagedFile(ValueError):
    """A file whose own counts and sizes the data cannot back: a negative count, more items
    than the file holds, an array shorter than its description. Such a file is refused here,
    with the reason, rather than handed to meshio, whose readers would loop over the claim,
    allocate it or read a smaller mesh than the file describes."""


class _Numbers:
    """The numbers of one section of a file, read front to back a window at a time. Every
    count is checked against what the rest of the section can hold before it is used, so that
    no claim leads past the section, backwards, or to an allocation the section cannot fill."""

    def __init__(self, data: _File, start: int, end: int, integer: bool, section: str) -> None:
        self.numbers = _native.FileNumbers(data.path, start, end, integer)
        # A number is at least a character and the space after it (the last needs none).
        self.room = (end - start + 1) // 2
        self.section = section
        self.taken = 0

    def left(self) -> int:
        """The most numbers the rest of the section can hold."""
        return self.room - self.taken

    def take(self, count: int) -> np.ndarray:
        """Exactly `count` numbers."""
        if count > self.left():
            raise ValueError(f"${self.section} ends early")
        values = self.numbers.take(count)
        if len(values) != count:
            raise ValueError(f"${self.section} ends early")
        self.taken += count
        return values

    def take_ids(self, out: np.ndarray, limit: int) -> bool:
        """Fills `out` (rows of int32) from as many rows of a label and then ids counted from 1,
        less one; whether every id lay in [1, limit]."""
        count = out.shape[0] * (out.shape[1] + 1)
        if count > self.left():
            raise ValueError(f"${self.section} ends early")
        rows, in_range = self.numbers.take_ids(out, limit)
        if rows != out.shape[0]:
            raise ValueError(f"${self.section} ends early")
        self.taken += count
        return in_range

    def count(self, what: str, least_each: int = 1) -> int:
        """A count of items of at least `least_each` numbers each."""
        (value,) = self.take(1)
        value = int(value)
        if value < 0 or value * least_each > self.left():
            raise DamagedFile(f"${self.section} claims {value:,} {what} but has room for {self.left():,} "
                              f"numbers after that")
        return value

    def finished(self) -> None:
        if not self.numbers.done:
            raise ValueError(f"${self.section} holds more than it announces")


def _gmsh_sections(data: _File) -> list[tuple[bytes, int, int]] | None:
    """(name, start, end) of each $Name ... $EndName section, the body between the two lines;
    None when anything but blank space lies between sections."""
    sections: List[Any] = []
    at = 0
    while True:
        start = data.find(b"$", at)
        if start < 0:
            if not data.blank(at, len(data)):
                return None
            return sections
        if not data.blank(at, start):
            return None
        line_end = data.find(b"\n", start)
        if line_end < 0:
            return None
        name = data.read(start + 1, line_end).strip()
        close = _section_end(data, name, line_end)
        if not name or close < 0:
            return None
        sections.append((name, line_end + 1, close + 1))
        after = data.find(b"\n", close + 1)
        at = len(data) if after < 0 else after + 1


def _section_end(data: _File, name: bytes, at: int) -> int:
    """Where the first "\n$End<name>" from byte `at` on starts, or -1. Found by its "$" (a byte
    search at memory speed; number tables hold none) rather than by the whole needle."""
    needle = b"\n$End" + name
    while True:
        dollar = data.find(b"$", at)
        if dollar < 0:
            return -1
        if dollar >= 1 and data.startswith(needle, dollar - 1):
            return dollar - 1
        at = dollar + 1


def _gmsh_entities(data: _File, start: int, end: int) -> _Physical:
    """Each entity's physical tags, by dimension and tag, as meshio lists them."""
    numbers = _Numbers(data, start, end, False, "Entities")
    physical: _Physical = ({}, {}, {}, {})
    # A point is at least its tag, 3 coordinates and a count; other entities have 6 and two counts.
    counts = [numbers.count(f"entities of dimension {dim}", 5 if dim == 0 else 9) for dim in range(4)]
    for dim, count in enumerate(counts):
        for _ in range(count):
            tag = int(numbers.take(1)[0])
            numbers.take(3 if dim == 0 else 6)
            physical[dim][tag] = [int(t) for t in numbers.take(numbers.count("physical tags"))]
            if dim > 0:
                numbers.take(numbers.count("bounding entities"))
    numbers.finished()
    return physical


def _gmsh_nodes(data: _File, start: int, end: int) -> tuple[NDArray[np.float64], NDArray[np.int64], NDArray[np.int64]]:
    """The points (float64), their tags less one, and meshio's gmsh:dim_tags, filled from the
    section's numbers as they are read."""
    numbers = _Numbers(data, start, end, False, "Nodes")
    # A node takes four numbers (its tag and three coordinates), a block at least four.
    blocks = numbers.count("blocks", 4)
    count = numbers.count("nodes", 4)
    numbers.take(2)
    points = np.empty((count, 3))
    tags = np.empty(count, dtype=np.int64)
    dim_tags = np.empty((count, 2), dtype=np.int64)
    filled = 0
    for _ in range(blocks):
        dim, entity, parametric = (int(v) for v in numbers.take(3))
        size = numbers.count("nodes in a block", 4)
        if parametric or filled + size > count:
            raise ValueError("parametric nodes, or more nodes than the section announces")
        tags[filled:filled + size] = numbers.take(size)
        for first in range(0, size, _ROWS):
            rows = min(_ROWS, size - first)
            points[filled + first:filled + first + rows] = numbers.take(3 * rows).reshape(rows, 3)
        dim_tags[filled:filled + size] = dim, entity
        filled += size
    if filled != count:
        raise ValueError("the nodes do not fill their section")
    numbers.finished()
    return points, tags - 1, dim_tags


def _node_index(point_tags: np.ndarray) -> Callable[..., Any]:
    """A function from node tags less one to node numbers (-1 for tags no node has). A table
    when the tags are dense; sorted tags and a search when a few are huge (tags may be as
    sparse as the file likes), so memory follows the number of nodes, not the largest tag."""
    largest = int(point_tags.max(initial=-1))
    if largest < 4 * len(point_tags) + 1024 and int(point_tags.min(initial=0)) >= 0:
        inverse = np.full(largest + 2, -1, dtype=np.int32)  # the last entry answers for tags out of range
        inverse[point_tags] = np.arange(len(point_tags), dtype=np.int32)
        return lambda tags: inverse[np.where((tags >= 0) & (tags <= largest), tags, largest + 1)]
    order = np.argsort(point_tags, kind="stable")
    ordered = point_tags[order]

    def lookup(tags: np.ndarray) -> NDArray[np.int64]:
        at = np.minimum(np.searchsorted(ordered, tags), len(ordered) - 1)
        return np.where(ordered[at] == tags, order[at], -1)

    return lookup


def _gmsh_elements(data: _File, start: int, end: int, point_tags: np.ndarray, physical: Optional[_Physical]
                   ) -> Tuple[List[Tuple[str, NDArray[np.int32]]], Dict[str, List[np.ndarray]]]:
    from meshio._common import num_nodes_per_cell
    from meshio.gmsh.common import _gmsh_to_meshio_order, _gmsh_to_meshio_type

    numbers = _Numbers(data, start, end, True, "Elements")
    # An element takes two numbers at the least (its tag and a node), a block four.
    blocks = numbers.count("blocks", 4)
    total = numbers.count("elements", 2)
    numbers.take(2)
    # Node tags 1 to N, as Gmsh writes them, are the point numbers plus one.
    in_order = np.array_equal(point_tags, np.arange(len(point_tags)))
    index = None if in_order else _node_index(point_tags)
    # The corner ids of every block go into one array, one block after the other, so that
    # blocks of tetrahedra that follow each other are one array already; so do the tags.
    shared = np.empty(4 * total, dtype=np.int32)
    shared_used = 0
    geometrical = np.empty(total, dtype=int)
    physical_ids = np.empty(total, dtype=int) if physical is not None else None
    cells: List[Tuple[str, NDArray[np.int32]]] = []
    cell_data: Dict[str, List[np.ndarray]] = {}
    done = 0
    for _ in range(blocks):
        dim, tag, kind = (int(v) for v in numbers.take(3))
        cell_type = _gmsh_to_meshio_type[kind]
        corners = num_nodes_per_cell[cell_type]
        size = numbers.count(f"{cell_type} cells in a block", 1 + corners)
        if done + size > total:
            raise ValueError("more elements than the section announces")
        if shared_used + size * corners <= len(shared):
            ids = shared[shared_used:shared_used + size * corners].reshape(size, corners)
            shared_used += size * corners
        else:
            ids = np.empty((size, corners), dtype=np.int32)
        if index is None:
            # Tags in order: the ids go straight into the array, checked as they are read.
            if not numbers.take_ids(ids, len(point_tags)):
                raise ValueError("an element refers to a node the file does not have")
            reordered = _gmsh_to_meshio_order(cell_type, ids)
            if reordered is not ids:
                ids[:] = reordered
        else:
            for first in range(0, size, _ROWS):
                rows = min(_ROWS, size - first)
                table = index(numbers.take(rows * (1 + corners)).reshape(rows, 1 + corners)[:, 1:] - 1)
                if len(table) and (table.min() < 0 or table.max() >= len(point_tags)):
                    raise ValueError("an element refers to a node the file does not have")
                ids[first:first + rows] = _gmsh_to_meshio_order(cell_type, table)
        cells.append((cell_type, ids))
        tags = None if physical is None else physical[dim][tag]
        if tags and physical_ids is not None:
            physical_ids[done:done + size] = tags[0]
            cell_data.setdefault("gmsh:physical", []).append(physical_ids[done:done + size])
        geometrical[done:done + size] = tag
        cell_data.setdefault("gmsh:geometrical", []).append(geometrical[done:done + size])
        done += size
    numbers.finished()
    return cells, cell_data


def read_gmsh(path: str | os.PathLike[str]) -> meshio.Mesh | None:
    """A Gmsh MSH 4.1 ASCII file as meshio reads it, or None for any other kind of .msh file."""
    import meshio

    with _File(path) as data:
        head = data.read(0, 64).lstrip().split(b"\n", 2)
        if len(head) < 2 or head[0].strip() != b"$MeshFormat" or head[1].split()[:2] != [b"4.1", b"0"]:
            return None
        sections = _gmsh_sections(data)
        if not sections:
            return None
        names = [name for name, _, _ in sections]
        if _GMSH_DATA_SECTIONS.intersection(names) or names.count(b"Nodes") != 1 or names.count(b"Elements") != 1:
            return None
        physical, field_data = None, {}
        for name, start, end in sections:
            if name == b"PhysicalNames":
                for line in data.read(start, end).decode().splitlines()[1:]:
                    words = shlex.split(line)
                    if words:
                        field_data[words[2]] = np.array(words[1::-1], dtype=int)
            elif name == b"Entities":
                physical = _gmsh_entities(data, start, end)
            elif name == b"Nodes":
                points, point_tags, dim_tags = _gmsh_nodes(data, start, end)
        # Elements refer to nodes by tag, so they are read once the nodes are known.
        _, start, end = sections[names.index(b"Elements")]
        cells, cell_data = _gmsh_elements(data, start, end, point_tags, physical)
    return meshio.Mesh(points, cells, point_data={"gmsh:dim_tags": dim_tags}, cell_data=cell_data,
                       field_data=field_data)


_TAG = re.compile(rb"<(/?)([A-Za-z_][\w.:-]*)((?:\s+[\w.:-]+\s*=\s*(?:\"[^\"]*\"|'[^']*'))*)\s*(/?)>")
_ATTRIBUTE = re.compile(rb"([\w.:-]+)\s*=\s*(?:\"([^\"]*)\"|'([^']*)')")
_VTK_TYPES = {"Int8": "i1", "UInt8": "u1", "Int16": "i2", "UInt16": "u2", "Int32": "i4", "UInt32": "u4",
              "Int64": "i8", "UInt64": "u8", "Float32": "f4", "Float64": "f8"}


def _attributes(text: bytes) -> Dict[str, str]:
    # Values with their XML entities decoded (a field named "T&amp;x" in the file is "T&x").
    return {m.group(1).decode(): html.unescape((m.group(2) if m.group(2) is not None else m.group(3)).decode())
            for m in _ATTRIBUTE.finditer(text)}


def _vtu_elements(data: _File, end: int) -> List[_Element]:
    """The elements of a VTK XML file before `end`: name, attributes and the name of the
    enclosing element (None at the top) of each, and for each DataArray also the span of its
    text. Only the nearest enclosing name is kept: deep nesting costs no more than wide."""
    found: List[_Element] = []
    open_names: List[str] = []
    at = 0
    while True:
        at = data.find(b"<", at, end)
        if at < 0:
            return found
        if data.startswith(b"<!--", at) or data.startswith(b"<?", at):
            close = data.find(b"-->" if data.startswith(b"<!", at) else b"?>", at)
            if close < 0:
                raise ValueError("an unclosed comment")
            at = close + 2
            continue
        tag, offset = data.match(_TAG, at, end)
        if tag is None:
            raise ValueError(f"no tag at byte {at}")
        closing, name, attributes, empty = tag.group(1), tag.group(2).decode(), tag.group(3), tag.group(4)
        at = offset + tag.end()
        if closing:
            if not open_names or open_names.pop() != name:
                raise ValueError(f"</{name}> closes nothing")
            continue
        parent = open_names[-1] if open_names else None
        element: _Element = {"name": name, "attributes": _attributes(attributes), "within": parent}
        found.append(element)
        if empty:
            element["text"] = (at, at)
        else:
            if name == "DataArray":
                # The array's text runs to its first child (VTK adds InformationKey elements) or
                # its end; the walk goes on from there.
                text_end = data.find(b"<", at, end)
                element["text"] = (at, end if text_end < 0 else text_end)
                at = element["text"][1]
            open_names.append(name)


# VTK's voxel (type 11) is a hexahedron with its corners in the order of an image's axes:
# read as a hexahedron, its corners put in a hexahedron's order (meshio leaves voxels out).
_VOXEL = 11
_VOXEL_ORDER = np.array([0, 1, 3, 2, 4, 5, 7, 6])


# VTK's cells that meshio's table lacks and korvel reads.
_MORE_VTK_TYPES = {_VOXEL: "hexahedron"}


def volume_cells_known_to_meshio() -> None:
    """meshio counts the nodes of wedge15, pyramid13 and a few more volume cells but leaves them
    out of the table of cell dimensions that meshio.Mesh looks every cell type up in, so a mesh
    of them cannot be made at all: they are added to it, as the volume cells they are."""
    from meshio import _mesh
    from meshio._common import num_nodes_per_cell

    for name in [*num_nodes_per_cell, *_PRISM_CORNERS]:
        if name.startswith(("tetra", "hexahedron", "wedge", "pyramid")) or name in _PRISM_CORNERS:
            _mesh.topological_dimension.setdefault(name, 3)


# VTK's pentagonal and hexagonal prisms, whose corners meshio does not count.
_PRISM_CORNERS = {"penta_prism": 10, "hexa_prism": 12}


# VTK's cells named and counted without meshio's tables, whose import takes a fresh process
# longer than reading a file of 10^6 cells does: the linear volume cells whose corners meshio
# keeps in VTK's order, and the cells files hold beside them; meshio's names and counts
# (tests/python/test_legacy_vtk.py holds them to meshio's).
VTK_CELLS = {1: ("vertex", 1), 3: ("line", 2), 5: ("triangle", 3), 9: ("quad", 4), 10: ("tetra", 4),
             12: ("hexahedron", 8), 14: ("pyramid", 5)}
_CELL_CORNERS = dict(VTK_CELLS.values())


def _corner_count(cell_type: str) -> Optional[int]:
    known = _CELL_CORNERS.get(cell_type) or _PRISM_CORNERS.get(cell_type)
    if known is not None:
        return known
    from meshio._common import num_nodes_per_cell

    return num_nodes_per_cell.get(cell_type)


def _vtk_cell_type(vtk_type: Union[int, np.integer]) -> Optional[str]:
    vtk_type = int(vtk_type)
    if vtk_type == _POLYHEDRON:
        return "polyhedron"
    known = VTK_CELLS.get(vtk_type, (None,))[0] or _MORE_VTK_TYPES.get(vtk_type)
    if known is not None:
        return known
    from meshio._vtk_common import vtk_to_meshio_type

    return vtk_to_meshio_type.get(vtk_type)


def _vtk_order(vtk_type: Union[int, np.integer]) -> Optional[np.ndarray]:
    """The order meshio takes a VTK cell's corners in (indices into VTK's), None for VTK's own."""
    if vtk_type == _VOXEL:
        return _VOXEL_ORDER
    if int(vtk_type) in VTK_CELLS:
        return None
    from meshio._vtk_common import vtk_to_meshio_order

    return vtk_to_meshio_order(vtk_type, dtype=np.int64)


@dataclass
class CellBlock:
    """Cells of one type: meshio's name of it and the cells' node ids (K, nodes), or Polyhedra."""

    type: str
    data: Any

    def __len__(self) -> int:
        return len(self.data)


class FileMesh:
    """A mesh as one of korvel's own readers read it, in the shape of the meshio.Mesh meshio's
    reader gives (points, cells in blocks of one type, point_data, cell_data by block,
    field_data), made without importing meshio: in a fresh process its import takes longer
    than reading a file of 10^6 cells does. meshio.Mesh takes its parts as they are."""

    def __init__(self, points: np.ndarray, cells: Sequence[Tuple[str, Any]],
                 point_data: Dict[str, np.ndarray] | None = None,
                 cell_data: Dict[str, List[np.ndarray]] | None = None,
                 field_data: Dict[str, Any] | None = None) -> None:
        self.points = points
        self.cells = [CellBlock(cell_type, data) for cell_type, data in cells]
        self.point_data = point_data or {}
        self.cell_data = cell_data or {}
        self.field_data = field_data or {}
        self.korvel_notes: List[str] = []  # what the reader left out, in korvel's words


_POLYHEDRON = 42


def _left_out(vtk_type: int, count: int) -> str:
    """The note on the cells of a VTK type korvel does not read."""
    cells = f"{count:,} cell{'s' if count != 1 else ''}"
    return f"{cells} of VTK cell type {vtk_type} left out (a kind korvel does not read)"


def _offsets_regular(offsets: np.ndarray, start: int, end: int, first: int, corners: int) -> bool:
    """Whether offsets[start:end] are first + corners, first + 2 corners, ..., a chunk at a time."""
    for at in range(start, end, _ROWS):
        stop = min(end, at + _ROWS)
        expected = first + corners * np.arange(at - start + 1, stop - start + 1, dtype=np.int64)
        if not np.array_equal(offsets[at:stop], expected):
            return False
    return True


# A file's point data (None for none) and cell data (a list per cell block).
_FileData = Tuple[Optional[Dict[str, np.ndarray]], Dict[str, List[np.ndarray]]]


class _Vtu:
    """Where a VTK XML unstructured grid keeps its arrays, read from its XML (not its data), or
    `usable` False for a file left to meshio."""

    def __init__(self, path: str | os.PathLike[str], grid: str = "UnstructuredGrid") -> None:
        self.path = path = os.fspath(path)
        self.usable = False
        with _File(path) as data:
            appended = data.find(b"<AppendedData")
            elements = _vtu_elements(data, len(data) if appended < 0 else appended)
            root = elements[0]["attributes"] if elements and elements[0]["name"] == "VTKFile" else {}
            self.root = root
            self.compressor = root.get("compressor")
            if (root.get("type") != grid or root.get("byte_order", "LittleEndian") != "LittleEndian"
                    or self.compressor not in (None, "vtkZLibDataCompressor")
                    or root.get("header_type", "UInt32") not in ("UInt32", "UInt64")
                    or sum(e["name"] == "Piece" for e in elements) != 1):
                return
            self.header_bytes = 8 if root.get("header_type") == "UInt64" else 4
            self.base = None
            # Appended data as raw bytes, or as base64 text (VTK's writers' default), each array's
            # text then running to the next array's offset or to the end of the data.
            self.appended_base64 = False
            self.appended_end = len(data)
            if appended >= 0:
                tag, offset = data.match(_TAG, appended, len(data))
                encoding = None if tag is None else _attributes(tag.group(3)).get("encoding")
                if tag is None or encoding not in ("raw", "base64"):
                    return
                self.base = data.find(b"_", offset + tag.end()) + 1
                if encoding == "base64":
                    self.appended_base64 = True
                    closing = data.find(b"</AppendedData>", self.base)
                    self.appended_end = len(data) if closing < 0 else closing
            self.size = len(data)
        self.piece = next(e for e in elements if e["name"] == "Piece")["attributes"]
        self.points: Any = None
        self.cells: Dict[str, _Element] = {}
        self.point_data: Dict[str, _Element] = {}
        self.cell_data: Dict[str, _Element] = {}
        self.polygons: Dict[str, _Element] = {}  # a PolyData file's Polys
        sections = {"Cells": self.cells, "Polys": self.polygons, "PointData": self.point_data,
                    "CellData": self.cell_data}
        for element in elements:
            if element["name"] != "DataArray" or element["within"] in (None, "FieldData"):
                continue
            section = element["within"]
            if section == "Points":
                self.points = element
            elif section in sections:
                sections[section][element["attributes"]["Name"]] = element
        self.usable = self.points is not None and all(n in self.cells for n in ("connectivity", "offsets", "types"))

    def array(self, element: _Element, kept: Optional[type[np.integer[Any]]] = None) -> np.ndarray:
        """The array's numbers, as the file stores them or converted to the dtype `kept`."""
        attributes = element["attributes"]
        dtype = np.dtype(_VTK_TYPES[attributes["type"]])
        into = dtype if kept is None else np.dtype(kept)
        start, end = element["text"]
        layout = attributes.get("format", "ascii")
        if layout == "ascii":
            numbers = _native.FileNumbers(self.path, start, end, dtype.kind in "iu")
            chunks = []
            while not numbers.done:
                chunks.append(numbers.take(1 << 20).astype(dtype))
            values = np.concatenate(chunks) if chunks else np.zeros(0, dtype)
            if into != dtype:
                if dtype.kind in "iu" and len(values) and (values.min() < np.iinfo(into).min
                                                           or values.max() > np.iinfo(into).max):
                    raise ValueError("a value does not fit the array it is read into")
                values = values.astype(into)
        elif layout in ("binary", "appended"):
            if layout == "appended":
                if self.base is None or self.base == 0:
                    raise ValueError("an appended array without appended data")
                start, end = self.base + int(attributes["offset"]), self.size
                if self.appended_base64:
                    later = [o for o in self._appended_offsets() if o > int(attributes["offset"])]
                    end = self.base + later[0] if later else self.appended_end
            values = _native.read_vtk_array(self.path, start, end, layout == "binary" or self.appended_base64,
                                            self.compressor is not None, self.header_bytes, dtype.str[1:],
                                            into.str[1:])
        else:
            raise ValueError(f"an array in {layout!r} format")
        components = attributes.get("NumberOfComponents", "")
        return values.reshape(-1, int(components)) if components else values

    def geometry_key(self) -> bytes:
        """A digest of everything the points and cells are read from: the XML that describes
        them and the bytes of their arrays as stored. Two files with the same key have the same
        points and cells (files with different keys may have them too)."""
        import hashlib

        digest = hashlib.blake2b(digest_size=32)
        described = [sorted(self.root.items()), self.piece.get("NumberOfPoints"), self.piece.get("NumberOfCells")]
        geometry = [self.points] + [self.cells[name] for name in ("connectivity", "offsets", "types")]
        offsets = self._appended_offsets()
        with _File(self.path) as data:
            for element in geometry:
                attributes = element["attributes"]
                described.append(sorted(attributes.items()))
                start, end = element["text"]
                if attributes.get("format") == "appended":
                    if self.base is None or "offset" not in attributes:
                        raise ValueError("an appended array without appended data")
                    offset = int(attributes["offset"])
                    later = [o for o in offsets if o > offset]
                    start = self.base + offset
                    # An appended array runs to the next one, the last to the end of the file.
                    end = self.base + later[0] if later else self.appended_end
                digest.update(repr(described[-1]).encode() + b"\0" + str(end - start).encode() + b"\0")
                for at in range(start, end, _File._CHUNK):
                    digest.update(data.read(at, min(end, at + _File._CHUNK)))
        digest.update(repr(described).encode())
        return digest.digest()

    def _appended_offsets(self) -> List[int]:
        return sorted(int(e["attributes"]["offset"]) for e in self._arrays()
                      if e["attributes"].get("format") == "appended" and "offset" in e["attributes"])

    def _arrays(self) -> List[_Element]:
        return [self.points, *self.cells.values(), *self.point_data.values(), *self.cell_data.values()]

    def data(self, blocks: Sequence[tuple[int, int]],
             names: Sequence[str] | None = None) -> _FileData:
        """The point data and the cell data (split into the cell blocks `blocks`, (start, end)
        ranges of the cells, as the mesh read from a file with these cells has them), as
        read_vtu gives them; only the fields in `names`, when given."""
        point_data = {name: self.array(element) for name, element in self.point_data.items()
                      if names is None or name in names} or None
        cell_data = {}
        for name, element in self.cell_data.items():
            if names is None or name in names:
                values = self.array(element)
                cell_data[name] = [values[start:end] for start, end in blocks]
        return point_data, cell_data

    def step_data(self, blocks: Sequence[tuple[int, int]],
                  names: Sequence[str] | None = None) -> _FileData:
        """data(), for a file whose points and cells are known: ValueError for an array whose
        length is not the file's count of points or cells (which meshio refuses)."""
        points, cells = int(self.piece["NumberOfPoints"]), int(self.piece["NumberOfCells"])
        point_data, cell_data = self.data(blocks, names)
        if any(len(values) != points for values in (point_data or {}).values()):
            raise ValueError("point data of another length than the points")
        if any(sum(len(v) for v in values) != sum(end - start for start, end in blocks)
               for values in cell_data.values()) or (blocks and blocks[-1][1] > cells):
            raise ValueError("cell data of another length than the cells")
        return point_data, cell_data

    def blocks(self) -> Optional[List[Tuple[int, int]]]:
        """The (start, end) ranges of the cells in the cell blocks of mesh()'s mesh, read from
        the cell types alone; None for a file mesh() leaves to meshio."""

        if not self.usable:
            return None
        types = self.array(self.cells["types"]).ravel()
        if len(types) != int(self.piece["NumberOfCells"]):
            return None
        breaks = np.flatnonzero(types[:-1] != types[1:]) + 1
        blocks = []
        for start, end in zip([0, *breaks], [*breaks, len(types)]):
            cell_type = _vtk_cell_type(types[start])
            if cell_type is None:
                continue
            if _corner_count(cell_type) is None and cell_type != "polyhedron":
                return None
            blocks.append((int(start), int(end)))
        return blocks

    def mesh(self) -> Optional[Tuple[meshio.Mesh, List[Tuple[int, int]]]]:
        """(meshio.Mesh as meshio reads the file, the (start, end) ranges of its cell blocks), or
        None for what is left to meshio."""
        import meshio

        if not self.usable:
            return None
        count = int(self.piece["NumberOfCells"])
        cells_found = self.cells
        # The small arrays first, so that the connectivity is read alone into the array the cells
        # keep (32-bit ids), and the offsets are gone before it comes.
        types = self.array(cells_found["types"]).ravel()
        offsets = self.array(cells_found["offsets"], np.int64 if count >= 2**31 // 8 else np.int32).ravel()
        if len(offsets) != count or len(types) != count:
            return None
        # Checked against the connectivity once it is read (the offsets are gone by then).
        lowest, highest = (int(offsets.min()), int(offsets.max())) if count else (0, 0)
        plans: List[Any] = []
        left_out: dict = {}
        breaks = np.flatnonzero(types[:-1] != types[1:]) + 1
        for start, end in zip([0, *breaks], [*breaks, len(types)]):
            cell_type = _vtk_cell_type(types[start])
            if cell_type is None:
                plans.append(None)  # meshio leaves out cells it does not know, with a warning
                left_out[int(types[start])] = left_out.get(int(types[start]), 0) + int(end - start)
                continue
            if cell_type == "polyhedron":
                plans.append((cell_type, start, end, None, None, None))
                continue
            corners = _corner_count(cell_type)
            if corners is None:
                return None  # cells of varying size: meshio's own way
            order = _vtk_order(types[start])
            order = np.arange(corners) if order is None else order
            first = int(offsets[start]) - corners
            if first >= 0 and _offsets_regular(offsets, start, end, first, corners):
                plans.append((cell_type, start, end, order, first, None))
            else:
                plans.append((cell_type, start, end, order, None, offsets[start:end].astype(np.int64)))
        del offsets, types
        connectivity = self.array(cells_found["connectivity"], np.int32).ravel()
        if lowest < 0 or highest > len(connectivity):
            raise DamagedFile(f"its cells' offsets reach point id {highest:,} of a connectivity of "
                              f"{len(connectivity):,}")

        cells: List[Tuple[str, Union[np.ndarray, polyhedra.Polyhedra]]] = []
        for plan in plans:
            if plan is None:
                continue
            cell_type, start, end, order, first, irregular = plan
            if cell_type == "polyhedron":
                cells.append((cell_type, self._polyhedra(start, end, count)))
                continue
            corners = len(order)
            if irregular is None:
                if first + corners * (end - start) > len(connectivity):
                    raise ValueError("the offsets run past the connectivity")
                block = connectivity[first:first + corners * (end - start)].reshape(-1, corners)
                if not np.array_equal(order, np.arange(corners)):
                    block = block[:, order]
            else:
                # A cell ends at its offset and takes `corners` ids before it: none may lie before
                # the connectivity's start, where NumPy would take them from its end.
                if len(irregular) and int(irregular.min()) < corners:
                    raise DamagedFile(f"a {cell_type} cell's offset {int(irregular.min()):,} leaves no room for "
                                      f"its {corners} points")
                block = connectivity[np.add.outer(irregular, order - corners)]
            cells.append((cell_type, block))
        points = self.array(self.points).reshape(int(self.piece["NumberOfPoints"]), -1)
        blocks = [(plan[1], plan[2]) for plan in plans if plan is not None]
        volume_cells_known_to_meshio()
        point_data, cell_data = self.data(blocks)
        mesh = meshio.Mesh(points, cells, point_data=point_data, cell_data=cell_data)
        if left_out:
            mesh.korvel_notes = [_left_out(kind, count) for kind, count in sorted(left_out.items())]
        return mesh, blocks

    def _polyhedra(self, start: int, end: int, count: int) -> polyhedra.Polyhedra:
        """The polyhedra of cells [start, end) of the file, from its face arrays: VTK 9.4's table of
        faces (face_connectivity, face_offsets, polyhedron_to_faces, polyhedron_offsets), or the
        face streams of earlier versions (faces, faceoffsets)."""
        found = self.cells
        try:
            if "polyhedron_offsets" in found:
                ends = self.array(found["polyhedron_offsets"], np.int64).ravel()
                if len(ends) != count:
                    raise ValueError("polyhedron offsets of another length than the cells")
                starts = np.concatenate([[0], ends[:-1]])
                cell_faces = self.array(found["polyhedron_to_faces"], np.int64).ravel()
                if starts[start] < 0 or ends[end - 1] > len(cell_faces) or np.any(ends[start:end] < starts[start:end]):
                    raise ValueError("polyhedron offsets that do not fit their faces")
                face_ends = self.array(found["face_offsets"], np.int64).ravel()
                return polyhedra.from_faces(self.array(found["face_connectivity"], np.int64).ravel(),
                                            np.concatenate([[0], face_ends]), cell_faces[starts[start]:ends[end - 1]],
                                            np.concatenate([starts[start:end], ends[end - 1:end]]) - starts[start])
            ends = self.array(found["faceoffsets"], np.int64).ravel()
            if len(ends) != count:
                raise ValueError("face offsets of another length than the cells")
            # A polyhedron's stream starts where the one before it ends (non-polyhedra have -1).
            before = np.maximum.accumulate(np.concatenate([[0], np.where(ends >= 0, ends, 0)]))[:-1]
            return polyhedra.from_face_stream(self.array(found["faces"], np.int64).ravel(), before[start:end])
        except KeyError as missing:
            raise DamagedFile(f"polyhedra without their faces (no {missing.args[0]} array)") from None
        except ValueError as error:
            raise DamagedFile(str(error)) from None


def read_vtp_polygons(path: str | os.PathLike[str]) -> Tuple[np.ndarray, NDArray[np.int64], NDArray[np.int64],
                                                             Dict[str, np.ndarray], Dict[str, np.ndarray]]:
    """The polygons of a VTK XML PolyData file (.vtp, as foamToVTK writes OpenFOAM's boundary
    patches): (points (N, 3), offsets (one more than the polygons, from 0), connectivity, point
    data, cell data of the polygons). ValueError for a file that is not one or does not hold
    together."""
    vtp = _Vtu(path, grid="PolyData")
    if getattr(vtp, "points", None) is None:
        raise ValueError(f"{path}: not a VTK PolyData file korvel reads (one piece of points, little-endian)")
    points = vtp.array(vtp.points).reshape(int(vtp.piece.get("NumberOfPoints", 0)), -1)
    if all(name in vtp.polygons for name in ("connectivity", "offsets")):
        offsets = np.concatenate([[0], vtp.array(vtp.polygons["offsets"], np.int64).ravel()])
        connectivity = vtp.array(vtp.polygons["connectivity"], np.int64).ravel()
    else:
        offsets, connectivity = np.zeros(1, np.int64), np.zeros(0, np.int64)
    if np.any(np.diff(offsets) < 0) or offsets[-1] != len(connectivity):
        raise DamagedFile(f"{path}: polygon offsets that do not span their connectivity")
    if len(connectivity) and (connectivity.min() < 0 or connectivity.max() >= len(points)):
        raise DamagedFile(f"{path}: a polygon refers to a point that does not exist")
    # Cell data run over vertices, lines, polygons and strips, in that order.
    first = sum(int(vtp.piece.get(f"Number{Of}", 0)) for Of in ("OfVerts", "OfLines"))
    count = len(offsets) - 1
    point_data = {name: vtp.array(element) for name, element in vtp.point_data.items()}
    cell_data = {name: vtp.array(element)[first:first + count] for name, element in vtp.cell_data.items()}
    return points, offsets, connectivity, point_data, cell_data


def read_vtu(path: str | os.PathLike[str]) -> Optional[meshio.Mesh]:
    """A VTK XML unstructured grid as meshio reads it, or None for what is left to meshio."""
    read = _Vtu(path).mesh()
    return None if read is None else read[0]


READERS = {"gmsh": read_gmsh, "vtu": read_vtu}
