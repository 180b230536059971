"""korvel info: what a mesh file holds."""
from __future__ import annotations

import numpy as np

from .common import count, reading


def add_parser(commands, mesh_help):
    info = commands.add_parser("info", help="describe a mesh file")
    info.add_argument("mesh", metavar="MESH", help="a volume mesh file")
    info.set_defaults(run=run)


def run(args):
    from ..cells import signed_volumes
    from ..meshfile import read_file

    with reading(args.mesh):
        mesh = read_file(args.mesh)
    points = mesh.points[: mesh.file_points].astype(np.float64)
    print(f"{mesh.path}")
    print(f"  points:        {mesh.file_points:,}")
    for cell_type, number in mesh.cells_by_type.items():
        print(f"  {cell_type + ':':<14} {number:,}")
    finite = points[np.all(np.isfinite(points), axis=1)]
    if len(finite):
        low, high = finite.min(axis=0), finite.max(axis=0)
        print(f"  bounding box:  [{low[0]:.6g}, {high[0]:.6g}] x [{low[1]:.6g}, {high[1]:.6g}] x "
              f"[{low[2]:.6g}, {high[2]:.6g}]")
    if len(finite) < len(points):
        print(f"  not finite:    {count(len(points) - len(finite), 'point')}")
    volumes = signed_volumes(mesh.points, mesh.tets)
    extent = float(np.max(high - low)) if len(finite) else 0.0
    # Flat: smaller than a billionth of the bounding cube, relative to the mesh's size.
    degenerate = ~(np.abs(volumes) > 1e-9 * extent**3)
    inverted = (volumes < 0) & ~degenerate
    print(f"  tetrahedra:    {len(mesh.tets):,} to draw"
          + (f" (after splitting {', '.join(t for t in mesh.cells_by_type if t.startswith(('hexa', 'wedge', 'pyra')))})"
             if len(mesh.tets) != mesh.cells_by_type.get("tetra", 0) + mesh.cells_by_type.get("tetra10", 0) else ""))
    print(f"  degenerate:    {int(degenerate.sum()):,} (volume zero or not finite)")
    print(f"  inverted:      {int(inverted.sum()):,} (negative volume)")
    return 0
