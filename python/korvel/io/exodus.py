"""Exodus II files (.e, .ex2, .exo, .g, .gen), read with netCDF4, the library of their container.

Every element block is a region (its id in the cell field `exodus:block`, its name where the
file names it); nodal and element variables are fields, an element variable NaN on the blocks
its truth table leaves it off; every time step is a step of a series, read when asked for.
Node sets and side sets are named in the notes. Blocks of 2-D elements (shells, faces) beside
volume blocks are left out, said in a note. A decomposed file (`name.e.N.i`, N pieces) is read
whole: its pieces joined by their global node numbers.
"""
from __future__ import annotations

import glob
import os
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

from .composite import _Part, join
from .formats import volume_cells_known_to_meshio

if TYPE_CHECKING:
    import types

    import meshio
    import netCDF4

SUFFIXES = (".e", ".ex2", ".exo", ".g", ".gen", ".exii")
_DECOMPOSED = re.compile(r"^(?P<base>.+\.(?:e|ex2|exo|g|gen|exii))\.(?P<count>\d+)\.(?P<rank>\d+)$", re.I)
BLOCK_FIELD = "exodus:block"
# One step's point data and cell data (a list per volume block).
StepValues = Tuple[Dict[str, np.ndarray], Dict[str, List[np.ndarray]]]

# Exodus element types (the leading letters, upper case) and node counts to the names korvel's
# cell kinds use. Every volume type lists its corners first.
_VOLUME = {"TETRA": ("tetra", {4: "tetra", 10: "tetra10"}), "TET": ("tetra", {4: "tetra", 10: "tetra10"}),
           "HEX": ("hexahedron", {8: "hexahedron", 20: "hexahedron20", 27: "hexahedron27"}),
           "WEDGE": ("wedge", {6: "wedge", 15: "wedge15", 18: "wedge18"}),
           "PYRAMID": ("pyramid", {5: "pyramid", 13: "pyramid13", 14: "pyramid14"})}
_CORNERS = {"tetra": 4, "hexahedron": 8, "wedge": 6, "pyramid": 5}


class ExodusError(ValueError):
    """An Exodus file korvel cannot read, with what in it is the matter."""


def is_exodus(path: str) -> bool:
    """Whether the file name is an Exodus file's (its suffix, or a decomposed file's)."""
    name = os.path.basename(path)
    return Path(name).suffix.lower() in SUFFIXES or _DECOMPOSED.match(name) is not None


def _netcdf4() -> types.ModuleType:
    try:
        import netCDF4
    except ImportError:
        raise ImportError("reading exodus files needs the Python package netCDF4: "
                          "pip install 'korvel[exodus]' (or: pip install netCDF4)", name="netCDF4") from None
    return netCDF4


def _text(variable: netCDF4.Variable) -> List[str]:
    """The names of a char (count, length) variable, as text."""
    raw = np.asarray(variable[:])
    if raw.dtype.kind == "S" or raw.dtype.kind == "U":
        rows = raw.reshape(raw.shape[0], -1) if raw.ndim > 1 else raw.reshape(-1, 1)
        out = []
        for row in rows:
            data = b"".join(v if isinstance(v, bytes) else str(v).encode() for v in np.ravel(row))
            out.append(data.split(b"\0", 1)[0].decode("utf-8", "replace").strip())
        return out
    return ["".join(chr(c) for c in row if c).strip() for row in raw.reshape(raw.shape[0], -1)]


def _names(data: netCDF4.Dataset, name: str, count: int) -> List[str]:
    return _text(data.variables[name]) if name in data.variables and count else []


@dataclass
class _Block:
    number: int  # 1-based, as the variable names number them (connect1, ...)
    ident: int  # the id Exodus gives it (eb_prop1)
    name: str
    element: str  # the file's element type
    cell_type: Optional[str]  # korvel's name, None for a block that is not of volume cells
    size: int


@dataclass
class _Layout:
    """What an Exodus file holds, read from its header alone."""

    path: str
    blocks: List[_Block]
    times: np.ndarray
    nodal: List[str]
    elemental: List[str]
    truth: np.ndarray  # (blocks, element variables) bool
    notes: List[str] = field(default_factory=list)


