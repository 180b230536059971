"""What the commands share: their errors, the parser that turns argparse's complaints into
one of them, the window size argument, and loading a mesh."""
from __future__ import annotations

import argparse
import contextlib
import os
import re
import signal
import stat

from .. import _native


class CommandError(Exception):
    """Ends the command with one line on standard error, "korvel: error: ...", and `status`.

    The message stays on one line however many lines the cause had."""

    status = 1

    def __init__(self, message):
        super().__init__(" ".join(str(message).split()))


class UserError(CommandError):
    """A mistake in what the user asked for (status 2)."""

    status = 2


class Stopped(BaseException):
    """The command was told to stop by a signal; like KeyboardInterrupt, nothing may swallow it."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum

    @property
    def name(self):
        return signal.Signals(self.signum).name


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UserError(message)


def count(number, noun, plural=None):
    """'1 frame', '1,234 frames'."""
    return f"{number:,} {noun if number == 1 else plural or noun + 's'}"


def window_size(text):
    """WxH as (width, height), within the sides the viewer can make."""
    match = re.fullmatch(r"\s*(\d+)\s*[xX]\s*(\d+)\s*", text)
    if not match:
        raise argparse.ArgumentTypeError(f"size must look like 800x600, not {text!r}")
    width, height = int(match.group(1)), int(match.group(2))
    try:
        _native.check_window_size(width, height)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    except TypeError:  # a side beyond what a C int holds never reaches the rule
        raise argparse.ArgumentTypeError(
            f"a window is 1 to {_native.LONGEST_WINDOW_SIDE} pixels a side, not {width}x{height}") from None
    return width, height


DEFAULT_SIZE = "{}x{}".format(*_native.DEFAULT_SIZE)


_KINDS = [(stat.S_ISFIFO, "a named pipe"), (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
          (stat.S_ISSOCK, "a socket")]


def refuse_special_file(path):
    """Reading a named pipe or a device would wait for a writer or never end."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return  # the reader names what is wrong
    for test, kind in _KINDS:
        if test(mode):
            raise UserError(f"{path}: is {kind}, not a mesh file")


@contextlib.contextmanager
def reading(path):
    """Turns what the reader raises about a file into a UserError naming it."""
    refuse_special_file(path)
    try:
        yield
    except OSError as error:
        raise UserError(f"{path}: {error.strerror or error}") from None
    except ValueError as error:
        raise UserError(error) from None


def load(path):
    """(mesh, name): the mesh of a file, with its fields, or the built-in sample when path is None."""
    if path is None:
        from ..meshfile import Mesh
        from ..shapes import sample

        return Mesh(*sample()), "the built-in sample"
    from ..meshfile import read

    with reading(path):
        mesh = read(path)
    return mesh, path


def add_look_options(parser, *, colorbar=True, transparent=False):
    """The options that say how a mesh looks, shared by view, record and snapshot."""
    look = parser.add_argument_group("how the mesh looks")
    look.add_argument("--edges", action="store_true", help="draw the tetrahedra's edges")
    look.add_argument("--edge-width", type=float, default=1.0, metavar="PX", help="edge width in pixels (1)")
    look.add_argument("--clip", metavar="CUT",
                      help="cut the mesh, keeping whole cells: x<0.3 keeps the cells with a corner in the lowest 30 %% "
                           "of the box along x (also y, z, and >)")
    look.add_argument("--color", metavar="WHAT",
                      help="colour by a field of the file, 'region' (its region ids) or 'quality:MEASURE' "
                           "(normalized_radius_ratio, min_dihedral_angle, aspect_ratio, scaled_jacobian, volume, "
                           "relative_volume)")
    look.add_argument("--cmap", metavar="NAME", help="a matplotlib colour map (viridis; tab20 for regions)")
    look.add_argument("--range", nargs=2, type=float, metavar=("LOW", "HIGH"),
                      help="the values at the colour map's ends (the data's range); values beyond are clamped")
    if colorbar:
        look.add_argument("--no-colorbar", dest="colorbar", action="store_false",
                          help="leave out the colour bar of a coloured picture")
    if transparent:
        look.add_argument("--transparent", action="store_true", help="a transparent background")


def look_options(args):
    """The keyword arguments of korvel.snapshot, record and view that add_look_options gathered."""
    options = dict(edges=args.edges, edge_width=args.edge_width, clip=args.clip, color=args.color, cmap=args.cmap,
                   range=tuple(args.range) if args.range else None)
    if hasattr(args, "colorbar"):
        options["colorbar"] = args.colorbar
    if getattr(args, "transparent", False):
        options["transparent"] = True
    return options


def check_look(mesh, options):
    """Refuses a cut, colour or colour map that cannot be drawn, before anything is made."""
    from ..render import check_look as check

    try:
        check(mesh, edge_width=options.get("edge_width", 1.0), clip=options.get("clip"), color=options.get("color"),
              cmap=options.get("cmap"), range=options.get("range"))
    except ValueError as error:
        raise UserError(error) from None
