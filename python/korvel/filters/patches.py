"""Boundary patches of OpenFOAM's results as korvel.Surface, to draw beside the volume, measure
or save: `korvel.read_patches("cavity")["movingWall"]`."""
from __future__ import annotations

import os
from typing import Dict, Optional

import numpy as np

from ..io.patches import patch_files, read_vtp_polygons
from .data import SOURCE_CELL, Surface


def _surface(path: str) -> Surface:
    """A surface file's polygons as triangles, each fanned from its first corner; values per
    point go to the corners, values per polygon to each of its triangles."""
    points, offsets, connectivity, point_data, cell_data = read_vtp_polygons(path)
    sizes = np.diff(offsets)
    kept = sizes >= 3  # lines and points among the polygons are no surface
    triangles = np.where(kept, sizes - 2, 0)
    polygon = np.repeat(np.arange(len(sizes)), triangles)
    step = np.arange(int(triangles.sum())) - np.repeat(np.cumsum(triangles) - triangles, triangles) + 1
    first = offsets[:-1][polygon]
    corners = np.stack([connectivity[first], connectivity[first + step], connectivity[first + step + 1]], axis=1)
    flat = corners.ravel()
    surface_points = np.ascontiguousarray(np.asarray(points, dtype=np.float32)[flat].reshape(-1, 3))
    per_corner = {name: np.ascontiguousarray(np.asarray(values)[flat]) for name, values in point_data.items()
                  if len(values) == len(points)}
    per_triangle = {name: np.ascontiguousarray(np.asarray(values)[polygon]) for name, values in cell_data.items()
                    if len(values) == len(sizes)}
    per_triangle[SOURCE_CELL] = np.full(len(polygon), -1, dtype=np.int64)
    return Surface(surface_points, np.arange(len(flat), dtype=np.int64).reshape(-1, 3), per_corner, per_triangle)


def read_patches(path: str | os.PathLike[str], step: Optional[int] = None) -> Dict[str, Surface]:
    """The boundary patches of an OpenFOAM result written by foamToVTK, by name, as surfaces
    with their fields: from a case folder (or its VTK folder, a .series index, a .pvd) at step
    `step` (None: the last), from one step's .vtm or internal.vtu, or from one patch's .vtp.

        patches = korvel.read_patches("cavity")
        scene.add(patches["movingWall"], color="U")

    Polygons are drawn as triangles fanned from their first corner. ValueError naming the file
    when there are no patches, or a file cannot be read."""
    return {name: _surface(file) for name, file in patch_files(path, step)}
