"""Legacy VTK files (.vtk) read by korvel's own reader: written at test time by VTK (versions 4.2
and 5.1, ASCII and binary) and by meshio, compared with what VTK's reader finds in them; damaged
files refused naming the section; datasets the reader does not take read through meshio."""
import numpy as np
import pytest

import korvel
from conftest import run_python
from korvel import _native
from korvel.io.formats import VTK_CELLS
from korvel.io.legacy_vtk import read_legacy_vtk

vtk = pytest.importorskip("vtk")
from vtk.util.numpy_support import numpy_to_vtk, vtk_to_numpy  # noqa: E402


def vtk_grid():
    """A block of tetrahedra with a triangle after them; fields of several kinds and types."""
    points, tets = korvel.block(2)
    points = np.asarray(points, dtype=np.float64)
    grid = vtk.vtkUnstructuredGrid()
    vtk_points = vtk.vtkPoints()
    vtk_points.SetData(numpy_to_vtk(points, deep=True))
    grid.SetPoints(vtk_points)
    for cell in np.asarray(tets):
        grid.InsertNextCell(vtk.VTK_TETRA, 4, [int(v) for v in cell])
    grid.InsertNextCell(vtk.VTK_TRIANGLE, 3, [0, 1, 2])
    cells = grid.GetNumberOfCells()

    def add(data, name, values, scalars=False):
        array = numpy_to_vtk(values, deep=True)
        array.SetName(name)
        data.SetScalars(array) if scalars else data.AddArray(array)

    add(grid.GetPointData(), "T", points[:, 0] + 2 * points[:, 1], scalars=True)
    add(grid.GetPointData(), "velocity", points[:, ::-1].copy())
    add(grid.GetPointData(), "count", np.arange(len(points), dtype=np.int32))
    add(grid.GetPointData(), "small", (np.arange(len(points)) - 30).astype(np.int16))  # signed, 2 bytes
    add(grid.GetCellData(), "id", np.arange(cells, dtype=np.float32), scalars=True)
    add(grid.GetCellData(), "Nodal Stress", np.arange(cells, dtype=np.int64) * 3)
    return grid


def write_legacy(grid, path, version, binary):
    writer = vtk.vtkUnstructuredGridWriter()
    writer.SetFileName(str(path))
    writer.SetInputData(grid)
    writer.SetFileVersion(version)
    if binary:
        writer.SetFileTypeToBinary()
    assert writer.Write() == 1
    return path


def vtk_read(path):
    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(str(path))
    reader.Update()
    return reader.GetOutput()


@pytest.mark.parametrize("version", [42, 51])
@pytest.mark.parametrize("binary", [False, True], ids=["ascii", "binary"])
def test_files_vtk_writes_read_as_vtk_reads_them(tmp_path, version, binary):
    path = write_legacy(vtk_grid(), tmp_path / "grid.vtk", version, binary)
    truth = vtk_read(path)
    read = korvel.io.meshfile.read_file(path)
    mesh = read.mesh
    assert read.cells_by_type == {"tetra": truth.GetNumberOfCells() - 1, "triangle": 1}
    np.testing.assert_array_equal(mesh.points, vtk_to_numpy(truth.GetPoints().GetData()))
    cells = vtk_to_numpy(truth.GetCells().GetConnectivityArray())[:-3].reshape(-1, 4)
    np.testing.assert_array_equal(mesh.tets, cells)
    assert mesh.tets.dtype == np.int32
    for name in ("T", "velocity", "count", "small"):
        expected = vtk_to_numpy(truth.GetPointData().GetArray(name))
        np.testing.assert_array_equal(np.asarray(mesh.point_data[name]).reshape(expected.shape), expected)
    # Per tetrahedron (the triangle's values left out); the name's %20 escape undone.
    for name in ("id", "Nodal Stress"):
        expected = vtk_to_numpy(truth.GetCellData().GetArray(name))[:-1]
        np.testing.assert_array_equal(np.asarray(mesh.cell_data[name]).ravel(), expected)
        assert mesh.cell_data[name].dtype == expected.dtype


