"""Korvel's own readers of Gmsh MSH 4.1 ASCII and VTU files give exactly what meshio gives, and
leave to meshio what they do not read; damaged files end as they end through meshio alone."""
import json
import os
import subprocess
import sys
import textwrap

import meshio
import numpy as np
import pytest

import korvel
import meshers
from korvel import formats


def assert_same_mesh(ours, theirs):
    np.testing.assert_array_equal(ours.points, theirs.points)
    assert ours.points.dtype == theirs.points.dtype
    assert [c.type for c in ours.cells] == [c.type for c in theirs.cells]
    for mine, reference in zip(ours.cells, theirs.cells):
        np.testing.assert_array_equal(mine.data, reference.data)
        assert mine.data.dtype == reference.data.dtype
    for ours_data, their_data in ((ours.cell_data, theirs.cell_data), (ours.point_data, theirs.point_data)):
        assert sorted(ours_data or {}) == sorted(their_data or {})
        for name in ours_data or {}:
            mine, reference = ours_data[name], their_data[name]
            if not isinstance(mine, list):  # point data: one array; cell data: one per block
                mine, reference = [mine], [reference]
            assert len(mine) == len(reference)
            for a, b in zip(mine, reference):
                np.testing.assert_array_equal(a, b)
                assert a.dtype == b.dtype, name


# A box cut in two by a plate: volumes and their surfaces in named physical groups, so that
# the file has $PhysicalNames, entities of every dimension and blocks of several kinds.
NAMED_GROUPS = """\
    SetFactory("OpenCASCADE");
    Box(1) = {0, 0, 0, 0.5, 1, 1};
    Box(2) = {0.5, 0, 0, 0.5, 1, 1};
    BooleanFragments{ Volume{1}; Delete; }{ Volume{2}; Delete; }
    Physical Volume("left part", 11) = {1};
    Physical Volume("right", 22) = {2};
    Physical Surface("skin", 5) = {1, 2, 3};
    Mesh.CharacteristicLengthMax = 0.3;
"""

HEXAHEDRA = """\
    Point(1) = {0, 0, 0}; Point(2) = {1, 0, 0}; Point(3) = {1, 1, 0}; Point(4) = {0, 1, 0};
    Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};
    Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};
    Transfinite Curve{1, 2, 3, 4} = 4; Transfinite Surface{1}; Recombine Surface{1};
    Extrude{0, 0, 1}{ Surface{1}; Layers{3}; Recombine; }
"""


@pytest.mark.parametrize("geometry, options, ours", [
    (NAMED_GROUPS, ["-format", "msh41"], True),
    (meshers.BALL.replace("0.12", "0.5"), ["-format", "msh41", "-save_all"], True),  # no groups: all kinds
    (NAMED_GROUPS + "Mesh.ElementOrder = 2;\n", ["-format", "msh41"], True),
    (HEXAHEDRA, ["-format", "msh41", "-save_all"], True),
    (NAMED_GROUPS, ["-format", "msh41", "-bin"], False),  # binary: meshio is fast there
    (NAMED_GROUPS, ["-format", "msh22"], False),
], ids=["groups", "everything", "quadratic", "hexahedra", "binary", "msh22"])
def test_gmsh_files_read_as_meshio_reads_them(tmp_path, geometry, options, ours):
    path = meshers.gmsh(tmp_path, geometry, "mesh.msh", *options)
    mesh = formats.read_gmsh(path)
    assert (mesh is not None) == ours
    if ours:
        assert_same_mesh(mesh, meshio.read(path))


def test_gmsh_files_with_data_sections_are_left_to_meshio(tmp_path):
    points, tets = korvel.block(2)
    mesh = meshio.Mesh(points.astype(float), [("tetra", tets)], point_data={"t": points[:, 0].astype(float)})
    for binary in (False, True):
        meshio.write(tmp_path / "data.msh", mesh, file_format="gmsh", binary=binary)
        assert formats.read_gmsh(tmp_path / "data.msh") is None
    np.testing.assert_array_equal(korvel.read(tmp_path / "data.msh").point_data["t"], points[:, 0])


