"""Polyhedra (VTK's face streams) and pentagonal and hexagonal prisms: read, split into
tetrahedra, measured and drawn by their own faces. Files are written at test time by VTK (the
.vtu layout of VTK 9.4 and later) and meshio (the faces/faceoffsets layout of VTK 9.1), and VTK is the
yardstick for each cell's volume and the fields' ranges; legacy .vtk files, where each polyhedron's
cell is its face stream, too."""
import itertools
import os

import meshio
import numpy as np
import pytest

import korvel
from korvel.analysis.summary import describe
from korvel.core.cell_kinds import TET_EDGES, signed_volumes

vtk = pytest.importorskip("vtk")
from vtk.util.numpy_support import numpy_to_vtk, vtk_to_numpy  # noqa: E402


def _cube_faces(c):
    return [[c[0], c[3], c[2], c[1]], [c[4], c[5], c[6], c[7]], [c[0], c[1], c[5], c[4]],
            [c[1], c[2], c[6], c[5]], [c[2], c[3], c[7], c[6]], [c[3], c[0], c[4], c[7]]]


def _dodecahedron(centre):
    """The regular dodecahedron's 20 corners about `centre` and its 12 pentagons."""
    phi = (1 + 5 ** 0.5) / 2
    corners = [(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)]
    for a, b in itertools.product((-1, 1), repeat=2):
        corners += [(0, a * phi, b / phi), (a / phi, 0, b * phi), (a * phi, b / phi, 0)]
    corners = np.array(corners, dtype=float)
    edge = 2 / phi
    near = np.isclose(np.linalg.norm(corners[:, None] - corners[None], axis=2), edge)
    faces = set()
    for a in range(20):  # each pentagon as a cycle of neighbours found from each corner
        for b in np.flatnonzero(near[a]):
            for c in np.flatnonzero(near[b]):
                if c == a:
                    continue
                cycle = [a, b, c]
                while len(cycle) < 5:
                    options = [d for d in np.flatnonzero(near[cycle[-1]]) if d not in cycle
                               and np.isclose(np.dot(np.cross(corners[cycle[1]] - corners[cycle[0]],
                                                              corners[cycle[2]] - corners[cycle[0]]),
                                                     corners[d] - corners[cycle[0]]), 0)]
                    if not options:
                        break
                    cycle.append(options[0])
                if len(cycle) == 5 and near[cycle[4], a]:
                    faces.add(tuple(sorted(cycle)) + tuple(cycle))
    pentagons = list({f[:5]: list(f[5:]) for f in faces}.values())
    assert len(pentagons) == 12
    return corners * 0.5 + centre, pentagons


def _prism(sides, centre, height=1.0):
    angles = 2 * np.pi * np.arange(sides) / sides
    ring = np.stack([np.cos(angles), np.sin(angles), np.zeros(sides)], axis=1) * 0.5
    return np.concatenate([ring, ring + [0, 0, height]]) + centre


def _grid(n):
    """Corner ids of an n[0] x n[1] x 1 block of unit cubes and its points."""
    axes = [np.arange(n[0] + 1.0), np.arange(n[1] + 1.0), np.arange(2.0)]
    z, y, x = np.meshgrid(axes[2], axes[1], axes[0], indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)

    def at(i, j, k):
        return (k * (n[1] + 1) + j) * (n[0] + 1) + i

    cubes = [[at(i, j, 0), at(i + 1, j, 0), at(i + 1, j + 1, 0), at(i, j + 1, 0),
              at(i, j, 1), at(i + 1, j, 1), at(i + 1, j + 1, 1), at(i, j + 1, 1)]
             for j, i in itertools.product(range(n[1]), range(n[0]))]
    return points, cubes