def _layout(data: netCDF4.Dataset, path: str) -> _Layout:
    dims = data.dimensions
    count = len(dims["num_el_blk"]) if "num_el_blk" in dims else 0
    idents = np.asarray(data.variables["eb_prop1"][:]).astype(np.int64) if "eb_prop1" in data.variables \
        else np.arange(1, count + 1)
    names = _names(data, "eb_names", count) or [""] * count
    blocks, surfaces = [], []
    for number in range(1, count + 1):
        size = len(dims[f"num_el_in_blk{number}"]) if f"num_el_in_blk{number}" in dims else 0
        connect = data.variables.get(f"connect{number}")
        element = str(getattr(connect, "elem_type", "")).upper().strip() if connect is not None else ""
        nodes = len(dims[f"num_nod_per_el{number}"]) if f"num_nod_per_el{number}" in dims else 0
        kind = next((v for k, v in _VOLUME.items() if element.startswith(k)), None)
        cell_type = None
        if kind is not None:
            cell_type = kind[1].get(nodes) or (kind[0] if nodes >= _CORNERS[kind[0]] else None)
        name = names[number - 1] if number - 1 < len(names) else ""
        block = _Block(number, int(idents[number - 1]), name or f"block {int(idents[number - 1])}", element,
                       cell_type, size)
        blocks.append(block)
        if cell_type is None and size:
            surfaces.append(f"{block.name} ({element or 'no type'}, {nodes} nodes)")
    times = np.asarray(data.variables["time_whole"][:], dtype=np.float64) if "time_whole" in data.variables \
        else np.zeros(0)
    nodal = _names(data, "name_nod_var", len(dims["num_nod_var"]) if "num_nod_var" in dims else 0)
    elemental = _names(data, "name_elem_var", len(dims["num_elem_var"]) if "num_elem_var" in dims else 0)
    if "elem_var_tab" in data.variables:
        truth = np.asarray(data.variables["elem_var_tab"][:]).reshape(count, len(elemental)) != 0
    else:
        truth = np.array([[f"vals_elem_var{j + 1}eb{b.number}" in data.variables for j in range(len(elemental))]
                          for b in blocks], dtype=bool).reshape(count, len(elemental))
    notes = []
    if surfaces:
        notes.append(f"{len(surfaces)} block{'s' if len(surfaces) != 1 else ''} of other than volume cells left out: "
                     + ", ".join(surfaces))
    for j, variable in enumerate(elemental):
        missing = [b.name for b, on in zip(blocks, truth[:, j]) if not on and b.cell_type]
        if missing:
            notes.append(f"the element variable {variable!r} is not defined on {', '.join(missing)}: NaN there")
    for prefix, label in (("ns", "node sets"), ("ss", "side sets")):
        counted = f"num_{'node' if prefix == 'ns' else 'side'}_sets"
        size = len(dims[counted]) if counted in dims else 0
        if size:
            named = _names(data, f"{prefix}_names", size)
            ids = np.asarray(data.variables[f"{prefix}_prop1"][:]).astype(np.int64) \
                if f"{prefix}_prop1" in data.variables else np.arange(1, size + 1)
            shown = [n or f"id {i}" for n, i in zip(named or [""] * size, ids)]
            notes.append(f"{label}: " + ", ".join(shown))
    if len(times) > 1:
        notes.append(f"{len(times)} time steps, from t = {times[0]:g} to t = {times[-1]:g} "
                     f"(korvel.read_series and `record --time` show them all; this is the first)")
    return _Layout(path, blocks, times, nodal, elemental, truth, notes)


def _open(path: str) -> netCDF4.Dataset:
    netCDF4 = _netcdf4()
    try:
        data = netCDF4.Dataset(path, "r")
    except OSError as error:
        raise ExodusError(f"{path}: not an Exodus II file (netCDF cannot open it: {error.strerror or error})") \
            from None
    data.set_auto_mask(False)
    return data


def _points(data: netCDF4.Dataset, path: str) -> np.ndarray:
    variables = data.variables
    if "coordx" in variables:
        columns = [np.asarray(variables[n][:]) for n in ("coordx", "coordy", "coordz") if n in variables]
    elif "coord" in variables:
        columns = list(np.asarray(variables["coord"][:]))
    else:
        raise ExodusError(f"{path}: an Exodus file without node coordinates (no coordx or coord)")
    if len(columns) < 3:
        raise ExodusError(f"{path}: an Exodus file of {len(columns)}-D nodes: it has no volume cells to show")
    return np.ascontiguousarray(np.stack(columns[:3], axis=1))