def mixed_mesh():
    """A hexahedron, a wedge (which VTK numbers otherwise than meshio), tetrahedra and a
    triangle, with data of several shapes and types."""
    points = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1],
                       [2, 0, 0], [2, 0, 1], [0.5, 0.5, 2], [5, 5, 5]], dtype=float)
    cells = [("hexahedron", np.array([[0, 1, 2, 3, 4, 5, 6, 7]])), ("wedge", np.array([[1, 8, 2, 5, 9, 6]])),
             ("tetra", np.array([[4, 5, 7, 10], [5, 6, 7, 10]])), ("triangle", np.array([[0, 1, 11]]))]
    return meshio.Mesh(points, cells, point_data={"temperature": points @ [1.0, 2.0, 3.0],
                                                  "velocity": np.float32(2) * points.astype(np.float32)},
                       cell_data={"material": [np.array([1]), np.array([2]), np.array([3, 4]), np.array([9])]})


@pytest.mark.parametrize("options", [{"binary": False}, {"binary": True, "compression": None},
                                     {"binary": True, "compression": "zlib"}],
                         ids=["ascii", "binary", "zlib"])
def test_vtu_files_of_meshio_read_as_meshio_reads_them(tmp_path, options):
    path = tmp_path / "mixed.vtu"
    meshio.write(path, mixed_mesh(), **options)
    mesh = formats.read_vtu(path)
    assert mesh is not None
    assert_same_mesh(mesh, meshio.read(path))


VTK_WRITER = """
    import sys
    import vtk

    source, target, mode, compressor, header = sys.argv[1:]
    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(source)
    reader.Update()
    writer = vtk.vtkXMLUnstructuredGridWriter()
    writer.SetInputData(reader.GetOutput())
    writer.SetFileName(target)
    {"ascii": writer.SetDataModeToAscii, "binary": writer.SetDataModeToBinary,
     "raw": writer.SetDataModeToAppended, "base64": writer.SetDataModeToAppended}[mode]()
    writer.SetEncodeAppendedData(mode == "base64")
    if compressor == "none":
        writer.SetCompressorTypeToNone()
    else:
        writer.SetCompressorTypeToZLib()
        writer.SetBlockSize(4096)  # several blocks even for a small mesh
    writer.SetHeaderTypeToUInt64() if header == "64" else writer.SetHeaderTypeToUInt32()
    assert writer.Write() == 1
"""


@pytest.mark.parametrize("mode, compressor, header, ours", [
    ("raw", "zlib", "64", True), ("raw", "none", "32", True), ("binary", "zlib", "32", True),
    ("binary", "none", "64", True), ("ascii", "none", "32", True), ("base64", "zlib", "32", False),
])
def test_vtu_files_of_vtk_read_as_meshio_reads_them(tmp_path, mode, compressor, header, ours):
    python, environment = meshers.python_with_vtk()
    points, tets = korvel.block(6)  # 1,296 cells: the arrays span several compressed blocks
    source, path = tmp_path / "source.vtu", tmp_path / "vtk.vtu"
    meshio.write(source, meshio.Mesh(points.astype(float), [("tetra", tets)], point_data={"x": points[:, 0]},
                                     cell_data={"id": [np.arange(len(tets))]}), binary=False)
    subprocess.run([python, "-c", textwrap.dedent(VTK_WRITER), str(source), str(path), mode, compressor, header],
                   env=environment, check=True, capture_output=True, timeout=120)
    mesh = formats.read_vtu(path)
    assert (mesh is not None) == ours
    if ours:
        assert_same_mesh(mesh, meshio.read(path))


# Each damaged file is read twice in a child process, through korvel's readers and through
# meshio alone: the two must end alike (the same mesh, or the same refusal), and neither may
# bring the interpreter down.
OUTCOME = """
    import hashlib, json, os, sys
    import korvel

    outcomes = []
    for path in sys.argv[1:]:
        try:
            mesh = korvel.read(path)
            digest = hashlib.sha1(mesh.points.tobytes() + mesh.tets.tobytes())
            for name in sorted(mesh.cell_data):
                digest.update(mesh.cell_data[name].tobytes())
            outcomes.append("read " + digest.hexdigest())
        except Exception as error:
            outcomes.append(f"{type(error).__name__}: {error}")
    print(json.dumps(outcomes))
"""


