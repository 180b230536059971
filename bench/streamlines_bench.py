"""Streamlines from 1,000 seeds through a vector field on 10^6 tetrahedra: korvel.streamlines
against PyVista's streamlines_from_source of the same grid (VTK's vtkStreamTracer, its RK45),
both pinned to the same two cores, round by round in one run (the medians), each side in a
process of its own.

    python bench/streamlines_bench.py [--cores 0,1] [--side 55] [--seeds 1000] [--rounds 3]

Both trace both ways from the same seeds, with the same longest step (in mesh units), at most
2,000 steps and four box diagonals each way, and an error per step of 1e-6. The time is the
whole filter from arrays in memory: the grid or mesh made, the cells indexed, the lines traced
and the fields interpolated on them.
"""
from __future__ import annotations

import argparse
import statistics

from tables import report, rows, run_pinned

COMMON = """
import json, sys, time
import numpy as np
import korvel
points, tets = korvel.block(int(sys.argv[1]))
points = points.astype(np.float64)
x, y, z = points.T
# A swirl about the box's axis with a wave along it: lines wind round and leave through the
# top or the bottom.
field = np.c_[-(y - 0.5), x - 0.5, 0.3 * np.sin(2 * np.pi * x) + 0.05]
seeds = 0.15 + 0.7 * np.random.default_rng(1).random((int(sys.argv[2]), 3))
STEP = 0.5 * np.sqrt(3.0) / len(tets) ** (1.0 / 3.0)
LENGTH = 4.0 * np.sqrt(3.0)
"""

KORVEL = COMMON + """
start = time.perf_counter()
mesh = korvel.Mesh(points=points, tets=tets, point_data={"U": field})
lines = korvel.streamlines(mesh, "U", seeds, direction="both", max_step=STEP, max_length=LENGTH, max_steps=2000,
                           tolerance=1e-6 / np.sqrt(3.0))
elapsed = time.perf_counter() - start
print(json.dumps([elapsed, len(lines.points), float(lines.length)]))
"""

PYVISTA = COMMON + """
import pyvista as pv
start = time.perf_counter()
grid = pv.UnstructuredGrid(np.c_[np.full(len(tets), 4), tets].ravel(),
                           np.full(len(tets), pv.CellType.TETRA, dtype=np.uint8), points)
grid.point_data["U"] = field
lines = grid.streamlines_from_source(pv.PolyData(seeds), vectors="U", integration_direction="both",
                                     integrator_type=45, step_unit="l", initial_step_length=STEP,
                                     min_step_length=STEP / 100, max_step_length=STEP, max_steps=2000,
                                     max_error=1e-6, max_length=LENGTH, compute_vorticity=False)
elapsed = time.perf_counter() - start
print(json.dumps([elapsed, lines.n_points, float(lines.compute_cell_sizes()["Length"].sum())]))
"""


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--side", type=int, default=55, help="cubes a side: 6 n^3 tetrahedra (55: 998,250)")
    parser.add_argument("--seeds", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    cells = 6 * args.side ** 3
    print(f"Streamlines from {args.seeds:,} seeds through {cells:,} tetrahedra on cores {args.cores}", flush=True)
    times = {"korvel": [], "pyvista": []}
    for _ in range(args.rounds):
        for name, script in (("korvel", KORVEL), ("pyvista", PYVISTA)):
            result, error = run_pinned(script, args.cores, args.side, args.seeds)
            if error:
                print(f"  {name} failed: {error}", flush=True)
            else:
                print(f"  {name}: {result[0]:.2f} s, {result[1]:,} points, {result[2]:,.1f} long in all", flush=True)
                times[name].append(result)
    if not times["korvel"]:
        raise SystemExit("korvel's runs failed")
    ours = statistics.median(t[0] for t in times["korvel"])
    what = f"streamlines, {args.seeds:,} seeds both ways, {cells:,} tetrahedra"
    if times["pyvista"]:
        theirs = statistics.median(t[0] for t in times["pyvista"])
        report(what, f"korvel {ours:.2f} s, PyVista streamlines_from_source {theirs:.2f} s ({theirs / ours:.1f}x)",
               ">= 3x faster than PyVista on two cores")
    else:
        report(what, f"korvel {ours:.2f} s (PyVista failed)")
    print()
    for line, figure, goal in rows:
        print(f"| {line} | {figure} | {goal} |")


if __name__ == "__main__":
    main()
