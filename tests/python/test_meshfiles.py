"""korvel.read and korvel.sample: real files written by meshio and TetGen, read back."""
import itertools
import os
import warnings

import meshio
import numpy as np
import pytest

import korvel
import meshers
from conftest import run_python
from korvel.core.cell_kinds import signed_volumes
from korvel.core.quality import measures


def once_faces(tets):
    """How many triangle faces belong to one tetrahedron only: the boundary of a conforming mesh."""
    faces = np.sort(np.asarray(tets)[:, [[0, 1, 2], [0, 1, 3], [0, 2, 3], [1, 2, 3]]].reshape(-1, 3), axis=1)
    _, counts = np.unique(faces, axis=0, return_counts=True)
    assert counts.max() <= 2, "a face shared by three or more tetrahedra"
    return int(np.sum(counts == 1))


def check_ready_for_buffer(points, tets):
    assert points.dtype in (np.float32, np.float64) and points.ndim == 2 and points.shape[1] == 3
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
    assert read_points.dtype == np.float64  # the file's values, not rounded
    np.testing.assert_array_equal(read_points, points)
    np.testing.assert_array_equal(read_tets, tets)


def test_a_file_meshio_reads_with_a_warning_reads_silently(tmp_path, capfd):
    points, tets = korvel.block(2)
    path = tmp_path / "cut-short.msh"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        meshio.write(path, meshio.Mesh(points, [("tetra", tets)]), file_format="gmsh22", binary=False)
    text = path.read_text()
    path.write_text(text[:text.rindex("$EndElements")])  # meshio warns that $Elements is not closed
    capfd.readouterr()  # what the writer printed
    np.testing.assert_array_equal(korvel.read(path).tets, tets)
    assert capfd.readouterr() == ("", "")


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


def split_cell_block(kind, n=3):
    """A box of n^3 unit cubes as cells of a kind that korvel splits: two wedges a cube, a
    hexahedron a cube, or, in a chequerboard, six pyramids around a cube's centre beside
    cubes of six tetrahedra whose faces are cut through the cube's corners 0 and 7 (or 1 and 6)."""
    grid, at = box_points(n, n, n)
    points, blocks = [grid], []
    cubes = [[at(i + a, j + b, k + c) for c in (0, 1) for b in (0, 1) for a in (0, 1)]
             for k in range(n) for j in range(n) for i in range(n)]
    if kind == "wedge":
        blocks.append(("wedge", np.array([[q[0], q[1], q[3], q[4], q[5], q[7]] for q in cubes] +
                                         [[q[0], q[3], q[2], q[4], q[7], q[6]] for q in cubes])))
    elif kind == "hexahedron":
        blocks.append(("hexahedron", np.array([[q[0], q[1], q[3], q[2], q[4], q[5], q[7], q[6]] for q in cubes])))
    else:
        around = {"07": [[0, 1, 3, 7], [0, 1, 7, 5], [0, 2, 7, 3], [0, 2, 6, 7], [0, 4, 5, 7], [0, 4, 7, 6]],
                  "16": [[1, 0, 2, 6], [1, 0, 6, 4], [1, 3, 6, 2], [1, 3, 7, 6], [1, 5, 4, 6], [1, 5, 6, 7]]}[kind[-2:]]
        faces = [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]]
        tets, pyramids = [], []
        for number, q in enumerate(cubes):
            i, j, k = number % n, number // n % n, number // (n * n)
            if (i + j + k) % 2:
                tets += [[q[c] for c in tet] for tet in around]
            else:
                points.append([[i + 0.5, j + 0.5, k + 0.5]])
                pyramids += [[q[c] for c in face] + [len(grid) + len(points) - 2] for face in faces]
        blocks += [("tetra", np.array(tets)), ("pyramid", np.array(pyramids))]
    return np.concatenate(points), blocks


@pytest.mark.parametrize("kind, own", [("wedge", False), ("wedge", True), ("hexahedron", True),
                                       ("pyramid 07", False), ("pyramid 16", False)])
def test_split_cells_meet_their_neighbours_face_to_face(tmp_path, kind, own):
    """Whatever diagonal the neighbours of a pyramid chose, and even when every cell has points
    of its own (as t8code writes them), the split cells meet face to face: what is left
    unmatched, and drawn, is the box's outside and nothing inside."""
    points, blocks = split_cell_block(kind)
    if own:
        (cell_type, ids), = blocks
        points, blocks = points[ids.ravel()], [(cell_type, np.arange(ids.size).reshape(ids.shape))]
    path = tmp_path / "split.vtu"
    meshio.write(path, meshio.Mesh(points, blocks))
    points, tets = korvel.read(path)
    outside = 2 * 6 * 3 * 3
    place = np.unique(points, axis=0, return_inverse=True)[1].ravel()
    assert once_faces(place[tets]) == outside
    scene = korvel._native.Scene(32, 32)
    scene.set_mesh(scene.add_layer(), points, tets)
    assert scene.triangles == outside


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
    directory = tmp_path_factory.mktemp("tetgen")
    return meshers.tetgen(directory, meshers.cube_smesh(directory), "-pqa0.01Q")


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


