"""Real mesh files of the kinds users bring, made on the spot by Debian's Gmsh and Netgen and
by meshio, for the benchmark's frame-time comparison against a block of the same size."""
from __future__ import annotations

import os
import shutil
import subprocess
import textwrap
from pathlib import Path

import meshio
import numpy as np

# A machined part as a STEP file brings it through Gmsh's OpenCASCADE kernel: a plate with two
# bores and a slot, about 5,000 tetrahedra.
PART = """\
    SetFactory("OpenCASCADE");
    Box(1) = {0, 0, 0, 4, 2, 1};
    Cylinder(2) = {1, 1, -0.1, 0, 0, 1.2, 0.45};
    Cylinder(3) = {3, 1, -0.1, 0, 0, 1.2, 0.45};
    Box(4) = {1.6, -0.1, 0.55, 0.8, 2.2, 0.6};
    BooleanDifference{ Volume{1}; Delete; }{ Volume{2, 3, 4}; Delete; }
    Mesh.CharacteristicLengthMax = 0.19;
"""

# One ball in two physical groups: Gmsh's MSH2 output lists every cell once per group.
TWO_GROUPS = """\
    SetFactory("OpenCASCADE");
    Sphere(1) = {0, 0, 0, 1};
    Physical Volume(1) = {1};
    Physical Volume(2) = {1};
    Mesh.CharacteristicLengthMax = 0.15;
"""

NETGEN_TORUS = """\
    algebraic3d
    solid ring = torus ( 0, 0, 0 ; 1, 0, 0 ; 2 ; 1 );
    tlo ring;
"""


def _environment():
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def gmsh(directory: Path, geometry: str, output: str, *options: str) -> Path:
    source = directory / (output.split(".")[0] + ".geo")
    source.write_text(textwrap.dedent(geometry))
    subprocess.run(["gmsh", "-3", "-nt", "1", source.name, *options, "-o", output], cwd=directory,
                   env=_environment(), check=True, capture_output=True, timeout=300)
    return directory / output


def netgen(directory: Path, geometry: str, output: str) -> Path:
    """Netgen's command line in batch mode. Debian's build loads its Tcl part as libgui.so,
    a name only the development package provides, so a link under that name is put on the
    library path for it."""
    libraries = directory / "netgen-lib"
    libraries.mkdir(exist_ok=True)
    gui = Path("/usr/lib") / os.uname().machine.replace("x86_64", "x86_64-linux-gnu") / "netgen" / "libgui.so.6.2"
    if not (libraries / "libgui.so").exists():
        (libraries / "libgui.so").symlink_to(gui)
    source = directory / (output.split(".")[0] + ".geo")
    source.write_text(textwrap.dedent(geometry))
    env = _environment()
    env["LD_LIBRARY_PATH"] = os.pathsep.join(filter(None, [str(libraries), env.get("LD_LIBRARY_PATH")]))
    subprocess.run(["netgen", "-batchmode", f"-geofile={source.name}", f"-meshfile={output}"], cwd=directory,
                   env=env, check=True, capture_output=True, timeout=300)
    return directory / output


def own_points(mesh: meshio.Mesh) -> meshio.Mesh:
    """The same cells, each with points of its own, as t8code (and writers of discontinuous
    data) store them: no point is shared, neighbours meet only where their points coincide."""
    block = mesh.cells[0]
    points = mesh.points[block.data.ravel()]
    return meshio.Mesh(points, [(block.type, np.arange(len(points)).reshape(block.data.shape))])


