"""korvel view: a window on a mesh."""
from __future__ import annotations

import argparse

from .. import _native
from ..headless import display_available
from .common import DEFAULT_SIZE, UserError, add_look_options, check_look, count, load, look_options, window_size

KEYS = "Keys and mouse:\n" + _native.VIEW_KEYS


def add_parser(commands, mesh_help):
    view = commands.add_parser("view", help="open a window on a mesh", description="Open a window on a mesh.\n\n" + KEYS,
                               formatter_class=argparse.RawDescriptionHelpFormatter)
    view.add_argument("mesh", nargs="?", metavar="MESH", help=mesh_help)
    view.add_argument("--size", default=DEFAULT_SIZE, type=window_size, metavar="WxH",
                      help=f"window size ({DEFAULT_SIZE})")
    view.add_argument("--view", choices=("iso", "+x", "-x", "+y", "-y", "+z", "-z"), default="iso",
                      help="the side to look from first")
    add_look_options(view, colorbar=False)
    view.set_defaults(run=run)


def run(args):
    mesh, name = load(args.mesh)
    if not display_available():
        raise UserError("'korvel view' needs a display (DISPLAY is not set); use 'korvel snapshot' or "
                        "'korvel record' on a machine without a screen")
    look = look_options(args)
    check_look(mesh, look)
    points, tets = mesh
    print(f"Showing {name}: {count(len(points), 'point')}, {count(len(tets), 'tetrahedron', 'tetrahedra')}")
    print(KEYS, flush=True)
    from ..render import view

    try:
        view(mesh, size=args.size, view=args.view, **look)
    except RuntimeError as error:
        raise UserError(f"cannot open a window: {error}") from None
    return 0
