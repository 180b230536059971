"""Which cell field holds a mesh's region ids: one rule for colour, conditions, picks, the page
and `korvel info`."""

from __future__ import annotations

from typing import Mapping, Optional

import numpy as np

# The cell fields that hold region ids in the files meshio reads, in the order they are looked
# for: Gmsh's physical groups, Medit's, TetGen's, Netgen's, AVS-UCD's, Nastran's, UGRID's and
# SU2's references; in VTK files, what VTK's own readers (CellEntityIds), sfepy (mat_id),
# MFEM (material, attribute) and deal.II (material_id) write; Gmsh's elementary entities last.
# A VTK multiblock's blocks and an Exodus file's element blocks come first: each block of such a
# file is a region.
REGION_FIELDS = (
    "vtm:block",
    "exodus:block",
    "gmsh:physical",
    "medit:ref",
    "tetgen:ref",
    "netgen:index",
    "avsucd:material",
    "nastran:ref",
    "ugrid:ref",
    "su2:tag",
    "CellEntityIds",
    "mat_id",
    "material",
    "material_id",
    "attribute",
    "gmsh:geometrical",
)


def region_field(cell_data: Optional[Mapping[str, np.ndarray]]) -> Optional[str]:
    """The name of the cell field that holds the mesh's region ids: the first of REGION_FIELDS
    present with one whole number per cell (NaN allowed, for cells of no region); None when
    there is none."""
    for name in REGION_FIELDS:
        values = (cell_data or {}).get(name)
        if values is None:
            continue
        values = np.asarray(values)
        if values.ndim == 2 and values.shape[1] == 1:
            values = values[:, 0]
        if values.ndim != 1 or values.dtype.kind not in "iuf":
            continue
        if values.dtype.kind == "f" and not np.all(np.isnan(values) | (values == np.round(values))):
            continue
        return name
    return None


def region_ids(cell_data: Optional[Mapping[str, np.ndarray]]) -> Optional[np.ndarray]:
    """The region id of every cell (float64, NaN for none), from region_field; None without one."""
    name = region_field(cell_data)
    if name is None:
        return None
    return np.asarray((cell_data or {})[name], dtype=np.float64).reshape(-1)
