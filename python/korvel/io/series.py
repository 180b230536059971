"""Time series of a simulation's results: the steps a solver writes, read one at a time.

    series = korvel.read_series("run.pvd")       # or "run.xdmf", "out_*.vtu", "run.msh"
    len(series), series.times                    # the steps and their times
    step = series[10]                            # a korvel.Mesh with step 10's fields
    low, high = series.range("temperature")      # over every step, read one after another

What is read:
- ParaView's .pvd collections (a file per step, VTU or any mesh file korvel reads);
- XDMF files with time steps (one mesh, data per step, as meshio's TimeSeriesWriter, FEniCS
  and others write them);
- numbered files, given as a pattern ("out_*.vtu"), sorted by the number in their names, which
  is also their time;
- Gmsh files with several $NodeData / $ElementData steps (one mesh, the data of each step told
  apart by its time step index, its time the section's first real tag);
- any other mesh file, as a series of one step.

Steps are read when asked for, and only the last STEPS_HELD are kept, so a long series of a big
mesh never holds more than a few steps at once. When a step's points and cells are those of the
first step, its Mesh shares the first step's arrays (`step.points is series.mesh.points`).
"""
from __future__ import annotations

import dataclasses
import glob
import mmap
import os
import re
import xml.etree.ElementTree as ET
from collections import OrderedDict
from pathlib import Path
from typing import TYPE_CHECKING, Callable, Dict, Iterator, List, Optional, Sequence, Tuple

import numpy as np

from .. import _native
from . import exodus, xdmf
from .formats import _Vtu, enabled
from .meshfile import (
    Convert,
    Mesh,
    _meshio_read,
    data_files,
    from_meshio,
    read,
    read_converting,
    read_file_checks,
    refuse_special_file,
)

if TYPE_CHECKING:
    import meshio.xdmf.time_series
    from numpy.typing import ArrayLike

# Steps kept in memory at once: the one being drawn and the one before it (or, in a recording,
# the next, read while it is drawn).
STEPS_HELD = 2


class Series:
    """The steps of a time series: `len(series)`, `series.times`, `series[i]` (a korvel.Mesh
    with step i's fields), `series.mesh` (the first step), `series.range(name)`."""

    def __init__(self, path: str, times: ArrayLike, load: Callable[[int], Mesh],
                 load_fields: Optional[Callable[[int, Sequence[str]], Mesh]] = None,
                 files: Optional[Sequence[str]] = None, step_files: Optional[Sequence[str]] = None) -> None:
        self.path = path
        # The file each step is read from, where each step is a file of its own (else None).
        self.step_files = list(step_files) if step_files is not None else None
        # Every file the steps are read from, which nothing written from them may replace.
        self.files = list(files) if files is not None else [path, *data_files(path)]
        self.times = np.asarray(times, dtype=np.float64)
        self._load = load
        # Loads a step with only the fields named, where that costs less than the whole step.
        self._load_fields = load_fields
        self._held: "OrderedDict[int, Mesh]" = OrderedDict()
        self._first: Optional[Mesh] = None

    def __len__(self) -> int:
        return len(self.times)

    def __repr__(self) -> str:
        return f"<korvel.Series {self.path!r}: {len(self)} steps>"

    @property
    def mesh(self) -> Mesh:
        """The first step."""
        return self[0]

    @property
    def fields(self) -> List[str]:
        """The names of the first step's fields, per point then per cell."""
        first = self.mesh
        return list(first.point_data) + [n for n in first.cell_data if n not in first.point_data]

    def __getitem__(self, index: int) -> Mesh:
        index = int(index)
        if index < 0:
            index += len(self)
        if not 0 <= index < len(self):
            raise IndexError(f"step {index} of a series of {len(self)}")
        if index in self._held:
            self._held.move_to_end(index)
            return self._held[index]
        step = self._share(self._load(index))
        if index == 0:
            self._first = step
        self._held[index] = step
        while len(self._held) > STEPS_HELD:
            self._held.popitem(last=False)
        return step

    def __iter__(self) -> Iterator[Mesh]:
        for index in range(len(self)):
            yield self[index]

    def _share(self, step: Mesh) -> Mesh:
        first = self._first
        if first is None or step.points is first.points:
            return step
        if np.array_equal(step.tets, first.tets) and np.array_equal(step.points, first.points):
            return dataclasses.replace(step, points=first.points, tets=first.tets)
        return step

    def _with_field(self, index: int, name: str) -> Mesh:
        """Step `index`, or at least its field `name`: a held step as it is, otherwise read
        with that field alone where the series can (and not held)."""
        if index in self._held or self._load_fields is None:
            return self[index]
        return self._load_fields(index, (name,))

    def range(self, name: str) -> Tuple[float, float]:
        """The lowest and highest finite value (a vector's length) of the field `name` over every
        step, read one step at a time. ValueError naming it if no step has it."""
        low, high, seen = np.inf, -np.inf, False
        for index in range(len(self)):
            step = self._with_field(index, name)
            values = step.point_data.get(name, step.cell_data.get(name))
            if values is None:
                continue
            seen = True
            values = np.asarray(values, dtype=np.float64)
            if values.ndim > 1:
                values = np.linalg.norm(values.reshape(len(values), -1), axis=1)
            finite = values[np.isfinite(values)]
            if len(finite):
                low, high = min(low, float(finite.min())), max(high, float(finite.max()))
        if not seen:
            fields = ", ".join(self.fields) or "none"
            raise ValueError(f"no step of {self.path} has a field {name!r} (fields: {fields})")
        return (low, high) if low <= high else (0.0, 1.0)


