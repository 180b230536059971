"""What the commands that answer with numbers share (probe, line, integrate): reading points and
field names, and writing a table as text, CSV or JSON."""
from __future__ import annotations

import argparse
import json
import math
import sys
from typing import Any, List, Optional, Sequence

from .common import CommandError, UserError, mesh_files, output_targets


def point(text: str) -> List[float]:
    """x,y,z as three finite numbers, for argparse."""
    try:
        values = [float(v) for v in text.replace(" ", "").split(",")]
    except ValueError:
        values = []
    if len(values) != 3 or not all(math.isfinite(v) for v in values):
        raise argparse.ArgumentTypeError(f"a point is x,y,z (three numbers), not {text!r}")
    return values


def add_fields_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--field", action="append", metavar="NAME",
                        help="a field to report (repeat it, or separate names by commas); every field without")


def fields(args: argparse.Namespace) -> Optional[List[str]]:
    if not args.field:
        return None
    return [name.strip() for given in args.field for name in given.split(",") if name.strip()]


def add_table_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--json", action="store_true", help="print the table as JSON instead of text")
    parser.add_argument("--csv", metavar="FILE", help="also write the table as CSV ('-': print it instead of text)")


def check_outputs(args: argparse.Namespace, *paths: Optional[str]) -> None:
    """Refuses output files that cannot be written, that are the mesh or one of its data files, or
    that are each other, before any reading."""
    output_targets([args.csv if args.csv != "-" else None, *paths], mesh_files(args.mesh))


def write_csv(args: argparse.Namespace, table: Any) -> None:
    """The table's CSV to --csv's file, or to standard output for '-'."""
    if args.csv is None:
        return
    if args.csv == "-":
        sys.stdout.write(table.to_csv())
        return
    try:
        table.to_csv(args.csv)
    except OSError as error:
        raise CommandError(f"could not write {args.csv}: {error.strerror or error}") from None
    print(f"Wrote {args.csv}", file=sys.stderr)


def print_json(data: object) -> None:
    print(json.dumps(data, allow_nan=False))


def aligned(head: Sequence[str], rows: Sequence[Sequence[object]]) -> str:
    """Columns padded to line up, numbers to 6 significant digits, NaN as '-'."""
    def shown(value: object) -> str:
        if isinstance(value, float):
            return "-" if not math.isfinite(value) else f"{value:.6g}"
        return str(value)

    cells = [list(head)] + [[shown(v) for v in row] for row in rows]
    widths = [max(len(row[k]) for row in cells) for k in range(len(head))]
    return "\n".join("  ".join(v.rjust(w) for v, w in zip(row, widths)).rstrip() for row in cells)


def refused(error: Exception) -> UserError:
    return UserError(error)
