"""korvel info: what a mesh file holds, and how good its cells are."""
from __future__ import annotations

from pathlib import Path

from .common import CommandError, UserError, reading


def add_parser(commands, mesh_help):
    info = commands.add_parser("info", help="describe a mesh file and the quality of its cells")
    info.add_argument("mesh", metavar="MESH", help="a volume mesh file")
    info.add_argument("--plot", metavar="FILE", help="also write histograms of the quality measures (PNG)")
    info.set_defaults(run=run)


def run(args):
    from ..describe import describe, plot_quality
    from ..meshfile import read_file

    if args.plot and Path(args.plot).is_dir():
        raise UserError(f"{args.plot}: is a directory")
    with reading(args.mesh):
        mesh = read_file(args.mesh)
    print(describe(mesh), flush=True)
    if args.plot:
        try:
            plot_quality(mesh, args.plot)
        except ImportError as error:
            raise UserError(error) from None
        except OSError as error:
            raise CommandError(f"could not write {args.plot}: {error.strerror or error}") from None
        print(f"Wrote the quality histograms {args.plot}")
    return 0