def test_cell_and_point_data_follow_the_split_tetrahedra_and_the_points_that_remain(tmp_path):
    """Three unit cubes in a row (a hexahedron, six pyramids around a centre, two wedges) and a
    tetrahedron on top, with a triangle and a lone point far away. Every cell has its own
    material number; the point data are linear in the coordinates, so that the centres added
    by splits, which get the mean of their corners, must still match them."""
    grid, at = box_points(3, 1, 1)
    centre, apex, far = len(grid), len(grid) + 1, len(grid) + 2
    points = np.vstack([grid, [[1.5, 0.5, 0.5], [0.5, 0.5, 1.8], [100, 0, 0], [100, 1, 0], [100, 0, 1],
                               [-50, 0, 0]]])
    cube = [[at(i, 0, 0), at(i + 1, 0, 0), at(i + 1, 1, 0), at(i, 1, 0),
             at(i, 0, 1), at(i + 1, 0, 1), at(i + 1, 1, 1), at(i, 1, 1)] for i in range(3)]
    c, w, top = cube[1], cube[2], cube[0]
    pyramids = [[c[a], c[b], c[d], c[e], centre] for a, b, d, e in
                [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]]
    wedges = [[w[0], w[1], w[2], w[4], w[5], w[6]], [w[0], w[2], w[3], w[4], w[6], w[7]]]
    blocks = [("hexahedron", [cube[0]]), ("pyramid", pyramids), ("wedge", wedges),
              ("tetra", [[top[4], top[5], top[7], apex]]), ("triangle", [[far, far + 1, far + 2]])]
    material = [[10], [20, 21, 22, 23, 24, 25], [30, 31], [40], [99]]
    path = tmp_path / "mixed.vtu"
    meshio.write(path, meshio.Mesh(points, [(t, np.array(ids)) for t, ids in blocks],
                                   point_data={"temperature": points @ [1.0, 2.0, 3.0], "velocity": 2 * points},
                                   cell_data={"material": [np.array(m) for m in material]}))
    mesh = korvel.read(path)

    np.testing.assert_array_equal(mesh.points.min(axis=0), [0, 0, 0])
    np.testing.assert_allclose(mesh.points.max(axis=0), [3, 1, 1.8])
    assert len(mesh.points) == 16 + 2 + 1 + 2  # the cubes' corners, centre and apex; 3 centres
    np.testing.assert_allclose(mesh.point_data["temperature"], mesh.points @ [1.0, 2.0, 3.0], rtol=1e-6)
    np.testing.assert_allclose(mesh.point_data["velocity"], 2 * mesh.points, rtol=1e-6)

    tags = mesh.cell_data["material"]
    assert tags.shape == (len(mesh.tets),)
    pieces = {10: 12, **{m: 2 for m in material[1]}, 30: 8, 31: 8, 40: 1}
    assert dict(zip(*np.unique(tags, return_counts=True))) == pieces
    cells = {m: ids for (_, block), ms in zip(blocks, material) for m, ids in zip(ms, block)}
    for tet, tag in zip(mesh.tets, tags):
        corners = points[cells[tag]]
        inside = mesh.points[tet].mean(axis=0)
        assert np.all(corners.min(axis=0) - 1e-6 <= inside) and np.all(inside <= corners.max(axis=0) + 1e-6)


@pytest.mark.parametrize(
    "output, options, field, tags",
    [
        ("two.msh", ["-format", "msh22"], "gmsh:physical", (11, 22)),
        ("two.msh", ["-format", "msh41", "-bin"], "gmsh:physical", (11, 22)),
        ("two.msh", ["-format", "msh41"], "gmsh:geometrical", (1, 2)),
        ("two.mesh", [], "medit:ref", (1, 2)),
        ("two.vtk", [], "CellEntityIds", (11, 22)),
        # Gmsh ends a binary legacy VTK file without the newline meshio expects after the
        # last data block.
        ("two.vtk", ["-bin"], "CellEntityIds", (11, 22)),
    ],
    ids=["msh22", "msh41-binary", "msh41-elementary", "medit", "vtk", "vtk-binary"],
)
def test_region_tags_of_gmsh_files_go_to_their_tetrahedra(tmp_path, output, options, field, tags):
    mesh = korvel.read(meshers.gmsh(tmp_path, meshers.TWO_BOXES, output, *options))
    assert len(mesh.tets) > 500
    left = mesh.points[mesh.tets].mean(axis=1)[:, 0] < 0.5
    np.testing.assert_array_equal(mesh.cell_data[field].ravel(), np.where(left, *tags))


