"""Composite VTK files (multiblocks, partitioned grids) and folders of results as OpenFOAM's
foamToVTK lays them out, written by VTK at test time and read back by VTK for the truths."""
import json
import os
import subprocess
import textwrap

import numpy as np
import pytest

import korvel
import meshers
from korvel.io.meshfile import read_file
from korvel.io.pieces import piece_paths

# Writes, into the folder given, with VTK alone:
# - blocks.vtm: a block "fluid" of 27 voxels, a block "parts" holding "solid & co" (40
#   tetrahedra) and "skin" (its surface, polydata);
# - whole.pvtu: 625 tetrahedra in 3 pieces;
# - VTK/: three steps of a case as foamToVTK writes them (case_N.vtm with an internal field and a
#   boundary patch, case_N/internal.vtu, case_N/boundary/wall.vtp) and case.vtm.series;
# and truths.json: what VTK's own readers read back from each.
WRITER = """
    import json, os, sys
    import vtk

    out = sys.argv[1]

    def grid(n, origin, tets, scale=1.0):
        image = vtk.vtkImageData()
        image.SetDimensions(n, n, n)
        image.SetOrigin(*origin)
        image.SetSpacing(*[1.0 / (n - 1)] * 3)
        make = vtk.vtkDataSetTriangleFilter() if tets else vtk.vtkAppendFilter()
        make.SetInputData(image)
        make.Update()
        ug = make.GetOutput()
        field = vtk.vtkDoubleArray()
        field.SetName("T")
        for i in range(ug.GetNumberOfPoints()):
            x, y, z = ug.GetPoint(i)
            field.InsertNextValue(scale * (x + 2 * y + 3 * z))
        ug.GetPointData().AddArray(field)
        ids = vtk.vtkIntArray()
        ids.SetName("cid")
        for i in range(ug.GetNumberOfCells()):
            ids.InsertNextValue(i)
        ug.GetCellData().AddArray(ids)
        return ug

    def named(block, index, data, name):
        block.SetBlock(index, data)
        block.GetMetaData(index).Set(vtk.vtkCompositeDataSet.NAME(), name)

    def surface(data):
        skin = vtk.vtkGeometryFilter()
        skin.SetInputData(data)
        skin.Update()
        return skin.GetOutput()

    def write_blocks(block, path):
        writer = vtk.vtkXMLMultiBlockDataWriter()
        writer.SetEncodeAppendedData(0)
        writer.SetFileName(path)
        writer.SetInputData(block)
        assert writer.Write() == 1

    top, inner = vtk.vtkMultiBlockDataSet(), vtk.vtkMultiBlockDataSet()
    solid = grid(3, (1, 0, 0), True)
    named(inner, 0, solid, "solid & co")
    named(inner, 1, surface(solid), "skin")
    named(top, 0, grid(4, (0, 0, 0), False), "fluid")
    named(top, 1, inner, "parts")
    write_blocks(top, os.path.join(out, "blocks.vtm"))

    piece = vtk.vtkExtractUnstructuredGridPiece()
    piece.SetInputData(grid(6, (0, 0, 0), True))
    writer = vtk.vtkXMLPUnstructuredGridWriter()
    writer.SetFileName(os.path.join(out, "whole.pvtu"))
    writer.SetInputConnection(piece.GetOutputPort())
    writer.SetNumberOfPieces(3)
    writer.SetStartPiece(0)
    writer.SetEndPiece(2)
    assert writer.Write() == 1

    # foamToVTK: VTK/case_N.vtm -> case_N/internal.vtu and case_N/boundary/wall.vtp.
    case = os.path.join(out, "VTK")
    os.makedirs(case)
    steps = [(0, 0.0), (5, 0.25), (10, 0.5)]
    for number, time in steps:
        internal = grid(4, (0, 0, 0), True, scale=1 + time)
        os.makedirs(os.path.join(case, f"case_{number}", "boundary"))
        part = vtk.vtkXMLUnstructuredGridWriter()
        part.SetFileName(os.path.join(case, f"case_{number}", "internal.vtu"))
        part.SetInputData(internal)
        assert part.Write() == 1
        wall = vtk.vtkXMLPolyDataWriter()
        wall.SetFileName(os.path.join(case, f"case_{number}", "boundary", "wall.vtp"))
        wall.SetInputData(surface(internal))
        assert wall.Write() == 1
        with open(os.path.join(case, f"case_{number}.vtm"), "w") as file:
            file.write(f'''<?xml version='1.0'?>
    <VTKFile type='vtkMultiBlockDataSet' version='1.0' byte_order='LittleEndian' header_type='UInt64'>
    <vtkMultiBlockDataSet>
      <DataSet name='internal' file='case_{number}/internal.vtu' />
      <Block name='boundary'>
        <DataSet name='wall' file='case_{number}/boundary/wall.vtp' />
      </Block>
    </vtkMultiBlockDataSet>
    </VTKFile>
    ''')
    with open(os.path.join(case, "case.vtm.series"), "w") as file:
        json.dump({"file-series-version": "1.0",
                   "files": [{"name": f"case_{n}.vtm", "time": t} for n, t in steps]}, file)

    def leaves(block, names=()):
        iterator = block.NewIterator()
        iterator.InitTraversal()
        found = []
        while not iterator.IsDoneWithTraversal():
            data = iterator.GetCurrentDataObject()
            name = iterator.GetCurrentMetaData().Get(vtk.vtkCompositeDataSet.NAME())
            found.append({"name": name, "cells": data.GetNumberOfCells(), "class": data.GetClassName(),
                          "T": list(data.GetPointData().GetArray("T").GetRange())})
            iterator.GoToNextItem()
        return found

    reader = vtk.vtkXMLMultiBlockDataReader()
    reader.SetFileName(os.path.join(out, "blocks.vtm"))
    reader.Update()
    truths = {"blocks": leaves(reader.GetOutput())}
    reader = vtk.vtkXMLPUnstructuredGridReader()
    reader.SetFileName(os.path.join(out, "whole.pvtu"))
    reader.Update()
    whole = reader.GetOutput()
    points = [whole.GetPoint(i) for i in range(whole.GetNumberOfPoints())]
    volume = vtk.vtkCellSizeFilter()
    volume.SetInputData(whole)
    volume.Update()
    volumes = volume.GetOutput().GetCellData().GetArray("Volume")
    truths["whole"] = {"cells": whole.GetNumberOfCells(), "points": whole.GetNumberOfPoints(),
                       "distinct points": len(set(points)),
                       "T": list(whole.GetPointData().GetArray("T").GetRange()),
                       "volume": sum(volumes.GetValue(i) for i in range(volumes.GetNumberOfTuples()))}
    with open(os.path.join(out, "truths.json"), "w") as file:
        json.dump(truths, file)
"""


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    python, environment = meshers.python_with_vtk()
    folder = tmp_path_factory.mktemp("composite")
    subprocess.run([python, "-c", textwrap.dedent(WRITER), str(folder)], env=environment, check=True,
                   capture_output=True, timeout=120)
    return folder, json.loads((folder / "truths.json").read_text())


