"""korvel integrate: volumes, integrals, means and ranges of a mesh file's fields, per region or
over chosen cells."""
from __future__ import annotations

from typing import TYPE_CHECKING

from ..analysis.integrals import integrate
from .common import load
from .tables import add_fields_option, add_table_options, check_outputs, fields, print_json, refused, write_csv

if TYPE_CHECKING:
    import argparse

EXAMPLES = """\
examples:
  korvel integrate result.vtu                           volume, integral, mean, min and max of every field
  korvel integrate result.vtu --by region --json        per region, as JSON
  korvel integrate result.vtu --by "T > 300" --field T  over the cells a condition chooses
"""

def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser], mesh_help: str) -> None:
    integrate = commands.add_parser(
        "integrate", epilog=EXAMPLES, help="volume, integral, mean, min and max of the fields, per region",
        description="Integrate each field over the mesh (exactly, for the linear interpolant of a point field): "
                    "the volume, the integral, the volume-weighted mean, the minimum and the maximum, over all "
                    "cells, per region (--by region) or over the cells a condition chooses (--by 'T > 300').")
    integrate.add_argument("mesh", metavar="MESH", help="a volume mesh file")
    integrate.add_argument("--by", metavar="region|CONDITION",
                           help="'region' for a row per region, or a condition choosing the cells")
    add_fields_option(integrate)
    add_table_options(integrate)
    integrate.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    check_outputs(args)
    mesh, _ = load(args.mesh)
    try:
        table = integrate(mesh, fields=fields(args), by=args.by)
    except ValueError as error:
        raise refused(error) from None
    write_csv(args, table)
    if args.json:
        print_json(table.to_dict())
    elif args.csv != "-":
        print(table.text())
    return 0
