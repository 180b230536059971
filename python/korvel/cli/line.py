"""korvel line: a mesh file's fields along a line, as a table, CSV and a plot."""
from __future__ import annotations

from typing import TYPE_CHECKING

from ..analysis.probe import line
from .common import CommandError, UserError, load
from .tables import (
    add_fields_option,
    add_table_options,
    aligned,
    check_outputs,
    fields,
    point,
    print_json,
    refused,
    write_csv,
)

if TYPE_CHECKING:
    import argparse

EXAMPLES = """\
examples:
  korvel line result.vtu --from 0,0,0 --to 1,1,1 --field T -o line.png   a plot of T along the diagonal
  korvel line result.vtu --from 0,0,0 --to 1,0,0 -n 200 --csv line.csv   every field, as CSV
  korvel line result.vtu --from 0,0,0 --through 1,0,0 --to 1,1,0         a polyline through a corner
  korvel line result.vtu --from 0,0,0 --to 1,1,1 --cells --csv T.csv     where it enters and leaves each cell
"""

def _samples(text: str) -> int:
    import argparse

    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 2:
        raise argparse.ArgumentTypeError(f"-n takes a number of samples, 2 or more, not {text!r}")
    return value


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser], mesh_help: str) -> None:
    line = commands.add_parser(
        "line", help="the fields along a line: a table, CSV, a plot", epilog=EXAMPLES,
        description="Sample the fields at N points spread evenly from --from to --to (through each --through "
                    "on the way: a polyline), interpolated linearly in the cells; print the arc length, the "
                    "points and the values, and plot them against the arc length with -o.")
    line.add_argument("mesh", metavar="MESH", help="a volume mesh file")
    line.add_argument("--from", dest="start", type=point, required=True, metavar="X,Y,Z", help="where the line starts")
    line.add_argument("--to", dest="end", type=point, required=True, metavar="X,Y,Z", help="where it ends")
    line.add_argument("--through", action="append", type=point, default=[], metavar="X,Y,Z",
                      help="a corner of a polyline between them (repeat for more, in order)")
    line.add_argument("-n", "--samples", type=_samples, default=100, metavar="N", help="points along the line (100)")
    line.add_argument("--cells", action="store_true",
                      help="instead of N samples, the points where the line enters and leaves each cell it "
                           "crosses (two per cell, each with that cell's values): the values exactly, linear between")
    line.add_argument("-o", "--output", metavar="FILE", help="also plot the values against arc length (PNG, SVG, PDF)")
    add_fields_option(line)
    add_table_options(line)
    line.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    check_outputs(args, args.output)
    if args.output:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise UserError("-o plots with matplotlib: pip install matplotlib") from None
    mesh, _ = load(args.mesh)
    try:
        along = line(mesh, [args.start, *args.through, args.end], n=args.samples, fields=fields(args),
                     resolution="cells" if args.cells else "samples")
    except ValueError as error:
        raise refused(error) from None
    write_csv(args, along)
    if args.output:
        try:
            along.plot(args.output, title=str(args.mesh))
        except ValueError as error:  # a format matplotlib does not write
            raise UserError(f"{args.output}: {error}") from None
        except OSError as error:
            raise CommandError(f"could not write {args.output}: {error.strerror or error}") from None
    if args.json:
        print_json(along.to_dict())
    elif args.csv != "-":
        names = list(along.values)
        rows = [[float(along.distance[k]), *(float(v) for v in along.points[k]),
                 *(float(along.values[n][k]) for n in names)] for k in range(len(along))]
        print(aligned(["distance", "x", "y", "z", *names], rows))
    if args.output:
        import sys

        print(f"Wrote {args.output}", file=sys.stderr)
    return 0
