"""korvel.read and korvel.sample: real files written by meshio and TetGen, read back."""
import os
import shutil
import subprocess
import warnings

import meshio
import numpy as np
import pytest

import korvel
from korvel.cells import signed_volumes


def once_faces(tets):
    """How many triangle faces belong to one tetrahedron only: the boundary of a conforming mesh."""
    faces = np.sort(np.asarray(tets)[:, [[0, 1, 2], [0, 1, 3], [0, 2, 3], [1, 2, 3]]].reshape(-1, 3), axis=1)
    _, counts = np.unique(faces, axis=0, return_counts=True)
    assert counts.max() <= 2, "a face shared by three or more tetrahedra"
    return int(np.sum(counts == 1))


def check_ready_for_buffer(points, tets):
    assert points.dtype == np.float32 and points.ndim == 2 and points.shape[1] == 3
    assert tets.dtype == np.int32 and tets.ndim == 2 and tets.shape[1] == 4
    assert points.flags.c_contiguous and tets.flags.c_contiguous


@pytest.mark.parametrize(
    "suffix, options",
    [(".msh", {"file_format": "gmsh22", "binary": False}), (".msh", {"file_format": "gmsh", "binary": True}),
     (".vtu", {}), (".vtk", {}), (".mesh", {}), (".xdmf", {"data_format": "XML"}), (".node", {})],
    ids=["gmsh22", "gmsh41-binary", "vtu", "vtk", "medit", "xdmf", "tetgen"],
)
def test_files_written_by_meshio_read_back_unchanged(tmp_path, suffix, options):
    points, tets = korvel.block(3)
    path = tmp_path / f"block{suffix}"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the gmsh writer warns about the tags it makes up
        meshio.write(path, meshio.Mesh(points.astype(np.float64), [("tetra", tets)]), **options)
    read_points, read_tets = korvel.read(path)
    check_ready_for_buffer(read_points, read_tets)
    np.testing.assert_array_equal(read_points, points)
    np.testing.assert_array_equal(read_tets, tets)


def box_points(nx, ny, nz, spacing=(1.0, 1.0, 1.0)):
    xs, ys, zs = (np.cumsum(np.r_[0.0, np.full(n, s)]) for n, s in zip((nx, ny, nz), spacing))
    grid = np.array([[x, y, z] for z in zs for y in ys for x in xs])

    def at(i, j, k):
        return (k * (ny + 1) + j) * (nx + 1) + i

    return grid, at


def test_hexahedral_block_splits_into_tetrahedra_of_the_same_volume(tmp_path):
    grid, at = box_points(3, 2, 2, spacing=(0.5, 1.5, 2.0))
    hexes = [[at(i, j, k), at(i + 1, j, k), at(i + 1, j + 1, k), at(i, j + 1, k),
              at(i, j, k + 1), at(i + 1, j, k + 1), at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1)]
             for k in range(2) for j in range(2) for i in range(3)]
    path = tmp_path / "hexes.vtu"
    meshio.write(path, meshio.Mesh(grid, [("hexahedron", np.array(hexes))]))
    points, tets = korvel.read(path)
    volumes = signed_volumes(points, tets)
    assert len(tets) == 12 * 12 and volumes.min() > 0
    assert volumes.sum() == pytest.approx(1.5 * 3.0 * 4.0)
    boundary_quads = 2 * (3 * 2 + 3 * 2 + 2 * 2)
    assert once_faces(tets) == 2 * boundary_quads  # conforming: no face left unmatched inside


def test_mixed_cells_split_conformingly(tmp_path):
    """Three unit cubes in a row: a hexahedron, six pyramids around a centre, two wedges;
    and a quadratic tetrahedron on top of the first cube, which uses its corners."""
    grid, at = box_points(3, 1, 1)
    centre = len(grid)
    apex = len(grid) + 1
    points = np.vstack([grid, [[1.5, 0.5, 0.5], [0.5, 0.5, 1.8]]])
    cube = [[at(i, 0, 0), at(i + 1, 0, 0), at(i + 1, 1, 0), at(i, 1, 0),
             at(i, 0, 1), at(i + 1, 0, 1), at(i + 1, 1, 1), at(i, 1, 1)] for i in range(3)]
    c = cube[1]
    pyramids = [[c[a], c[b], c[d], c[e], centre] for a, b, d, e in
                [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]]
    w = cube[2]
    wedges = [[w[0], w[1], w[2], w[4], w[5], w[6]], [w[0], w[2], w[3], w[4], w[6], w[7]]]
    top = cube[0]
    tetra10 = [[top[4], top[5], top[7], apex] + [0] * 6]
    path = tmp_path / "mixed.vtk"
    meshio.write(path, meshio.Mesh(points, [("hexahedron", np.array([cube[0]])), ("pyramid", np.array(pyramids)),
                                            ("wedge", np.array(wedges)), ("tetra10", np.array(tetra10))]))
    points, tets = korvel.read(path)
    volumes = signed_volumes(points, tets)
    assert len(tets) == 12 + 6 * 2 + 2 * 8 + 1
    assert np.abs(volumes).min() > 0
    assert np.abs(volumes[:-1]).sum() + abs(volumes[-1]) == pytest.approx(3.0 + 0.8 / 6)
    # The box's 14 squares, two triangles each, and the four faces of the tetrahedron: the
    # first cube's top square is cut along the other diagonal, so they share no face.
    assert once_faces(tets) == 28 + 4


