"""The README's pictures of quadratic cells: a sphere of tetra10 cells made by Debian's gmsh,
drawn by its corners and curved by the cells' shape functions, with their edges.

    .venv/bin/python docs/make-curved-pictures.py
"""
import subprocess
import tempfile
from pathlib import Path

import korvel

HERE = Path(__file__).resolve().parent
SPHERE = """SetFactory("OpenCASCADE");
Sphere(1) = {0, 0, 0, 1};
Mesh.CharacteristicLengthMin = 0.35;
Mesh.CharacteristicLengthMax = 0.35;
Mesh.ElementOrder = 2;
"""

with tempfile.TemporaryDirectory() as scratch:
    geo = Path(scratch) / "sphere.geo"
    geo.write_text(SPHERE)
    subprocess.run(["gmsh", "-3", str(geo), "-o", str(Path(scratch) / "sphere.msh"), "-format", "msh22"],
                   check=True, capture_output=True)
    sphere = korvel.read(Path(scratch) / "sphere.msh")
for name, curved in (("curved-corners.png", None), ("curved.png", 6)):
    scene = korvel.Scene((800, 600))
    scene.add(sphere, curved=curved, edges=True)
    scene.snapshot(HERE / name, view="iso")
