"""Hexahedra, wedges and pyramids as drawn: the surface of a split cell is its own faces (a
quadrilateral as two triangles, cut alike by both cells on it), cuts and conditions keep whole
cells, and colours by quality take each cell's own measure."""
import subprocess
import sys
import textwrap

import meshio
import numpy as np
import pytest
from PIL import Image

import korvel
import meshers
from korvel import _native


def block(n, shear=0.0):
    """n^3 unit hexahedra, VTK's corner numbering; `shear` moves x by shear * z."""
    axis = np.arange(n + 1, dtype=float)
    x, y, z = np.meshgrid(axis, axis, axis, indexing="ij")
    points = np.stack([x.ravel() + shear * z.ravel(), y.ravel(), z.ravel()], 1)

    def at(i, j, k):
        return (i * (n + 1) + j) * (n + 1) + k

    i, j, k = (v.ravel() for v in np.meshgrid(*[np.arange(n)] * 3, indexing="ij"))
    cells = np.stack([at(i, j, k), at(i + 1, j, k), at(i + 1, j + 1, k), at(i, j + 1, k),
                      at(i, j, k + 1), at(i + 1, j, k + 1), at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1)], 1)
    return points, cells


def written(tmp_path, points, blocks, name="mesh.vtu"):
    path = tmp_path / name
    meshio.write(path, meshio.Mesh(points, blocks))
    return path


def drawn(mesh, **add):
    """The triangles a picture's layer draws: (faces (F, 3) point ids, cell of each, edge flags)."""
    scene = korvel.Scene(size=(160, 120))
    layer = scene.add(mesh, **add)
    return scene._build().layer_surface(layer.index)


@pytest.mark.parametrize("n", [1, 2, 4])
def test_a_hexahedral_block_draws_two_triangles_per_outer_quadrilateral_and_only_its_sides(tmp_path, n):
    mesh = korvel.read(written(tmp_path, *(lambda p, c: (p, [("hexahedron", c)]))(*block(n))))
    faces, cells, flags = drawn(mesh)
    assert len(faces) == 12 * n * n
    # Each triangle shows the two sides of its quadrilateral, never the diagonal across it.
    assert all(bin(int(f)).count("1") == 2 for f in flags)
    corners = mesh.points[faces]
    sides = np.linalg.norm(corners - corners[:, [1, 2, 0]], axis=2)
    drawn_sides = np.stack([(flags >> k) & 1 for k in (2, 0, 1)], 1).astype(bool)  # side k+1..k+2 is flag k
    np.testing.assert_allclose(sides[drawn_sides], 1.0)
    np.testing.assert_allclose(sides[~drawn_sides], np.sqrt(2.0))
    # Two triangles of one quadrilateral cover it: every outer face has its area.
    area = 0.5 * np.linalg.norm(np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]), axis=1)
    assert area.sum() == pytest.approx(6.0 * n * n)


@pytest.mark.parametrize("where", [dict(clip="x<0.5"), dict(where="any(px < 2.5)")], ids=["cut", "condition"])
def test_a_cut_or_a_condition_keeps_whole_hexahedra(tmp_path, where):
    # Columns of cells at x in [0, 1), [1, 2), ... of a 5-block; the plane x = 2.5 goes through
    # the middle of the third column, whose centres lie on it: the tetrahedra on its far faces
    # have no corner before it, yet belong to cells that do, and are shown with them.
    points, cells = block(5)
    path = tmp_path / "block.vtu"
    meshio.write(path, meshio.Mesh(points, [("hexahedron", cells)], point_data={"px": points[:, 0]}))
    mesh = korvel.read(path)
    faces, tet_of_face, _ = drawn(mesh, **where)
    assert len(faces) == 2 * 2 * (3 * 5 + 3 * 5 + 5 * 5)  # the outside of the 3 x 5 x 5 block kept
    assert len(np.unique(mesh.cell_of_tet[tet_of_face])) == 3 * 5 * 5 - 1 * 3 * 3  # all but its inside
    kept = korvel.clip(mesh, where["clip"]) if "clip" in where else korvel.extract(mesh, where["where"])
    assert len(kept.tets) == 12 * 3 * 5 * 5 == 12 * len(np.unique(kept.cell_of_tet))


def test_a_perfect_cube_is_coloured_best_and_a_split_cell_as_a_whole(tmp_path):
    # Two cells: a unit cube (scaled Jacobian 1) and, on it, a cube sheared by s along x
    # (1 / sqrt(1 + s^2)). Coloured by quality, the picture is the one of those two values given
    # per tetrahedron, cell by cell: not the tetrahedra's own measures (far below 1).
    s = 0.75
    points = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1],
                       [s, 0, 2], [1 + s, 0, 2], [1 + s, 1, 2], [s, 1, 2]], dtype=float)
    cells = np.array([[0, 1, 2, 3, 4, 5, 6, 7], [4, 5, 6, 7, 8, 9, 10, 11]])
    mesh = korvel.read(written(tmp_path, points, [("hexahedron", cells)]))
    expected = np.array([1.0, 1.0 / np.sqrt(1 + s * s)])[mesh.cell_of_tet]
    by_quality, by_values = tmp_path / "quality.png", tmp_path / "values.png"
    korvel.snapshot(mesh, by_quality, size=(200, 150), color="quality:scaled_jacobian", colorbar=False)
    korvel.snapshot(mesh, by_values, size=(200, 150), color=expected, colorbar=False)
    assert np.array_equal(np.asarray(Image.open(by_quality)), np.asarray(Image.open(by_values)))


