"""The user's own edges: meshes of hexahedra, wedges and pyramids are split into tetrahedra for
drawing, and each tetrahedron says which of its edges are edges of the file's cell, so that
pictures can show those and not the split's diagonals."""
import itertools

import meshio
import numpy as np

import korvel
from korvel.core.cell_kinds import TET_EDGES


def flagged_edges(mesh):
    """{(a, b)} point pairs of the edges the mask marks, and of those it leaves out."""
    marked, unmarked = set(), set()
    for tet, bits in zip(mesh.tets, mesh.edge_mask):
        for bit, (i, j) in enumerate(TET_EDGES):
            pair = tuple(sorted((int(tet[i]), int(tet[j]))))
            (marked if bits >> bit & 1 else unmarked).add(pair)
    return marked, unmarked


def test_a_split_hexahedral_block_marks_its_grid_lines_and_nothing_else(tmp_path):
    # A grid of 3 x 2 x 2 unit hexahedra: its edges are the unit-length, axis-aligned segments;
    # the split adds face diagonals (length sqrt 2) and spokes to the centres (sqrt 3 / 2).
    n = (3, 2, 2)
    axes = [np.arange(k + 1, dtype=float) for k in n]
    z, y, x = np.meshgrid(axes[2], axes[1], axes[0], indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)

    def at(i, j, k):
        return (k * (n[1] + 1) + j) * (n[0] + 1) + i

    hexahedra = [[at(i, j, k), at(i + 1, j, k), at(i + 1, j + 1, k), at(i, j + 1, k),
                  at(i, j, k + 1), at(i + 1, j, k + 1), at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1)]
                 for i, j, k in itertools.product(range(n[0]), range(n[1]), range(n[2]))]
    path = tmp_path / "hexahedra.vtu"
    meshio.write(path, meshio.Mesh(points, [("hexahedron", np.array(hexahedra))]))
    mesh = korvel.read(path)
    assert mesh.edge_mask is not None and mesh.edge_mask.dtype == np.uint8
    assert len(mesh.edge_mask) == len(mesh.tets) == 12 * len(hexahedra)

    marked, unmarked = flagged_edges(mesh)
    length = {pair: np.linalg.norm(mesh.points[pair[0]] - mesh.points[pair[1]]) for pair in marked | unmarked}
    assert all(abs(length[pair] - 1.0) < 1e-6 for pair in marked)
    assert all(abs(length[pair] - 1.0) > 0.1 for pair in unmarked)
    grid_lines = n[0] * (n[1] + 1) * (n[2] + 1) + n[1] * (n[0] + 1) * (n[2] + 1) + n[2] * (n[0] + 1) * (n[1] + 1)
    assert len(marked) == grid_lines


def test_wedges_and_pyramids_mark_their_own_edges_and_tetrahedra_all_six(tmp_path):
    points = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [0, 1, 1],  # a wedge
                       [2, 0, 0], [3, 0, 0], [3, 1, 0], [2, 1, 0], [2.5, 0.5, 1],  # a pyramid
                       [4, 0, 0], [5, 0, 0], [4, 1, 0], [4, 0, 1]], dtype=float)  # a tetrahedron
    wedge, pyramid, tetra = [0, 1, 2, 3, 4, 5], [6, 7, 8, 9, 10], [11, 12, 13, 14]
    path = tmp_path / "mixed.vtu"
    meshio.write(path, meshio.Mesh(points, [("wedge", [wedge]), ("pyramid", [pyramid]), ("tetra", [tetra])]))
    mesh = korvel.read(path)
    marked, _ = flagged_edges(mesh)

    def pairs(*loops):
        return {tuple(sorted((a, b))) for loop in loops for a, b in zip(loop, loop[1:] + loop[:1])}

    wedge_edges = pairs([0, 1, 2], [3, 4, 5], [0, 3], [1, 4], [2, 5])
    pyramid_edges = pairs([6, 7, 8, 9], [6, 10], [7, 10], [8, 10], [9, 10])
    tetra_edges = pairs(*itertools.combinations(tetra, 2))
    assert marked == wedge_edges | pyramid_edges | tetra_edges
    # Tetrahedra of the file (read first) keep every edge.
    assert mesh.edge_mask[0] == 0b111111


def test_a_mesh_of_tetrahedra_needs_no_mask(tmp_path):
    points, tets = korvel.block(1)
    path = tmp_path / "tets.vtu"
    meshio.write(path, meshio.Mesh(points, [("tetra", tets)]))
    assert korvel.read(path).edge_mask is None


def test_a_picture_of_split_hexahedra_shows_their_grid_lines_and_no_diagonal(tmp_path):
    # 2 x 2 x 1 unit hexahedra seen from straight above: the picture is the top face, whose grid
    # lines are edges of the file's cells and whose squares' diagonals are edges of the split only.
    axes = [np.arange(3.0), np.arange(3.0), np.arange(2.0)]
    z, y, x = np.meshgrid(axes[2], axes[1], axes[0], indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)

    def at(i, j, k):
        return (k * 3 + j) * 3 + i

    hexahedra = [[at(i, j, 0), at(i + 1, j, 0), at(i + 1, j + 1, 0), at(i, j + 1, 0),
                  at(i, j, 1), at(i + 1, j, 1), at(i + 1, j + 1, 1), at(i, j + 1, 1)]
                 for i, j in itertools.product(range(2), range(2))]
    path = tmp_path / "hexahedra.vtu"
    meshio.write(path, meshio.Mesh(points, [("hexahedron", np.array(hexahedra))]))
    mesh = korvel.read(path)

    def dark_at(image, fx, fy):
        """Whether the pixels around the point at fractions (fx, fy) of the top face are edges."""
        lit = image[:, :, :3].astype(int).sum(axis=2) > 150
        rows, columns = np.flatnonzero(lit.any(axis=1)), np.flatnonzero(lit.any(axis=0))
        c = round(columns[0] + fx * (columns[-1] - columns[0]))
        r = round(rows[-1] - fy * (rows[-1] - rows[0]))  # y grows upwards, rows downwards
        return bool((image[r - 1:r + 2, c - 1:c + 2, :3].astype(int).sum(axis=2) < 150).any())

    def picture(source):
        scene = korvel.Scene(size=(240, 240))
        scene.add(source, edges=True, edge_width=3)
        return scene.snapshot(view="+z").array

    own, split = picture(mesh), picture((mesh.points, mesh.tets))
    borders = [(0.5, 0.25), (0.5, 0.75), (0.25, 0.5), (0.75, 0.5)]  # on the grid lines x = 1, y = 1
    diagonals = [(0.25 + dx, 0.25 + dy) for dx in (-0.125, 0.125) for dy in (-0.125, 0.125)]
    assert all(dark_at(own, *p) for p in borders)
    assert not any(dark_at(own, *p) for p in diagonals)
    # Drawn as plain tetrahedra, the same square shows one of its diagonals.
    assert any(dark_at(split, *p) for p in diagonals)
