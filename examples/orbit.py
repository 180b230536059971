"""Record an orbit around a mesh file (or the built-in sample) into frames/, from a script."""
import os
import sys

import _pykorvel
import korvel

points, tets = korvel.read(sys.argv[1]) if len(sys.argv) > 1 else korvel.sample()
with korvel.headless():  # starts nothing where EGL works; a private Xvfb where it is missing
    window = _pykorvel.Window(800, 600, False)
    mesh = _pykorvel.TetMeshBuffer()
    mesh.bufferCells(points, tets)
    window.setData(mesh)
    os.makedirs("frames", exist_ok=True)
    window.highlight(axis=[0.3, -1.0, 1.0], radius=3.2, prefixPath="frames")
