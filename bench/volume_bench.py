"""Volume rendering of a field in 10^6 tetrahedra at 800x600: korvel against PyVista's add_volume
of the same grid (VTK's unstructured-grid volume mapper), both pinned to the same two cores,
round by round in one run (the medians), each side in a process of its own.

    python bench/volume_bench.py [--cores 0,1] [--side 55] [--rounds 2]

Rows: the first picture (the cells packed or the grid given to the mapper, and one frame
written as a PNG) and one more frame from another side (what each frame of a recording costs).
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
field = np.exp(-3.0 * np.sum((points - 0.3) ** 2, axis=1)) + 0.5 * points[:, 2]
"""

KORVEL = COMMON + """
start = time.perf_counter()
scene = korvel.Scene((800, 600), colorbar=False)
scene.add((points, tets), volume=field, opacity="linear", opacity_unit=0.2)
scene.snapshot(sys.argv[2] + "/korvel.png", view="iso")
first = time.perf_counter() - start
start = time.perf_counter()
scene.snapshot(sys.argv[2] + "/korvel2.png", azimuth=120, elevation=20)
print(json.dumps([first, time.perf_counter() - start]))
"""

PYVISTA = COMMON + """
import pyvista as pv
start = time.perf_counter()
grid = pv.UnstructuredGrid(np.c_[np.full(len(tets), 4), tets].ravel(),
                           np.full(len(tets), pv.CellType.TETRA, dtype=np.uint8), points)
grid.point_data["field"] = field
plotter = pv.Plotter(off_screen=True, window_size=(800, 600))
plotter.add_volume(grid, scalars="field", opacity="linear", opacity_unit_distance=0.2)
plotter.camera_position = "iso"
plotter.screenshot(sys.argv[2] + "/pyvista.png")
first = time.perf_counter() - start
start = time.perf_counter()
plotter.camera.Azimuth(120)
plotter.render()
plotter.screenshot(sys.argv[2] + "/pyvista2.png")
print(json.dumps([first, time.perf_counter() - start]))
"""


def main() -> None:
    import tempfile

    parser = argparse.ArgumentParser()
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--side", type=int, default=55, help="cubes a side: 6 n^3 tetrahedra (55: 998,250)")
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    cells = 6 * args.side ** 3
    print(f"Volume rendering of {cells:,} tetrahedra at 800x600 on cores {args.cores}", flush=True)
    times = {"korvel": [], "pyvista": []}
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(args.rounds):
            for name, script in (("korvel", KORVEL), ("pyvista", PYVISTA)):
                result, error = run_pinned(script, args.cores, args.side, folder)
                if error:
                    print(f"  {name} failed: {error}", flush=True)
                else:
                    times[name].append(result)
    if not times["korvel"]:
        raise SystemExit("korvel's runs failed")
    ours = [statistics.median(t[i] for t in times["korvel"]) for i in (0, 1)]
    for i, what in enumerate(("first picture (cells packed, one frame, PNG)", "one more frame from another side")):
        if times["pyvista"]:
            theirs = statistics.median(t[i] for t in times["pyvista"])
            report(f"volume, {cells:,} tetrahedra, 800x600, {what}",
                   f"korvel {ours[i]:.2f} s, PyVista add_volume {theirs:.2f} s ({theirs / ours[i]:.1f}x)",
                   ">= 3x faster than PyVista, under 1 s on two cores")
        else:
            report(f"volume, {cells:,} tetrahedra, 800x600, {what}", f"korvel {ours[i]:.2f} s (PyVista failed)")
    print()
    for what, figure, goal in rows:
        print(f"| {what} | {figure} | {goal} |")


if __name__ == "__main__":
    main()