def test_multiblock_blocks_are_regions_named_as_in_the_file(written):
    folder, truths = written
    found = read_file(folder / "blocks.vtm")
    volumes = [leaf for leaf in truths["blocks"] if leaf["class"] == "vtkUnstructuredGrid"]
    # VTK's names, with the XML entity decoded; the surface block is left out, and said to be.
    assert [leaf["name"] for leaf in volumes] == ["fluid", "solid & co"]
    assert found.mesh.region_names == {1: "fluid", 2: "solid & co"}
    assert any("skin" in note and "left out" in note for note in found.notes)
    # VTK's voxels are read as hexahedra (the right way round: every one a unit cube's Jacobian).
    assert found.cells_by_type == {"hexahedron": volumes[0]["cells"], "tetra": volumes[1]["cells"]}
    split = {"hexahedron": 12, "tetra": 1}
    blocks = found.mesh.cell_data["vtm:block"]
    for number, leaf in enumerate(volumes, start=1):
        kind = "hexahedron" if number == 1 else "tetra"
        assert np.count_nonzero(blocks == number) == split[kind] * leaf["cells"]
    assert korvel.quality.measures(*found.mesh).volume.min() > 0
    lows, highs = zip(*(leaf["T"] for leaf in volumes))
    assert (found.mesh.point_data["T"].min(), found.mesh.point_data["T"].max()) == (min(lows), max(highs))


