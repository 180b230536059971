"""The streamline pictures of the guide: one swirling field through the example torus, traced
by korvel.streamlines and by PyVista's streamlines_from_source (VTK's vtkStreamTracer) from the
same seeds, drawn as tubes of the same radius coloured by the field's magnitude, from the same
side.

    .venv/bin/python -m pip install pyvista && .venv/bin/python docs/make-streamline-pictures.py
"""
from pathlib import Path

import numpy as np
import pyvista as pv

import korvel

HERE = Path(__file__).resolve().parent
SIZE = (800, 600)
RADIUS = 0.012

points, tets = korvel.sample()[:2]
points = np.asarray(points, dtype=np.float64)
# Round the ring, and round the tube's own axis faster near the outside of the ring.
x, y, z = points.T
ring = np.hypot(x, y)
around = np.c_[-y, x, np.zeros_like(x)] / ring[:, None]
outward = np.c_[x, y, np.zeros_like(x)] / ring[:, None]
twist = 2.5 * ((ring - 1.0)[:, None] * np.c_[0 * x, 0 * x, np.ones_like(x)] - z[:, None] * outward)
field = around + twist
mesh = korvel.Mesh(points=points, tets=tets, point_data={"velocity": field})
seeds = korvel.filters.streamlines.parse_seeds("disc:1,0,0:0,1,0:0.38:24", points)
lines = korvel.streamlines(mesh, "velocity", seeds, max_length=7.0)

scene = korvel.Scene(SIZE)
scene.add(mesh, opacity=0.12)
scene.add(lines.tube(radius=RADIUS), color="magnitude", cmap="viridis")
scene.snapshot(HERE / "streamlines-korvel.png", view="iso")

grid = pv.UnstructuredGrid(np.c_[np.full(len(tets), 4), tets].ravel(),
                           np.full(len(tets), pv.CellType.TETRA, dtype=np.uint8), points)
grid.point_data["velocity"] = field
# Steps in mesh units, as long as korvel's longest (VTK measures a line's length in cell lengths
# otherwise, and its lines end short of 7 mesh units).
step = 0.5 * np.linalg.norm(np.ptp(points, axis=0)) / len(tets) ** (1 / 3)
theirs = grid.streamlines_from_source(pv.PolyData(seeds), vectors="velocity", integration_direction="forward",
                                      step_unit="l", initial_step_length=step, min_step_length=step / 100,
                                      max_step_length=step, max_length=7.0, compute_vorticity=False)
speed = np.linalg.norm(theirs.point_data["velocity"], axis=1)
theirs.point_data["magnitude"] = speed
plotter = pv.Plotter(off_screen=True, window_size=SIZE)
plotter.background_color = korvel.render.scene.BACKGROUND[:3]
plotter.add_mesh(grid.extract_surface(algorithm="dataset_surface"), opacity=0.12, color="white")
plotter.add_mesh(theirs.tube(radius=RADIUS), scalars="magnitude", cmap="viridis",
                 clim=(float(lines.point_data["magnitude"].min()), float(lines.point_data["magnitude"].max())))
plotter.camera_position = "iso"
plotter.camera.zoom(1.5)  # PyVista fits the view more loosely than korvel
plotter.screenshot(str(HERE / "streamlines-pyvista.png"))
print(f"korvel: {len(lines)} lines, {len(lines.points):,} points, {lines.length:.1f} long; "
      f"PyVista: {theirs.n_lines} lines, {theirs.n_points:,} points")
