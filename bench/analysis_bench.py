"""Benchmark of the numbers korvel answers with against PyVista (VTK's filters), side by side in
one run, each call in a fresh process of its own, both pinned to the same two cores
(KORVEL_BENCH_CORES, 0,1 by default): 10^6 probes into 10^6 tetrahedra (korvel.probe against
PyVista's sample, its probe), a line of 1,000 points (korvel.line against sample_over_line),
the cells a line crosses (korvel.line resolution="cells" against VTK's vtkCellLocator and its
IntersectWithLine, both building their index in the call), and the integrals of three point
fields per region (korvel.integrate by="region" against integrate_data over each region's cells). Each side starts from the same mesh in memory, so
the time covers the point location's index as well; memory is the growth of the process's
peak over that of the mesh. Run by `make bench`, or alone:

    taskset -c 0,1 .venv/bin/python bench/analysis_bench.py
"""
from __future__ import annotations

import os
import statistics
import subprocess
import sys
import textwrap

from tables import report, rows

CORES = os.environ.get("KORVEL_BENCH_CORES", "0,1")
ROUNDS = 3

SETUP = """
import resource, sys, time
import numpy as np
import korvel

points, tets = korvel.block(55)  # 6 * 55^3 = 998,250 tetrahedra
points = points.astype(np.float64)
centres = points[tets].mean(axis=1)
region = 1 + (centres[:, 0] > 0.5) + 2 * (centres[:, 1] > 0.5) + 4 * (centres[:, 2] > 0.5)
fields = {"a": np.sin(3 * points[:, 0]) + points[:, 1], "b": points[:, 2] ** 2, "c": points @ [1.0, 2.0, 3.0]}
queries = np.random.default_rng(0).uniform(0, 1, (10**6, 3))
ends = ((0.01, 0.02, 0.03), (0.97, 0.98, 0.99))


def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def measure(operation):
    before = peak()
    start = time.perf_counter()
    operation()
    print(time.perf_counter() - start, peak() - before)
"""

KORVEL = SETUP + """
mesh = korvel.Mesh(points, tets, point_data=fields, cell_data={"gmsh:physical": region})
task = sys.argv[1]
if task == "probe":
    measure(lambda: korvel.probe(mesh, queries, fields="a"))
elif task == "line":
    measure(lambda: korvel.line(mesh, *ends, n=1000, fields="a"))
elif task == "cells":
    measure(lambda: korvel.line(mesh, *ends, fields="a", resolution="cells"))
else:
    measure(lambda: korvel.integrate(mesh, fields=["a", "b", "c"], by="region"))
"""

PYVISTA = SETUP + """
import pyvista as pv

cells = np.hstack([np.full((len(tets), 1), 4), tets]).astype(np.int64).ravel()
grid = pv.UnstructuredGrid(cells, np.full(len(tets), pv.CellType.TETRA, dtype=np.uint8), points)
for name, values in fields.items():
    grid.point_data[name] = values
grid.cell_data["region"] = region
task = sys.argv[1]
if task == "probe":
    measure(lambda: pv.PolyData(queries).sample(grid))
elif task == "line":
    measure(lambda: grid.sample_over_line(*ends, resolution=999))
elif task == "cells":
    from vtkmodules.vtkCommonCore import vtkIdList, vtkPoints
    from vtkmodules.vtkCommonDataModel import vtkCellLocator, vtkGenericCell

    def crossed():
        locator = vtkCellLocator()
        locator.SetDataSet(grid)
        locator.BuildLocator()
        locator.IntersectWithLine(ends[0], ends[1], 0.0, vtkPoints(), vtkIdList(), vtkGenericCell())
    measure(crossed)
else:
    def by_region():
        for value in np.unique(region):
            grid.extract_cells(np.flatnonzero(region == value)).integrate_data()
    measure(by_region)
"""


def run(script: str, task: str):
    command = ["taskset", "-c", CORES, sys.executable, "-c", textwrap.dedent(script), task]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError((done.stderr.strip().splitlines() or ["failed"])[-1])
    seconds, megabytes = (float(v) for v in done.stdout.split()[-2:])
    return seconds, megabytes


FIVE_TIMES = ">= 5x faster, no more memory"
TASKS = [("probe", "10^6 probes into 10^6 tetrahedra (locator built in the call)", FIVE_TIMES),
         ("line", "a line of 1,000 points through 10^6 tetrahedra", FIVE_TIMES),
         # Mostly the building of the index, in both.
         ("cells", "the cells a line crosses in 10^6 tetrahedra (index built in the call)",
          "faster, no more memory"),
         ("integrate", "integrals of 3 point fields over 8 regions of 10^6 tetrahedra", FIVE_TIMES)]


def main():
    try:
        import pyvista  # noqa: F401
    except ImportError:
        print("PyVista is not installed: pip install pyvista (make bench installs it)")
        return 1
    print(f"korvel against PyVista, each pinned to cores {CORES}, medians of {ROUNDS} rounds:")
    for task, what, goal in TASKS:
        ours, theirs = [], []
        for _ in range(ROUNDS):  # interleaved, so that both sides see the same machine
            ours.append(run(KORVEL, task))
            theirs.append(run(PYVISTA, task))
        t_ours, t_theirs = (statistics.median(t for t, _ in side) for side in (ours, theirs))
        m_ours, m_theirs = (statistics.median(m for _, m in side) for side in (ours, theirs))
        report(what, f"{t_ours:.3f} s, +{m_ours:.0f} MB against {t_theirs:.3f} s, +{m_theirs:.0f} MB "
                     f"({t_theirs / t_ours:.1f}x faster)", goal)
    print()
    print("| what | korvel against PyVista | goal |")
    print("|---|---|---|")
    for what, figure, goal in rows:
        print(f"| {what} | {figure} | {goal} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
