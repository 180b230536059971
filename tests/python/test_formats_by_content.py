"""Files told apart by what they hold, not their suffix alone, and names as their writers meant
them: AVS UCD's .inp beside Abaqus's, MFEM's .mesh beside Medit's, legacy VTK's %20 escapes and
XML entities (written by VTK at test time, whose own readers give the truths)."""
import json
import subprocess
import textwrap

import meshio
import numpy as np
import pytest

import korvel
import meshers
from korvel.io.meshfile import read_file

# Two tetrahedra sharing a face, with a boundary triangle, in MFEM's own format: attributes 3 and 7.
MFEM = """\
MFEM mesh v1.0

# a comment
dimension
3

elements
3
3 4 0 1 2 3
7 4 1 2 3 4
1 2 0 1 2

boundary
1
1 2 0 1 2

vertices
5
3
0 0 0
1 0 0
0 1 0
0 0 1
1 1 1
"""


def two_tetrahedra():
    points = np.array([(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 1)], float)
    return meshio.Mesh(points, [("tetra", np.array([[0, 1, 2, 3], [1, 2, 3, 4]]))],
                       point_data={"x": points[:, 0]}, cell_data={"material": [np.array([3, 7])]})


def test_mfem_and_medit_mesh_files_are_each_read_by_their_own_reader(tmp_path):
    (tmp_path / "mfem.mesh").write_text(MFEM)
    found = read_file(tmp_path / "mfem.mesh")
    assert found.cells_by_type == {"tetra": 2}
    assert list(found.mesh.cell_data["attribute"]) == [3, 7]
    assert any("1 triangle" in note for note in found.notes)
    assert korvel.quality.measures(*found.mesh).volume.sum() == pytest.approx(1 / 6 + 1 / 3)
    medit = tmp_path / "medit.mesh"
    meshio.write(medit, two_tetrahedra())
    assert read_file(medit).cells_by_type == {"tetra": 2}
    (tmp_path / "newer.mesh").write_text(MFEM.replace("v1.0", "v1.2"))
    with pytest.raises(ValueError, match=r"newer\.mesh: an MFEM mesh of the format 'MFEM mesh v1\.2'.*v1\.0"):
        korvel.read(tmp_path / "newer.mesh")


def test_avs_ucd_inp_is_not_taken_for_abaqus(tmp_path):
    ucd = tmp_path / "part.avs"
    mesh = two_tetrahedra()
    meshio.write(ucd, mesh)
    inp = tmp_path / "part.inp"
    inp.write_bytes(ucd.read_bytes())
    found = read_file(inp)
    truth = meshio.avsucd.read(ucd)
    assert found.cells_by_type == {"tetra": len(truth.cells[0].data)}
    assert np.array_equal(found.mesh.point_data["x"], truth.point_data["x"])
    abaqus = tmp_path / "abaqus.inp"
    meshio.write(abaqus, mesh, file_format="abaqus")
    assert read_file(abaqus).cells_by_type == {"tetra": 2}


NAMES = """
    import json, sys
    import vtk

    legacy, xml = sys.argv[1:]
    image = vtk.vtkImageData()
    image.SetDimensions(2, 2, 2)
    tets = vtk.vtkDataSetTriangleFilter()
    tets.SetInputData(image)
    tets.Update()
    grid = tets.GetOutput()
    for name in ("Nodal Stress", "T&x <1>"):
        values = vtk.vtkDoubleArray()
        values.SetName(name)
        for i in range(grid.GetNumberOfPoints()):
            values.InsertNextValue(i)
        grid.GetPointData().AddArray(values)
    writer = vtk.vtkUnstructuredGridWriter()
    writer.SetFileName(legacy)
    writer.SetInputData(grid)
    assert writer.Write() == 1
    writer = vtk.vtkXMLUnstructuredGridWriter()
    writer.SetFileName(xml)
    writer.SetInputData(grid)
    writer.SetDataModeToAscii()
    assert writer.Write() == 1
    # VTK writes the name's & and < as they are, which is not XML: the file gets its entities.
    text = open(xml).read().replace('Name="T&x <1>"', 'Name="T&amp;x &lt;1&gt;"')
    open(xml, "w").write(text)
    names = []
    for path, reader in ((legacy, vtk.vtkUnstructuredGridReader()), (xml, vtk.vtkXMLUnstructuredGridReader())):
        reader.SetFileName(path)
        reader.Update()
        data = reader.GetOutput().GetPointData()
        names.append(sorted(data.GetArrayName(k) for k in range(data.GetNumberOfArrays())))
    print(json.dumps({"escaped": "Nodal%20Stress" in open(legacy, errors="replace").read(), "names": names}))
"""


def test_data_names_read_as_vtk_reads_them(tmp_path):
    python, environment = meshers.python_with_vtk()
    legacy, xml = tmp_path / "escaped.vtk", tmp_path / "entities.vtu"
    done = subprocess.run([python, "-c", textwrap.dedent(NAMES), str(legacy), str(xml)], env=environment,
                          check=True, capture_output=True, text=True, timeout=120)
    truth = json.loads(done.stdout)
    assert truth["escaped"]  # VTK writes the space as %20
    for path, names in zip((legacy, xml), truth["names"]):
        assert sorted(korvel.read(path).point_data) == names == ["Nodal Stress", "T&x <1>"]
