"""The `korvel` command: view, record and describe tetrahedral meshes."""
from __future__ import annotations

import argparse
import sys

from .. import __version__
from . import info, record, view
from .common import CommandError, Parser, Stopped, UserError

EXAMPLES = """\
examples:
  korvel view                          the built-in sample in a window
  korvel view part.msh                 a Gmsh mesh
  korvel record part.vtu -o frames     an orbit as frames/output-frame-N.png
  korvel record -o frames --gif orbit.gif --size 640x480 --axis 0 1 1 --radius 3
  korvel info part.mesh                points, cells, bounding box, bad cells
"""

MESH_HELP = ("a volume mesh file any format meshio reads (.msh, .vtk, .vtu, .mesh, .node, .xdmf, ...); "
             "the built-in sample if left out")


def build_parser():
    parser = Parser(
        prog="korvel",
        description="Show tetrahedral volume meshes, record camera orbits around them as PNG frames.",
        epilog=EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"korvel {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    commands.required = True
    for command in (view, record, info):
        command.add_parser(commands, MESH_HELP)
    return parser


def main(argv=None):
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
        return args.run(args)
    except CommandError as error:
        print(f"korvel: error: {error}", file=sys.stderr)
        return error.status
    except Stopped as stop:
        print(f"korvel: stopped by {stop.name}", file=sys.stderr)
        return 128 + stop.signum
    except KeyboardInterrupt:
        print("korvel: interrupted", file=sys.stderr)
        return 130


__all__ = ["main", "build_parser", "CommandError", "UserError"]