def big_grid(side):
    """A block of 6 side^3 tetrahedra (every array long enough to be read on two threads) with a
    point field and a cell field, and a wedge, a hexahedron and a pyramid after them."""
    points, tets = korvel.block(side)
    points = np.asarray(points, dtype=np.float64)
    tets = np.asarray(tets, dtype=np.int64)
    more = [(vtk.VTK_WEDGE, [0, 1, 2, 3, 4, 5]), (vtk.VTK_HEXAHEDRON, list(range(8))), (vtk.VTK_PYRAMID, list(range(5)))]
    ids = np.concatenate([tets.ravel(), *[np.array(nodes) for _, nodes in more]])
    sizes = [4] * len(tets) + [len(nodes) for _, nodes in more]
    cells = vtk.vtkCellArray()
    cells.SetData(numpy_to_vtk(np.concatenate([[0], np.cumsum(sizes)]), deep=True), numpy_to_vtk(ids, deep=True))
    grid = vtk.vtkUnstructuredGrid()
    vtk_points = vtk.vtkPoints()
    vtk_points.SetData(numpy_to_vtk(points, deep=True))
    grid.SetPoints(vtk_points)
    types = np.array([vtk.VTK_TETRA] * len(tets) + [kind for kind, _ in more], dtype=np.uint8)
    grid.SetCells(numpy_to_vtk(types, deep=True), cells)
    for data, name, values in [(grid.GetPointData(), "T", points[:, 0] + 2 * points[:, 1]),
                               (grid.GetCellData(), "id", np.arange(len(types), dtype=np.float64))]:
        array = numpy_to_vtk(values, deep=True)
        array.SetName(name)
        data.SetScalars(array)
    return grid


@pytest.mark.parametrize("version", [42, 51])
def test_long_arrays_read_on_two_threads_are_what_vtk_reads(tmp_path, version):
    path = write_legacy(big_grid(36), tmp_path / "big.vtk", version, True)
    truth = vtk_read(path)
    grid = _native.read_legacy_vtk(str(path))
    np.testing.assert_array_equal(grid["points"].reshape(-1, 3), vtk_to_numpy(truth.GetPoints().GetData()))
    np.testing.assert_array_equal(grid["offsets"], vtk_to_numpy(truth.GetCells().GetOffsetsArray()))
    np.testing.assert_array_equal(grid["connectivity"], vtk_to_numpy(truth.GetCells().GetConnectivityArray()))
    assert grid["connectivity"].dtype == (np.int32 if version == 51 else np.int64)  # 4.2's: counted, then split
    np.testing.assert_array_equal(grid["types"], [truth.GetCellType(c) for c in range(truth.GetNumberOfCells())])
    fields = {array["name"]: array["values"] for array in grid["arrays"]}
    np.testing.assert_array_equal(fields["T"], vtk_to_numpy(truth.GetPointData().GetArray("T")))
    np.testing.assert_array_equal(fields["id"], vtk_to_numpy(truth.GetCellData().GetArray("id")))


def test_the_native_reader_gives_what_meshio_gives(tmp_path):
    import meshio

    for name, grid, binary in [("small", vtk_grid(), False), ("small", vtk_grid(), True), ("big", big_grid(36), True)]:
        path = write_legacy(grid, tmp_path / f"{name}{binary}.vtk", 42, binary)
        ours, theirs = read_legacy_vtk(path), meshio.read(path)
        assert [(b.type, len(b.data)) for b in ours.cells] == [(b.type, len(b.data)) for b in theirs.cells]
        np.testing.assert_array_equal(ours.points, theirs.points)
        for a, b in zip(ours.cells, theirs.cells):
            np.testing.assert_array_equal(a.data, b.data)
        assert ours.point_data.keys() == theirs.point_data.keys()
        for name, values in theirs.point_data.items():
            assert ours.point_data[name].shape == values.shape
            np.testing.assert_array_equal(ours.point_data[name], values)
        for name, blocks in theirs.cell_data.items():
            for a, b in zip(ours.cell_data[name], blocks):
                assert a.shape == b.shape
                np.testing.assert_array_equal(a, b)


TETRA = """# vtk DataFile Version 4.2
one tetrahedron
ASCII
DATASET UNSTRUCTURED_GRID
POINTS 4 float
0 0 0 1 0 0 0 1 0 0 0 1
CELLS 1 5
4 0 1 2 3
CELL_TYPES 1
10
POINT_DATA 4
SCALARS T float 1
LOOKUP_TABLE default
0 1 2 3
"""

TETRA_51 = """# vtk DataFile Version 5.1
one tetrahedron
ASCII
DATASET UNSTRUCTURED_GRID
POINTS 4 float
0 0 0 1 0 0 0 1 0 0 0 1
CELLS 2 4
OFFSETS vtktypeint64
0 4
CONNECTIVITY vtktypeint64
0 1 2 3
CELL_TYPES 1
10
"""


