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
