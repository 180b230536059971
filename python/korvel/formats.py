"""Readers of our own for the two formats big meshes mostly come in, where meshio's readers are
slow: Gmsh's MSH 4.1 in ASCII, and VTK's XML unstructured grids (.vtu). Each returns the
meshio.Mesh that meshio itself would return (the same points, cell blocks and data, for what
korvel reads of them), or None for a file it leaves to meshio: another version or encoding,
sections of data, several pieces, polyhedra, compressors other than zlib. The number tables,
base64 text and zlib blocks are read natively (korvel._native), the structure here.

Setting KORVEL_READERS=meshio reads every file through meshio alone.
"""
from __future__ import annotations

import os
import re
import shlex

import numpy as np

from . import _native

# Gmsh sections whose content meshio keeps as data: such files are left to meshio.
_GMSH_DATA_SECTIONS = {b"NodeData", b"ElementData", b"ElementNodeData", b"PartitionedEntities",
                       b"GhostElements", b"Parametrizations", b"InterpolationScheme"}


def enabled() -> bool:
    return os.environ.get("KORVEL_READERS", "") != "meshio"


def _gmsh_sections(data: bytes):
    """(name, start, end) of each $Name ... $EndName section, the body between the two lines;
    None when anything but blank space lies between sections."""
    sections = []
    at = 0
    while True:
        start = data.find(b"$", at)
        if start < 0:
            if data[at:].strip():
                return None
            return sections
        if data[at:start].strip():
            return None
        line_end = data.find(b"\n", start)
        if line_end < 0:
            return None
        name = data[start + 1:line_end].strip()
        close = data.find(b"\n$End" + name, line_end)
        if not name or close < 0:
            return None
        sections.append((name, line_end + 1, close + 1))
        after = data.find(b"\n", close + 1)
        at = len(data) if after < 0 else after + 1


def _gmsh_entities(data, start, end):
    """Each entity's physical tags, by dimension and tag, as meshio lists them."""
    numbers = _native.parse_numbers(data, start, end, False)
    physical = ({}, {}, {}, {})
    counts, at = numbers[:4].astype(np.int64), 4
    for dim, count in enumerate(counts):
        for _ in range(count):
            tag = int(numbers[at])
            at += 1 + (3 if dim == 0 else 6)
            tags = int(numbers[at])
            physical[dim][tag] = [int(t) for t in numbers[at + 1:at + 1 + tags]]
            at += 1 + tags
            if dim > 0:
                at += 1 + int(numbers[at])
    if at != len(numbers):
        raise ValueError("the entities do not fill their section")
    return physical


def _gmsh_nodes(data, start, end):
    numbers = _native.parse_numbers(data, start, end, False)
    blocks, count = int(numbers[0]), int(numbers[1])
    points = np.empty((count, 3))
    tags = np.empty(count, dtype=np.int64)
    dim_tags = np.empty((count, 2), dtype=np.int64)
    at, filled = 4, 0
    for _ in range(blocks):
        dim, entity, parametric, size = (int(v) for v in numbers[at:at + 4])
        if parametric or filled + size > count:
            raise ValueError("parametric nodes, or more nodes than the section announces")
        at += 4
        tags[filled:filled + size] = numbers[at:at + size]
        points[filled:filled + size] = numbers[at + size:at + 4 * size].reshape(size, 3)
        dim_tags[filled:filled + size] = dim, entity
        at += 4 * size
        filled += size
    if filled != count or at != len(numbers):
        raise ValueError("the nodes do not fill their section")
    return points, tags - 1, dim_tags


def _gmsh_elements(data, start, end, point_tags, physical):
    from meshio._common import num_nodes_per_cell
    from meshio.gmsh.common import _gmsh_to_meshio_order, _gmsh_to_meshio_type

    numbers = _native.parse_numbers(data, start, end, True)
    inverse = np.full(int(point_tags.max(initial=-1)) + 1, -1, dtype=int)
    inverse[point_tags] = np.arange(len(point_tags))
    cells, cell_data = [], {}
    at = 4
    for _ in range(int(numbers[0])):
        dim, tag, kind, size = (int(v) for v in numbers[at:at + 4])
        cell_type = _gmsh_to_meshio_type[kind]
        corners = num_nodes_per_cell[cell_type]
        at += 4
        table = numbers[at:at + size * (1 + corners)].reshape(size, 1 + corners)
        at += size * (1 + corners)
        cells.append((cell_type, _gmsh_to_meshio_order(cell_type, inverse[table[:, 1:] - 1])))
        tags = None if physical is None else physical[dim][tag]
        if tags:
            cell_data.setdefault("gmsh:physical", []).append(np.full(size, tags[0], int))
        cell_data.setdefault("gmsh:geometrical", []).append(np.full(size, tag, int))
    if at != len(numbers):
        raise ValueError("the elements do not fill their section")
    return cells, cell_data


def read_gmsh(path):
    """A Gmsh MSH 4.1 ASCII file as meshio reads it, or None for any other kind of .msh file."""
    import meshio

    with open(path, "rb") as file:
        head = file.read(64).lstrip().split(b"\n", 2)
        if len(head) < 2 or head[0].strip() != b"$MeshFormat" or head[1].split()[:2] != [b"4.1", b"0"]:
            return None
        file.seek(0)
        data = file.read()
    sections = _gmsh_sections(data)
    if not sections:
        return None
    names = [name for name, _, _ in sections]
    if _GMSH_DATA_SECTIONS.intersection(names) or names.count(b"Nodes") != 1 or names.count(b"Elements") != 1:
        return None
    physical, field_data = None, {}
    for name, start, end in sections:
        if name == b"PhysicalNames":
            for line in data[start:end].decode().splitlines()[1:]:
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


