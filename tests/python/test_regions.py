"""Which cell field holds the regions is one rule: colour, conditions, picks, the served page and
`korvel info --worst` agree on it, for every mix of region fields a file can carry."""
import numpy as np
import pytest

import korvel
from korvel.analysis.summary import worst_table
from korvel.core.coloring import resolve
from korvel.core.conditions import ConditionError, mask
from korvel.render.picking import describe_pick
from korvel.serve.served import ServedMesh

# Two tetrahedra sharing a face.
POINTS = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 1]], dtype=np.float64)
TETS = np.array([[0, 1, 2, 3], [1, 2, 3, 4]], dtype=np.int64)

CASES = [
    # (cell fields, the field that holds the regions, the regions of the two cells)
    pytest.param({"gmsh:physical": np.array([2, 3])}, "gmsh:physical", [2, 3], id="gmsh-physical"),
    # Gmsh's physical ids as floats that are not whole numbers are no regions: Medit's are.
    pytest.param({"gmsh:physical": np.array([0.5, 1.5]), "medit:ref": np.array([2, 3], dtype=np.int32)},
                 "medit:ref", [2, 3], id="float-physical-integer-ref"),
    # Whole numbers stored as floats are region ids.
    pytest.param({"CellEntityIds": np.array([[7.0], [9.0]])}, "CellEntityIds", [7, 9], id="float-whole-column"),
    pytest.param({"gmsh:geometrical": np.array([4, 5]), "material": np.array([1, 6])}, "material", [1, 6],
                 id="material-before-entities"),
]


def mesh_with(cell_data):
    return korvel.Mesh(points=POINTS, tets=TETS, cell_data=dict(cell_data))


@pytest.mark.parametrize("cell_data, field, regions", CASES)
def test_every_face_reads_the_same_region_field(cell_data, field, regions):
    mesh = mesh_with(cell_data)
    coloring = resolve(mesh, "region")
    assert sorted(coloring.categories.tolist()) == regions
    assert mask(mesh, f"region in ({regions[0]})").tolist() == [True, False]
    assert [describe_pick(mesh, 0, cell, POINTS[TETS[cell]].mean(axis=0)).region for cell in (0, 1)] == regions
    assert ServedMesh(mesh).region_field == field
    # The worst-cells table has a region column with the regions of the cells it lists.
    table = worst_table(mesh, count=2)
    rows = [line.split() for line in table.splitlines()[2:] if line.strip()]
    assert sorted(int(float(row[1])) for row in rows) == regions


def test_a_mesh_without_regions_is_refused_alike():
    mesh = mesh_with({"gmsh:physical": np.array([0.5, 1.5]), "temperature": np.array([1.0, 2.0])})
    with pytest.raises(ValueError, match="region"):
        resolve(mesh, "region")
    with pytest.raises(ConditionError, match="region"):
        mask(mesh, "region in (1)")
    assert describe_pick(mesh, 0, 0, POINTS[:4].mean(axis=0)).region is None
    assert ServedMesh(mesh).region_field is None
