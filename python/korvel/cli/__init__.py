"""The `korvel` command: view, record and describe tetrahedral meshes."""
from __future__ import annotations

import argparse
import contextlib
import logging
import os
import signal
import sys
from typing import Optional, Sequence

from .. import __version__, _native
from . import common, completion, export, info, integrate, line, probe, record, serve, snapshot, view
from .common import CommandError, Parser, Stopped, UserError

EXAMPLES = """\
examples:
  korvel view                                   the built-in sample in a window
  korvel view part.msh --edges --clip "x<0.5"   a Gmsh mesh, its elements and its inside
  korvel snapshot part.msh -o part.png --view iso --edges --color region
  korvel record part.vtu -o frames --gif frames/orbit.gif --edges --clip "y>0.4"
  korvel record -o frames --size 1280x720 --axis 0 1 1 --color quality:scaled_jacobian
  korvel info part.mesh --plot quality.png      points, cells, data, quality of the cells
  korvel probe result.vtu --at 0.1,0.2,0.3 --field T   values at points (--json, --csv FILE)
  korvel line result.vtu --from 0,0,0 --to 1,1,1 --field T -o line.png --csv line.csv
  korvel integrate result.vtu --by region --json        volume, integral, mean, min, max per region
  korvel serve part.msh --edges                 a live view in a web page; prints the address to open
  korvel export part.msh -o part.html --edges   a page of its own that turns and cuts the view offline
  korvel completion bash >> ~/.bashrc           completion of commands and options (also zsh, fish, tcsh)
  korvel COMMAND --help                         each command's options, with examples
"""

# Commands whose standard output is what they make (a description, a page's address) keep it
# with --quiet; the others say only what they wrote, which --quiet leaves out.
_OUTPUT_IS_THE_RESULT = ("info", "serve", "completion")

MESH_HELP = ("a volume mesh file any format meshio reads (.msh, .vtk, .vtu, .mesh, .node, .xdmf, ...); "
             "the built-in sample if left out")


def build_parser() -> argparse.ArgumentParser:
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
    for command in (view, snapshot, record, export, info, probe, line, integrate, serve, completion):
        command.add_parser(commands, MESH_HELP)
    for name, command_parser in commands.choices.items():
        if name == "completion":
            command_parser.set_defaults(root=parser, verbosity=0)
            continue
        messages = command_parser.add_argument_group("messages").add_mutually_exclusive_group()
        messages.add_argument("-q", "--quiet", dest="verbosity", action="store_const", const=-1, default=0,
                              help="say nothing but errors: no progress bar, no lines about what was written")
        messages.add_argument("-v", "--verbose", dest="verbosity", action="store_const", const=1,
                              help="also say what was read, and how long it took, on standard error")
    return parser


def _chatter(args: argparse.Namespace) -> contextlib.nullcontext | contextlib.redirect_stdout:
    """Applies -q and -v: how much the command says while it runs."""
    common.verbosity = args.verbosity
    if args.verbosity > 0:
        handler = logging.StreamHandler(sys.stderr)
        handler.setFormatter(logging.Formatter("korvel: %(message)s"))
        logger = logging.getLogger("korvel")
        logger.addHandler(handler)
        logger.setLevel(logging.INFO)
    if args.verbosity < 0 and args.command not in _OUTPUT_IS_THE_RESULT:
        return contextlib.redirect_stdout(open(os.devnull, "w"))
    return contextlib.nullcontext()


def view_values_joined(argv: Sequence[str]) -> list[str]:
    """The arguments with `--view -y` written as `--view=-y`: argparse takes a value that starts
    with a dash for an option of its own, and the views of the negative axes all do."""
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


def main(argv: Optional[Sequence[str]] = None) -> int | None:
    parser = build_parser()
    try:
        args = parser.parse_args(view_values_joined(sys.argv[1:] if argv is None else list(argv)))
        common.output = sys.stdout
        with _chatter(args):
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
