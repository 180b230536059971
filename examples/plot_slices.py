"""
A field on slices through the mesh
==================================

Slices interpolate a point field across planes through the cells; the whole mesh stays around
them as a faint hull.
"""
import numpy as np

import korvel

points, tets = korvel.sample()
distance = np.linalg.norm(points - points.mean(axis=0), axis=1)
mesh = korvel.Mesh(points, tets, point_data={"distance": distance})
scene = korvel.Scene(size=(640, 480))
scene.add(mesh, opacity=0.15)
scene.add(mesh, slice="x=0.3,x=0.7", color="distance")
picture = scene.snapshot(view="iso")
