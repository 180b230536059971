"""Benchmark of one mesh drawn from its pieces on a dask.distributed LocalCluster, side by side in
one run: a block of tetrahedra written as P pieces (each made and written alone, so that no
process ever holds the whole), drawn by 1, 2 and 4 workers; time to the picture, to a whole
534-frame orbit, what each worker held at its most, the bytes the workers sent, and the time this
process takes to join them; against one process reading and drawing the whole mesh.

    taskset -c 4,5,6,7 python bench/pieces_bench.py [--cells 2e7] [--pieces 16] [--workers 1 2 4]
                                                   [--orbit-size 640x480] [--no-whole] [--keep DIR]

Run by `make bench` at 2 x 10^6 cells; `make bench-pieces` runs 2 x 10^7 (about 2 GB of
files, made once into /tmp/korvel-pieces).
"""
from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import meshio
import numpy as np

import korvel
from korvel.core.shapes import _grid_hexahedra, grid_to_tetrahedra
from korvel.io.pieces import SPLIT_IDS
from korvel.parallel import pieces as drawing

sys.path.insert(0, str(Path(__file__).parent))
from tables import report, rows

SIZE = (800, 600)
MB = 1024 * 1024


def write_pieces(folder: Path, n: int, count: int) -> Path:
    """A cube of n^3 hexahedra (6 n^3 tetrahedra) as `count` slabs along x, each made and written
    on its own, with the point field T = x + 2y + 3z and the global point numbers."""
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"block-{n}-{count}.pvtu"
    if target.exists():
        return target
    bounds = [round(k * n / count) for k in range(count + 1)]
    names = []
    for number in range(count):
        low, high = bounds[number], bounds[number + 1]
        width = high - low
        axis = np.linspace(0.0, 1.0, n + 1)
        z, y, x = np.meshgrid(axis, axis, axis[low:high + 1], indexing="ij")
        points = np.stack([x, y, z], axis=-1).reshape(-1, 3)
        ids = ((np.arange(n + 1)[:, None, None] * (n + 1) + np.arange(n + 1)[None, :, None]) * (n + 1)
               + np.arange(low, high + 1)[None, None, :]).reshape(-1)

        def index(i, j, k, width=width):
            return (k * (n + 1) + j) * (width + 1) + i

        tets = np.ascontiguousarray(grid_to_tetrahedra(_grid_hexahedra((width, n, n), index)), dtype=np.int32)
        name = f"{target.stem}_{number}.vtu"
        meshio.write(folder / name, meshio.Mesh(points, [("tetra", tets)], point_data={
            "T": points[:, 0] + 2 * points[:, 1] + 3 * points[:, 2], SPLIT_IDS: ids.astype(np.int64)}),
            binary=True, compression=None)
        names.append(name)
        del points, tets, ids
    drawing.write_pvtu(os.fspath(target), names, np.zeros((1, 3)),
                       {"T": np.zeros(1), SPLIT_IDS: np.zeros(1, np.int64)}, {})
    return target


WHOLE = """
import json, sys, time
import korvel
start = time.perf_counter()
mesh = korvel.read(sys.argv[1])
read = time.perf_counter() - start
korvel.snapshot(mesh, sys.argv[2], size=(800, 600), color="T")
from korvel.parallel.pieces import peak_resident
print(json.dumps({"read": read, "picture": time.perf_counter() - start, "peak": peak_resident()}))
"""


def whole_in_one_process(source: Path, out: Path) -> dict:
    done = subprocess.run([sys.executable, "-c", WHOLE, os.fspath(source), os.fspath(out / "whole.png")],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return {"failed": done.stderr.strip().splitlines()[-1] if done.stderr.strip() else str(done.returncode)}
    return json.loads(done.stdout.strip().splitlines()[-1])


def on_cluster(source: Path, workers: int, out: Path, orbit_size, orbit: bool, record_orbit: bool = True) -> dict:
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                      memory_limit=0, env={"DISPLAY": "", "WAYLAND_DISPLAY": ""}) as cluster, Client(cluster) as client:
        idle = client.run(lambda: __import__("psutil").Process().memory_info().rss)
        pieces = korvel.pieces(source, client=client)
        start = time.perf_counter()
        whole = drawing.survey(pieces, "T")
        surveyed = time.perf_counter() - start
        start = time.perf_counter()
        scene = korvel.Scene(size=SIZE)
        layer = scene.add(pieces, color="T")
        gathered = time.perf_counter() - start
        start = time.perf_counter()
        scene.snapshot(out / f"pieces-{workers}.png", view="iso")
        drawn = time.perf_counter() - start
        parts = layer.gathered  # type: ignore[attr-defined]
        peak = {}
        for result in parts.results:
            peak[result.pid] = max(peak.get(result.pid, 0), result.max_rss)
        figures = dict(cells=whole.cells, survey=surveyed, gather=gathered, draw=drawn,
                       picture=gathered + drawn, bytes=parts.bytes_moved, triangles=len(parts.soups[0]),
                       seams=parts.seam_triangles[0], worker_peak=max(peak.values()),
                       worker_idle=max(idle.values()), pieces_per_worker=len(parts.results) / workers,
                       piece_bytes=max(r.array_bytes for r in parts.results))
        # This process joins what the workers sent: the seams matched, one soup made.
        start = time.perf_counter()
        drawing.single_faces(np.concatenate([p.parts[0].keys for p in parts.results]))
        figures["join"] = time.perf_counter() - start
        if orbit:
            figures.update(composited_by_depth(source, client, out, workers))
        if orbit and record_orbit:
            start = time.perf_counter()
            korvel.record(pieces, out / f"orbit-{workers}", size=orbit_size, color="T")
            figures["orbit"] = time.perf_counter() - start
        return figures


