"""The `korvel` command: view, record and describe tetrahedral meshes."""
from __future__ import annotations

import argparse
import os
import signal
import sys

from .. import __version__
from . import export, info, record, serve, snapshot, view
from .common import CommandError, Parser, Stopped, UserError

EXAMPLES = """\
examples:
  korvel view                                   the built-in sample in a window
  korvel view part.msh --edges --clip "x<0.5"   a Gmsh mesh, its elements and its inside
  korvel snapshot part.msh -o part.png --view iso --edges --color region
  korvel record part.vtu -o frames --gif frames/orbit.gif --edges --clip "y>0.4"
  korvel record -o frames --size 1280x720 --axis 0 1 1 --color quality:scaled_jacobian
  korvel info part.mesh --plot quality.png      points, cells, data, quality of the cells
  korvel serve part.msh --edges                 a live view in a web page; prints the address to open
  korvel export part.msh -o part.html --edges   a page of its own that turns and cuts the view offline
"""

MESH_HELP = ("a volume mesh file any format meshio reads (.msh, .vtk, .vtu, .mesh, .node, .xdmf, ...); "
             "the built-in sample if left out")


def build_parser():
    parser = Parser(
        prog="korvel",
        description="See the elements, the inside and the data of tetrahedral volume meshes: pictures, "
                    "orbit recordings and an interactive window.",
        epilog=EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"korvel {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    commands.required = True
    for command in (view, snapshot, record, export, info, serve):
        command.add_parser(commands, MESH_HELP)
    return parser


def view_values_joined(argv):
    """The arguments with `--view -y` written as `--view=-y`: argparse takes a value that starts
    with a dash for an option of its own, and the views of the negative axes all do."""
    from .. import _native

    joined = []
    items = iter(argv)
    for item in items:
        if item == "--view":
            value = next(items, None)
            if value is not None and value in _native.VIEW_NAMES and value.startswith("-"):
                joined.append(f"--view={value}")
                continue
            joined.append(item)
            if value is not None:
                joined.append(value)
            continue
        joined.append(item)
    return joined


def main(argv=None):
    parser = build_parser()
    try:
        args = parser.parse_args(view_values_joined(sys.argv[1:] if argv is None else list(argv)))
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
    except BrokenPipeError:
        # The reader of the output went away (korvel info | head): there is no one left to
        # tell. Output still buffered goes nowhere, so that leaving raises nothing more, and the
        # status is a program's that SIGPIPE ended.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return 128 + signal.SIGPIPE


__all__ = ["main", "build_parser", "CommandError", "UserError"]
