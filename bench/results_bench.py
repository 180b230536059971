"""Benchmark of the geometry of simulation results against PyVista (VTK's filters), side by side
in one run, on the same mesh and field: a slice through a million tetrahedra with the point
field interpolated on it, three level surfaces of a point field, and a time series of 100 steps
read one step at a time (its peak memory against that of 10 steps) and recorded as a GIF. Run
by `make bench`; PyVista draws under the private display scripts/with-display.sh starts, and
writes its GIF through imageio (installed beside it for the benchmark).
"""
from __future__ import annotations

import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import numpy as np

import korvel
from korvel import _native
from tables import median_time, report, rows

SIDE = 55  # 6 * 55^3 = 998,250 tetrahedra


def field(points):
    centred = points.astype(np.float64) - 0.5
    return np.ascontiguousarray(np.linalg.norm(centred, axis=1) + 0.3 * centred[:, 0], dtype=np.float32)


def geometry_against_pyvista():
    points, tets = korvel.block(SIDE)
    values = field(points)
    levels = [0.2, 0.35, 0.5]
    ours_slice = median_time(lambda: _native.slice_mesh(points, tets, (0.5, 0.5, 0.5), (1, 1, 0), values=values))
    ours_contour = median_time(lambda: _native.isosurface(points, tets, values, levels))
    try:
        import pyvista as pv
    except ImportError:
        report("slice / three level surfaces of 1M tetrahedra", f"{ours_slice:.3f} s / {ours_contour:.3f} s "
               "(PyVista not installed: no comparison)")
        return
    cells = np.hstack([np.full((len(tets), 1), 4), tets]).astype(np.int64).ravel()
    grid = pv.UnstructuredGrid(cells, np.full(len(tets), pv.CellType.TETRA, dtype=np.uint8), points)
    grid.point_data["f"] = values
    theirs_slice = median_time(lambda: grid.slice(normal=(1, 1, 0), origin=(0.5, 0.5, 0.5)))
    theirs_contour = median_time(lambda: grid.contour(levels, scalars="f"))
    report("slice of 1M tetrahedra, point field interpolated", f"{ours_slice:.3f} s against {theirs_slice:.3f} s "
           f"({theirs_slice / ours_slice:.1f}x faster)", ">= 2x faster")
    report("three level surfaces of 1M tetrahedra", f"{ours_contour:.3f} s against {theirs_contour:.3f} s "
           f"({theirs_contour / ours_contour:.1f}x faster)", ">= 2x faster")


SERIES_PEAK = """
import sys, tracemalloc, korvel
series = korvel.read_series(sys.argv[1])
tracemalloc.start()
low, high = series.range("f")
for step in series:
    step.point_data["f"].sum()
print(tracemalloc.get_traced_memory()[1] / 2**20)
"""

KORVEL_VIDEO = """
import sys, time, korvel
start = time.perf_counter()
jobs = int(sys.argv[4]) if len(sys.argv) > 4 else None
korvel.record_series(sys.argv[1], sys.argv[2], color="f", size=(800, 600), gif=sys.argv[3], jobs=jobs)
print(time.perf_counter() - start)
"""

PYVISTA_VIDEO = """
import glob, re, sys, time
import numpy as np, pyvista as pv
start = time.perf_counter()
files = sorted(glob.glob(sys.argv[1]), key=lambda f: int(re.findall(r"[0-9]+", f)[-1]))
low, high = np.inf, -np.inf
for file in files:  # the whole series' range, as korvel takes it
    values = pv.read(file).point_data["f"]
    low, high = min(low, values.min()), max(high, values.max())
plotter = pv.Plotter(off_screen=True, window_size=(800, 600))
plotter.open_gif(sys.argv[3])
mesh = pv.read(files[0])
plotter.add_mesh(mesh, scalars="f", clim=(low, high))
plotter.view_isometric()
for file in files:
    mesh.point_data["f"] = pv.read(file).point_data["f"]
    plotter.write_frame()
plotter.close()
print(time.perf_counter() - start)
"""


