"""Benchmark of many pictures at once, side by side in one run:

1. Pictures of many real-size mesh files (mixed formats, 10k to 300k cells): `korvel snapshot`
   with every file in one command, against a shell loop of one command per file, a Python loop
   of korvel.snapshot in one process, and PyVista in one process.
2. A 534-frame HD recording drawn by one process against the same split across a
   dask.distributed LocalCluster of 2 workers, and, from the per-frame costs measured, what N
   machines would give.

    python bench/batch_bench.py [--files N] [--skip-pyvista] [--frames-size WxH]

The files are copies of a few distinct meshes (Gmsh parts and twisted blocks written as
MSH 4.1, VTU and Medit files), so that making them takes seconds rather than the benchmark's
whole budget; every copy is read from its own file. Run by `make bench`.
"""
from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import meshio
import numpy as np

import korvel
from korvel import _native
from korvel.parallel.workers import default_jobs
from tables import report, rows

sys.path.insert(0, str(Path(__file__).parent))
from mesh_files import PART, gmsh

SIZE = "800x600"


def twisted_block(n):
    points, tets = korvel.block(n)
    points = points.astype(np.float64)
    angle = points[:, 2] * 0.8
    x, y = points[:, 0] - 0.5, points[:, 1] - 0.5
    points[:, 0], points[:, 1] = x * np.cos(angle) - y * np.sin(angle), x * np.sin(angle) + y * np.cos(angle)
    return points, tets


def base_meshes(directory: Path) -> list[Path]:
    """A few distinct meshes from about 10k to 300k tetrahedra, in three formats."""
    directory.mkdir(parents=True, exist_ok=True)
    made = []
    for name, length in [("part-fine", "0.09"), ("part-finer", "0.055")]:
        geometry = PART.replace("Mesh.CharacteristicLengthMax = 0.19;", f"Mesh.CharacteristicLengthMax = {length};")
        made.append(gmsh(directory, geometry, f"{name}.msh", "-format", "msh41"))
    for n, suffix in [(14, ".vtu"), (26, ".mesh"), (37, ".vtu"), (20, ".msh")]:
        points, tets = twisted_block(n)
        path = directory / f"block-{n}{suffix}"
        options = {"file_format": "gmsh", "binary": False} if suffix == ".msh" else {}
        meshio.write(path, meshio.Mesh(points, [("tetra", tets)]), **options)
        made.append(path)
    return made


def make_files(directory: Path, count: int) -> list[Path]:
    bases = base_meshes(directory / "bases")
    for base in bases:
        cells = len(korvel.read(base).tets)
        print(f"    {base.name}: {cells:,} tetrahedra, {base.stat().st_size / 1e6:.1f} MB")
    files = []
    for i in range(count):
        base = bases[i % len(bases)]
        path = directory / f"mesh-{i:03d}{base.suffix}"
        shutil.copyfile(base, path)
        files.append(path)
    return files


def timed(command, **kwargs) -> float:
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - start


PYTHON_LOOP = """
import sys, korvel
for path in sys.argv[2:]:
    korvel.snapshot(path, sys.argv[1] + "/" + path.rsplit("/", 1)[-1] + ".png", size=(800, 600))
"""

# PyVista reads Gmsh files through meshio, which fails on MSH 4.1 files that list their surface
# triangles beside the tetrahedra in physical groups (as Gmsh writes parts): those are read
# through meshio here, tetrahedra only.
PYVISTA_LOOP = """
import sys
import meshio
import pyvista as pv
for path in sys.argv[2:]:
    try:
        mesh = pv.read(path)
    except Exception:
        m = meshio.read(path)
        mesh = pv.from_meshio(meshio.Mesh(m.points, [c for c in m.cells if c.type == "tetra"]))
    plotter = pv.Plotter(off_screen=True, window_size=(800, 600))
    plotter.add_mesh(mesh, color="lightgrey")
    plotter.view_isometric()
    plotter.screenshot(sys.argv[1] + "/" + path.rsplit("/", 1)[-1] + ".png")
    plotter.close()
"""


