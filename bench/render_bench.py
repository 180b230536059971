"""Benchmark of the korvel renderer: edges and cuts on orbit recordings, moving a cut, a
snapshot of a big file end to end against PyVista, the peak memory of a picture and of a
recording against PyVista's picture, the quality measures against VTK, and per-cell colour
against the plain surface. Run by `make bench` after bench/run.py, under a display (PyVista
renders through one). Every comparison is made side by side in this run.
"""
from __future__ import annotations

import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

import numpy as np

import korvel
import korvel.core.coloring
import korvel.core.quality
import korvel.render
from korvel import _native
from tables import report, rows

SIDES = {26: "100k", 55: "1M"}  # block side -> about how many tetrahedra (6 n^3)
ORBIT_ROUNDS = 3


def orbit_seconds(points, tets, size, directory: Path, **options) -> float:
    """Seconds `korvel.record` takes for the whole orbit, every frame drawn and written, as a
    user waits for it."""
    start = time.perf_counter()
    korvel.record((points, tets), directory / "orbit", size=size, **options)
    return time.perf_counter() - start


def renderer_for(points, tets, size, *, edges=False, cut=False, values=None):
    renderer = _native.Scene(*size)
    layer = renderer.add_layer()
    plane = korvel.render.parse_clip("x<0.5", points) if cut else None
    renderer.set_mesh(layer, points, tets, values=values, per_cell=values is not None)
    if plane is not None:
        renderer.set_cut(layer, plane.origin, plane.normal)
    style = dict(edges=edges)
    if values is not None:
        style.update(table=korvel.core.coloring.colormap_table("viridis"), range=(float(values.min()), float(values.max())))
    renderer.set_style(layer, **style)
    return renderer


def recordings(scratch: Path):
    for side, label in SIDES.items():
        points, tets = korvel.block(side)
        for size in ((800, 600), (1920, 1080)):
            # Plain and edges in turns, medians of the rounds: on a shared machine the load
            # drifts over a minute, and both should see the same drift.
            plains, edgeds = [], []
            for _ in range(ORBIT_ROUNDS):
                plains.append(orbit_seconds(points, tets, size, scratch))
                edgeds.append(orbit_seconds(points, tets, size, scratch, edges=True))
            plain, edged = statistics.median(plains), statistics.median(edgeds)
            both = orbit_seconds(points, tets, size, scratch, edges=True, clip="x<0.5")
            name = f"orbit {size[0]}x{size[1]}, {label} tetrahedra"
            report(f"{name}: plain / edges / edges and cut", f"{plain:.1f} s / {edged:.1f} s ({edged / plain - 1:+.0%}) / "
                   f"{both:.1f} s ({both / plain:.2f}x); plain and edges medians of {ORBIT_ROUNDS} in turns",
                   "edges <= +15 %; cut (1M) <= 2x")
            if side == 55 and size == (800, 600):
                coloured = orbit_seconds(points, tets, size, scratch, edges=True, color="quality:scaled_jacobian")
                report(f"{name}: per-cell colour with edges against edges alone",
                       f"{coloured:.1f} s against {edged:.1f} s ({coloured / edged - 1:+.0%})", "within 15 %")


def moving_the_cut():
    points, tets = korvel.block(55)
    renderer = renderer_for(points, tets, (800, 600), edges=True, cut=True)
    renderer.look_named("iso")
    times = []
    for fraction in np.linspace(0.3, 0.7, 5):
        plane = korvel.render.parse_clip(f"x<{fraction}", points)
        start = time.perf_counter()
        renderer.set_cut(0, plane.origin, plane.normal)
        renderer.render()
        times.append(time.perf_counter() - start)
    report("moving the cut, 1M tetrahedra: new cut to new frame", f"{statistics.median(times):.2f} s", "<= 0.3 s")


PYVISTA_SNAPSHOT = """
import sys, time
start = time.perf_counter()
import pyvista as pv
mesh = pv.read(sys.argv[1])
plotter = pv.Plotter(off_screen=True, window_size=(800, 600))
plotter.add_mesh(mesh, color="lightgrey")
plotter.view_isometric()
plotter.screenshot(sys.argv[2])
print(time.perf_counter() - start)
"""

KORVEL_SNAPSHOT = """
import sys, time
start = time.perf_counter()
import korvel
korvel.snapshot(sys.argv[1], sys.argv[2], size=(800, 600), view="iso")
print(time.perf_counter() - start)
"""