def test_pieces_join_into_the_mesh_they_were_cut_from(written):
    folder, truths = written
    assert [os.path.basename(p) for p in piece_paths(folder / "whole.pvtu")] == [f"whole_{k}.vtu" for k in range(3)]
    found = read_file(folder / "whole.pvtu")
    whole = truths["whole"]
    assert found.cells_by_type == {"tetra": whole["cells"]}
    # VTK keeps each piece's copy of the points on the cuts; korvel joins them into one.
    assert whole["points"] > whole["distinct points"] == len(found.points) == 6 ** 3
    assert (found.mesh.point_data["T"].min(), found.mesh.point_data["T"].max()) == tuple(whole["T"])
    assert korvel.quality.measures(*found.mesh).volume.sum() == pytest.approx(whole["volume"])
    # Joined, the pieces have no faces between them: the surface is the cube's alone.
    assert korvel.quality.measures(*found.mesh).volume.min() > 0


def test_foam_to_vtk_folders_read_as_series(written):
    folder, _ = written
    case = folder / "VTK"
    by_index = korvel.read_series(case)  # the .series index: its times
    assert list(by_index.times) == [0.0, 0.25, 0.5]
    (case / "case.vtm.series").rename(folder / "aside.series")
    try:
        by_folder = korvel.read_series(case)  # numbered multiblocks: the numbers
        by_pattern = korvel.read_series(str(case / "case_*" / "internal.vtu"))  # numbered folders
    finally:
        (folder / "aside.series").rename(case / "case.vtm.series")
    assert list(by_folder.times) == list(by_pattern.times) == [0.0, 5.0, 10.0]
    last = by_index[2]
    assert last.point_data["T"].max() == pytest.approx(1.5 * 6)
    assert np.array_equal(last.point_data["T"], by_pattern[2].point_data["T"])
    assert by_index.range("T") == pytest.approx((0.0, 9.0))
    pvd = case / "case.pvd"  # a ParaView collection of the multiblocks
    pvd.write_text("<VTKFile type='Collection'><Collection>" + "".join(
        f"<DataSet timestep='{t}' file='case_{n}.vtm'/>" for n, t in ((10, 0.5), (0, 0.0))) + "</Collection></VTKFile>")
    try:
        assert np.array_equal(korvel.read_series(pvd)[1].point_data["T"], last.point_data["T"])
    finally:
        pvd.unlink()
    notes = read_file(case / "case_5.vtm").notes
    assert any("wall" in note for note in notes)


def test_refusals_name_what_is_missing(written, tmp_path):
    folder, _ = written
    (tmp_path / "whole.pvtu").write_text((folder / "whole.pvtu").read_text())
    with pytest.raises(ValueError, match=r"whole\.pvtu: its piece whole_0\.vtu is missing"):
        korvel.read(tmp_path / "whole.pvtu")
    skin_only = tmp_path / "skin.vtm"
    skin_only.write_text(f"<VTKFile type='vtkMultiBlockDataSet'><vtkMultiBlockDataSet><DataSet name='wall' "
                         f"file='{folder}/VTK/case_0/boundary/wall.vtp'/></vtkMultiBlockDataSet></VTKFile>")
    with pytest.raises(ValueError, match=r"skin\.vtm: no block of this multiblock file has volume cells.*wall"):
        korvel.read(skin_only)
    loop = tmp_path / "loop.vtm"  # a multiblock that lists itself, through a second one
    loop.write_text("<VTKFile type='vtkMultiBlockDataSet'><vtkMultiBlockDataSet><DataSet file='inner.vtm'/>"
                    "</vtkMultiBlockDataSet></VTKFile>")
    (tmp_path / "inner.vtm").write_text(loop.read_text().replace("inner.vtm", "loop.vtm"))
    with pytest.raises(ValueError, match=r"inner\.vtm: lists .*loop\.vtm, which lists it in turn"):
        korvel.read(loop)
    (tmp_path / "odd.pvtu").write_text("<VTKFile type='PPolyData'><Nothing/></VTKFile>")
    with pytest.raises(ValueError, match="not a partitioned VTK file"):
        korvel.read(tmp_path / "odd.pvtu")


CAVITY = "/usr/share/doc/openfoam-examples/examples/incompressible/icoFoam/cavity/cavity"