def test_only_the_volumes_points_remain(tmp_path):
    """Quadratic tetrahedra (their mid-edge nodes unused) and a square of triangles far away."""
    path = meshers.gmsh(tmp_path, """\
        SetFactory("OpenCASCADE");
        Box(1) = {0, 0, 0, 1, 1, 1};
        Rectangle(100) = {50, 50, 50, 10, 10};
        Mesh.CharacteristicLengthMax = 0.3;
        Mesh.ElementOrder = 2;
    """, "box.msh")
    cells = meshio.read(path).cells_dict
    assert "triangle6" in cells
    points, tets = korvel.read(path)
    np.testing.assert_allclose(points.min(axis=0), [0, 0, 0], atol=1e-7)
    np.testing.assert_allclose(points.max(axis=0), [1, 1, 1], atol=1e-7)
    # The corners first, then the mid-edge nodes (used, undrawn); the triangles' alone are not kept.
    assert len(points) == len(np.unique(cells["tetra10"])) > len(np.unique(tets)) == tets.max() + 1
    assert signed_volumes(points, tets).sum() == pytest.approx(1.0)


def test_tetgen_quadratic_tetrahedra_read_as_their_linear_mesh(tetgen_cube):
    """TetGen's -o2 adds mid-edge nodes to the same mesh; meshio refuses 10-node .ele files.
    The tetrahedra are the linear mesh's; the mid-edge nodes are kept after its points, one
    on each edge, undrawn."""
    directory = tetgen_cube.parent
    quadratic = meshers.tetgen(directory, meshers.cube_smesh(directory, "quadratic.smesh"), "-pqa0.01Qo2")
    assert quadratic.with_suffix(".ele").read_text().split()[1] == "10"
    linear = korvel.read(tetgen_cube)
    edges = {tuple(sorted(pair)) for tet in linear.tets.tolist() for pair in itertools.combinations(tet, 2)}
    for path in (quadratic, quadratic.with_suffix(".ele")):
        mesh = korvel.read(path)
        check_ready_for_buffer(*mesh)
        np.testing.assert_array_equal(mesh.points[:len(linear.points)], linear.points)
        np.testing.assert_array_equal(mesh.tets, linear.tets)
        assert len(mesh.points) == len(linear.points) + len(edges)


def test_a_refusal_is_one_whole_line_whatever_the_paths_length(tmp_path):
    """meshio wraps its messages to the terminal's width; the reason must come through whole."""
    path = meshers.gmsh(tmp_path, meshers.BALL.replace("0.12", "0.5"), "parametric.msh", "-format", "msh41",
                        "-save_parametric")
    deep = tmp_path.joinpath(*["a-rather-long-folder-name"] * 6)
    deep.mkdir(parents=True)
    for where in (path, (deep / path.name)):
        where.write_bytes(path.read_bytes())
        with pytest.raises(ValueError) as raised:
            korvel.read(where)
        assert str(raised.value) == f"{where}: unreadable mesh: parametric nodes not implemented"


def exodus_file(path, elem_type):
    """An Exodus II file written by meshio, its first block's element type renamed afterwards."""
    netCDF4 = pytest.importorskip("netCDF4")
    points = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0.5, 0.5, 1.0]])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        meshio.write(path, meshio.Mesh(points, [("pyramid", np.array([[0, 1, 2, 3, 4]]))]))
    with netCDF4.Dataset(path, "a") as data:
        data.variables["connect1"].elem_type = elem_type
    return path


def test_exodus_cell_types_are_read_by_their_name_and_others_named(tmp_path):
    """A file of meshio's writing, its element type renamed: PYRAMID5 (which meshio's own reader
    did not know) is a pyramid; a type that is not a volume cell's is named in the refusal."""
    for name in ("PYRAMID", "PYRAMID5", "pyramid5"):
        assert korvel.read(exodus_file(tmp_path / f"{name}.e", name)).tets.shape == (2, 4)
    path = exodus_file(tmp_path / "part.e", "SPHERE")
    with pytest.raises(ValueError) as raised:
        korvel.read(path)
    assert str(raised.value) == f"{path}: no volume cells to show (an Exodus file of block 0 (SPHERE))"