def snapshot_against_pyvista(scratch: Path):
    import meshio

    points, tets = korvel.block(55)
    path = scratch / "block-1M.vtu"
    meshio.write(path, meshio.Mesh(points, [("tetra", tets)]))

    def timed(script, output):
        runs = []
        for _ in range(2):
            done = subprocess.run([sys.executable, "-c", textwrap.dedent(script), str(path), str(scratch / output)],
                                  capture_output=True, text=True, timeout=600)
            if done.returncode != 0:
                return None, done.stderr.strip().splitlines()[-1:]
            runs.append(float(done.stdout.split()[-1]))
        return min(runs), None

    ours, _ = timed(KORVEL_SNAPSHOT, "korvel.png")
    theirs, why = timed(PYVISTA_SNAPSHOT, "pyvista.png")
    if theirs is None:
        report("snapshot of a 1M-tetrahedron .vtu, read to PNG", f"korvel {ours:.2f} s; PyVista unavailable: {why}")
    else:
        report("snapshot of a 1M-tetrahedron .vtu, read to PNG, against PyVista",
               f"{ours:.2f} s against {theirs:.2f} s ({theirs / ours:.1f}x faster)", "faster")


FIRST_PICTURE_RUNS = 3


def file_to_first_picture(scratch: Path):
    """`korvel snapshot` of a million-cell file, end to end in a fresh process, through korvel's
    own readers and through meshio's (KORVEL_READERS=meshio), in turns; and the read alone."""
    sys.path.insert(0, str(Path(__file__).parent))
    from mesh_files import big_files

    print("From file to first picture, ~1M tetrahedra (korvel snapshot, fresh process, median of "
          f"{FIRST_PICTURE_RUNS})", flush=True)
    bars = []
    for label, path in big_files(scratch):
        seconds = {"korvel": [], "meshio": []}
        for _ in range(FIRST_PICTURE_RUNS):
            for readers in seconds:
                start = time.perf_counter()
                subprocess.run([sys.executable, "-m", "korvel", "snapshot", str(path), "-o", str(scratch / "first.png")],
                               env={**os.environ, "KORVEL_READERS": readers}, check=True, capture_output=True,
                               timeout=600)
                seconds[readers].append(time.perf_counter() - start)
        read = {}
        for readers in seconds:
            os.environ["KORVEL_READERS"] = readers
            start = time.perf_counter()
            korvel.read(path)
            read[readers] = time.perf_counter() - start
        os.environ.pop("KORVEL_READERS")
        ours, theirs = statistics.median(seconds["korvel"]), statistics.median(seconds["meshio"])
        size = path.stat().st_size / 1e6
        report(f"file to first picture, {label} ({size:.0f} MB)",
               f"{ours:.2f} s against {theirs:.2f} s through meshio ({theirs / ours:.1f}x); "
               f"reading alone {read['korvel']:.2f} s against {read['meshio']:.2f} s", "faster where meshio is slow")
        bars.append((f"{label}\n{size:.0f} MB", ours, theirs))
    plot_first_picture(bars, Path(__file__).parent / "first-picture.png")


def plot_first_picture(bars, path: Path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(8, 3.6), dpi=100)
    where = np.arange(len(bars))
    axes.barh(where - 0.2, [b[1] for b in bars], 0.4, label="korvel's readers", color="#2a7ab9")
    axes.barh(where + 0.2, [b[2] for b in bars], 0.4, label="meshio's readers", color="#c0c0c0")
    for y, (_, ours, theirs) in zip(where, bars):
        axes.text(ours, y - 0.2, f" {ours:.1f} s", va="center", fontsize=8)
        axes.text(theirs, y + 0.2, f" {theirs:.1f} s", va="center", fontsize=8)
    axes.set_yticks(where, [b[0] for b in bars], fontsize=8)
    axes.invert_yaxis()
    axes.set_xlabel("seconds, korvel snapshot from the file to its PNG (fresh process)")
    axes.set_title("A million tetrahedra from file to first picture", fontsize=10)
    axes.set_xlim(0, 1.12 * max(max(b[1], b[2]) for b in bars))
    axes.legend(fontsize=8, loc="upper right")
    figure.tight_layout()
    figure.savefig(path)
    plt.close(figure)


