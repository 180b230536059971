"""Korvel: show tetrahedral volume meshes and record camera orbits around them.

The native viewer is the module `_pykorvel` (Window, TetMeshBuffer); this package adds what
surrounds it: reading mesh files, a built-in sample mesh, a private display for machines
without a screen, and the `korvel` command.

    import korvel, _pykorvel
    points, tets = korvel.read("part.msh")          # or korvel.sample()
    with korvel.headless():
        window = _pykorvel.Window(800, 600, False)
        mesh = _pykorvel.TetMeshBuffer(); mesh.bufferCells(points, tets); window.setData(mesh)
        window.highlight(prefixPath="frames")
"""
from importlib.metadata import PackageNotFoundError, version

from .headless import NoDisplayError, headless
from .meshfile import Mesh, read
from .render import Picture, Plane, Recording, record, show, snapshot, view
from .shapes import block, sample, torus

try:
    __version__ = version("korvel")
except PackageNotFoundError:  # run from a source tree that was not installed
    __version__ = "unknown"
__all__ = ["read", "Mesh", "sample", "block", "torus", "snapshot", "record", "view", "show", "Plane", "Picture",
           "Recording", "headless", "NoDisplayError", "__version__"]