def _step_values(data: netCDF4.Dataset, layout: _Layout, step: int,
                 names: Optional[Sequence[str]] = None) -> StepValues:
    """The point data and cell data (a list per volume block) of one step."""
    variables = data.variables
    nodes = len(data.dimensions["num_nodes"])
    point_data = {}
    for j, name in enumerate(layout.nodal):
        if names is not None and name not in names:
            continue
        if f"vals_nod_var{j + 1}" in variables:
            point_data[name] = np.asarray(variables[f"vals_nod_var{j + 1}"][step], dtype=np.float64)
        elif "vals_nod_var" in variables:  # the old layout: one variable (time, variable, node)
            point_data[name] = np.asarray(variables["vals_nod_var"][step, j], dtype=np.float64)
        if name in point_data and len(point_data[name]) != nodes:
            raise ExodusError(f"{layout.path}: the nodal variable {name!r} has {len(point_data[name]):,} values "
                              f"for {nodes:,} nodes")
    cell_data = {}
    volume = [b for b in layout.blocks if b.cell_type]
    for j, name in enumerate(layout.elemental):
        if names is not None and name not in names:
            continue
        values = []
        for block in volume:
            key = f"vals_elem_var{j + 1}eb{block.number}"
            if layout.truth[block.number - 1, j] and key in variables:
                values.append(np.asarray(variables[key][step], dtype=np.float64))
            else:
                values.append(np.full(block.size, np.nan))
        cell_data[name] = values
    return point_data, cell_data


def _merge_vectors(point_data: Dict[str, np.ndarray], cell_data: Dict[str, List[np.ndarray]]) -> StepValues:
    """Components named NAME_x, NAME_y, NAME_z (or X, Y, Z) as one vector field NAME."""
    # An array per field, or (cell data) a list of them, one per block.
    both: Tuple[Tuple[Dict[str, Any], bool], ...] = ((point_data, False), (cell_data, True))
    for data, per_block in both:
        for name in list(data):
            if not name.lower().endswith("_x"):
                continue
            base = name[:-2]
            found = [next((n for n in data if n.lower() == f"{base}_{a}".lower()), None) for a in "xyz"]
            parts = [n for n in found if n is not None]
            if len(parts) < len(found) or base in data:
                continue
            if per_block:
                data[base] = [np.stack(c, axis=1) for c in zip(*(data[p] for p in parts))]
            else:
                data[base] = np.stack([data[p] for p in parts], axis=1)
    return point_data, cell_data


def _mesh(path: str, data: netCDF4.Dataset, layout: _Layout, step: int) -> meshio.Mesh:
    import meshio

    volume_cells_known_to_meshio()
    cells = []
    for block in layout.blocks:
        if not block.cell_type:
            continue
        ids = np.asarray(data.variables[f"connect{block.number}"][:]).astype(np.int64) - 1
        cells.append((block.cell_type, ids.reshape(block.size, -1)))
    if not cells:
        found = ", ".join(f"{b.name} ({b.element})" for b in layout.blocks) or "no element blocks"
        raise ValueError(f"{path}: no volume cells to show (an Exodus file of {found})")
    points = _points(data, path)
    point_data, cell_data = _step_values(data, layout, step) if len(layout.times) else ({}, {})
    point_data, cell_data = _merge_vectors(point_data, cell_data)
    volume = [b for b in layout.blocks if b.cell_type]
    cell_data[BLOCK_FIELD] = [np.full(b.size, b.ident, dtype=np.int32) for b in volume]
    field_data = {b.name: np.array([b.ident, 3]) for b in volume}
    mesh = meshio.Mesh(points, cells, point_data=point_data, cell_data=cell_data, field_data=field_data)
    mesh.korvel_notes = [f"element blocks as regions ({BLOCK_FIELD}): "
                         + ", ".join(f"{b.ident} {b.name} ({b.size:,} {b.element})" for b in volume)] + layout.notes
    return mesh