def write_series(folder: Path, steps: int, side: int = 26):
    import meshio

    points, tets = korvel.block(side)
    folder.mkdir()
    for k in range(steps):
        meshio.write(folder / f"out_{k}.vtu", meshio.Mesh(points, [("tetra", tets)],
                                                           point_data={"f": field(points) + 0.01 * k}))
    return str(folder / "out_*.vtu")


# KORVEL_BENCH_CORES=0,1 runs every script on those cores alone (taskset), both sides alike: a
# machine of two cores, seen from a bigger one.
CORES = os.environ.get("KORVEL_BENCH_CORES")


def run_script(script, *args, display=False):
    command = [sys.executable, "-c", textwrap.dedent(script), *map(str, args)]
    if CORES:
        command = ["taskset", "-c", CORES, *command]
    if display:
        command = ["scripts/with-display.sh", *command]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        return None, (result.stderr.strip().splitlines() or ["failed"])[-1]
    return float(result.stdout.split()[-1]), None


def series_memory(scratch: Path):
    """A series' peak memory does not grow with its length: 10 and 100 steps of 100k cells."""
    peaks = {steps: run_script(SERIES_PEAK, write_series(scratch / f"series{steps}", steps))[0] for steps in (10, 100)}
    report("peak memory streaming a series of 100k cells (range, then every step), 10 steps against 100",
           f"{peaks[10]:.1f} MB against {peaks[100]:.1f} MB", "independent of the length")
    return scratch / "series100" / "out_*.vtu"


def _cores() -> str:
    return f"on cores {CORES} of {os.cpu_count()}" if CORES else f"on {os.cpu_count()} cores"


SERIES_ROUNDS = 3  # korvel, PyVista and korvel with jobs=2 in turn, this many times: medians


def series_video(scratch: Path, pattern):
    """The series to a GIF by korvel (one process, then two workers) and by PyVista, interleaved
    round by round on the same files, each round's runs one after another: the medians."""
    runs = {"ours": [], "theirs": [], "split": []}
    why = {}
    for _ in range(SERIES_ROUNDS):
        for name, (script, args, display) in {
            "ours": (KORVEL_VIDEO, (pattern, scratch / "frames", scratch / "korvel.gif"), False),
            "theirs": (PYVISTA_VIDEO, (pattern, scratch / "unused", scratch / "pyvista.gif"), True),
            # The same with the frames drawn in two ranges by two worker processes (jobs=2).
            "split": (KORVEL_VIDEO, (pattern, scratch / "frames2", scratch / "korvel2.gif", 2), False),
        }.items():
            seconds, failure = run_script(script, *args, display=display)
            if seconds is None:
                why[name] = failure
            else:
                runs[name].append(seconds)
    ours, theirs, split = (statistics.median(runs[k]) if runs[k] and k not in why else None
                           for k in ("ours", "theirs", "split"))
    load = os.getloadavg()[0]
    if ours is None or theirs is None:
        report("a 100-step series of 100k cells to a GIF", f"korvel {ours or why.get('ours')}, "
               f"PyVista {theirs or why.get('theirs')}")
        return
    report("a 100-step series of 100k cells to a GIF, 800x600 (files to video)",
           f"{ours:.1f} s against {theirs:.1f} s ({theirs / ours:.1f}x faster; medians of {SERIES_ROUNDS}, "
           f"load {load:.1f}, {_cores()})", ">= 2x faster")
    if split is None:
        report("the same, jobs=2", f"korvel {why.get('split')}")
        return
    report("the same with jobs=2 (two worker processes)",
           f"{split:.1f} s against {theirs:.1f} s ({theirs / split:.1f}x faster)", ">= 2x faster")


def main():
    print("Simulation results (korvel against PyVista):", flush=True)
    geometry_against_pyvista()
    with tempfile.TemporaryDirectory() as scratch:
        pattern = series_memory(Path(scratch))
        series_video(Path(scratch), pattern)
    print("\n| what | measured | goal |\n|---|---|---|")
    for what, figure, goal in rows:
        print(f"| {what} | {figure} | {goal} |")


if __name__ == "__main__":
    main()
