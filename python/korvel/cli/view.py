"""korvel view: a window on a mesh."""
from __future__ import annotations

import argparse

from ..headless import display_available
from .common import DEFAULT_SIZE, UserError, count, load, window_size

KEYS = """\
Keys (the window has the mouse while it is open):
  mouse                 look around
  W / A / S / D         fly forward / left / back / right
  0 1 2 3 4 5 (keypad)  look at the mesh from +z, -z, +y, -y, +x, -x
  R                     start or stop the orbit (a completed orbit closes the window)
  Escape                close the window"""


def add_parser(commands, mesh_help):
    view = commands.add_parser("view", help="open a window on a mesh", description="Open a window on a mesh. " + KEYS,
                               formatter_class=argparse.RawDescriptionHelpFormatter)
    view.add_argument("mesh", nargs="?", metavar="MESH", help=mesh_help)
    view.add_argument("--size", default=DEFAULT_SIZE, type=window_size, metavar="WxH",
                      help=f"window size ({DEFAULT_SIZE})")
    view.set_defaults(run=run)


def run(args):
    if not display_available():
        raise UserError("'korvel view' needs a display (DISPLAY is not set); use 'korvel record' "
                        "on a machine without a screen")
    points, tets, name = load(args.mesh)
    print(f"Showing {name}: {count(len(points), 'point')}, {count(len(tets), 'tetrahedron', 'tetrahedra')}")
    print(KEYS, flush=True)
    from .. import TetMeshBuffer, Window

    try:
        window = Window(args.size[0], args.size[1], True)
    except RuntimeError as error:
        raise UserError(f"cannot open a window: {error}") from None
    buffer = TetMeshBuffer()
    buffer.bufferCells(points, tets)
    window.setData(buffer)
    window.run(0)
    return 0