def many_files(scratch: Path, count: int, pyvista: bool):
    print(f"Pictures of {count} mesh files", flush=True)
    files = [str(f) for f in make_files(scratch / "meshes", count)]
    korvel_command = [sys.executable, "-m", "korvel"]
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    # Warm the page cache and the driver's shader cache alike for everyone.
    timed(korvel_command + ["snapshot", files[0], "-o", str(scratch / "warm.png")], env=env)

    one = timed(korvel_command + ["snapshot", *files, "-o", str(scratch / "one") + "/", "--size", SIZE], env=env)
    report(f"{count} files, one `korvel snapshot` command ({default_jobs()} jobs)", f"{one:.1f} s "
           f"({one / count * 1000:.0f} ms a file)")
    loop_dir = scratch / "loop"
    loop_dir.mkdir()
    script = "for f in \"$@\"; do \"$KORVEL\" -m korvel snapshot \"$f\" -o \"$OUT/$(basename \"$f\").png\" --size " \
             f"{SIZE}; done"
    loop = timed(["bash", "-c", script, "loop", *files], env=dict(env, KORVEL=sys.executable, OUT=str(loop_dir)))
    report(f"{count} files, a shell loop of `korvel snapshot`", f"{loop:.1f} s ({loop / one:.1f}x the one command)",
           "one command >= 3x faster")
    python_dir = scratch / "python"
    python_dir.mkdir()
    python = timed([sys.executable, "-c", PYTHON_LOOP, str(python_dir), *files], env=env)
    report(f"{count} files, a Python loop of korvel.snapshot in one process", f"{python:.1f} s "
           f"({python / one:.1f}x the one command)")
    if pyvista:
        pyvista_dir = scratch / "pyvista"
        pyvista_dir.mkdir()
        try:
            seconds = timed([sys.executable, "-c", PYVISTA_LOOP, str(pyvista_dir), *files])
        except subprocess.CalledProcessError:
            report(f"{count} files, PyVista in one process", "failed (is pyvista installed, with a display?)")
        else:
            report(f"{count} files, PyVista in one process", f"{seconds:.1f} s ({seconds / one:.1f}x the one command)")


def recording(scratch: Path, size: tuple[int, int], workers_too: bool):
    from dask.distributed import Client, LocalCluster

    print(f"A {_native.ORBIT_FRAMES}-frame recording at {size[0]}x{size[1]}", flush=True)
    points, tets = twisted_block(26)
    mesh = korvel.Mesh(points.astype(np.float32), tets)
    options = dict(size=size, edges=True)
    start = time.perf_counter()
    korvel.record(mesh, scratch / "one-process", **options)
    alone = time.perf_counter() - start
    per_frame = alone / _native.ORBIT_FRAMES
    report(f"recording, {len(tets):,} tetrahedra with edges, one process", f"{alone:.1f} s "
           f"({per_frame * 1000:.0f} ms a frame)")

    start = time.perf_counter()
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    client = Client(cluster)
    client.run(lambda: __import__("korvel"))  # each worker's import, as a long-lived cluster has it done
    up = time.perf_counter() - start
    try:
        # One range of one frame: what a task costs besides its frames (the mesh to the worker,
        # the scene set up, the PNG back).
        start = time.perf_counter()
        client.submit(korvel.parallel.batch.frames_to_bytes, mesh, [0], options, pure=False).result()
        task = time.perf_counter() - start - per_frame  # less its one frame
        start = time.perf_counter()
        korvel.record(mesh, scratch / "cluster", client=client, **options)
        split = time.perf_counter() - start
        split_workers = None
        if workers_too:
            start = time.perf_counter()
            korvel.record(mesh, scratch / "cluster-workers", client=client, write_on="workers", **options)
            split_workers = time.perf_counter() - start
    finally:
        client.close()
        cluster.close()
    report("recording split across a LocalCluster of 2 workers, PNG bytes sent back",
           f"{split:.1f} s ({alone / split:.2f}x one process; the cluster took {up:.1f} s to start)",
           "report honestly: 2 cores, both busy")
    if split_workers is not None:
        report("the same, the workers writing the frames", f"{split_workers:.1f} s ({alone / split_workers:.2f}x)")
    # On paper: N machines, each drawing its ranges at the per-frame cost of one process here,
    # plus one task's fixed cost per range and this machine writing every frame it gets back.
    writes = sum(path.stat().st_size for path in (scratch / "cluster").glob("*.png")) / 200e6  # ~200 MB/s disk
    ranges_per_machine = korvel.parallel.batch.RANGES_PER_WORKER
    estimates = []
    for machines in (1, 2, 4, 8, 16, 32):
        estimate = (_native.ORBIT_FRAMES * per_frame / machines + ranges_per_machine * task
                    + (writes if machines > 1 else 0.0))
        estimates.append(f"{machines}: {estimate:.1f} s")
    report("on paper, N machines of this per-frame cost (one task "
           f"{task * 1000:.0f} ms fixed, frames {per_frame * 1000:.0f} ms)", ", ".join(estimates))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=200, help="how many mesh files (200)")
    parser.add_argument("--skip-pyvista", action="store_true")
    parser.add_argument("--skip-recording", action="store_true")
    parser.add_argument("--frames-size", default="1920x1080")
    parser.add_argument("--workers-write", action="store_true",
                        help="also time the cluster's workers writing the frames themselves")
    args = parser.parse_args()
    started = time.perf_counter()
    with tempfile.TemporaryDirectory(prefix="korvel-batch-bench-") as scratch:
        many_files(Path(scratch), args.files, not args.skip_pyvista)
        if not args.skip_recording:
            width, height = (int(v) for v in args.frames_size.split("x"))
            recording(Path(scratch), (width, height), args.workers_write)
    print()
    print(f"Korvel batch benchmark ({time.perf_counter() - started:.0f} s, {default_jobs()} of the machine's "
          f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f})")
    width = max(len(r[0]) for r in rows)
    for what, figure, goal in rows:
        print(f"{what:<{width}}  {figure}" + (f"   [{goal}]" if goal else ""))


if __name__ == "__main__":
    main()