# One process per measurement. The arrays are made first; the peak (VmHWM, which Linux starts
# again from the present size when "5" is written to clear_refs) is then taken over the call
# alone, less the size just before it: the memory the call needs on top of its input.
PEAK_MEMORY = """
import sys
import tempfile

import korvel

which = sys.argv[1]
points, tets = korvel.block(int(sys.argv[2]))
if which == "pyvista":
    import pyvista as pv


def megabytes(key):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(key + ":")) / 1024


with tempfile.TemporaryDirectory() as scratch:
    before = megabytes("VmRSS")
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    if which == "snapshot":
        korvel.snapshot((points, tets), scratch + "/korvel.png", size=(800, 600))
    elif which == "record":
        korvel.record((points, tets), scratch, size=(800, 600))
    else:
        grid = pv.UnstructuredGrid({pv.CellType.TETRA: tets}, points)
        plotter = pv.Plotter(off_screen=True, window_size=(800, 600))
        plotter.add_mesh(grid, color="lightgrey")
        plotter.view_isometric()
        plotter.screenshot(scratch + "/pyvista.png")
    print(megabytes("VmHWM") - before)
"""


def memory_against_pyvista():
    def peak(which, side=55):
        done = subprocess.run([sys.executable, "-c", PEAK_MEMORY, which, str(side)], capture_output=True, text=True,
                              timeout=900)
        if done.returncode != 0:
            return None, done.stderr.strip().splitlines()[-1:]
        return float(done.stdout.split()[-1]), None

    snapshot, why = peak("snapshot")
    recording, why_not_recorded = peak("record")
    if snapshot is None or recording is None:
        report("peak memory above the arrays, 1M tetrahedra", f"not measured: {why or why_not_recorded}")
        return
    theirs, why = peak("pyvista")
    ours = f"korvel snapshot {snapshot:.0f} MB, record (whole orbit, 800x600) {recording:.0f} MB"
    if theirs is None:
        report("peak memory above the arrays, 1M tetrahedra", f"{ours}; PyVista unavailable: {why}")
        return
    report("peak memory above the arrays, 1M tetrahedra, against a PyVista snapshot",
           f"{ours}; PyVista {theirs:.0f} MB ({snapshot / theirs:.2f}x, {recording / theirs:.2f}x)", "<= 0.5x")
    # The same for 48 tetrahedra: what the GL driver (Mesa's llvmpipe and its LLVM), the context,
    # the multisampled frame and the shaders cost whatever the mesh, in either program.
    floor, _ = peak("snapshot", 2)
    their_floor, _ = peak("pyvista", 2)
    if floor is not None and their_floor is not None:
        report("the same for 48 tetrahedra (the driver's and the frame's share)",
               f"korvel snapshot {floor:.0f} MB, PyVista {their_floor:.0f} MB; what 1M tetrahedra add: "
               f"korvel {snapshot - floor:.0f} MB (record {recording - floor:.0f} MB), "
               f"PyVista {theirs - their_floor:.0f} MB")


def quality_against_vtk():
    points, tets = korvel.block(55)
    start = time.perf_counter()
    korvel.quality.measures(points, tets)
    ours = time.perf_counter() - start
    try:
        import pyvista as pv
        import vtk
    except ImportError:
        report("quality measures, 1M tetrahedra", f"{ours:.2f} s; VTK unavailable")
        return
    grid = pv.UnstructuredGrid({vtk.VTK_TETRA: tets.astype(np.int64)}, points.astype(np.float64))
    start = time.perf_counter()
    for measure in ("radius_ratio", "min_angle", "aspect_ratio", "scaled_jacobian", "volume"):
        quality = vtk.vtkMeshQuality()
        quality.SetInputData(grid)
        getattr(quality, {"radius_ratio": "SetTetQualityMeasureToRadiusRatio",
                          "min_angle": "SetTetQualityMeasureToMinAngle",
                          "aspect_ratio": "SetTetQualityMeasureToAspectRatio",
                          "scaled_jacobian": "SetTetQualityMeasureToScaledJacobian",
                          "volume": "SetTetQualityMeasureToVolume"}[measure])()
        quality.Update()
    theirs = time.perf_counter() - start
    report("quality measures (5), 1M tetrahedra, against vtkMeshQuality",
           f"{ours:.2f} s against {theirs:.2f} s ({theirs / ours:.1f}x faster)", "faster")


def main():
    print("korvel renderer benchmark", flush=True)
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        quality_against_vtk()
        moving_the_cut()
        snapshot_against_pyvista(scratch)
        file_to_first_picture(scratch)
        memory_against_pyvista()
        recordings(scratch)
    width = max(len(r[0]) for r in rows)
    print()
    for what, figure, goal in rows:
        print(f"{what:<{width}}  {figure}" + (f"   [goal: {goal}]" if goal else ""))


if __name__ == "__main__":
    main()
