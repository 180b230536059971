"""korvel snapshot: one picture of a mesh as a PNG file, drawn offscreen."""
from __future__ import annotations

import os
from pathlib import Path

from ..headless import NoDisplayError, headless
from .common import DEFAULT_SIZE, CommandError, UserError, add_look_options, check_look, load, look_options, window_size

VIEWS = ("iso", "+x", "-x", "+y", "-y", "+z", "-z")


def add_parser(commands, mesh_help):
    snapshot = commands.add_parser(
        "snapshot", help="draw one picture of a mesh as a PNG file",
        description="Draw one picture of a mesh, fitted into the frame, and write it as a PNG file.")
    snapshot.add_argument("mesh", nargs="?", metavar="MESH", help=mesh_help)
    snapshot.add_argument("-o", "--output", required=True, metavar="FILE", help="the PNG file to write")
    snapshot.add_argument("--view", choices=VIEWS, default="iso",
                          help="look from this side (iso: from +x +y +z); z is up")
    snapshot.add_argument("--azimuth", type=float, metavar="DEG", help="look from this angle about z (0: from +x)")
    snapshot.add_argument("--elevation", type=float, metavar="DEG", help="look from this angle above the xy plane")
    snapshot.add_argument("--size", default=DEFAULT_SIZE, type=window_size, metavar="WxH",
                          help=f"picture size ({DEFAULT_SIZE})")
    add_look_options(snapshot, transparent=True)
    snapshot.set_defaults(run=run)


def run(args):
    target = Path(args.output)
    if target.is_dir():
        raise UserError(f"{target}: is a directory")
    if not (target.parent if str(target.parent) else Path(".")).is_dir():
        raise UserError(f"{target}: its directory does not exist")
    mesh, name = load(args.mesh)
    look = look_options(args)
    check_look(mesh, look)
    from ..render import snapshot

    try:
        with headless():
            snapshot(mesh, os.fspath(target), size=args.size, view=args.view, azimuth=args.azimuth,
                     elevation=args.elevation, **look)
    except NoDisplayError as error:
        raise UserError(error) from None
    except OSError as error:
        raise CommandError(f"could not write {target}: {error.strerror or error}") from None
    print(f"Wrote {target}: {name} at {args.size[0]}x{args.size[1]}")
    return 0
