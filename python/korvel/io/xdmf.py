"""XDMF files, one grid or a temporal collection of them (meshio's TimeSeriesWriter, FEniCS's
and dolfinx's XDMFFile): a file of time steps reads as its first step here, and as every step
through korvel.read_series. dolfinx writes a temporal collection for each function, beside the
mesh's grid: the steps are the times of all of them, each with every function written at it."""
from __future__ import annotations

import xml.etree.ElementTree as ET
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple

if TYPE_CHECKING:
    import meshio


def _temporal(root: ET.Element) -> List[Any]:
    return [grid for grid in root.iter("Grid")
            if grid.get("GridType") == "Collection" and grid.get("CollectionType") == "Temporal"]


def _time(grid: ET.Element) -> Optional[float]:
    for item in grid:
        if item.tag == "Time":
            try:
                return float(item.attrib["Value"])
            except (KeyError, ValueError):
                return None
    return None


def _steps_of(collections: List[Any]) -> List[Any]:
    """The grids of the steps of temporal `collections`, in time order: one grid per time, the
    first collection's that has it, holding the attributes of every collection at that time. A
    file of one collection keeps its own grids and order."""
    if len(collections) <= 1:
        return [grid for collection in collections for grid in collection if grid.tag == "Grid"]
    at: Dict[Optional[float], Any] = {}
    for collection in collections:
        for grid in collection:
            if grid.tag != "Grid":
                continue
            time = _time(grid)
            if time not in at:
                at[time] = grid
            elif at[time] is not grid:
                for item in [item for item in grid if item.tag == "Attribute"]:
                    at[time].append(item)
    return [at[time] for time in sorted(at, key=lambda t: (t is None, t or 0.0))]


def steps(path: str) -> int:
    """How many time steps the file's temporal collections hold (0 without one)."""
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError):
        return 0
    return len(_steps_of(_temporal(root)))


def series_reader(path: str) -> Tuple[Any, List[str]]:
    """meshio's reader of the file's steps, and the names of the attributes left out of them:
    those that are not one array each (FEniCS's checkpoints keep a function as its degrees of
    freedom, its dof map and its cells, which only FEniCS can put together)."""
    import meshio

    reader = meshio.xdmf.TimeSeriesReader(path)
    # meshio takes the last temporal collection alone; each function of dolfinx has its own.
    collections = [grid for grid in reader.domain
                   if grid.get("GridType") == "Collection" and grid.get("CollectionType") == "Temporal"]
    if len(collections) > 1:
        reader.collection = _steps_of(collections)
        reader.num_steps = len(reader.collection)
    skipped = set()
    for grid in reader.collection:
        for item in list(grid):
            if item.tag == "Attribute" and len([c for c in item if c.tag == "DataItem"]) != 1:
                skipped.add(item.get("Name", "?"))
                grid.remove(item)
    return reader, sorted(skipped)


def skipped_note(skipped: List[str]) -> List[str]:
    if not skipped:
        return []
    return [f"the functions {', '.join(repr(s) for s in skipped)} are kept as a checkpoint (degrees of freedom "
            f"and a dof map), which is not read: write them with XDMFFile.write_function to see them"]


def read(path: str) -> meshio.Mesh:
    """The meshio.Mesh of the file (its first step's data, for a file of steps)."""
    import meshio

    count = steps(path)
    if count == 0:
        return meshio.xdmf.read(path)
    reader, skipped = series_reader(path)
    with reader:
        points, cells = reader.read_points_cells()
        _, point_data, cell_data = reader.read_data(0)
    mesh = meshio.Mesh(points, cells, point_data=point_data, cell_data=cell_data)
    mesh.korvel_notes = skipped_note(skipped) + ([f"{count} time steps (korvel.read_series and `record --time` "
                                                  f"show them all; this is the first)"] if count > 1 else [])
    return mesh
