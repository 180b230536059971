"""The pieces a partitioned VTK file (.pvtu) lists: the one place that reads that list, for
readers that join the pieces into one mesh and for workers that take a piece each."""
from __future__ import annotations

import os
import xml.etree.ElementTree as ET
from pathlib import Path
from typing import List

# The partitioned formats and the element that lists their pieces.
_PARTITIONED = {"PUnstructuredGrid": ".vtu", "PPolyData": ".vtp", "PStructuredGrid": ".vts",
                "PRectilinearGrid": ".vtr", "PImageData": ".vti"}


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