def damaged(data, how):
    if how == "truncated":
        return data[:len(data) // 2]
    if how.startswith("byte "):
        at = int(len(data) * float(how.split()[1]))
        return data[:at] + bytes([data[at] ^ 0x5A]) + data[at + 1:]
    replace, by = how.split(" -> ")
    assert replace.encode() in data, replace
    return data.replace(replace.encode(), by.encode(), 1)


@pytest.mark.parametrize("kind, options, hows", [
    ("vtu", {"binary": True, "compression": "zlib"},
     ["truncated", "byte 0.5", "byte 0.9", 'NumberOfCells="48" -> NumberOfCells="47"', 'format="binary" -> format="b"',
      '==eJ -> ==@J',
      "\nAQAAAACAAAC -> \n/////wCAAAC"]),
    ("vtu", {"binary": True, "compression": None}, ["truncated", "byte 0.6", 'byte_order="LittleEndian"> -> byte_order="LittleEndian" header_type="UInt64">']),
    ("vtu", {"binary": False}, ["truncated", "byte 0.7", "</DataArray> -> </Data>"]),
    ("msh", {"file_format": "gmsh", "binary": False}, ["truncated", "byte 0.3", "byte 0.8",
                                                      "$EndNodes -> $EndNode", "$Elements\n1 -> $Elements\n3"]),
])
def test_damaged_files_end_as_they_end_through_meshio(tmp_path, kind, options, hows):
    points, tets = korvel.block(2)
    source = tmp_path / f"source.{kind}"
    meshio.write(source, meshio.Mesh(points.astype(float), [("tetra", tets)]), **options)
    data = source.read_bytes()
    paths = []
    for k, how in enumerate(hows):
        path = tmp_path / f"damaged-{k}.{kind}"
        path.write_bytes(damaged(data, how))
        paths.append(str(path))
    results = {}
    for readers in ("korvel", "meshio"):
        environment = {"KORVEL_READERS": readers}
        run = subprocess.run([sys.executable, "-c", textwrap.dedent(OUTCOME), *paths], capture_output=True, text=True,
                             timeout=300, env={**os.environ, **environment})
        assert run.returncode == 0, run.stderr
        results[readers] = json.loads(run.stdout)
    for how, ours, theirs in zip(hows, results["korvel"], results["meshio"]):
        assert ours == theirs, how


def test_long_number_tables_read_in_two_halves_read_as_python_reads_them():
    """Over a megabyte, the text is split in two near its middle, wherever that falls."""
    from korvel import _native

    generator = np.random.default_rng(5)
    reals = generator.standard_normal(150_000) * 10.0 ** generator.integers(-30, 30, 150_000)
    integers = generator.integers(-2**62, 2**62, 120_000)
    for values, integer in ((reals, False), (integers, True)):
        words = [repr(float(v)) if not integer else str(int(v)) for v in values]
        text = ("\t".join(words[:7]) + "\r\n  " + " \n".join(words[7:]) + "\n").encode()
        assert len(text) > 2**20
        for shift in range(3):  # the middle falls inside a token, on a space, after one
            padded = b" " * shift + text
            parsed = _native.parse_numbers(padded, 0, len(padded), integer)
            assert parsed.dtype == (np.int64 if integer else np.float64)
            np.testing.assert_array_equal(parsed, [int(w) for w in words] if integer else [float(w) for w in words])


FUZZ = """
    import random, sys
    import numpy as np
    from korvel import _native

    random.seed(int(sys.argv[1]))
    refused = 0
    for _ in range(3000):
        layout = dict(base64=random.random() < 0.5, zlib=random.random() < 0.5, header_bytes=random.choice([4, 8]))
        size = random.choice([0, 1, 3, 7, 8, 13, 24, 40, 100, 1000])
        head = np.array([random.choice([0, 1, 2, 3, 4095, 2**31 - 1, 2**32 - 1]) for _ in range(4)], dtype="<u8")
        data = head.astype("<u4" if layout["header_bytes"] == 4 else "<u8").tobytes()
        data += bytes(random.getrandbits(8) for _ in range(size))
        if layout["base64"]:
            import base64
            data = base64.b64encode(data)
            if random.random() < 0.3:
                data = data[:random.randrange(len(data) + 1)]
        try:
            out = _native.decode_binary_array(data, 0, len(data), **layout)
            assert len(out) < 2**32
        except ValueError:
            refused += 1
        text = bytes(random.choice(b" 0123456789.-+eE\\n") for _ in range(random.randrange(40)))
        for integer in (True, False):
            try:
                _native.parse_numbers(text, 0, len(text), integer)
            except ValueError:
                pass
    for call in (lambda: _native.parse_numbers(b"1 2", 0, 9, False),
                 lambda: _native.parse_numbers(b"1 2", 2, 1, False),
                 lambda: _native.decode_binary_array(b"", 0, 0, True, True, 5)):
        try:
            call()
            raise SystemExit("accepted")
        except ValueError:
            pass
    print(refused)
"""


def test_the_native_decoders_refuse_garbage_without_crashing():
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(FUZZ), "7"], capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    assert int(run.stdout) > 1000
