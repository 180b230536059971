"""Benchmark of choosing cells: the worst cells of a million tetrahedra by quality, shown solid
inside a faint hull of the whole mesh, from the call to the new frame, against PyVista's
threshold and a translucent surface of the same mesh in the same view; then a new condition on
the picture already made. Both sides compute the quality in the timed call. Run by
`make bench`, under a display (PyVista renders through one).
"""
from __future__ import annotations

import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

import korvel
import korvel.core.quality

SIDE = 55  # 6 n^3: about a million tetrahedra
SIZE = (800, 600)
RUNS = 3
# The thresholds choose this share of the cells: the worst 1 %, then the worst 5 %.
FIRST_SHARE, SECOND_SHARE = 0.01, 0.05


def jittered_block(side: int = SIDE):
    """A block whose inner points are moved at random by up to a third of the spacing, so that
    its cells' quality spreads the way a real mesh's does."""
    points, tets = korvel.block(side)
    rng = np.random.default_rng(21)
    spacing = 1.0 / side
    inner = np.all((points > spacing / 2) & (points < 1 - spacing / 2), axis=1)
    points = points.copy()
    points[inner] += rng.uniform(-spacing / 3, spacing / 3, size=(int(inner.sum()), 3)).astype(np.float32)
    return points, tets


KORVEL = """
import sys, time
import numpy as np
import korvel
data = np.load(sys.argv[1])
mesh = (data["points"], data["tets"])
first, second, out = float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
start = time.perf_counter()
scene = korvel.Scene((800, 600))
layer = scene.add(mesh, where=f"quality:scaled_jacobian < {first}", context="ghost")
scene.snapshot(out + "-first.png", view="iso")
shown = time.perf_counter() - start
first_count = layer.selected
start = time.perf_counter()
second_count = scene.choose(layer, f"quality:scaled_jacobian < {second}")
scene.render()
again = time.perf_counter() - start
print(shown, again, first_count, second_count)
"""

PYVISTA = """
import sys, time
import numpy as np
import pyvista as pv
import vtk
data = np.load(sys.argv[1])
grid = pv.UnstructuredGrid({vtk.VTK_TETRA: data["tets"].astype(np.int64)}, data["points"].astype(np.float64))
first, second, out = float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
start = time.perf_counter()
quality = (grid.cell_quality("scaled_jacobian") if hasattr(grid, "cell_quality")
           else grid.compute_cell_quality("scaled_jacobian"))
name = "scaled_jacobian" if "scaled_jacobian" in quality.cell_data else "CellQuality"
chosen = quality.threshold(first, scalars=name, invert=True)
first_count = chosen.n_cells
plotter = pv.Plotter(off_screen=True, window_size=(800, 600))
plotter.add_mesh(grid.extract_surface(), color="lightgrey", opacity=0.15)
actor = plotter.add_mesh(chosen, color="orange", show_edges=True)
plotter.view_isometric()
plotter.screenshot(out + "-first.png")
shown = time.perf_counter() - start
start = time.perf_counter()
plotter.remove_actor(actor)
chosen = quality.threshold(second, scalars=name, invert=True)
plotter.add_mesh(chosen, color="orange", show_edges=True)
plotter.render()
plotter.screenshot(out + "-second.png")
again = time.perf_counter() - start
print(shown, again, first_count, chosen.n_cells)
"""


def timed(script, mesh_file: Path, scratch: Path, name: str, first: float, second: float):
    runs = []
    for _ in range(RUNS):
        done = subprocess.run([sys.executable, "-c", script, str(mesh_file), repr(first), repr(second),
                               str(scratch / name)], capture_output=True, text=True, timeout=900)
        if done.returncode != 0:
            return None, (done.stderr.strip().splitlines() or ["failed"])[-1]
        runs.append([float(v) for v in done.stdout.split()[-4:]])
    shown, again = (statistics.median(r[k] for r in runs) for k in range(2))
    return (shown, again, int(runs[0][2]), int(runs[0][3])), None


def main():
    print("korvel selection benchmark: quality below a threshold on ~1M tetrahedra, in context", flush=True)
    points, tets = jittered_block()
    first, second = (float(v) for v in np.quantile(korvel.quality.measure(points, tets, "scaled_jacobian"),
                                                   [FIRST_SHARE, SECOND_SHARE]))
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        mesh_file = scratch / "mesh.npz"
        np.savez(mesh_file, points=points, tets=tets)
        ours, why = timed(KORVEL, mesh_file, scratch, "korvel", first, second)
        theirs, their_why = timed(PYVISTA, mesh_file, scratch, "pyvista", first, second)
    if ours is None:
        print(f"korvel failed: {why}")
        return 1
    rows = [f"{len(tets):,} tetrahedra, {SIZE[0]}x{SIZE[1]}, median of {RUNS} fresh processes"]
    if theirs is None:
        rows.append(f"choose by quality and show in context: korvel {ours[0]:.2f} s; PyVista unavailable: {their_why}")
        rows.append(f"a new condition on the same picture: korvel {ours[1]:.2f} s")
    else:
        rows.append(f"choose by quality (scaled Jacobian < {first:.3f}: korvel {ours[2]:,} cells, PyVista {theirs[2]:,}) "
                    f"and show in context, call to frame: korvel {ours[0]:.2f} s against PyVista threshold + 15 % "
                    f"surface {theirs[0]:.2f} s ({theirs[0] / ours[0]:.1f}x faster)   [goal: 3x]")
        rows.append(f"a new condition (scaled Jacobian < {second:.3f}: korvel {ours[3]:,} cells, PyVista {theirs[3]:,}) "
                    f"to new frame: korvel {ours[1]:.2f} s against PyVista {theirs[1]:.2f} s "
                    f"({theirs[1] / ours[1]:.1f}x faster)   [goal: <= 0.3 s]")
    print("\n".join(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