def polyhedral_grid(with_others=True):
    """A VTK grid: a 2 x 2 block of cubes as polyhedra, then (with_others) a dodecahedron
    polyhedron, a pentagonal and a hexagonal prism; the cell field "id" numbers the cells and
    the point field "f" is x + 2y + 3z."""
    points, cubes = _grid((2, 2))
    cells = [(vtk.VTK_POLYHEDRON, _cube_faces(c)) for c in cubes]
    if with_others:
        corners, pentagons = _dodecahedron([5.0, 0.0, 0.5])
        first = len(points)
        points = np.concatenate([points, corners])
        cells.append((vtk.VTK_POLYHEDRON, [[first + v for v in face] for face in pentagons]))
        for sides, kind, centre in ((5, vtk.VTK_PENTAGONAL_PRISM, [8, 0, 0]), (6, vtk.VTK_HEXAGONAL_PRISM, [10, 0, 0])):
            first = len(points)
            points = np.concatenate([points, _prism(sides, centre)])
            cells.append((kind, list(range(first, first + 2 * sides))))
    grid = vtk.vtkUnstructuredGrid()
    vtk_points = vtk.vtkPoints()
    vtk_points.SetData(numpy_to_vtk(points, deep=True))
    grid.SetPoints(vtk_points)
    for kind, cell in cells:
        ids = vtk.vtkIdList()
        stream = [len(cell)] + [v for face in cell for v in (len(face), *face)] if kind == vtk.VTK_POLYHEDRON else cell
        for v in stream:
            ids.InsertNextId(int(v))
        grid.InsertNextCell(kind, ids)
    for name, values, data in (("id", np.arange(len(cells), dtype=float), grid.GetCellData()),
                               ("f", points @ [1.0, 2.0, 3.0], grid.GetPointData())):
        array = numpy_to_vtk(values, deep=True)
        array.SetName(name)
        data.AddArray(array)
    return grid, cells


def write_vtu(grid, path, binary):
    writer = vtk.vtkXMLUnstructuredGridWriter()
    writer.SetFileName(str(path))
    writer.SetInputData(grid)
    if not binary:
        writer.SetDataModeToAscii()
    assert writer.Write() == 1
    return path


def write_face_streams(grid, cells, path):
    """The grid through meshio's writer, which writes VTK 9.1's faces and faceoffsets arrays
    (the prisms as polyhedra: meshio does not write them)."""
    points = vtk_to_numpy(grid.GetPoints().GetData())
    blocks = []
    for kind, cell in cells:
        if kind != vtk.VTK_POLYHEDRON:
            sides = len(cell) // 2
            cell = [cell[sides - 1::-1], cell[sides:]] + [[cell[i], cell[(i + 1) % sides], cell[sides + (i + 1) % sides],
                                                            cell[sides + i]] for i in range(sides)]
        blocks.append((f"polyhedron{len({v for f in cell for v in f})}", [[np.array(f) for f in cell]]))
    ids = vtk_to_numpy(grid.GetCellData().GetArray("id"))
    meshio.write(path, meshio.Mesh(points, blocks, point_data={"f": vtk_to_numpy(grid.GetPointData().GetArray("f"))},
                                   cell_data={"id": [ids[k:k + 1] for k in range(len(cells))]}))
    return path


def vtk_reader(path):
    reader = vtk.vtkXMLUnstructuredGridReader() if str(path).endswith(".vtu") else vtk.vtkUnstructuredGridReader()
    reader.SetFileName(str(path))
    reader.Update()
    return reader


def vtk_cell_volumes(path):
    reader = vtk_reader(path)
    sizes = vtk.vtkCellSizeFilter()
    sizes.SetInputConnection(reader.GetOutputPort())
    sizes.Update()
    return vtk_to_numpy(sizes.GetOutput().GetCellData().GetArray("Volume"))


def korvel_cell_volumes(mesh):
    cell = mesh.cell_data["id"].astype(int)
    return np.bincount(cell, weights=signed_volumes(mesh.points, mesh.tets))


def layouts(tmp_path, grid, cells):
    return {
        "vtk xml ascii": write_vtu(grid, tmp_path / "ascii.vtu", binary=False),
        "vtk xml appended": write_vtu(grid, tmp_path / "appended.vtu", binary=True),
        "faces and faceoffsets": write_face_streams(grid, cells, tmp_path / "streams.vtu"),
        **{f"legacy {version / 10} {'binary' if binary else 'ascii'}": write_legacy(grid, tmp_path / f"{version}{binary}.vtk",
                                                                                    version, binary)
           for version in (42, 51) for binary in (False, True)},
    }


def write_legacy(grid, path, version, binary):
    writer = vtk.vtkUnstructuredGridWriter()
    writer.SetFileName(str(path))
    writer.SetInputData(grid)
    writer.SetFileVersion(version)
    if binary:
        writer.SetFileTypeToBinary()
    assert writer.Write() == 1
    return path