def _existing(path: str) -> str:
    path = os.fspath(path)
    if not os.path.exists(path):
        raise FileNotFoundError(2, "no such file", path)
    refuse_special_file(path)
    return path


class _FileSteps:
    """The steps of a series of files, read as korvel.read reads each. A VTU file whose points
    and cells are stored as those of the last file read whole (the same bytes) is given that
    file's arrays, and only its data are read: the points, the cells and what is made of them
    (the tetrahedra, the points a cell uses) are not read or made again for every step."""

    def __init__(self, files: List[str]) -> None:
        self.files = files
        # (geometry key, cell blocks, the data's conversion, the mesh) of the last VTU read whole.
        self._kept: Optional[Tuple[bytes, List[Tuple[int, int]], Convert, Mesh]] = None

    def __call__(self, index: int, fields: Optional[Sequence[str]] = None) -> Mesh:
        path = self.files[index]
        vtu: Optional[_Vtu] = None
        key: Optional[bytes] = None
        if enabled() and Path(path).suffix.lower() == ".vtu":
            try:
                vtu = _Vtu(path)
                key = vtu.geometry_key() if vtu.usable else None
            except Exception:  # a damaged file: the whole read says what is wrong with it
                vtu, key = None, None
        if vtu is not None and key is not None and self._kept is not None and self._kept[0] == key:
            _, blocks, convert, mesh = self._kept
            try:
                point_data, cell_data = vtu.step_data(blocks, fields)
            except Exception:
                pass  # read whole, which says what is wrong
            else:
                point_shown, cell_shown = convert(point_data or {}, cell_data)
                return dataclasses.replace(mesh, point_data=point_shown, cell_data=cell_shown)
        mesh_file, convert = read_converting(path)
        if vtu is not None and key is not None:
            try:
                found = vtu.blocks()
            except Exception:
                found = None
            if found is not None:
                self._kept = (key, found, convert, mesh_file.mesh)
        return mesh_file.mesh


def _files_series(path: str, files: List[str], times: Sequence[float]) -> Series:
    for file in files:
        _existing(file)
    steps = _FileSteps(files)
    return Series(path, times, steps, steps, files=files if glob.has_magic(path) else [path, *files],
                  step_files=files)