def test_a_reader_without_its_package_says_what_to_install(tmp_path):
    (tmp_path / "part.e").write_bytes(b"CDF\x01 not read this far")
    result = run_python("""
        import sys
        sys.modules["netCDF4"] = None  # as if it were not installed
        import korvel
        try:
            korvel.read("part.e")
        except ValueError as error:
            print(error)
    """, cwd=tmp_path)
    assert result.stdout.strip() == ("part.e: unreadable mesh: reading exodus files needs the Python package "
                                     "netCDF4: pip install 'korvel[exodus]' (or: pip install netCDF4)"), result.stderr


def test_files_that_are_not_regular_are_refused_at_once(tmp_path):
    """A named pipe would block a reader and /dev/zero would feed it for ever: the refusals run
    in a child process, so that a reader stuck on one fails the test instead of hanging it."""
    os.mkfifo(tmp_path / "pipe.msh")
    (tmp_path / "zero.vtk").symlink_to("/dev/zero")
    (tmp_path / "null.mesh").symlink_to("/dev/null")
    meshers.cube_smesh(tmp_path, "cube.node")  # any regular .node: its .ele is the pipe
    os.mkfifo(tmp_path / "cube.ele")
    cases = {"pipe.msh": "a named pipe (FIFO)", "zero.vtk": "a character device", "null.mesh": "a character device",
             "cube.node": "a named pipe (FIFO)"}
    result = run_python(f"""
        import korvel
        for name in {list(cases)!r}:
            try:
                korvel.read(name)
            except (OSError, ValueError) as error:
                print(type(error).__name__, error)
    """, cwd=tmp_path, timeout=60)
    lines = result.stdout.splitlines()
    assert len(lines) == len(cases), result.stderr
    for line, (name, kind) in zip(lines, cases.items()):
        # TetGen's .ele is named as the data file of the .node read.
        what = f"a data file of {name}" if name.endswith(".node") else "a mesh file"
        assert line == f"ValueError {name.replace('.node', '.ele')}: {kind}, not {what}"


CUBIC_HEXAHEDRA = """\
    Point(1) = {0, 0, 0}; Point(2) = {1, 0, 0}; Point(3) = {1, 1, 0}; Point(4) = {0, 1, 0};
    Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};
    Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};
    Transfinite Curve{1, 2, 3, 4} = 4; Transfinite Surface{1}; Recombine Surface{1};
    Extrude{0, 0, 1}{ Surface{1}; Layers{3}; Recombine; }
    Mesh.ElementOrder = 3;
"""


@pytest.mark.parametrize("kind, outcome", [
    ("hexahedron64", "324 tetrahedra"),  # Gmsh's cubic hexahedra: corners first, like every order
    ("VTK_LAGRANGE_HEXAHEDRON", "lagrange.vtu: its volume cells (VTK_LAGRANGE_HEXAHEDRON) are of a kind korvel "
                                "does not draw (found 1 VTK_LAGRANGE_HEXAHEDRON)"),
])
def test_volume_cells_of_any_order_are_drawn_or_named_as_volume_cells(tmp_path, kind, outcome):
    if kind == "hexahedron64":
        path = meshers.gmsh(tmp_path, CUBIC_HEXAHEDRA, "cubic.msh", "-save_all")
        assert {block.type for block in meshio.read(path).cells} >= {"quad16", "hexahedron64"}
    else:
        path = tmp_path / "lagrange.vtu"
        meshio.write(path, meshio.Mesh(np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1],
                                                 [1, 1, 1], [0, 1, 1]], float), [(kind, np.arange(8)[None])]))
    try:
        mesh = korvel.read(path)
        found = f"{len(mesh.tets)} tetrahedra"
        assert measures(*mesh).volume.sum() == pytest.approx(1.0)
    except ValueError as error:
        found = str(error)
    assert found.endswith(outcome)


@pytest.mark.parametrize("triangles, note", [
    ([[0, 1, 2], [0, 1, 3]], None),  # faces on the volume's points, as Gmsh writes its boundary
    ([[0, 1, 2], [8, 9, 10], [8, 9, 1]], "2 triangle cells lie (2-D) apart from the volume cells"),
    ([[8, 9, 10]], "1 triangle cell lies (2-D) apart"),
])
def test_surface_cells_beside_the_volume_are_noted_only_where_they_would_show(tmp_path, triangles, note):
    points, tets = korvel.block(1)
    points = np.concatenate([np.asarray(points, dtype=float), [[5, 5, 5], [6, 5, 5], [5, 6, 5]]])
    path = tmp_path / "shell.vtu"
    meshio.write(path, meshio.Mesh(points, [("tetra", np.asarray(tets)), ("triangle", np.array(triangles))]))
    notes = korvel.io.meshfile.read_file(path).notes
    if note is None:
        assert not any("2-D" in n for n in notes)
    else:
        assert any(note in n for n in notes), notes