def wedges(directory: Path, n: int = 8, own: bool = False) -> Path:
    """512 triangular prisms: an n x n grid of squares, two triangles each, stacked n/2 high;
    `own`: each with points of its own (as t8code's test_parallel_file_0.vtu)."""
    layers = n // 2
    grid = np.stack(np.meshgrid(np.arange(n + 1), np.arange(n + 1), np.arange(layers + 1), indexing="ij"), -1)
    points = grid.reshape(-1, 3).astype(np.float64)
    index = np.arange(len(points)).reshape(n + 1, n + 1, layers + 1)
    cells = []
    for i in range(n):
        for j in range(n):
            for k in range(layers):
                a, b, c, d = index[i, j, k], index[i + 1, j, k], index[i + 1, j + 1, k], index[i, j + 1, k]
                for tri in ((a, b, c), (a, c, d)):
                    cells.append([*tri, *(t + 1 for t in tri)])  # the same triangle one layer up
    mesh = meshio.Mesh(points, [("wedge", np.array(cells))])
    path = directory / ("wedges-own.vtu" if own else "wedges.vtu")
    meshio.write(path, own_points(mesh) if own else mesh)
    return path


def hexahedra(directory: Path, sides=(25, 25, 26), own: bool = False) -> Path:
    """A structured block of 16,250 hexahedra, as a .vtu; `own`: each with points of its own."""
    nx, ny, nz = sides
    grid = np.stack(np.meshgrid(np.arange(nx + 1), np.arange(ny + 1), np.arange(nz + 1), indexing="ij"), -1)
    points = grid.reshape(-1, 3).astype(np.float64)
    index = np.arange(len(points)).reshape(nx + 1, ny + 1, nz + 1)
    i, j, k = (a.ravel() for a in np.meshgrid(np.arange(nx), np.arange(ny), np.arange(nz), indexing="ij"))
    cells = np.stack([index[i, j, k], index[i + 1, j, k], index[i + 1, j + 1, k], index[i, j + 1, k],
                      index[i, j, k + 1], index[i + 1, j, k + 1], index[i + 1, j + 1, k + 1], index[i, j + 1, k + 1]], 1)
    mesh = meshio.Mesh(points, [("hexahedron", cells)])
    path = directory / ("hexahedra-own.vtu" if own else "hexahedra.vtu")
    meshio.write(path, own_points(mesh) if own else mesh)
    return path


# Six tetrahedra around the diagonal 0-7 of a cube (corners x fastest, then y, then z), and
# around the diagonal 1-6 of the same cube: the two ways of cutting its faces.
_AROUND_07 = [[0, 1, 3, 7], [0, 1, 7, 5], [0, 2, 7, 3], [0, 2, 6, 7], [0, 4, 5, 7], [0, 4, 7, 6]]
_AROUND_16 = [[1, 0, 2, 6], [1, 0, 6, 4], [1, 3, 6, 2], [1, 3, 7, 6], [1, 5, 4, 6], [1, 5, 6, 7]]
# The six faces of a cube as pyramid bases, wound to face the centre.
_CUBE_FACES = [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]]


def pyramids(directory: Path, n: int = 10, diagonal: str = "07") -> Path:
    """A block of n^3 cubes in a chequerboard: each cube of one colour six pyramids on its
    faces, apex at its centre; each of the other six tetrahedra, their faces cut along the
    diagonals through corners 0 and 7 of their cube, or through 1 and 6. The pyramids must
    cut their bases as their neighbours do."""
    grid = np.stack(np.meshgrid(np.arange(n + 1), np.arange(n + 1), np.arange(n + 1), indexing="ij"), -1)
    points = [grid.reshape(-1, 3).astype(np.float64)]
    index = np.arange((n + 1) ** 3).reshape(n + 1, n + 1, n + 1)
    tets, pyramid_cells, next_point = [], [], (n + 1) ** 3
    around = np.array(_AROUND_07 if diagonal == "07" else _AROUND_16)
    for i in range(n):
        for j in range(n):
            for k in range(n):
                corners = np.array([index[i + a, j + b, k + c] for c in (0, 1) for b in (0, 1) for a in (0, 1)])
                if (i + j + k) % 2:
                    tets.extend(corners[around])
                else:
                    points.append([[i + 0.5, j + 0.5, k + 0.5]])
                    pyramid_cells.extend(np.concatenate([corners[_CUBE_FACES], np.full((6, 1), next_point)], 1))
                    next_point += 1
    path = directory / f"pyramids-{diagonal}.vtu"
    meshio.write(path, meshio.Mesh(np.concatenate(points), [("tetra", np.array(tets)), ("pyramid", np.array(pyramid_cells))]))
    return path