def test_each_cell_measures_as_vtk_measures_it_in_every_layout(tmp_path):
    grid, cells = polyhedral_grid()
    for layout, path in layouts(tmp_path, grid, cells).items():
        mesh = korvel.read(path)
        truth = vtk_cell_volumes(path)
        assert len(truth) == len(cells) == 7, layout
        np.testing.assert_allclose(korvel_cell_volumes(mesh), truth, rtol=1e-9, err_msg=layout)
        assert np.all(signed_volumes(mesh.points, mesh.tets) > 0), layout
        # Each cell's tetrahedra: one per triangle of its fanned faces.
        triangles = [sum(len(face) - 2 for face in cell) for kind, cell in cells if kind == vtk.VTK_POLYHEDRON]
        triangles += [2 * 3 + 5 * 2, 2 * 4 + 6 * 2]  # the prisms: two end polygons and their sides
        assert np.array_equal(np.bincount(mesh.cell_data["id"].astype(int)), triangles), layout
        # The added centres are the mean of their cell's corners, for the points and the field.
        f = mesh.point_data["f"]
        np.testing.assert_allclose(f, mesh.points.astype(float) @ [1.0, 2.0, 3.0], rtol=1e-9, err_msg=layout)
        file_f = vtk_to_numpy(vtk_reader(path).GetOutput().GetPointData().GetArray("f"))
        assert (f.min(), f.max()) == (file_f.min(), file_f.max()), layout


def test_info_counts_the_cells_and_says_how_they_are_measured(tmp_path):
    grid, cells = polyhedral_grid()
    path = write_vtu(grid, tmp_path / "cells.vtu", binary=True)
    text = describe(str(path))
    assert "polyhedron:      5" in text and "penta_prism:     1" in text and "hexa_prism:      1" in text
    assert "7 added at the centres of split cells" in text
    assert "measured by the tetrahedra of their split" in text
    assert "left out" not in text


def boundary_triangles(tets):
    faces = np.sort(np.concatenate([tets[:, [0, 1, 2]], tets[:, [0, 1, 3]], tets[:, [0, 2, 3]], tets[:, [1, 2, 3]]]), axis=1)
    unique, counts = np.unique(faces, axis=0, return_counts=True)
    return unique[counts == 1]


def test_neighbours_fan_their_shared_faces_alike_and_mark_only_their_own_edges(tmp_path):
    # A 3 x 2 block of unit cubes as polyhedra, each listing its faces from another corner and
    # in the other orientation than its neighbour: the boundary of the split is the block's
    # surface alone (area 2 * 6 + 10 * 1 = 22), and the marked edges are the unit grid lines.
    points, cubes = _grid((3, 2))
    cells = []
    for k, cube in enumerate(cubes):
        faces = [list(np.roll(face if k % 2 else face[::-1], k)) for face in _cube_faces(cube)]
        cells.append([np.array(f) for f in faces])
    path = tmp_path / "cubes.vtu"
    meshio.write(path, meshio.Mesh(points, [("polyhedron8", cells)]))
    mesh = korvel.read(path)
    outer = boundary_triangles(mesh.tets)
    p = mesh.points.astype(float)[outer]
    area = np.linalg.norm(np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0]), axis=1).sum() / 2
    assert area == pytest.approx(22.0)
    marked = set()
    for tet, bits in zip(mesh.tets, mesh.edge_mask):
        for bit, (i, j) in enumerate(TET_EDGES):
            if bits >> bit & 1:
                marked.add(tuple(sorted((int(tet[i]), int(tet[j])))))
    lengths = [np.linalg.norm(mesh.points[a] - mesh.points[b]) for a, b in marked]
    assert np.allclose(lengths, 1.0)
    assert len(marked) == 3 * 3 * 2 + 4 * 2 * 2 + 4 * 3  # x, y and z grid lines of the block