def _pvd(path: str) -> Series:
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        raise ValueError(f"{path}: not a ParaView collection: {error}") from None
    collection = root.find("Collection")
    if root.tag != "VTKFile" or collection is None:
        raise ValueError(f"{path}: not a ParaView collection (no VTKFile with a Collection)")
    steps: Dict[float, str] = {}
    order = []
    base = Path(path).parent
    for number, dataset in enumerate(collection.iter("DataSet")):
        file = dataset.get("file")
        if not file:
            raise ValueError(f"{path}: data set {number} names no file")
        try:
            time = float(dataset.get("timestep", number))
        except ValueError:
            raise ValueError(f"{path}: data set {number} has a time step that is not a number: "
                             f"{dataset.get('timestep')!r}") from None
        if not np.isfinite(time):
            raise ValueError(f"{path}: data set {number} ({file}) has the time step {dataset.get('timestep')!r}: "
                             "the steps are played in the order of their times, so each needs a finite one")
        if time in steps:
            raise ValueError(f"{path}: several files for the time {time:g} (pieces of one step are not read)")
        steps[time] = str(base / file)
        order.append(time)
    if not steps:
        raise ValueError(f"{path}: the collection lists no files")
    times = sorted(order)
    return _files_series(path, [steps[t] for t in times], times)


def _json_series(path: str) -> Series:
    """ParaView's .series index (`name.vtm.series`, `name.vtu.series`, as foamToVTK writes
    them): JSON with a "files" list of names and times, the names relative to the index."""
    import json

    try:
        with open(path, encoding="utf-8") as file:
            index = json.load(file)
        listed = index["files"]
        files = [(float(item.get("time", number)), str(Path(path).parent / item["name"]))
                 for number, item in enumerate(listed)]
    except (ValueError, KeyError, TypeError, AttributeError) as error:
        raise ValueError(f"{path}: not a ParaView .series index (JSON with a list of files, each a name and a "
                         f"time): {type(error).__name__} {error}") from None
    if not files:
        raise ValueError(f"{path}: the .series index lists no files")
    files.sort(key=lambda item: item[0])
    return _files_series(path, [f for _, f in files], [t for t, _ in files])


def _folder(path: str) -> Series:
    """A folder of results: OpenFOAM's case (its VTK folder, as foamToVTK writes it) or such a
    VTK folder itself. Its .series index when it has one; otherwise its numbered multiblock
    files (`case_100.vtm`), or its numbered folders' internal fields (`case_100/internal.vtu`)."""
    folder = Path(path)
    if (folder / "VTK").is_dir():
        folder = folder / "VTK"
    indexes = sorted(folder.glob("*.series"))
    if len(indexes) == 1:
        return _json_series(os.fspath(indexes[0]))
    if len(indexes) > 1:
        names = ", ".join(i.name for i in indexes)
        raise ValueError(f"{path}: several .series indexes ({names}): name the one to read")
    for pattern in ("*.vtm", "*/internal.vtu", "*.pvd"):
        if list(folder.glob(pattern)):
            if pattern == "*.pvd":
                pvds = sorted(folder.glob(pattern))
                if len(pvds) == 1:
                    return _pvd(os.fspath(pvds[0]))
                break
            return _numbered(os.fspath(folder / pattern))
    raise ValueError(f"{path}: a folder without results korvel reads as a series (a .series index, numbered "
                     f".vtm files or numbered folders with an internal.vtu, as OpenFOAM's foamToVTK writes them)")


def _exodus(path: str) -> Series:
    """Every time step of an Exodus file: the mesh read once, each step's variables when asked."""
    mesh_file, convert = from_meshio(path, _meshio_read(path))
    times, values = exodus.series_steps(path)

    def load(index: int, fields: Optional[Sequence[str]] = None) -> Mesh:
        if index == 0 and fields is None:
            return mesh_file.mesh
        point_data, cell_data = convert(*values(index, fields))
        return dataclasses.replace(mesh_file.mesh, point_data=point_data, cell_data=cell_data)

    return Series(path, times, load, load)