@pytest.fixture(scope="module")
def tetgen_cube(tmp_path_factory):
    """A unit cube meshed by TetGen from its six faces."""
    if shutil.which("tetgen") is None:
        pytest.fail("tetgen is not installed (Debian package 'tetgen'; scripts/setup.sh installs it)")
    directory = tmp_path_factory.mktemp("tetgen")
    corners = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
    facets = [(1, 2, 3, 4), (5, 6, 7, 8), (1, 2, 6, 5), (2, 3, 7, 6), (3, 4, 8, 7), (4, 1, 5, 8)]
    lines = ["8 3 0 0"] + [f"{i + 1} {x} {y} {z}" for i, (x, y, z) in enumerate(corners)]
    lines += ["6 0"] + ["4 " + " ".join(map(str, f)) for f in facets] + ["0", "0"]
    (directory / "cube.smesh").write_text("\n".join(lines) + "\n")
    # TetGen is not ours: it runs without the sanitizer runtimes the suite may preload.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run(["tetgen", "-pqa0.01Q", "cube.smesh"], cwd=directory, env=env, check=True, capture_output=True)
    return directory / "cube.1.node"


def test_tetgen_mesh_reads_whole(tetgen_cube):
    points, tets = korvel.read(tetgen_cube)
    check_ready_for_buffer(points, tets)
    assert len(tets) > 50
    assert signed_volumes(points, tets).sum() == pytest.approx(1.0)
    assert points.min() == 0 and points.max() == 1
    assert korvel.read(tetgen_cube.with_suffix(".ele"))[1].shape == tets.shape


def test_tetgen_mesh_records(tetgen_cube, small_frame):
    import _pykorvel
    from conftest import lit_mask

    points, tets = korvel.read(tetgen_cube)

    def show(window):
        buffer = _pykorvel.TetMeshBuffer()
        buffer.bufferCells(points, tets)
        window.setData(buffer)

    image = small_frame(show, axis=[1, 1, 0.5], radius=4)
    assert 0.05 < lit_mask(image).mean() < 0.9


def test_sample_is_a_proper_mesh_ready_to_show():
    points, tets = korvel.sample()
    check_ready_for_buffer(points, tets)
    assert 2000 < len(tets) < 50000
    assert signed_volumes(points, tets).min() > 0
    assert once_faces(tets) < len(tets)  # a solid, not a cloud of loose tetrahedra


def write_text(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return path


@pytest.mark.parametrize(
    "name, content, error, words",
    [
        ("missing.msh", None, FileNotFoundError, "no such file"),
        ("folder.vtu", "dir", IsADirectoryError, "directory"),
        ("numbers.xyz", "1 2 3\n", ValueError, "unknown mesh format"),
        ("junk.msh", "this is not a mesh\n", ValueError, "unreadable mesh"),
        ("cut.msh", "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n3\n1 0 0\n", ValueError, "unreadable mesh"),
        ("surface.vtu", "surface", ValueError, "no volume cells"),
    ],
)
def test_unreadable_files_raise_naming_the_file(tmp_path, capfd, name, content, error, words):
    path = tmp_path / name
    if content == "dir":
        path.mkdir()
    elif content == "surface":
        meshio.write(path, meshio.Mesh(np.eye(3), [("triangle", np.array([[0, 1, 2]]))]))
    elif content is not None:
        path.write_text(content)
    with pytest.raises(error) as raised:
        korvel.read(path)
    assert name in str(raised.value) and words in str(raised.value)
    assert capfd.readouterr() == ("", "")  # meshio's own prints are folded into the error
