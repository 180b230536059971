"""korvel info: what a mesh file holds, and how good its cells are."""
from __future__ import annotations

import argparse
import json
from pathlib import Path
from typing import List, Optional

from ..analysis.summary import DEFAULT_WORST_MEASURE, describe, plot_formats, plot_quality, summary, worst_table
from ..core.quality import LABELS
from ..io import exodus
from ..io.meshfile import read_file
from ..io.series import read_series
from ..render.outputs import check_path, same_file
from .common import CommandError, UserError, mesh_files, reading, user_errors


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"--worst takes a number of cells, 1 or more, not {text!r}")
    return value


EXAMPLES = """\
examples:
  korvel info part.msh                          points, cells, data, bounding box, quality of the cells
  korvel info part.vtu --worst 10               and the ten worst cells, by their minimum dihedral angle
  korvel info part.vtu --worst 5 --measure scaled_jacobian
  korvel info part.mesh --plot quality.png      histograms of every quality measure
"""

def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser], mesh_help: str) -> None:
    info = commands.add_parser("info", help="describe a mesh file and the quality of its cells", epilog=EXAMPLES)
    info.add_argument("mesh", metavar="MESH", help="a volume mesh file")
    info.add_argument("--plot", metavar="FILE", help="also write histograms of the quality measures (PNG)")
    info.add_argument("--worst", type=_positive, metavar="N",
                      help="also list the N worst cells: id, region, every quality measure, centre")
    info.add_argument("--measure", choices=list(LABELS), metavar="MEASURE",
                      help=f"the measure --worst ranks by ({DEFAULT_WORST_MEASURE}; also "
                           f"{', '.join(n for n in LABELS if n != DEFAULT_WORST_MEASURE)})")
    info.add_argument("--json", action="store_true",
                      help="print all that info says as one JSON document (the text form otherwise)")
    info.set_defaults(run=run)


def _times(path: str) -> Optional[List[float]]:
    """The times of the file's steps, for the files that hold several (Exodus, XDMF)."""
    if not (exodus.is_exodus(path) or Path(path).suffix.lower() in (".xdmf", ".xmf")):
        return None
    try:
        return list(read_series(path).times)
    except ValueError:
        return None


def check_plot(path: str, mesh: str) -> None:
    """Refuses a --plot target that cannot be written, before the mesh is read. The histograms
    are written through whatever the path names (a named pipe, /dev/stdout), as any plotting
    program writes: they are not replaced atomically, so only the mesh file itself is kept safe."""
    with user_errors():
        check_path(path)
    target = Path(path)
    if target.is_dir():
        raise UserError(f"{path}: is a directory")
    if not (target.parent if str(target.parent) else Path(".")).is_dir():
        raise UserError(f"{path}: its directory does not exist")
    if any(same_file(path, source) for source in mesh_files(mesh)):
        raise UserError(f"{path}: is the mesh file being read; choose another name for the plot")
    suffix = target.suffix[1:].lower()
    if suffix and suffix not in plot_formats():
        raise UserError(f"{path}: cannot plot into a .{suffix} file; the formats are {', '.join(plot_formats())}")


def run(args: argparse.Namespace) -> int:
    if args.measure and not args.worst:
        raise UserError("--measure orders the table of --worst N; add --worst")
    if args.plot:
        check_plot(args.plot, args.mesh)
    with reading(args.mesh):
        mesh = read_file(args.mesh)
    if args.json:
        if args.worst or args.plot:
            raise UserError("--json prints the summary alone; leave out --worst and --plot")
        print(json.dumps(summary(mesh, _times(args.mesh)), indent=1, allow_nan=False), flush=True)
        return 0
    print(describe(mesh), flush=True)
    if args.worst:
        print(worst_table(mesh, args.worst, args.measure or DEFAULT_WORST_MEASURE), flush=True)
    if args.plot:
        try:
            plot_quality(mesh, args.plot)
        except ImportError as error:
            raise UserError(error) from None
        except OSError as error:
            raise CommandError(f"could not write {args.plot}: {error.strerror or error}") from None
        print(f"Wrote the quality histograms {args.plot}")
    return 0
