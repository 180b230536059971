"""Record a camera orbit around a tetrahedral torus into demo-output/, in a hidden window."""
import os
import sys
import time

import numpy as np

import _pykorvel


def hexahedra_to_tetrahedra(corner_ids):
    """Splits each hexahedron (8 corner ids, x fastest then y then z) into six tetrahedra
    around its main diagonal (0-7). Neighbouring hexahedra split their shared faces alike, so
    the tetrahedra form a conforming mesh."""
    kuhn = [(0, 1, 3, 7), (0, 1, 7, 5), (0, 2, 7, 3), (0, 2, 6, 7), (0, 4, 5, 7), (0, 4, 7, 6)]
    return np.concatenate([corner_ids[:, list(t)] for t in kuhn])


def torus(major=1.0, minor=0.45, n_around=48, n_tube=16, n_radial=3):
    """A solid torus as a structured grid of hexahedra, each split into six tetrahedra."""
    u = np.linspace(0, 2 * np.pi, n_around, endpoint=False)
    v = np.linspace(0, 2 * np.pi, n_tube, endpoint=False)
    r = np.linspace(0.15, 1.0, n_radial + 1) * minor
    U, V, R = np.meshgrid(u, v, r, indexing="ij")
    points = np.stack(
        [(major + R * np.cos(V)) * np.cos(U), (major + R * np.cos(V)) * np.sin(U), R * np.sin(V)], axis=-1
    ).reshape(-1, 3)

    def index(i, j, k):
        return ((i % n_around) * n_tube + (j % n_tube)) * (n_radial + 1) + k

    i, j, k = np.meshgrid(np.arange(n_around), np.arange(n_tube), np.arange(n_radial), indexing="ij")
    i, j, k = i.ravel(), j.ravel(), k.ravel()
    hexes = np.stack(
        [index(i + a, j + b, k + c) for c in (0, 1) for b in (0, 1) for a in (0, 1)], axis=1
    )
    return points.astype(np.float32), hexahedra_to_tetrahedra(hexes).astype(np.int32)


def main(output="demo-output"):
    os.makedirs(output, exist_ok=True)
    for stale in os.listdir(output):
        if stale.startswith("output-frame-"):
            os.remove(os.path.join(output, stale))
    points, tets = torus()
    window = _pykorvel.Window(800, 600, False)
    mesh = _pykorvel.TetMeshBuffer()
    mesh.bufferCells(points, tets)
    window.setData(mesh)
    print(f"Recording an orbit around a torus of {len(tets)} tetrahedra into {output}/ (about 18 s)")
    start = time.monotonic()
    window.highlight(axis=[0.3, -1.0, 1.0], radius=3.2, prefixPath=output)
    frames = len([n for n in os.listdir(output) if n.endswith(".png")])
    print(f"Wrote {frames} frames in {time.monotonic() - start:.1f} s: {os.path.abspath(output)}/output-frame-*.png")


if __name__ == "__main__":
    main(*sys.argv[1:])
