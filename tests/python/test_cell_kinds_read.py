"""Every higher-order volume cell a solver writes, in VTU files written by VTK at test time:
drawn by its corners, every node of it in the points and in the data's ranges, as VTK counts
them."""
import json
import subprocess
import textwrap

import pytest

import korvel
import meshers
from korvel.analysis.summary import describe
from korvel.core.cell_kinds import CORNERS
from korvel.io.meshfile import read_file

# One cell of each kind VTK has (its triquadratic pyramid has 19 nodes, Gmsh's and Exodus's 14),
# side by side along x, its nodes at VTK's own parametric coordinates;
# the field "f" is 0 at every corner and x + 1 at every other node, so its maximum is at a node
# that no corner holds. VTK reads the file back for the counts and the range.
WRITER = """
    import json, sys
    import vtk

    kinds = {"tetra10": vtk.vtkQuadraticTetra, "hexahedron20": vtk.vtkQuadraticHexahedron,
             "hexahedron27": vtk.vtkTriQuadraticHexahedron, "wedge15": vtk.vtkQuadraticWedge,
             "wedge18": vtk.vtkBiQuadraticQuadraticWedge, "pyramid13": vtk.vtkQuadraticPyramid}
    # A kind korvel does not read, to be left out and said: VTK's 19-node triquadratic pyramid.
    unread = {"pyramid19": vtk.vtkTriQuadraticPyramid} if hasattr(vtk, "vtkTriQuadraticPyramid") else {}
    grid = vtk.vtkUnstructuredGrid()
    points = vtk.vtkPoints()
    field = vtk.vtkDoubleArray()
    field.SetName("f")
    for shift, (name, kind) in enumerate({**kinds, **unread}.items()):
        cell = kind()
        corners = {"tetr": 4, "hexa": 8, "wedg": 6, "pyra": 5}[name[:4]]
        coordinates = cell.GetParametricCoords()
        ids = []
        for node in range(cell.GetNumberOfPoints()):
            x, y, z = (coordinates[3 * node + k] for k in range(3))
            ids.append(points.InsertNextPoint(x + 2 * shift, y, z))
            field.InsertNextValue(0.0 if node < corners or name in unread else x + 2 * shift + 1)
        grid.InsertNextCell(cell.GetCellType(), len(ids), ids)
    grid.SetPoints(points)
    grid.GetPointData().AddArray(field)
    writer = vtk.vtkXMLUnstructuredGridWriter()
    writer.SetFileName(sys.argv[1])
    writer.SetInputData(grid)
    assert writer.Write() == 1
    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(sys.argv[1])
    reader.Update()
    read = reader.GetOutput()
    print(json.dumps({"kinds": list(kinds), "unread": len(unread), "points": read.GetNumberOfPoints(),
                      "range": list(read.GetPointData().GetArray("f").GetRange())}))
"""


def test_every_quadratic_cell_is_drawn_by_its_corners_and_counts_all_its_nodes(tmp_path):
    python, environment = meshers.python_with_vtk()
    path = tmp_path / "quadratic.vtu"
    done = subprocess.run([python, "-c", textwrap.dedent(WRITER), str(path)], env=environment, check=True,
                          capture_output=True, text=True, timeout=120)
    truth = json.loads(done.stdout)
    found = read_file(path)
    assert found.cells_by_type == {kind: 1 for kind in truth["kinds"]}
    mesh = found.mesh
    split = {"tetra": 0, "hexahedron": 1, "wedge": 1, "pyramid": 0}  # centres added by a split
    centres = sum(split[CORNERS[k][0]] for k in truth["kinds"])
    unread = 19 * truth["unread"]  # the points of the cell left out
    assert len(mesh.points) == truth["points"] - unread + centres
    if truth["unread"]:
        assert "1 cell of VTK cell type 37 left out (a kind korvel does not read)" in found.notes
    values = mesh.point_data["f"]
    assert (values.min(), values.max()) == tuple(truth["range"])
    # Drawn by the corners alone, every one the right way round.
    assert korvel.quality.measures(*mesh).volume.min() > 0
    assert ("used by no volume cell" in describe(found)) == bool(unread)


# A unit cube as a polyhedron (a VTK face stream) beside a tetrahedron, or alone.
POLYHEDRON = """
    import sys
    import vtk

    path, alone = sys.argv[1], sys.argv[2] == "alone"
    points = vtk.vtkPoints()
    for p in [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1), (2, 0, 0)]:
        points.InsertNextPoint(*p)
    grid = vtk.vtkUnstructuredGrid()
    grid.SetPoints(points)
    faces = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]
    stream = vtk.vtkIdList()
    stream.InsertNextId(len(faces))
    for face in faces:
        stream.InsertNextId(len(face))
        for i in face:
            stream.InsertNextId(i)
    grid.InsertNextCell(vtk.VTK_POLYHEDRON, stream)
    if not alone:
        ids = vtk.vtkIdList()
        for i in (1, 8, 2, 5):
            ids.InsertNextId(i)
        grid.InsertNextCell(vtk.VTK_TETRA, ids)
    writer = vtk.vtkXMLUnstructuredGridWriter()
    writer.SetFileName(path)
    writer.SetInputData(grid)
    assert writer.Write() == 1
    print(vtk.vtkVersion.GetVTKVersion())
"""


def test_polyhedra_as_each_vtk_writes_them_are_read_with_the_other_cells(tmp_path):
    """VTK writes polyhedra in one layout up to 9.3 (faces, faceoffsets) and another since 9.4
    (face_connectivity, ...): each the VTK at hand writes (Debian's and PyPI's) is read, beside a
    tetrahedron and alone, by volume."""
    python, environment = meshers.python_with_vtk()
    versions = []
    for interpreter in dict.fromkeys([python, "/usr/bin/python3"]):
        for alone in ("beside", "alone"):
            path = tmp_path / f"{alone}-{abs(hash(interpreter))}.vtu"
            done = subprocess.run([interpreter, "-c", textwrap.dedent(POLYHEDRON), str(path), alone], env=environment,
                                  capture_output=True, text=True, timeout=120)
            if done.returncode:
                continue  # this interpreter has no VTK
            versions.append(done.stdout.strip())
            found = read_file(path)
            expected = {"polyhedron": 1} if alone == "alone" else {"polyhedron": 1, "tetra": 1}
            assert found.cells_by_type == expected, done.stdout
            volumes = korvel.quality.measures(*found.mesh).volume
            assert volumes.min() > 0
            assert volumes.sum() == pytest.approx(1.0 if alone == "alone" else 1.0 + 1 / 6), done.stdout
    assert versions