def _attributes(text):
    return {m.group(1).decode(): (m.group(2) if m.group(2) is not None else m.group(3)).decode()
            for m in _ATTRIBUTE.finditer(text)}


def _vtu_elements(data, end):
    """The elements of a VTK XML file before `end`: name, attributes and enclosing names of each,
    and for each DataArray also the span of its text."""
    found, open_names, at = [], [], 0
    while True:
        at = data.find(b"<", at, end)
        if at < 0:
            return found
        if data.startswith(b"<!--", at) or data.startswith(b"<?", at):
            close = data.find(b"-->" if data[at + 1] == ord("!") else b"?>", at)
            if close < 0:
                raise ValueError("an unclosed comment")
            at = close + 2
            continue
        tag = _TAG.match(data, at, end)
        if tag is None:
            raise ValueError(f"no tag at byte {at}")
        closing, name, attributes, empty = tag.group(1), tag.group(2).decode(), tag.group(3), tag.group(4)
        at = tag.end()
        if closing:
            if not open_names or open_names.pop() != name:
                raise ValueError(f"</{name}> closes nothing")
            continue
        element = {"name": name, "attributes": _attributes(attributes), "within": tuple(open_names)}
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


def read_vtu(path):
    """A VTK XML unstructured grid as meshio reads it, or None for what is left to meshio."""
    import meshio
    from meshio._common import num_nodes_per_cell
    from meshio._vtk_common import vtk_to_meshio_order, vtk_to_meshio_type

    with open(path, "rb") as file:
        data = file.read()
    appended = data.find(b"<AppendedData")
    elements = _vtu_elements(data, len(data) if appended < 0 else appended)
    root = elements[0]["attributes"] if elements and elements[0]["name"] == "VTKFile" else {}
    compressor = root.get("compressor")
    if (root.get("type") != "UnstructuredGrid" or root.get("byte_order", "LittleEndian") != "LittleEndian"
            or compressor not in (None, "vtkZLibDataCompressor")
            or root.get("header_type", "UInt32") not in ("UInt32", "UInt64")
            or sum(e["name"] == "Piece" for e in elements) != 1):
        return None
    header_bytes = 8 if root.get("header_type") == "UInt64" else 4
    base = None
    if appended >= 0:
        tag = _TAG.match(data, appended)
        if tag is None or _attributes(tag.group(3)).get("encoding") != "raw":
            return None
        base = data.find(b"_", tag.end()) + 1

    def array(element):
        attributes = element["attributes"]
        dtype = np.dtype(_VTK_TYPES[attributes["type"]])
        start, end = element["text"]
        layout = attributes.get("format", "ascii")
        if layout == "ascii":
            values = _native.parse_numbers(data, start, end, dtype.kind in "iu").astype(dtype)
        elif layout in ("binary", "appended"):
            if layout == "appended":
                if base is None or base == 0:
                    raise ValueError("an appended array without appended data")
                start, end = base + int(attributes["offset"]), len(data)
            raw = _native.decode_binary_array(data, start, end, layout == "binary", compressor is not None,
                                              header_bytes)
            if len(raw) % dtype.itemsize:
                raise ValueError("an array of a size its type cannot fill")
            values = raw.view(dtype)
        else:
            raise ValueError(f"an array in {layout!r} format")
        components = attributes.get("NumberOfComponents", "")
        return values.reshape(-1, int(components)) if components else values

    piece = next(e for e in elements if e["name"] == "Piece")["attributes"]
    points, cells_raw, point_data, cell_data_raw = None, {}, None, {}
    for element in elements:
        if element["name"] != "DataArray" or not element["within"] or element["within"][-1] == "FieldData":
            continue
        section = element["within"][-1]
        if section == "Points":
            points = array(element).reshape(int(piece["NumberOfPoints"]), -1)
        elif section == "Cells":
            cells_raw[element["attributes"]["Name"]] = array(element)
        elif section == "PointData":
            point_data = point_data or {}
            point_data[element["attributes"]["Name"]] = array(element)
        elif section == "CellData":
            cell_data_raw[element["attributes"]["Name"]] = array(element)
    connectivity = cells_raw["connectivity"].ravel()
    offsets = cells_raw["offsets"].ravel()
    types = cells_raw["types"].ravel()
    count = int(piece["NumberOfCells"])
    if points is None or len(offsets) != count or len(types) != count or np.any(types == 42):
        return None

    cells, cell_data = [], {}
    breaks = np.flatnonzero(types[:-1] != types[1:]) + 1
    for start, end in zip([0, *breaks], [*breaks, len(types)]):
        cell_type = vtk_to_meshio_type.get(types[start])
        if cell_type is None:
            continue  # meshio leaves out cells it does not know, with a warning
        corners = num_nodes_per_cell.get(cell_type)
        if corners is None:
            return None  # cells of varying size: meshio's own way
        order = vtk_to_meshio_order(types[start], dtype=offsets.dtype)
        order = np.arange(corners, dtype=offsets.dtype) if order is None else order
        first = int(offsets[start]) - corners
        if first >= 0 and np.array_equal(offsets[start:end], first + corners * np.arange(1, end - start + 1)):
            block = connectivity[first:first + corners * (end - start)].reshape(-1, corners)
            if not np.array_equal(order, np.arange(corners)):
                block = block[:, order]
        else:
            block = connectivity[np.add.outer(offsets[start:end], order - corners)]
        # meshio adds each piece's first point number (an int64) to its cells.
        cells.append((cell_type, block + np.cumsum([0])[0]))
        for name, values in cell_data_raw.items():
            cell_data.setdefault(name, []).append(values[start:end])
    return meshio.Mesh(points, cells, point_data=point_data, cell_data=cell_data)


READERS = {"gmsh": read_gmsh, "vtu": read_vtu}
