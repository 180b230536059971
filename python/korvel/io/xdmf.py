"""XDMF files, one grid or a temporal collection of them (meshio's TimeSeriesWriter, FEniCS's
and dolfinx's XDMFFile): a file of time steps reads as its first step here, and as every step
through korvel.read_series."""
from __future__ import annotations

import xml.etree.ElementTree as ET
from typing import TYPE_CHECKING, Any, List, Tuple

if TYPE_CHECKING:
    import meshio


def steps(path: str) -> int:
    """How many time steps the file's temporal collection holds (0 without one)."""
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError):
        return 0
    for grid in root.iter("Grid"):
        if grid.get("GridType") == "Collection" and grid.get("CollectionType") == "Temporal":
            return sum(1 for child in grid if child.tag == "Grid")
    return 0


def series_reader(path: str) -> Tuple[Any, List[str]]:
    """meshio's reader of the file's steps, and the names of the attributes left out of them:
    those that are not one array each (FEniCS's checkpoints keep a function as its degrees of
    freedom, its dof map and its cells, which only FEniCS can put together)."""
    import meshio

    reader = meshio.xdmf.TimeSeriesReader(path)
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
