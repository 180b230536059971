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
from conftest import SANITIZED
from korvel import formats
from korvel.io.meshfile import read_file


def assert_same_mesh(ours, theirs):
    np.testing.assert_array_equal(ours.points, theirs.points)
    assert ours.points.dtype == theirs.points.dtype
    assert [c.type for c in ours.cells] == [c.type for c in theirs.cells]
    for mine, reference in zip(ours.cells, theirs.cells):
        np.testing.assert_array_equal(mine.data, reference.data)
        assert mine.data.dtype == np.int32  # decoded straight into the ids the mesh keeps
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


def assert_read_alike(path, monkeypatch):
    """korvel.read through korvel's readers gives what it gives through meshio's."""
    ours = read_file(path)
    monkeypatch.setenv("KORVEL_READERS", "meshio")
    theirs = read_file(path)
    monkeypatch.delenv("KORVEL_READERS")
    for name in ("points", "tets"):
        a, b = getattr(ours.mesh, name), getattr(theirs.mesh, name)
        np.testing.assert_array_equal(a, b, err_msg=name)
        assert a.dtype == b.dtype and a.flags.c_contiguous, name
    for kind in ("point_data", "cell_data"):
        mine, reference = getattr(ours.mesh, kind), getattr(theirs.mesh, kind)
        assert sorted(mine) == sorted(reference)
        for name in mine:
            np.testing.assert_array_equal(mine[name], reference[name], err_msg=name)
            assert mine[name].dtype == reference[name].dtype, name
    assert [(k, len(ids)) for k, ids in ours.volume_cells] == [(k, len(ids)) for k, ids in theirs.volume_cells]
    for (_, a), (_, b) in zip(ours.volume_cells, theirs.volume_cells):
        np.testing.assert_array_equal(a, b)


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
def test_gmsh_files_read_as_meshio_reads_them(tmp_path, monkeypatch, geometry, options, ours):
    path = meshers.gmsh(tmp_path, geometry, "mesh.msh", *options)
    mesh = formats.read_gmsh(path)
    assert (mesh is not None) == ours
    if ours:
        assert_same_mesh(mesh, meshio.read(path))
        assert_read_alike(path, monkeypatch)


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
def test_vtu_files_of_meshio_read_as_meshio_reads_them(tmp_path, monkeypatch, options):
    path = tmp_path / "mixed.vtu"
    meshio.write(path, mixed_mesh(), **options)
    mesh = formats.read_vtu(path)
    assert mesh is not None
    assert_same_mesh(mesh, meshio.read(path))
    assert_read_alike(path, monkeypatch)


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
    ("binary", "none", "64", True), ("ascii", "none", "32", True), ("base64", "zlib", "32", True),
    ("base64", "none", "64", True),
])
def test_vtu_files_of_vtk_read_as_meshio_reads_them(tmp_path, monkeypatch, mode, compressor, header, ours):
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
        assert_read_alike(path, monkeypatch)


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


@pytest.mark.parametrize("token, value", [
    ("0", 0), ("-0", 0), ("+7", 7), ("007", 7), ("-123456789012345678", -123456789012345678),
    ("999999999999999999", 999999999999999999), ("1000000000000000000", 10**18),
    ("-9223372036854775808", -2**63), ("9223372036854775807", 2**63 - 1), ("+0012", 12),
    ("-", None), ("+", None), ("+-1", None), ("1-", None), ("12a", None), ("9223372036854775808", None),
    ("1.5", None), ("--1", None), ("1e3", None)])
def test_integers_read_exactly_or_are_refused_by_their_token(token, value):
    """Short integers take a quick path; long ones, signs and anything else the exact one."""
    from korvel import _native

    for text in (f"{token}", f"3\n{token}\t4 ", f"{token}\r\n"):
        data = text.encode()
        if value is None:
            with pytest.raises(ValueError, match=f"not a number at byte {text.index(token)}: '"):
                _native.parse_numbers(data, 0, len(data), True)
        else:
            got = _native.parse_numbers(data, 0, len(data), True).tolist()
            assert got == [int(w) for w in text.split()] and value in got, text


