"""Makes the README's pictures of a simulation's results (run by docs/make-pictures.sh): the
sample torus with made-up fields, a temperature, a swirling velocity and a bending displacement,
and a time series of five steps written by meshio."""
import sys
import tempfile
from pathlib import Path

import meshio
import numpy as np

import korvel

points, tets = korvel.sample()
p = points.astype(np.float64)


def temperature(t=0.0):
    return 300 + 100 * np.sin(2 * p[:, 0] + t) * np.cos(p[:, 1]) + 80 * p[:, 2]


fields = {"temperature": temperature(), "velocity": np.stack([-p[:, 1], p[:, 0], 0.3 * np.sin(3 * p[:, 0])], axis=1),
          "displacement": np.stack([np.zeros(len(p)), np.zeros(len(p)), 0.25 * p[:, 0] ** 2], axis=1)}
mesh = korvel.Mesh(points=points, tets=tets, point_data=fields)
docs = Path(sys.argv[1] if len(sys.argv) > 1 else "docs")

scene = korvel.Scene((800, 600))
scene.add(mesh, opacity=0.15)
scene.add(mesh, slice="x=0.5,y=0.5,z=0.5", color="temperature")
scene.snapshot(docs / "slices.png", view="iso")

scene = korvel.Scene((800, 600))
scene.add(mesh, clip="y>0.5", crinkle=False, color="temperature")
scene.add(mesh, contour="temperature=250,330,400")
scene.snapshot(docs / "contours.png", view="iso")

scene = korvel.Scene((800, 600))
scene.add(mesh, opacity=0.15)
scene.add(mesh, glyphs="velocity", glyph_count=400)
scene.snapshot(docs / "arrows.png", view="iso")

scene = korvel.Scene((800, 600))
scene.add(mesh, opacity=0.15)
scene.add(mesh, warp="displacement", color="displacement", edges=True)
scene.snapshot(docs / "warp.png", view="-y")

with tempfile.TemporaryDirectory() as scratch:
    for k in range(5):
        meshio.write(Path(scratch) / f"out_{k}.vtu", meshio.Mesh(p, [("tetra", tets)],
                                                                 point_data={"temperature": temperature(0.6 * k)}))
    recording = korvel.record_series(f"{scratch}/out_*.vtu", Path(scratch) / "frames", color="temperature",
                                     size=(800, 600), slice="z=0.5")
    Path(docs / "series-frame.png").write_bytes(recording.frames[3].read_bytes())
coarse_points, coarse_tets = korvel.torus(n_around=24, n_tube=8, n_radial=2)
q = coarse_points.astype(np.float64)
coarse = korvel.Mesh(points=coarse_points, tets=coarse_tets,
                     point_data={"temperature": 300 + 100 * np.sin(2 * q[:, 0]) * np.cos(q[:, 1]) + 80 * q[:, 2]})
korvel.grid([coarse, mesh], docs / "grid.png", shape="2x1", size=(1000, 400), titles=["coarse", "fine"],
            color="temperature", edges=True, clip="y<0.5")
print(f"Wrote the pictures of results in {docs}/")
