"""Korvel: show tetrahedral volume meshes and record camera orbits around them.

The native viewer is the module `_pykorvel`; its Window and TetMeshBuffer are re-exported
here. This package adds what surrounds them: reading mesh files, a built-in sample mesh, a
private display for machines without a screen, and the `korvel` command.

    import korvel
    points, tets = korvel.read("part.msh")          # or korvel.sample()
    with korvel.headless():
        window = korvel.Window(800, 600, False)
        mesh = korvel.TetMeshBuffer(); mesh.bufferCells(points, tets); window.setData(mesh)
        window.highlight(prefixPath="frames")
"""
from importlib.metadata import PackageNotFoundError, version

from _pykorvel import TetMeshBuffer, Window

from .headless import NoDisplayError, headless
from .meshfile import read
from .shapes import block, sample, torus

try:
    __version__ = version("korvel")
except PackageNotFoundError:  # run from a source tree that was not installed
    __version__ = "unknown"
__all__ = ["Window", "TetMeshBuffer", "read", "sample", "block", "torus", "headless", "NoDisplayError", "__version__"]