def vtk_array(raw: bytes, *, block, base64, header="<u8"):
    """The bytes of one VTK binary array: its sizes, then its data, in zlib blocks of `block`
    bytes (or plain for None), each part in base64 of its own as VTK writes them, or raw."""
    import base64 as b64
    import zlib

    if block is None:
        head, body = np.array([len(raw)], dtype=header).tobytes(), raw
    else:
        pieces = [zlib.compress(raw[at:at + block]) for at in range(0, len(raw), block)]
        last = len(raw) - block * (len(pieces) - 1)
        head = np.array([len(pieces), block, last, *(len(p) for p in pieces)], dtype=header).tobytes()
        body = b"".join(pieces)
    return b64.b64encode(head) + b64.b64encode(body) if base64 else head + body


@pytest.mark.parametrize("block", [32768, 1001, None])
@pytest.mark.parametrize("base64", [False, True])
def test_arrays_read_from_the_file_a_window_at_a_time_go_straight_into_the_kept_type(tmp_path, block, base64):
    """Arrays of several windows and batches of blocks (blocks that split numbers too), read from
    a file at an offset and converted as they are decoded: the numbers as NumPy reads them."""
    from korvel import _native

    rng = np.random.default_rng(2)
    ids = rng.integers(-2**31, 2**31, 900_000)
    cases = [(ids.astype("<i8"), "i8", "i4"), (ids.astype("<i8"), "i8", "i8"), (ids.astype("<u4") // 2, "u4", "i4"),
             (rng.standard_normal(700_000).astype("<f4"), "f4", "f8"), (rng.integers(0, 255, 5_000_000, np.uint8), "u1", "u1")]
    path = tmp_path / "arrays.bin"
    for values, stored, kept in cases:
        data = vtk_array(values.tobytes(), block=block, base64=base64)
        path.write_bytes(b"<DataArray>" + data + b"</DataArray>")
        got = _native.read_vtk_array(str(path), 11, 11 + len(data), base64, block is not None, 8, stored, kept)
        assert got.dtype == np.dtype(kept)
        np.testing.assert_array_equal(got, values.astype(kept))
    too_big = vtk_array(np.array([1, 2**40, 3], dtype="<i8").tobytes(), block=block, base64=base64)
    path.write_bytes(too_big)
    with pytest.raises(ValueError, match="does not fit"):
        _native.read_vtk_array(str(path), 0, len(too_big), base64, block is not None, 8, "i8", "i4")


@pytest.mark.parametrize("block", [32768, None])
def test_base64_broken_by_spaces_anywhere_decodes_as_python_decodes_it(tmp_path, block):
    """Base64 is decoded four characters at a time while they come unbroken: spaces and line
    breaks at every offset within a group of four, runs of them, and lines crossing the reader's
    windows fall back to the character-by-character path and give the same bytes."""
    from korvel import _native

    rng = np.random.default_rng(4)
    values = rng.integers(0, 2**40, 1_500_000).astype("<i8")
    data = vtk_array(values.tobytes(), block=block, base64=True)
    cuts = np.sort(rng.choice(len(data), 4000, replace=False))
    spaces = [b" ", b"\n", b"\r\n", b"\t  \n"]
    pieces = [data[a:b] for a, b in zip([0, *cuts], [*cuts, len(data)])]
    broken = b"".join(piece + spaces[k % len(spaces)] for k, piece in enumerate(pieces))
    for text in (data, broken, b"\n  " + data.replace(b"=", b"= \n")):
        path = tmp_path / "array.bin"
        path.write_bytes(text)
        got = _native.read_vtk_array(str(path), 0, len(text), True, block is not None, 8, "i8", "i8")
        np.testing.assert_array_equal(got, values)


def test_number_tables_read_from_the_file_a_window_at_a_time_read_as_python_reads_them(tmp_path):
    from korvel import _native

    rng = np.random.default_rng(9)
    words = [repr(float(v)) for v in rng.standard_normal(1_200_000) * 1e3]
    text = b"head\n" + (" ".join(words[:5]) + "\n\t" + "\n".join(words[5:]) + "\n").encode() + b"$End"
    path = tmp_path / "numbers.txt"
    path.write_bytes(text)
    numbers = _native.FileNumbers(str(path), 5, len(text) - 4, False)
    taken = [numbers.take(n) for n in (3, 1_000_000, 0, 10**7)]
    assert numbers.done and [len(t) for t in taken] == [3, 1_000_000, 0, len(words) - 1_000_003]
    np.testing.assert_array_equal(np.concatenate(taken), [float(w) for w in words])
    with pytest.raises(ValueError, match="not a number at byte"):
        _native.FileNumbers(str(path), 0, len(text), False).take(10)


@pytest.mark.parametrize("columns", [5, 11, 2])
def test_rows_of_ids_read_across_windows_and_halves_come_out_in_order(tmp_path, columns):
    """Rows of a label and ids, taken in pieces of odd sizes that end inside windows and rows of
    the text: the ids less one, in order, and an id out of range anywhere seen."""
    from korvel import _native

    rng = np.random.default_rng(columns)
    table = rng.integers(1, 1000, (700_000 // columns, columns))
    table[len(table) * 3 // 4, -1] = 2**31  # the largest id an int32 less one holds
    text = ("\n".join(" ".join(map(str, row)) for row in table.tolist()) + "\n").encode()
    path = tmp_path / "rows.txt"
    path.write_bytes(text)
    numbers = _native.FileNumbers(str(path), 0, len(text), True)
    pieces, at = [], 0
    for size in (1, 3, 70_001 // columns, 10**6):
        out = np.empty((min(size, len(table) - at), columns - 1), dtype=np.int32)
        rows, fits = numbers.take_ids(out, 2**31)
        assert (rows, fits) == (len(out), True)
        pieces.append(out)
        at += rows
    assert numbers.done
    np.testing.assert_array_equal(np.concatenate(pieces), table[:, 1:] - 1)
    for rows, fits in ((len(table) // 2, True), (len(table), False)):
        numbers = _native.FileNumbers(str(path), 0, len(text), True)
        assert numbers.take_ids(np.empty((rows, columns - 1), dtype=np.int32), 999) == (rows, fits)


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
    import os, tempfile
    path = os.path.join(tempfile.mkdtemp(), "rows.txt")
    for _ in range(500):
        text = bytes(random.choice(b" 0123456789-+x\\n") for _ in range(random.randrange(200)))
        with open(path, "wb") as out:
            out.write(text)
        numbers = _native.FileNumbers(path, random.randrange(5), len(text) + random.randrange(5), True)
        rows = np.zeros((random.randrange(30), random.randrange(5)), dtype=np.int32)
        try:
            got, fits = numbers.take_ids(rows, random.choice([0, 1, 7, 2**31, 2**40]))
            assert 0 <= got <= len(rows)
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


# Small hostile files, made here: claims their data cannot back (negative counts, sizes beyond
# the file, a zlib header promising a thousand times its data, a connectivity shorter than its
# offsets), deep nesting, and a legal node tag of 2**40. Each is described by `korvel info` in
# a process whose address space is capped and whose time is bounded: the file is refused in
# one line with status 2 (or read, when it is legal), never looped over, inflated or
# allocated for.
def _msh(entities="", nodes="1 4 1 4\n3 1 0 4\n1\n2\n3\n4\n0 0 0\n1 0 0\n0 1 0\n0 0 1",
         elements="1 1 1 1\n3 1 4 1\n1 1 2 3 4"):
    head = "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n" + (f"$Entities\n{entities}\n$EndEntities\n" if entities else "")
    return (head + f"$Nodes\n{nodes}\n$EndNodes\n$Elements\n{elements}\n$EndElements\n").encode()


@pytest.mark.parametrize("elements, words", [
    ("1 1 1 1\n3 1 4 1\n1 1 2 3 5", "refers to a node the file does not have"),
    ("1 1 1 1\n3 1 4 1\n1 0 2 3 4", "refers to a node the file does not have"),
    ("1 1 1 1\n3 1 4 1\n1 -3 2 3 4", "refers to a node the file does not have"),
    ("1 1 1 1\n3 1 4 1\n1 4294967297 2 3 4", "refers to a node the file does not have"),
    ("1 2 1 2\n3 1 4 2\n1 1 2 3 4\n2 1 2 3" + " " * 40, "ends early"),  # spaces: room it does not fill
    ("1 1 1 1\n3 1 4 1\n1 1 2 x 4", "not a number at byte"),
])
def test_element_rows_with_ids_past_the_nodes_are_refused(tmp_path, elements, words):
    """Rows of ids read straight into the table are checked as they are read: ids 0, N + 1, negative
    or past 32 bits, a table that ends early, a token that is not a number."""
    path = tmp_path / "bad.msh"
    path.write_bytes(_msh(elements=elements))
    with pytest.raises(ValueError, match=words):
        formats.read_gmsh(path)
    path.write_bytes(_msh(elements="1 2 1 2\n3 1 4 2\n1 1 2 3 4\n2 4 3 2 1"))
    assert formats.read_gmsh(path).cells[0].data.tolist() == [[0, 1, 2, 3], [3, 2, 1, 0]]


def test_an_element_id_at_the_least_integer_is_refused_in_a_process_of_its_own(tmp_path):
    # Its id less one is past 64 bits: never computed (the sanitizers' build aborts on that).
    path = tmp_path / "least.msh"
    path.write_bytes(_msh(elements="1 1 1 1\n3 1 4 1\n1 1 2 3 -9223372036854775808"))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(f"""
        from korvel.io import formats
        try:
            formats.read_gmsh({str(path)!r})
        except ValueError as error:
            print(error)
        """)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and "refers to a node the file does not have" in done.stdout, done.stderr


def _vtu(points, cells, count=(4, 1), compressor=True):
    zlib = ' compressor="vtkZLibDataCompressor"' if compressor else ""
    return (f'<?xml version="1.0"?>\n<VTKFile type="UnstructuredGrid" version="1.0" byte_order="LittleEndian" '
            f'header_type="UInt64"{zlib}>\n<UnstructuredGrid>\n<Piece NumberOfPoints="{count[0]}" '
            f'NumberOfCells="{count[1]}">\n<Points>\n{points}\n</Points>\n<Cells>\n{cells}\n</Cells>\n</Piece>\n'
            f'</UnstructuredGrid>\n</VTKFile>\n').encode()


def _ascii(name, kind, values, components=""):
    components = f' NumberOfComponents="{components}"' if components else ""
    return f'<DataArray type="{kind}" Name="{name}"{components} format="ascii">{" ".join(map(str, values))}</DataArray>'


def _tet_cells(connectivity=(0, 1, 2, 3), offsets=(4,), types=(10,)):
    return _ascii("connectivity", "Int64", connectivity) + _ascii("offsets", "Int64", offsets) + \
        _ascii("types", "UInt8", types)


def _inflated_points(blocks=1):
    """2 MB of points in zlib blocks whose header claims they inflate to about a thousand times
    that: one block, or many small ones each claiming what deflate could at most make of it."""
    import base64
    import struct
    import zlib

    packed = [zlib.compress(os.urandom((2 << 20) // blocks), 0) for _ in range(blocks)]
    claim = 1000 * (2 << 20) if blocks == 1 else 1000 * len(packed[0])
    sizes = [len(block) for block in packed]
    header = base64.b64encode(struct.pack(f"<{3 + blocks}Q", blocks, claim, claim, *sizes)).decode()
    array = (f'<DataArray type="Float64" Name="Points" NumberOfComponents="3" format="binary">{header}'
             f'{base64.b64encode(b"".join(packed)).decode()}</DataArray>')
    return _vtu(array, _tet_cells())


_TET = [0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]
HOSTILE_FILES = {
    "10**18 entities, one with -9 bounding surfaces": (
        "msh", _msh("0 0 0 1000000000000000000\n1 0 0 0 1 1 1 0 -9"), 2,
        "$Entities claims 1,000,000,000,000,000,000 entities of dimension 3"),
    "10**18 node blocks, one of -4 nodes": (
        "msh", _msh(nodes="1000000000000000000 4 1 4\n3 1 0 -4\n1\n2\n3\n4\n0 0 0\n1 0 0\n0 1 0\n0 0 1"), 2,
        "$Nodes claims 1,000,000,000,000,000,000 blocks"),
    "10**12 nodes claimed": (
        "msh", _msh(nodes="1 1000000000000 1 4\n3 1 0 4\n1\n2\n3\n4\n0 0 0\n1 0 0\n0 1 0\n0 0 1"), 2,
        "$Nodes claims 1,000,000,000,000 nodes"),
    "a node tag of 2**40": (
        "msh", _msh(nodes="1 4 1 1099511627776\n3 1 0 4\n1\n2\n3\n1099511627776\n0 0 0\n1 0 0\n0 1 0\n0 0 1",
                    elements="1 1 1 1\n3 1 4 1\n1 1 2 3 1099511627776"), 0, "points:          4"),
    "zlib header claiming 1000x its data": ("vtu", _inflated_points(), 2, "unreadable mesh"),
    "40,000 small zlib blocks each claiming 1000x": ("vtu", _inflated_points(40000), 2, "unreadable mesh"),
    "20,000 nested tags": (
        "vtu", _vtu(_ascii("Points", "Float64", _TET, 3) + "<a>" * 20000 + "</a>" * 20000, _tet_cells(),
                    compressor=False), 0, "points:          4"),
    "connectivity shorter than its offsets": (
        "vtu", _vtu(_ascii("Points", "Float64", _TET + [1, 1, 1], 3),
                    _tet_cells((0, 1, 2, 3, 1, 2, 3), (4, 8), (10, 10)), (5, 2), compressor=False), 2,
        "damaged vtu file: its cells' offsets reach point id 8 of a connectivity of 7"),
    "an offset leaving no room for its cell's points": (
        "vtu", _vtu(_ascii("Points", "Float64", _TET, 3), _tet_cells((0, 1, 2, 3, 0, 1, 2, 3), (4, 2), (10, 10)),
                    (4, 2), compressor=False), 2,
        "damaged vtu file: a tetra cell's offset 2 leaves no room for its 4 points"),
}


def _limited_address_space():
    import resource

    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


def _memory_limits():
    """What keeps a child within about a gigabyte: a cap on its address space, or under the
    sanitizers (whose runtime reserves terabytes of address space at start) their allocator's
    own caps on any one allocation and on resident memory (which their bookkeeping inflates
    many times over)."""
    if not SANITIZED:
        return dict(preexec_fn=_limited_address_space)
    caps = "max_allocation_size_mb=1024:allocator_may_return_null=1:hard_rss_limit_mb=4096"
    return dict(env={**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":" + caps})


@pytest.mark.parametrize("name", HOSTILE_FILES)
def test_hostile_files_end_at_once_in_memory_the_file_backs(tmp_path, name):
    suffix, data, status, words = HOSTILE_FILES[name]
    path = tmp_path / f"hostile.{suffix}"
    path.write_bytes(data)
    run = subprocess.run([sys.executable, "-m", "korvel", "info", str(path)], capture_output=True, text=True,
                         timeout=60, **_memory_limits())
    assert "Traceback" not in run.stderr, run.stderr
    assert run.returncode == status, run.stderr
    if status:
        assert run.stderr.count("\n") == 1 and run.stderr.startswith("korvel: error: "), run.stderr
    assert words in (run.stderr if status else run.stdout), run.stderr + run.stdout
