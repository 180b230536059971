"""Korvel: see the elements, the inside and the data of tetrahedral volume meshes.

    import korvel
    mesh = korvel.read("part.msh")                  # or korvel.sample(); unpacks as points, tets
    korvel.snapshot(mesh, "part.png", view="iso", edges=True, clip="x<0.3")
    korvel.record(mesh, "frames", edges=True, color="quality:scaled_jacobian", gif="orbit.gif")
    korvel.view(mesh, edges=True)                   # an interactive window
    korvel.show(mesh, color="region")               # in a notebook: the picture inline
    korvel.widget(mesh)                             # in a notebook: turn, cut and pick it
    korvel.serve(mesh)                              # the same in a web page, from a server
    korvel.snapshot_many(["a.msh", "b.vtu"], "figs")  # one picture per file, in parallel

    scene = korvel.Scene(size=(1600, 1200))         # several layers in one picture
    scene.add(mesh, opacity=0.15)
    scene.add(mesh, clip="x<0.5", edges=True, color="region")
    scene.snapshot("part.png", view="iso")

    series = korvel.read_series("run.pvd")          # time steps, read one at a time
    walls = korvel.read_patches("cavity")           # an OpenFOAM case's boundary patches, as surfaces

    plane = korvel.slice(mesh, "z=0.5")             # filters return data: a korvel.Surface here,
    plane.save("slice.vtu")                         # or a korvel.Mesh (clip, extract, warp),
    scene.add(plane, color="temperature")           # drawn, saved and filtered again

    korvel.probe(mesh, [[0.1, 0.2, 0.3]], fields="T").values["T"]   # numbers: values at points,
    korvel.line(mesh, (0, 0, 0), (1, 1, 1), fields="T").plot("T.png")  # along a line,
    korvel.integrate(mesh, fields="T", by="region").text()         # integrals per region

The native viewer `_pykorvel` (Window, TetMeshBuffer, re-exported here) draws the whole
volume with a fixed headlight and records its real-time orbit; korvel.Window(800, 600, False)
and friends work as before.

Hidden windows and the renderer need no display where EGL works (libegl1, libegl-mesa0).
"""
from types import ModuleType

from _pykorvel import TetMeshBuffer, Window

from ._moved import install as _install_moved
from ._moved import old_module as _old_module
from ._version import __version__
from .analysis.difference import Difference, difference
from .analysis.integrals import Integrals, integrate, stats
from .analysis.probe import History, Line, Probe, history, line, probe
from .core import quality
from .core.conditions import Condition, ConditionError, cells, where
from .core.planes import Plane
from .core.shapes import block, sample, torus
from .filters.data import Surface, clip, contour, extract, glyphs, shrink, slice, warp  # noqa: A004
from .filters.patches import read_patches
from .filters.streamlines import Streamlines, streamlines
from .io.meshfile import Mesh, read
from .io.pieces import Pieces, pieces
from .io.series import Series, read_series
from .parallel.batch import BatchResult, snapshot_many
from .parallel.pieces import add_pieces as _registers_pieces  # noqa: F401 - Scene.add draws pieces through it
from .parallel.pieces_series import PiecesSeries
from .render.camera import Camera
from .render.grid import grid
from .render.headless import NoDisplayError, headless
from .render.outputs import Picture, Recording
from .render.scene import Layer, Scene
from .render.series_video import record_series
from .render.single import record, show, snapshot, view
from .serve import serve, widget  # the functions stand for the package of the same name

__all__ = ["read", "read_patches", "Mesh", "sample", "block", "torus", "snapshot", "snapshot_many", "record",
           "view", "show", "Scene", "Layer", "Plane", "Camera", "Picture", "BatchResult", "Recording", "read_series",
           "record_series", "Series", "grid", "where", "cells", "Condition", "ConditionError", "serve", "widget",
           "Window", "TetMeshBuffer", "headless", "NoDisplayError", "quality", "Surface", "clip", "extract",
           "slice", "contour", "shrink", "glyphs", "warp", "streamlines", "Streamlines",
           "probe", "line", "history", "integrate", "stats",
           "difference", "Probe", "Line", "History", "Integrals", "Difference", "pieces", "Pieces",
           "PiecesSeries", "__version__"]

# The modules that moved into packages stay importable under their old names (korvel.scene, ...).
_install_moved()


def __getattr__(name: str) -> ModuleType:
    return _old_module(name)