def test_a_picture_shows_the_polyhedra_faces_edges_and_none_of_the_split(tmp_path):
    # 2 x 2 polyhedral cubes seen from above: dark grid lines through the middle, no diagonal.
    grid, _ = polyhedral_grid(with_others=False)
    mesh = korvel.read(write_vtu(grid, tmp_path / "cubes.vtu", binary=True))
    scene = korvel.Scene(size=(240, 240))
    scene.add(mesh, edges=True, edge_width=3)
    image = scene.snapshot(view="+z").array[:, :, :3].astype(int)
    lit = image.sum(axis=2) > 150
    rows, columns = np.flatnonzero(lit.any(axis=1)), np.flatnonzero(lit.any(axis=0))
    # The picture is the 2 x 2 square, filled.
    assert abs((rows[-1] - rows[0]) - (columns[-1] - columns[0])) <= 2

    def dark_at(fx, fy):
        c = round(columns[0] + fx * (columns[-1] - columns[0]))
        r = round(rows[-1] - fy * (rows[-1] - rows[0]))
        return bool((image[r - 1:r + 2, c - 1:c + 2].sum(axis=2) < 150).any())

    assert all(dark_at(*p) for p in [(0.5, 0.25), (0.5, 0.75), (0.25, 0.5), (0.75, 0.5)])
    assert not any(dark_at(0.25 + dx, 0.25 + dy) for dx in (-0.125, 0.125) for dy in (-0.125, 0.125))


@pytest.mark.parametrize("damage, says", [
    (lambda text: text.replace('Name="face_offsets"', 'Name="unnamed"'), "without their faces"),
    (lambda text: text.replace("4 8 12 16 20 24", "4 8 12 16 20 99"), "face offsets"),
    (lambda text: text.replace('Name="polyhedron_to_faces" format="ascii" RangeMin="0" RangeMax="5">\n          0 1 2 3 4 5',
                               'Name="polyhedron_to_faces" format="ascii" RangeMin="0" RangeMax="5">\n          0 1 2 3 4 50'),
     "face that does not exist"),
])
def test_damaged_face_arrays_are_refused_naming_them(tmp_path, damage, says):
    points, cubes = _grid((1, 1))
    grid = vtk.vtkUnstructuredGrid()
    vtk_points = vtk.vtkPoints()
    vtk_points.SetData(numpy_to_vtk(points, deep=True))
    grid.SetPoints(vtk_points)
    ids = vtk.vtkIdList()
    for v in [6] + [v for face in _cube_faces(cubes[0]) for v in (4, *face)]:
        ids.InsertNextId(v)
    grid.InsertNextCell(vtk.VTK_POLYHEDRON, ids)
    path = write_vtu(grid, tmp_path / "cube.vtu", binary=False)
    text = path.read_text()
    damaged = damage(text)
    assert damaged != text
    path.write_text(damaged)
    with pytest.raises(ValueError, match=says):
        korvel.read(path)


def test_openfoam_polyhedral_cells_through_foam_to_vtk(tmp_path):
    """OpenFOAM's cavity turned into polyhedra by polyDualMesh, written by foamToVTK: the cells
    fill the box (VTK's total volume), the split is positive, and the boundary of the split is
    the box's surface alone (no face fanned two ways)."""
    import shutil
    import subprocess

    import meshers
    from test_composite import CAVITY

    if not os.path.isdir(CAVITY) or not os.path.exists("/usr/share/openfoam/etc/bashrc"):
        pytest.skip("OpenFOAM is not installed (Debian: apt-get install openfoam openfoam-examples)")
    case = tmp_path / "dual"
    shutil.copytree(CAVITY, case)
    subprocess.run(["bash", "-c", ". /usr/share/openfoam/etc/bashrc >/dev/null 2>&1; "
                    "blockMesh && polyDualMesh 30 -overwrite && foamToVTK"],
                   cwd=case, env=meshers._environment(), check=True, capture_output=True, timeout=120)
    internal = case / "VTK" / "dual_0" / "internal.vtu"
    truth = vtk_reader(internal).GetOutput()
    kinds = np.array([truth.GetCellType(k) for k in range(truth.GetNumberOfCells())])
    found = korvel.io.meshfile.read_file(case / "VTK" / "dual_0.vtm")
    assert found.cells_by_type == {"hexahedron": int((kinds == vtk.VTK_HEXAHEDRON).sum()),
                                   "polyhedron": int((kinds == vtk.VTK_POLYHEDRON).sum())}
    assert found.cells_by_type["polyhedron"] > 100
    volumes = signed_volumes(found.mesh.points, found.mesh.tets)
    assert volumes.min() > 0
    assert volumes.sum() == pytest.approx(vtk_cell_volumes(internal).sum(), rel=1e-6)
    outer = boundary_triangles(found.mesh.tets)
    p = found.mesh.points.astype(float)[outer]
    area = np.linalg.norm(np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0]), axis=1).sum() / 2
    assert area == pytest.approx(2 * 0.1 * 0.1 + 4 * 0.1 * 0.01, rel=1e-5)