def pieces_of(path: str) -> List[str]:
    """The files of a decomposed Exodus file (name.e.N.0 ... name.e.N.N-1), given any of them."""
    found = _DECOMPOSED.match(os.path.basename(path))
    if found is None:
        return [path]
    count = int(found["count"])
    folder = os.path.dirname(path)
    width = len(found["rank"])
    files = [os.path.join(folder, f"{found['base']}.{found['count']}.{rank:0{width}d}") for rank in range(count)]
    missing = [f for f in files if not os.path.isfile(f)]
    if missing:
        others = sorted(glob.glob(os.path.join(glob.escape(folder), glob.escape(found["base"]) + f".{count}.*")))
        if len(others) == count:
            return others
        raise ExodusError(f"{path}: a piece of a file decomposed into {count}; {os.path.basename(missing[0])} "
                          f"is missing")
    return files


def read(path: str, step: int = 0) -> meshio.Mesh:
    """The meshio.Mesh of an Exodus file (its first time step's data), notes in korvel_notes."""
    files = pieces_of(path)
    if len(files) == 1:
        with _open(path) as data:
            return _mesh(path, data, _layout(data, path), step)
    return _joined(path, files, step)


def _joined(path: str, files: List[str], step: int) -> meshio.Mesh:
    """The pieces of a decomposed file as one mesh: nodes told apart by their global numbers
    (node_num_map), each kept once."""
    parts: List[_Part] = []
    global_ids = []
    for file in files:
        with _open(file) as data:
            layout = _layout(data, file)
            mesh = _mesh(file, data, layout, step)
            nodes = len(data.dimensions["num_nodes"])
            ids = np.asarray(data.variables["node_num_map"][:]).astype(np.int64) if "node_num_map" in data.variables \
                else None
        if ids is None:
            raise ExodusError(f"{file}: a piece of a decomposed Exodus file without global node numbers "
                              f"(node_num_map)")
        global_ids.append(ids[:nodes])
        parts.append(_Part(os.path.basename(file), mesh))
    notes = parts[0].mesh.korvel_notes[1:]
    # Each global node once: the first piece's copy.
    every = np.concatenate(global_ids)
    unique, first, inverse = np.unique(every, return_index=True, return_inverse=True)
    joined = join(parts, weld=False, regions=False, notes=[])
    import meshio

    cells = [(block.type, inverse[np.asarray(block.data)]) for block in joined.cells]
    points = np.asarray(joined.points)[first]
    point_data = {name: np.asarray(values)[first] for name, values in joined.point_data.items()}
    blocks = {}
    for part in parts:
        blocks.update(part.mesh.field_data)
    result: Any = meshio.Mesh(points, cells, point_data=point_data, cell_data=joined.cell_data, field_data=blocks)
    result.korvel_notes = [f"{len(files)} pieces of a decomposed file joined by their global node numbers "
                           f"({len(unique):,} nodes)"] + [n for n in joined.korvel_notes if "NaN" in n] + notes
    return result


def series_steps(path: str) -> Tuple[np.ndarray, Callable[[int, Optional[Sequence[str]]], StepValues]]:
    """The times of an Exodus file's steps, and a function of a step and field names (None:
    all) that gives that step's (point_data, cell_data) as the file's first step's are given."""
    files = pieces_of(path)
    with _open(files[0]) as data:
        layout = _layout(data, files[0])
    times = layout.times if len(layout.times) else np.zeros(1)
    regions = [np.full(b.size, b.ident, dtype=np.int32) for b in layout.blocks if b.cell_type]

    def values(step: int, names: Optional[Sequence[str]] = None) -> StepValues:
        if len(files) > 1:
            mesh = _joined(path, files, step)
            return mesh.point_data, mesh.cell_data
        point_data: Dict[str, np.ndarray] = {}
        cell_data: Dict[str, List[np.ndarray]] = {}
        if len(layout.times):
            with _open(path) as data:
                wanted = None if names is None else _component_names(names, layout)
                point_data, cell_data = _merge_vectors(*_step_values(data, layout, step, wanted))
        cell_data[BLOCK_FIELD] = regions
        return point_data, cell_data

    return times, values


def _component_names(names: Sequence[str], layout: _Layout) -> List[str]:
    """The file's variables behind the fields `names` (a vector's components too)."""
    wanted = list(names)
    for name in names:
        wanted += [n for n in layout.nodal + layout.elemental if n.lower() in
                   (f"{name}_x".lower(), f"{name}_y".lower(), f"{name}_z".lower())]
    return wanted
