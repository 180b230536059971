"""MFEM's own mesh format (`MFEM mesh v1.0`, the `.mesh` files of MFEM's data folder), told apart
from Medit's `.mesh` by its first line. Elements keep their attribute (the cell field
`attribute`, MFEM's regions); boundary elements are surfaces and are not read. A curved mesh's
vertices are the first degrees of freedom of its nodes."""
from __future__ import annotations

from typing import TYPE_CHECKING, Dict, List, Tuple

import numpy as np

if TYPE_CHECKING:
    import meshio

HEADER = b"MFEM mesh v1.0"
# MFEM's geometry numbers of its volume elements and their vertex counts.
_GEOMETRIES = {4: ("tetra", 4), 5: ("hexahedron", 8), 6: ("wedge", 6), 7: ("pyramid", 5)}
_FLAT = {0: "point", 1: "segment", 2: "triangle", 3: "square"}


def is_mfem(path: str) -> bool:
    try:
        with open(path, "rb") as file:
            return file.read(16).startswith(b"MFEM ")
    except OSError:
        return False


def _lines(path: str) -> List[str]:
    with open(path, encoding="utf-8", errors="replace") as file:
        return [line.split("#", 1)[0].strip() for line in file]


def _section(lines: List[str], name: str) -> int:
    """The index of the line after the section's name, or -1."""
    for index, line in enumerate(lines):
        if line == name:
            return index + 1
    return -1


def _next_number_line(lines: List[str], at: int) -> Tuple[str, int]:
    while at < len(lines) and not lines[at]:
        at += 1
    if at >= len(lines):
        raise ValueError("ends early")
    return lines[at], at + 1


def read(path: str) -> meshio.Mesh:
    """The meshio.Mesh of an MFEM mesh file."""
    import meshio

    lines = _lines(path)
    head = lines[0] if lines else ""
    if head != HEADER.decode():
        raise ValueError(f"{path}: an MFEM mesh of the format {head!r}, which korvel does not read "
                         f"(it reads {HEADER.decode()!r}): save it with Mesh::Print as v1.0")
    try:
        start = _section(lines, "elements")
        if start < 0:
            raise ValueError("no elements section")
        count_line, at = _next_number_line(lines, start)
        count = int(count_line)
        blocks: dict = {}
        flat: Dict[str, int] = {}
        for _ in range(count):
            line, at = _next_number_line(lines, at)
            numbers = [int(v) for v in line.split()]
            attribute, geometry, element = numbers[0], numbers[1], numbers[2:]
            if geometry in _GEOMETRIES:
                kind, corners = _GEOMETRIES[geometry]
                if len(element) != corners:
                    raise ValueError(f"a {kind} element with {len(element)} vertices")
                blocks.setdefault(kind, ([], []))
                blocks[kind][0].append(element)
                blocks[kind][1].append(attribute)
            else:
                name = _FLAT.get(geometry, f"geometry {geometry}")
                flat[name] = flat.get(name, 0) + 1
        start = _section(lines, "vertices")
        if start < 0:
            raise ValueError("no vertices section")
        count_line, at = _next_number_line(lines, start)
        vertices = int(count_line)
        points = _vertex_coordinates(lines, at, vertices)
    except (ValueError, IndexError) as error:
        raise ValueError(f"{path}: a damaged MFEM mesh v1.0 file: {error}") from None
    if points.shape[1] != 3:
        raise ValueError(f"{path}: an MFEM mesh of {points.shape[1]}-D vertices: it has no volume cells to show")
    cells = [(kind, np.array(ids, dtype=np.int64)) for kind, (ids, _) in blocks.items()]
    cell_data = {"attribute": [np.array(attributes, dtype=np.int32) for _, attributes in blocks.values()]}
    if not cells:
        found = ", ".join(f"{n} {k}" for k, n in flat.items()) or "no elements"
        raise ValueError(f"{path}: no volume cells to show (an MFEM mesh of {found})")
    mesh = meshio.Mesh(points, cells, cell_data=cell_data)
    if flat:
        mesh.korvel_notes = ["elements other than volume cells left out: "
                             + ", ".join(f"{n} {k}" for k, n in flat.items())]
    return mesh


def _vertex_coordinates(lines: List[str], at: int, count: int) -> np.ndarray:
    """The vertices' coordinates: listed after their dimension, or, for a curved mesh, the first
    degrees of freedom of its nodes (a vector grid function on H1)."""
    line, after = _next_number_line(lines, at)
    if line != "nodes" and len(line.split()) == 1:
        dimension = int(line)
        rows: List[List[float]] = []
        while len(rows) < count:
            line, after = _next_number_line(lines, after)
            rows.append([float(v) for v in line.split()])
        points = np.array(rows, dtype=np.float64).reshape(count, dimension)
        return points
    start = _section(lines, "nodes")
    if start < 0:
        raise ValueError("no vertex coordinates and no nodes")
    values: List[float] = []
    ordering, dimension, at = 0, 3, start
    while at < len(lines):
        line = lines[at]
        at += 1
        if line.startswith("Ordering:"):
            ordering = int(line.split(":")[1])
        elif line.startswith("VDim:"):
            dimension = int(line.split(":")[1])
        elif line and not line[0].isalpha():
            values.extend(float(v) for v in line.split())
    numbers = np.array(values, dtype=np.float64)
    dofs = len(numbers) // dimension
    table = numbers[:dofs * dimension].reshape(dofs, dimension) if ordering == 1 \
        else numbers[:dofs * dimension].reshape(dimension, dofs).T
    return np.ascontiguousarray(table[:count])