def _numbered(pattern: str) -> Series:
    files = glob.glob(pattern)
    if not files:
        raise FileNotFoundError(2, "no files match", pattern)

    wildcards = Path(pattern).parts

    def number(file: str) -> int:
        # The number in the file's name or else in the nearest folder the pattern leaves open
        # (foamToVTK's case_100/internal.vtu).
        parts = Path(file).parts
        open_folders = [part for part, given in zip(reversed(parts[:-1]), reversed(wildcards[:-1]))
                        if glob.has_magic(given)]
        for part in [parts[-1], *open_folders]:
            found = re.findall(r"\d+", part)
            if found:
                return int(found[-1])
        raise ValueError(f"{file}: matches {pattern!r} but has no number in its name or its folder's")

    files.sort(key=lambda f: (number(f), f))
    return _files_series(pattern, files, [float(number(f)) for f in files])


def _xdmf(path: str) -> Optional[Series]:
    """The series of an XDMF file with time steps, or None for one without."""
    import meshio

    try:
        reader, _ = xdmf.series_reader(path)
    except (meshio.ReadError, ET.ParseError, KeyError):
        return None
    with reader:
        points, cells = reader.read_points_cells()
        times = [_xdmf_time(reader, k) for k in range(reader.num_steps)]
    mesh_file, convert = from_meshio(path, meshio.Mesh(points, cells))
    del points

    def load(index: int) -> Mesh:
        step_reader, _ = xdmf.series_reader(path)
        with step_reader:
            step_reader.cells = cells  # the topology read once: only the step's data are read
            _, point_data, cell_data = step_reader.read_data(index)
        point_data, cell_data = convert(point_data, cell_data)
        # The first step's mesh with this step's data: its edge mask and regions' names too.
        return dataclasses.replace(mesh_file.mesh, point_data=point_data, cell_data=cell_data)

    return Series(path, times, load)


def _xdmf_time(reader: meshio.xdmf.time_series.TimeSeriesReader, k: int) -> float:
    for item in reader.collection[k]:
        if item.tag == "Time":
            return float(item.attrib["Value"])
    return float(k)


# A Gmsh data section's header: string tags (the name first), real tags (the time first),
# integer tags (the time step index, the components, the count).
class _GmshSection:
    def __init__(self, kind: str, name: str, time: float, step: int, components: int, count: int, start: int,
                 end: int) -> None:
        self.kind, self.name, self.time, self.step = kind, name, time, step
        self.components, self.count, self.start, self.end = components, count, start, end


def _gmsh_sections(data: mmap.mmap, path: str) -> List[_GmshSection]:
    sections = []
    for kind in (b"NodeData", b"ElementData"):
        at = 0
        while True:
            found = data.find(b"$" + kind, at)
            if found < 0:
                break
            end = data.find(b"$End" + kind, found)
            if end < 0:
                raise ValueError(f"{path}: a ${kind.decode()} section without its end")
            lines = data[found:min(end, found + 4096)].split(b"\n")
            try:
                at_line = 1
                strings = int(lines[at_line])
                name = lines[at_line + 1].decode().strip().strip('"') if strings else ""
                at_line += 1 + strings
                reals = int(lines[at_line])
                time = float(lines[at_line + 1]) if reals else None
                at_line += 1 + reals
                integers = int(lines[at_line])
                tags = [int(v) for v in lines[at_line + 1:at_line + 1 + integers]]
                at_line += 1 + integers
                step, components, count = tags[0], tags[1], tags[2]
            except (ValueError, IndexError):
                raise ValueError(f"{path}: a ${kind.decode()} section whose header cannot be read") from None
            if components < 1 or count < 0:
                raise ValueError(f"{path}: a ${kind.decode()} section ({name!r}, time step {step}) of {components} "
                                 f"components and {count} values: it needs at least one component")
            header = sum(len(line) + 1 for line in lines[:at_line])
            sections.append(_GmshSection(kind.decode(), name, step if time is None else time, step, components,
                                         count, found + header, end))
            at = end + 1
    return sections


