"""The boundary-face search alone (_native.surface_faces), wall and CPU time of both threads,
on blocks of tetrahedra in the friendly order korvel.block makes and in orders that are not.

    taskset -c 4,5 python bench/surface_bench.py --side 119 --repeats 5
    taskset -c 4,5 python bench/surface_bench.py --side 55 119 --orders block shuffled --hash

Orders: `block` as korvel.block numbers it; `shuffled`, the cells in a random order with their
corners rotated (an even permutation, so the volume keeps its sign); `scrambled`, the points
renumbered at random and moved by up to a tenth of a cube as well, on top of `shuffled`; `vtu`,
the block written by VTK (bench/scale_bench.py's file, read back by korvel). Each line is one
mesh in this process: the median of the repeats, their range, and with --hash a digest of the
faces, their cells and the back-face flag (the same digest means the same faces in the same
order). To compare two builds, run each one's interpreter in turns.
"""
from __future__ import annotations

import argparse
import hashlib
import os
import statistics
import time
from pathlib import Path

import numpy as np

import korvel
from korvel import _native


def mesh(side: int, order: str):
    if order == "vtu":
        path = Path("/tmp/korvel-scale") / f"block-{side}-vtk.vtu"
        read = korvel.read(str(path))
        return (np.ascontiguousarray(read.points, dtype=np.float32),
                np.ascontiguousarray(read.tets, dtype=np.int32))
    points, tets = korvel.block(side)
    if order == "block":
        return points, tets
    rng = np.random.default_rng(side)
    tets = tets[rng.permutation(len(tets))]
    # An even permutation of each cell's corners (a rotation of the last three).
    turns = rng.integers(0, 3, len(tets))
    rotated = tets.copy()
    for t in (1, 2):
        pick = turns == t
        rotated[pick, 1:] = np.roll(tets[pick, 1:], t, axis=1)
    tets = rotated
    if order == "scrambled":
        new_of_old = rng.permutation(len(points)).astype(np.int32)
        moved = np.empty_like(points)
        moved[new_of_old] = points
        moved += rng.uniform(-0.1 / side, 0.1 / side, moved.shape).astype(np.float32)
        points, tets = moved, new_of_old[tets]
    return np.ascontiguousarray(points), np.ascontiguousarray(tets)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--side", type=int, nargs="+", default=[119])
    parser.add_argument("--orders", nargs="+", default=["block", "shuffled", "scrambled"],
                        choices=["block", "shuffled", "scrambled", "vtu"])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--hash", action="store_true")
    args = parser.parse_args()
    print(f"load average {os.getloadavg()[0]:.1f}, cores {sorted(os.sched_getaffinity(0))}", flush=True)
    for side in args.side:
        for order in args.orders:
            if order == "vtu" and not (Path("/tmp/korvel-scale") / f"block-{side}-vtk.vtu").exists():
                print(f"vtu       side {side}: no file, make it with bench/scale_bench.py stages --formats vtk")
                continue
            points, tets = mesh(side, order)
            _native.surface_faces(points, tets)  # the first call pays for the pages of the arrays
            walls, cpus = [], []
            for _ in range(args.repeats):
                cpu, wall = time.process_time(), time.perf_counter()
                faces, cells, hidden = _native.surface_faces(points, tets)
                walls.append(time.perf_counter() - wall)
                cpus.append(time.process_time() - cpu)
            line = (f"{order:9s} {len(tets):>9d} cells {len(faces):>8d} faces  wall {statistics.median(walls):.3f} s"
                    f" ({min(walls):.3f}-{max(walls):.3f})  cpu {statistics.median(cpus):.3f} s"
                    f" ({min(cpus):.3f}-{max(cpus):.3f})")
            if args.hash:
                digest = hashlib.sha256(np.ascontiguousarray(faces).tobytes())
                digest.update(np.ascontiguousarray(cells).tobytes())
                digest.update(bytes([bool(hidden)]))
                line += f"  {digest.hexdigest()[:16]}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
