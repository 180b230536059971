"""Korvel: show tetrahedral volume meshes and record camera orbits around them.

The native viewer is the module `_pykorvel` (Window, TetMeshBuffer); this package adds what
surrounds it: reading mesh files, a built-in sample mesh, a private display for visible
windows on machines without a screen, and the `korvel` command.

    import korvel, _pykorvel
    points, tets = korvel.read("part.msh")          # or korvel.sample()
    window = _pykorvel.Window(800, 600, False)      # hidden: needs no display where EGL works
    mesh = _pykorvel.TetMeshBuffer(); mesh.bufferCells(points, tets); window.setData(mesh)
    window.highlight(prefixPath="frames")
"""
from importlib.metadata import PackageNotFoundError, version

from .headless import NoDisplayError, headless
from .meshfile import read
from .shapes import block, sample, torus

try:
    __version__ = version("korvel")
except PackageNotFoundError:  # run from a source tree that was not installed
    __version__ = "unknown"
__all__ = ["read", "sample", "block", "torus", "headless", "NoDisplayError", "__version__"]