# Hexahedra and wedges extruded in layers from a square of quadrilaterals and one of triangles,
# and above them tetrahedra, which meet the hexahedra's quadrilaterals through pyramids.
GMSH_MIXED = """
    Point(1) = {0, 0, 0}; Point(2) = {1, 0, 0}; Point(3) = {1, 1, 0}; Point(4) = {0, 1, 0};
    Point(5) = {2, 0, 0}; Point(6) = {2, 1, 0};
    Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};
    Line(5) = {2, 5}; Line(6) = {5, 6}; Line(7) = {6, 3};
    Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};
    Curve Loop(2) = {5, 6, 7, -2}; Plane Surface(2) = {2};
    Transfinite Curve{1:7} = 4;
    Transfinite Surface{1}; Recombine Surface{1};
    low[] = Extrude {0, 0, 1} { Surface{1, 2}; Layers{3}; Recombine; };
    high[] = Extrude {0, 0, 1} { Surface{low[0], low[6]}; };
"""

VTK_SURFACE = """
    import sys, vtk
    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(sys.argv[1])
    surface = vtk.vtkDataSetSurfaceFilter()
    surface.SetInputConnection(reader.GetOutputPort())
    surface.Update()
    polys = surface.GetOutput()
    sizes = [polys.GetCell(i).GetNumberOfPoints() for i in range(polys.GetNumberOfCells())]
    print(sizes.count(3), sizes.count(4), len(sizes))
"""


def test_a_mixed_mesh_draws_the_faces_vtk_finds_on_its_outside(tmp_path):
    msh = meshers.gmsh(tmp_path, GMSH_MIXED, "mixed.msh")
    read = meshio.read(msh)
    volume = [(b.type, b.data) for b in read.cells if b.type in ("tetra", "hexahedron", "wedge", "pyramid")]
    kinds = {kind for kind, ids in volume if len(ids)}
    assert kinds == {"hexahedron", "wedge", "pyramid", "tetra"}, kinds
    path = written(tmp_path, read.points, volume, "mixed.vtu")
    python, environment = meshers.python_with_vtk()
    found = subprocess.run([python, "-c", textwrap.dedent(VTK_SURFACE), str(path)], env=environment,
                           capture_output=True, text=True, timeout=300, check=True)
    triangles, quads, total = (int(v) for v in found.stdout.split())
    assert triangles + quads == total and quads > 0
    faces, _, _ = drawn(korvel.read(path))
    assert len(faces) == triangles + 2 * quads


def test_the_split_refuses_corners_that_are_not_points():
    points = np.zeros((8 + 1, 3))
    tets = np.zeros((12, 4), dtype=np.int32)
    masks = np.zeros(12, dtype=np.uint8)
    with pytest.raises(ValueError, match="outside"):
        _native.split_cells("hexahedron", points, 8, np.array([[0, 1, 2, 3, 4, 5, 6, 8]]), 8, tets=tets,
                            edge_masks=masks)
    assert not tets.any() and not points.any()
    with pytest.raises(ValueError, match="not split"):
        _native.split_cells("tetra", points, 8, np.zeros((1, 4), dtype=np.int32), 8, tets=tets, edge_masks=masks)


def test_the_split_refuses_apexes_past_the_points_however_far():
    # In a process of its own: an apex row whose sum with the cell count overflowed was taken,
    # and the apex written before the points' array.
    done = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import numpy as np
        from korvel import _native
        cube = np.array([[0, 1, 2, 3, 4, 5, 6, 7]])
        for first in (2 ** 63 - 1, 2 ** 62, 2 ** 31, 9):
            points = np.zeros((9, 3))
            tets, masks = np.zeros((12, 4), np.int32), np.zeros(12, np.uint8)
            try:
                _native.split_cells("hexahedron", points, 8, cube, first, tets=tets, edge_masks=masks)
            except ValueError as error:
                assert "apexes" in str(error) or "32-bit" in str(error), error
            else:
                raise SystemExit(f"first_apex={first} taken")
            assert not tets.any()
        # A pyramid has no apex row: whatever is given for it is not used.
        tets, masks = np.zeros((2, 4), np.int32), np.zeros(2, np.uint8)
        _native.split_cells("pyramid", np.eye(5, 3), 5, np.array([[0, 1, 2, 3, 4]]), -10 ** 15, tets=tets,
                            edge_masks=masks)
        print("refused")
        """)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "refused", done.stdout + done.stderr