def _gmsh(path: str) -> Series:
    with open(path, "rb") as file:
        data = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
        try:
            head = data[:256].split(b"\n")
            binary = len(head) > 1 and len(head[1].split()) > 1 and head[1].split()[1] == b"1"
            sections = _gmsh_sections(data, path)
        finally:
            data.close()
    if not {s.step for s in sections} - {sections[0].step if sections else None}:
        mesh = read(path)
        return Series(path, [sections[0].time if sections else 0.0], lambda index: mesh)
    meshio_mesh = _meshio_read(path)
    mesh_file, convert = from_meshio(path, meshio_mesh)
    block_ends = np.cumsum([len(block.data) for block in meshio_mesh.cells])[:-1]
    file_cells = sum(len(block.data) for block in meshio_mesh.cells)
    file_points = len(meshio_mesh.points)
    del meshio_mesh
    steps = sorted({s.step for s in sections})
    times = [next(s.time for s in sections if s.step == step) for step in steps]

    def values(section: _GmshSection, data: mmap.mmap) -> np.ndarray:
        if binary:
            rows = np.frombuffer(data, dtype=[("tag", "<i4"), ("values", "<f8", (section.components,))],
                                 count=section.count, offset=section.start)
            table = np.array(rows["values"])
        else:
            numbers = _native.parse_numbers(data, section.start, section.end, False)
            if len(numbers) != section.count * (1 + section.components):
                raise ValueError(f"{path}: the ${section.kind} {section.name!r} of step {section.step} holds "
                                 f"{len(numbers):,} numbers, not {section.count * (1 + section.components):,}")
            table = numbers.reshape(section.count, 1 + section.components)[:, 1:]
        return table[:, 0] if section.components == 1 else table

    def load(index: int) -> Mesh:
        point_data: Dict[str, np.ndarray] = {}
        cell_data: Dict[str, List[np.ndarray]] = {}
        with open(path, "rb") as file:
            data = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
            try:
                for section in sections:
                    if section.step != steps[index]:
                        continue
                    table = values(section, data)
                    if section.kind == "NodeData":
                        if len(table) != file_points:
                            raise ValueError(f"{path}: {section.name!r} of step {section.step} has {len(table):,} "
                                             f"values for {file_points:,} points")
                        point_data[section.name] = table
                    else:
                        if len(table) != file_cells:
                            raise ValueError(f"{path}: {section.name!r} of step {section.step} has {len(table):,} "
                                             f"values for {file_cells:,} elements (one per element, in order)")
                        cell_data[section.name] = np.split(table, block_ends)
            finally:
                data.close()
        point_shown, cell_shown = convert(point_data, cell_data)
        return Mesh(points=mesh_file.points, tets=mesh_file.tets, point_data=point_shown, cell_data=cell_shown)

    return Series(path, times, load)


def read_series(path: str | os.PathLike[str]) -> Series:
    """The time series in `path`: a ParaView .pvd collection, an XDMF file with time steps, a
    pattern of numbered files ("out_*.vtu"), a Gmsh file with several $NodeData or $ElementData
    steps, or any single mesh file (a series of one step). Steps are read when used.

    Raises FileNotFoundError for a missing file (or a pattern that matches none), and
    ValueError naming the file for one that cannot be read as a series."""
    path = os.fspath(path)
    if glob.has_magic(path):
        return _numbered(path)
    if os.path.isdir(path):
        return _folder(path)
    _existing(path)
    read_file_checks(path)  # and the files its data come from: an XDMF file's HDF5, a collection's steps
    suffix = Path(path).suffix.lower()
    if suffix == ".series":
        return _json_series(path)
    if exodus.is_exodus(path):
        return _exodus(path)
    if suffix == ".pvd":
        return _pvd(path)
    if suffix in (".xdmf", ".xmf"):
        series = _xdmf(path)
        if series is not None:
            return series
    if suffix == ".msh":
        return _gmsh(path)
    mesh = read(path)
    return Series(path, [0.0], lambda index: mesh)


