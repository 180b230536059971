"""Korvel: see the elements, the inside and the data of tetrahedral volume meshes.

    import korvel
    mesh = korvel.read("part.msh")                  # or korvel.sample(); unpacks as points, tets
    korvel.snapshot(mesh, "part.png", view="iso", edges=True, clip="x<0.3")
    korvel.record(mesh, "frames", edges=True, color="quality:scaled_jacobian", gif="orbit.gif")
    korvel.view(mesh, edges=True)                   # an interactive window
    korvel.show(mesh, color="region")               # in a notebook: the picture inline

The native viewer `_pykorvel` (Window, TetMeshBuffer, re-exported here) draws the whole
volume with a fixed headlight and records its real-time orbit; korvel.Window(800, 600, False)
and friends work as before.

Hidden windows and the renderer need no display where EGL works (libegl1, libegl-mesa0).
"""
from importlib.metadata import PackageNotFoundError, version

from _pykorvel import TetMeshBuffer, Window

from .headless import NoDisplayError, headless
from .meshfile import Mesh, read
from .render import Picture, Plane, Recording, record, show, snapshot, view
from .shapes import block, sample, torus

try:
    __version__ = version("korvel")
except PackageNotFoundError:  # run from a source tree that was not installed
    __version__ = "unknown"
__all__ = ["read", "Mesh", "sample", "block", "torus", "snapshot", "record", "view", "show", "Plane", "Picture",
           "Recording", "Window", "TetMeshBuffer", "headless", "NoDisplayError", "__version__"]