OPENFOAM_TRUTH = """
    import json, sys
    import vtk

    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(sys.argv[1])
    reader.Update()
    grid = reader.GetOutput()
    data = grid.GetPointData()
    patches = {}
    for path in sys.argv[2:]:
        surface = vtk.vtkXMLPolyDataReader()
        surface.SetFileName(path)
        surface.Update()
        polys = surface.GetOutput()
        triangles = vtk.vtkTriangleFilter()
        triangles.SetInputData(polys)
        area = vtk.vtkMassProperties()
        area.SetInputConnection(triangles.GetOutputPort())
        area.Update()
        patches[path.rsplit("/", 1)[-1][:-4]] = {"polygons": polys.GetNumberOfCells(), "area": area.GetSurfaceArea(),
                                                 "p": list(polys.GetPointData().GetArray("p").GetRange())}
    print(json.dumps({"cells": grid.GetNumberOfCells(), "points": grid.GetNumberOfPoints(),
                      "U": list(data.GetArray("U").GetRange(-1)), "p": list(data.GetArray("p").GetRange()),
                      "patches": patches}))
"""


def test_openfoam_cavity_through_foam_to_vtk(tmp_path):
    """OpenFOAM's lid-driven cavity, run by icoFoam and written by foamToVTK (Debian's openfoam)."""
    if not os.path.isdir(CAVITY) or not os.path.exists("/usr/share/openfoam/etc/bashrc"):
        pytest.skip("OpenFOAM is not installed (Debian: apt-get install openfoam openfoam-examples)")
    import shutil

    case = tmp_path / "cavity"
    shutil.copytree(CAVITY, case)
    # OpenFOAM's own programs run without the sanitizer runtimes a sanitized test run preloads.
    subprocess.run(["bash", "-c", ". /usr/share/openfoam/etc/bashrc >/dev/null 2>&1; blockMesh && icoFoam && foamToVTK"],
                   cwd=case, env=meshers._environment(), check=True, capture_output=True, timeout=120)
    series = korvel.read_series(case)
    index = json.loads((case / "VTK" / "cavity.vtm.series").read_text())
    assert list(series.times) == [item["time"] for item in index["files"]]
    last = series[len(series) - 1]
    python, environment = meshers.python_with_vtk()
    boundary = sorted(str(path) for path in (case / "VTK" / "cavity_100" / "boundary").glob("*.vtp"))
    done = subprocess.run([python, "-c", textwrap.dedent(OPENFOAM_TRUTH), str(case / "VTK" / "cavity_100" / "internal.vtu"),
                           *boundary], env=environment, check=True, capture_output=True, text=True, timeout=120)
    truth = json.loads(done.stdout)
    found = read_file(case / "VTK" / "cavity_100.vtm")
    assert found.cells_by_type == {"hexahedron": truth["cells"]}
    speeds = np.linalg.norm(last.point_data["U"], axis=1)
    assert (speeds.min(), speeds.max()) == pytest.approx(tuple(truth["U"]))
    assert (last.point_data["p"].min(), last.point_data["p"].max()) == pytest.approx(tuple(truth["p"]))
    assert found.mesh.region_names == {1: "internal"}
    assert any("movingWall, fixedWalls" in note and "read_patches" in note for note in found.notes)

    # The patches as surfaces, from the case (its last step) and from the step's own files alike.
    patches = korvel.read_patches(case)
    assert patches.keys() == truth["patches"].keys() == {"movingWall", "fixedWalls"}
    for name, patch in patches.items():
        told = truth["patches"][name]
        assert len(patch) == 2 * told["polygons"]  # quadrilateral faces, two triangles each
        assert patch.area == pytest.approx(told["area"], rel=1e-6)
        assert (patch.point_data["p"].min(), patch.point_data["p"].max()) == pytest.approx(tuple(told["p"]))
    for other in (case / "VTK" / "cavity_100.vtm", case / "VTK" / "cavity_100" / "internal.vtu"):
        assert korvel.read_patches(other).keys() == patches.keys()
    assert len(korvel.read_patches(case, step=0)["movingWall"]) == len(patches["movingWall"])
    # The lid (0.1 long, 0.01 deep, at the top) seen from above: a strip ten times as long as deep.
    scene = korvel.Scene(size=(300, 300))
    scene.add(patches["movingWall"])
    image = scene.snapshot(view="+y").array[:, :, :3].astype(int)
    drawn = np.abs(image - image[0, 0]).sum(axis=2) > 30
    rows, columns = np.flatnonzero(drawn.any(axis=1)), np.flatnonzero(drawn.any(axis=0))
    assert 8 < (columns[-1] - columns[0] + 1) / (rows[-1] - rows[0] + 1) < 12
    with pytest.raises(ValueError, match="no step 9"):
        korvel.read_patches(case, step=9)