def composited_by_depth(source: Path, client, out: Path, workers: int) -> dict:
    """The same picture composited by depth: the workers send only what frames their parts, then
    each draws its pieces into colour and depth, and this process keeps each pixel's nearest."""
    pieces = korvel.pieces(source, client=client, composite="depth")
    start = time.perf_counter()
    scene = korvel.Scene(size=SIZE)
    layer = scene.add(pieces, color="T")
    framed = time.perf_counter() - start
    start = time.perf_counter()
    picture = scene.snapshot(out / f"depth-{workers}.png", view="iso")
    frame = time.perf_counter() - start
    from PIL import Image

    gathered = np.asarray(Image.open(out / f"pieces-{workers}.png").convert("RGBA"))
    lit = np.any(gathered[..., :3] != gathered[0, 0, :3], axis=2)
    differ = np.any(picture.array != gathered, axis=2)
    return dict(depth_framing=framed, depth_framing_bytes=layer.gathered.bytes_moved,  # type: ignore[attr-defined]
                depth_frame=frame, depth_bytes=drawing.last_composite.bytes_moved,
                depth_composite=drawing.last_composite.seconds, depth_differ=float(differ.sum() / lit.sum()))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cells", type=float, default=2e6)
    parser.add_argument("--pieces", type=int, default=16)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--orbit-size", default="640x480")
    parser.add_argument("--no-whole", action="store_true", help="leave out the one process reading the whole")
    parser.add_argument("--no-orbit", action="store_true", help="leave out the orbit")
    parser.add_argument("--keep", help="a folder to make the pieces in once and keep (default: a temporary one)")
    args = parser.parse_args()
    orbit_size = tuple(int(v) for v in args.orbit_size.split("x"))
    n = max(2, round((args.cells / 6) ** (1 / 3)))
    out = Path(tempfile.mkdtemp(prefix="korvel-pieces-bench-"))
    folder = Path(args.keep) if args.keep else out / "pieces"
    print(f"One mesh from its pieces: {6 * n ** 3:,} tetrahedra in {args.pieces} pieces "
          f"(cores {sorted(os.sched_getaffinity(0))})")
    start = time.perf_counter()
    source = write_pieces(folder, n, args.pieces)
    report("pieces made and written, one at a time", f"{time.perf_counter() - start:.1f} s "
           f"({sum(f.stat().st_size for f in folder.glob(source.stem + '_*.vtu')) / MB:,.0f} MB)")
    results = {}
    for workers in args.workers:
        figures = on_cluster(source, workers, out, orbit_size, orbit=workers == max(args.workers),
                             record_orbit=not args.no_orbit)
        results[workers] = figures
        report(f"{workers} worker(s): time to the picture (gather {figures['gather']:.1f} s + draw "
               f"{figures['draw']:.2f} s)", f"{figures['picture']:.1f} s")
        report(f"{workers} worker(s): peak resident per worker (started {figures['worker_idle'] / MB:.0f} MB, "
               f"{figures['pieces_per_worker']:.0f} pieces each, largest piece's arrays "
               f"{figures['piece_bytes'] / MB:.0f} MB)", f"{figures['worker_peak'] / MB:,.0f} MB")
    last = results[max(args.workers)]
    report("a survey of the pieces' boxes (what a short-form cut needs first; not in the times above)",
           f"{last['survey']:.2f} s")
    report("bytes the workers sent (faces, values, seam keys)", f"{last['bytes'] / MB:,.0f} MB "
           f"({last['triangles']:,} triangles drawn, {last['seams']:,} seam faces left out)")
    report("joining them here (matching the seams)", f"{last['join']:.2f} s")
    if "depth_frame" in last:
        report("composited by depth instead: what frames the parts (hull corners), then a picture",
               f"{last['depth_framing']:.1f} s + {last['depth_frame']:.1f} s")
        report("composited by depth: bytes the workers sent for a frame (colour + depth of each piece), and "
               "for the framing once", f"{last['depth_bytes'] / MB:,.1f} MB + {last['depth_framing_bytes'] / MB:,.2f} MB")
        report("composited by depth: keeping the nearest pixel here, a frame",
               f"{last['depth_composite'] * 1000:.0f} ms (against joining the surfaces {last['join'] * 1000:.0f} ms)")
        report("composited by depth: pixels unlike the gathered picture (seam and silhouette lines)",
               f"{100 * last['depth_differ']:.2f}% of those drawn")
    if "orbit" in last:
        per_frame = (last["orbit"] - last["gather"]) / korvel._native.ORBIT_FRAMES
        report(f"whole 534-frame orbit at {orbit_size[0]}x{orbit_size[1]}, {max(args.workers)} workers",
               f"{last['orbit']:.1f} s ({per_frame * 1000:.0f} ms a frame drawn here, no compositing)")
    base = results[min(args.workers)]["picture"]
    for workers in args.workers:
        report(f"scaling: {workers} worker(s) against {min(args.workers)}",
               f"{base / results[workers]['picture']:.2f}x")
    if not args.no_whole:
        alone = whole_in_one_process(source, out)
        if "failed" in alone:
            report("one process, the whole mesh", f"failed: {alone['failed']}")
        else:
            report("one process reading and drawing the whole mesh", f"{alone['picture']:.1f} s "
                   f"(read {alone['read']:.1f} s), peak {alone['peak'] / MB:,.0f} MB")
    print("\n".join(f"| {a} | {b} |" for a, b, _ in rows))
    print(json.dumps({str(k): v for k, v in results.items()}, default=float))


if __name__ == "__main__":
    main()
