"""korvel probe: the values of a mesh file's fields at points."""
from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np

from ..analysis.probe import probe
from .common import load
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
  korvel probe result.vtu --at 0.5,0.5,0.5                 every field at one point
  korvel probe result.vtu --at 0,0,0 --at 1,0,0 --field T  one field at two points
  korvel probe result.vtu --at=-1,0,0 --json              a point with a minus sign: write --at=
"""

def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser], mesh_help: str) -> None:
    probe = commands.add_parser(
        "probe", help="the values of the fields at points", epilog=EXAMPLES,
        description="Print the value of each field at each point: interpolated linearly in the tetrahedron that "
                    "holds the point (a cell field: the cell's value), or '-' for a point outside the mesh.")
    probe.add_argument("mesh", metavar="MESH", help="a volume mesh file")
    probe.add_argument("--at", action="append", type=point, required=True, metavar="X,Y,Z",
                       help="a point (repeat for more; --at=-1,0,0 when it starts with a minus)")
    add_fields_option(probe)
    add_table_options(probe)
    probe.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    check_outputs(args)
    mesh, _ = load(args.mesh)
    try:
        found = probe(mesh, np.array(args.at, dtype=np.float64), fields(args))
    except ValueError as error:
        raise refused(error) from None
    write_csv(args, found)
    if args.json:
        print_json(found.to_dict())
    elif args.csv != "-":
        names = list(found.values)
        rows = [[*(float(v) for v in found.points[k]), int(found.cells[k]) if found.inside[k] else "outside",
                 *(float(found.values[n][k]) for n in names)] for k in range(len(found))]
        print(aligned(["x", "y", "z", "cell", *names], rows))
    return 0
