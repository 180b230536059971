"""The volume rendering pictures of the README: one field in the example torus drawn by korvel
and by PyVista's add_volume (VTK's unstructured-grid volume mapper) with the same colour map,
opacity ramp, unit distance and camera direction.

    .venv/bin/python -m pip install pyvista && .venv/bin/python docs/make-volume-pictures.py
"""
from pathlib import Path

import numpy as np
import pyvista as pv

import korvel

HERE = Path(__file__).resolve().parent
SIZE = (800, 600)
UNIT = 0.3  # mesh units over which matter stops its opacity of the light

points, tets = (np.asarray(a) for a in korvel.sample()[:2])
# A hot spot on one side of the ring and a cooler one across it.
field = (np.exp(-2.0 * np.sum((points - [1.0, 0.0, 0.0]) ** 2, axis=1))
         + 0.6 * np.exp(-4.0 * np.sum((points - [-1.0, 0.3, 0.1]) ** 2, axis=1)))

scene = korvel.Scene(SIZE)
scene.add((points, tets), volume=field, opacity="linear", opacity_unit=UNIT, cmap="viridis")
scene.snapshot(HERE / "volume-korvel.png", view="iso")

cut = korvel.Scene(SIZE)
cut.add((points, tets), clip="y<0.5", edges=True)
cut.add((points, tets), volume=field, opacity="linear", opacity_unit=UNIT, cmap="viridis")
cut.snapshot(HERE / "volume-beside-cut.png", view="iso")

grid = pv.UnstructuredGrid(np.c_[np.full(len(tets), 4), tets].ravel(),
                           np.full(len(tets), pv.CellType.TETRA, dtype=np.uint8), points.astype(np.float64))
grid.point_data["field"] = field
plotter = pv.Plotter(off_screen=True, window_size=SIZE)
plotter.background_color = korvel.scene.BACKGROUND[:3]
plotter.add_volume(grid, scalars="field", opacity="linear", cmap="viridis", opacity_unit_distance=UNIT)
plotter.camera_position = "iso"
plotter.camera.zoom(1.5)  # PyVista fits the view more loosely than korvel
plotter.screenshot(str(HERE / "volume-pyvista.png"))