@pytest.mark.parametrize("text, old, new, says", [
    (TETRA, "POINTS 4 float", "POINTS 400000000000 float", "POINTS: 1200000000000 numbers claimed"),
    (TETRA, "POINTS 4 float", "POINTS 18446744073709551615 float", "POINTS: a count too large"),
    (TETRA, "4 0 1 2 3", "9 0 1 2 3", "CELLS: cell 0 claims 9 points"),
    (TETRA, "CELL_TYPES 1\n10", "CELL_TYPES 2\n10 10", "2 types for 1 cells"),
    (TETRA, "\n0 1 2 3\n", "\n0 1 x 3\n", "SCALARS T: not a number"),
    (TETRA, "4 0 1 2 3", "4 0 1 2 7", "refers to a point that does not exist"),
    (TETRA, "default\n0 1 2 3\n", "default\n0 1", "SCALARS T: 4 numbers claimed, more than the rest"),
    (TETRA, "default\n0 1 2 3\n", "default\n0 1" + " " * 20, "SCALARS T: the file ends after 2 of its 4 numbers"),
    (TETRA_51, "0 4\nCONN", "4 0\nCONN", "OFFSETS that do not span"),
    (TETRA_51, "CELLS 2 4", "CELLS 2 3", "OFFSETS that do not span"),
    (TETRA_51, "0 1 2 3\nCELL", "0 1 2 -3\nCELL", "refers to a point that does not exist"),
])
def test_damaged_files_are_refused_naming_what_is_wrong(tmp_path, text, old, new, says):
    assert old in text
    path = tmp_path / "damaged.vtk"
    path.write_text(text.replace(old, new))
    with pytest.raises(ValueError, match=says):
        korvel.read(path)


def test_a_truncated_binary_file_is_refused_at_every_cut(tmp_path):
    whole = write_legacy(vtk_grid(), tmp_path / "grid.vtk", 51, True).read_bytes()
    path = tmp_path / "cut.vtk"
    start = whole.index(b"POINTS")
    for cut in range(start, len(whole) - 1, max(1, (len(whole) - start) // 40)):
        path.write_bytes(whole[:cut])
        try:
            mesh = korvel.read(path)
        except ValueError as error:
            assert str(path) in str(error)
        else:  # cut among the data arrays' names: the mesh, with the fields that are whole
            assert len(mesh.tets) == 48


def test_sections_it_does_not_read_go_to_meshio(tmp_path):
    # A colour table of its own after the scalars that name it.
    path = tmp_path / "table.vtk"
    path.write_text(TETRA.replace("LOOKUP_TABLE default", "LOOKUP_TABLE colours") +
                    "LOOKUP_TABLE colours 2\n0 0 0 1\n1 1 1 1\n")
    with pytest.raises(NotImplementedError, match="LOOKUP_TABLE"):
        _native.read_legacy_vtk(str(path))
    mesh = korvel.read(path)
    assert len(mesh.tets) == 1
    np.testing.assert_array_equal(np.ravel(mesh.point_data["T"]), [0, 1, 2, 3])


def test_cells_named_without_meshio_are_named_as_meshio_names_them():
    from meshio._common import num_nodes_per_cell
    from meshio._vtk_common import vtk_to_meshio_order, vtk_to_meshio_type

    for vtk_type, (name, corners) in VTK_CELLS.items():
        assert (name, corners) == (vtk_to_meshio_type[vtk_type], num_nodes_per_cell[name])
        assert vtk_to_meshio_order(vtk_type) is None  # in VTK's order


def test_a_grid_of_cells_korvel_names_is_read_without_importing_meshio(tmp_path):
    path = write_legacy(vtk_grid(), tmp_path / "grid.vtk", 51, True)
    done = run_python(f"""
        import sys, korvel
        mesh = korvel.read({str(path)!r})
        print(len(mesh.tets), "meshio" in sys.modules)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["48", "False"]


def test_ids_beyond_32_bits_are_kept_at_64(tmp_path):
    path = tmp_path / "wide.vtk"
    path.write_text(TETRA_51.replace("0 1 2 3\nCELL", "0 1 2 3000000000\nCELL"))
    grid = _native.read_legacy_vtk(str(path))
    assert grid["connectivity"].dtype == np.int64 and grid["connectivity"][-1] == 3_000_000_000
    path.write_text(TETRA_51)
    assert _native.read_legacy_vtk(str(path))["connectivity"].dtype == np.int32



@pytest.mark.parametrize("text, later", [
    (TETRA, "CELLS 2 10\n4 0 1 2 3\n4 1 2 3 0\n"),
    (TETRA_51, "CELLS 3 8\nOFFSETS vtktypeint64\n0 4 8\nCONNECTIVITY vtktypeint64\n0 1 2 3 1 2 3 0\n"),
])
def test_a_later_cells_section_takes_the_place_of_an_earlier_one(tmp_path, text, later):
    # As VTK's reader takes it: the last CELLS the file gives.
    path = tmp_path / "twice.vtk"
    path.write_text(text.replace("CELL_TYPES 1\n10", later + "CELL_TYPES 2\n10 10"))
    expected = vtk_to_numpy(vtk_read(path).GetCells().GetConnectivityArray()).reshape(-1, 4)
    assert len(expected) == 2
    np.testing.assert_array_equal(korvel.read(path).tets, expected)
