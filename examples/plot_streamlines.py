"""
Streamlines of a swirling field
===============================

Streamlines follow a vector field through the cells from seeds on a disc across the tube,
drawn as tubes coloured by the field's magnitude inside a faint hull.
"""
import numpy as np

import korvel

points, tets = korvel.sample()
x, y, z = np.asarray(points, dtype=np.float64).T
ring = np.hypot(x, y)
# Round the ring, and round the tube's own axis.
velocity = np.c_[-y / ring - 2.5 * z * x / ring, x / ring - 2.5 * z * y / ring, 2.5 * (ring - 1.0)]
mesh = korvel.Mesh(points, tets, point_data={"velocity": velocity})
lines = korvel.streamlines(mesh, "velocity", seeds="disc:1,0,0:0,1,0:0.38:24", max_length=7.0)
scene = korvel.Scene(size=(640, 480))
scene.add(mesh, opacity=0.12)
scene.add(lines.tube(radius=0.012), color="magnitude")
picture = scene.snapshot(view="iso")