def make_all(directory: Path):
    """(label, path) of every kind; a kind whose program is missing is left out, with a note."""
    files = []
    makers = [
        ("Gmsh CAD part (MSH4)", "gmsh", lambda: gmsh(directory, PART, "part.msh")),
        ("Netgen torus (.vol)", "netgen", lambda: netgen(directory, NETGEN_TORUS, "torus.vol")),
        ("512 wedges (.vtu), split", None, lambda: wedges(directory)),
        ("512 wedges with points of their own (t8code), split", None, lambda: wedges(directory, own=True)),
        ("16k hexahedra (.vtu), split", None, lambda: hexahedra(directory)),
        ("16k hexahedra with points of their own, split", None, lambda: hexahedra(directory, own=True)),
        ("pyramids beside tetrahedra cut through 0-7, split", None, lambda: pyramids(directory, diagonal="07")),
        ("pyramids beside tetrahedra cut through 1-6, split", None, lambda: pyramids(directory, diagonal="16")),
        ("Gmsh MSH2, cells repeated for 2 groups", "gmsh",
         lambda: gmsh(directory, TWO_GROUPS, "two-groups.msh", "-format", "msh22")),
    ]
    for label, program, make in makers:
        if program and shutil.which(program) is None:
            print(f"  {label}: skipped, {program} is not installed", flush=True)
            continue
        files.append((label, make()))
    return files


# A unit cube in one physical volume, about 1.03 million tetrahedra (Gmsh takes a minute).
BIG_BOX = """\
    SetFactory("OpenCASCADE");
    Box(1) = {0, 0, 0, 1, 1, 1};
    Physical Volume(7) = {1};
    Mesh.CharacteristicLengthMax = 0.0166;
"""


# Rewrites the VTU file argv[1] as VTK and ParaView write one (appended raw bytes, zlib) into
# argv[2], through Debian's python3-vtk9 (run by /usr/bin/python3); a failed write fails the run.
VTK_REWRITE = textwrap.dedent("""
    import sys, vtk
    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(sys.argv[1])
    reader.Update()
    writer = vtk.vtkXMLUnstructuredGridWriter()
    writer.SetInputData(reader.GetOutput())
    writer.SetFileName(sys.argv[2])
    writer.SetDataModeToAppended()
    writer.EncodeAppendedDataOff()
    writer.SetCompressorTypeToZLib()
    assert writer.Write() == 1
""")


def big_files(directory: Path):
    """(label, path) of a million-cell mesh in the formats big meshes come in: Gmsh's MSH 4.1 in
    ASCII and binary, and VTU as meshio writes it (inline base64, zlib) and, where Debian's
    VTK is installed, as VTK and ParaView write it (appended raw bytes, zlib)."""
    ascii_file = gmsh(directory, BIG_BOX, "big-ascii.msh", "-format", "msh41")
    binary_file = directory / "big-binary.msh"
    subprocess.run(["gmsh", ascii_file.name, "-0", "-format", "msh41", "-bin", "-o", binary_file.name],
                   cwd=directory, env=_environment(), check=True, capture_output=True, timeout=300)
    mesh = meshio.read(binary_file)
    vtu = directory / "big-meshio.vtu"
    meshio.write(vtu, meshio.Mesh(mesh.points, [(c.type, c.data) for c in mesh.cells if c.type == "tetra"]))
    files = [("MSH 4.1 ASCII", ascii_file), ("MSH 4.1 binary", binary_file), ("VTU (meshio: base64, zlib)", vtu)]
    vtk_vtu = directory / "big-vtk.vtu"
    made = subprocess.run(["/usr/bin/python3", "-c", VTK_REWRITE, str(vtu), str(vtk_vtu)], env=_environment(),
                          capture_output=True, timeout=600)
    if made.returncode == 0:
        files.append(("VTU (VTK: appended raw, zlib)", vtk_vtu))
    else:
        print("  VTU written by VTK: skipped, Debian's python3-vtk9 is not installed", flush=True)
    return files
