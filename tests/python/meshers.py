"""Real mesh files made at test time by Gmsh and TetGen (Debian's packages)."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest


def _environment():
    # The meshers are not ours: they run without the sanitizer runtimes the suite may preload.
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def _require(program, package):
    if shutil.which(program) is None:
        pytest.fail(f"{program} is not installed (Debian package '{package}'; scripts/setup.sh installs it)")


def gmsh(directory, geometry, output, *options):
    """Meshes the .geo text in 3-D and returns the path of the file Gmsh wrote (its format
    follows the output's suffix and the options, such as "-format msh22" or "-bin")."""
    _require("gmsh", "gmsh")
    source = directory / (output.split(".")[0] + ".geo")
    source.write_text(textwrap.dedent(geometry))
    subprocess.run(["gmsh", "-3", "-nt", "1", source.name, *options, "-o", output], cwd=directory,
                   env=_environment(), check=True, capture_output=True, timeout=300)
    return directory / output


def tetgen(directory, smesh_name, switches):
    """Runs TetGen on a .smesh file in directory; returns the path of the .node it wrote."""
    _require("tetgen", "tetgen")
    subprocess.run(["tetgen", switches, smesh_name], cwd=directory, env=_environment(), check=True,
                   capture_output=True, timeout=300)
    return directory / smesh_name.replace(".smesh", ".1.node")


def netgen(directory, geometry, output):
    """Netgen's command line in batch mode on a CSG .geo text; returns the .vol it wrote.
    Debian's build loads its Tcl part as libgui.so, a name only the development package
    provides, so a link under that name goes on the library path for it."""
    _require("netgen", "netgen")
    libraries = directory / "netgen-lib"
    libraries.mkdir(exist_ok=True)
    gui = f"/usr/lib/{os.uname().machine.replace('x86_64', 'x86_64-linux-gnu')}/netgen/libgui.so.6.2"
    if not (libraries / "libgui.so").exists():
        (libraries / "libgui.so").symlink_to(gui)
    source = directory / (output.split(".")[0] + ".geo")
    source.write_text(textwrap.dedent(geometry))
    environment = _environment()
    environment["LD_LIBRARY_PATH"] = os.pathsep.join(filter(None, [str(libraries), environment.get("LD_LIBRARY_PATH")]))
    subprocess.run(["netgen", "-batchmode", f"-geofile={source.name}", f"-meshfile={output}"], cwd=directory,
                   env=environment, check=True, capture_output=True, timeout=300)
    return directory / output


def two_boxes_smesh(directory, name="boxes.smesh"):
    """Two unit cubes side by side along x, the face between them a facet of its own, so that
    TetGen's -A numbers the two regions."""
    corners = [(x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1, 2)]
    index = {c: i + 1 for i, c in enumerate(corners)}
    facets = [[(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(1, 0, 0), (2, 0, 0), (2, 1, 0), (1, 1, 0)],
              [(0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)], [(1, 0, 1), (2, 0, 1), (2, 1, 1), (1, 1, 1)],
              [(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)], [(1, 0, 0), (2, 0, 0), (2, 0, 1), (1, 0, 1)],
              [(0, 1, 0), (1, 1, 0), (1, 1, 1), (0, 1, 1)], [(1, 1, 0), (2, 1, 0), (2, 1, 1), (1, 1, 1)],
              [(0, 0, 0), (0, 1, 0), (0, 1, 1), (0, 0, 1)], [(2, 0, 0), (2, 1, 0), (2, 1, 1), (2, 0, 1)],
              [(1, 0, 0), (1, 1, 0), (1, 1, 1), (1, 0, 1)]]
    lines = [f"{len(corners)} 3 0 0"] + [f"{i + 1} {x} {y} {z}" for i, (x, y, z) in enumerate(corners)]
    lines += [f"{len(facets)} 0"] + ["4 " + " ".join(str(index[c]) for c in facet) for facet in facets]
    lines += ["0", "0"]
    (directory / name).write_text("\n".join(lines) + "\n")
    return name


def cube_smesh(directory, name="cube.smesh"):
    """The unit cube's six faces, for TetGen to fill."""
    corners = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
    facets = [(1, 2, 3, 4), (5, 6, 7, 8), (1, 2, 6, 5), (2, 3, 7, 6), (3, 4, 8, 7), (4, 1, 5, 8)]
    lines = ["8 3 0 0"] + [f"{i + 1} {x} {y} {z}" for i, (x, y, z) in enumerate(corners)]
    lines += ["6 0"] + ["4 " + " ".join(map(str, f)) for f in facets] + ["0", "0"]
    (directory / name).write_text("\n".join(lines) + "\n")
    return name


# Two boxes side by side, x below and above 0.5, in physical volumes 11 and 22 (elementary 1, 2).
TWO_BOXES = """\
    SetFactory("OpenCASCADE");
    Box(1) = {0, 0, 0, 0.5, 1, 1};
    Box(2) = {0.5, 0, 0, 0.5, 1, 1};
    BooleanFragments{ Volume{1}; Delete; }{ Volume{2}; Delete; }
    Physical Volume(11) = {1};
    Physical Volume(22) = {2};
    Mesh.CharacteristicLengthMax = 0.25;
"""

# Two bricks of two materials sharing a face, for Netgen.
NETGEN_BRICKS = """\
    algebraic3d
    solid left = orthobrick (0, 0, 0; 0.5, 1, 1) -maxh=0.4;
    solid right = orthobrick (0.5, 0, 0; 1, 1, 1) -maxh=0.4;
    tlo left -material=left;
    tlo right -material=right;
"""

# A ball, finely meshed: every cell healthy.
BALL = """\
    SetFactory("OpenCASCADE");
    Sphere(1) = {0, 0, 0, 1};
    Mesh.CharacteristicLengthMax = 0.12;
"""


def python_with_vtk():
    """An interpreter that imports vtk: this one (a vtk wheel), or Debian's with python3-vtk9."""
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    for python in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
        try:
            found = subprocess.run([python, "-c", "import vtk"], env=environment, capture_output=True, timeout=120)
        except OSError:
            continue
        if found.returncode == 0:
            return python, environment
    pytest.skip("VTK is not installed (Debian: apt-get install python3-vtk9; or pip install vtk)")
