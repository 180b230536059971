"""
The quality of the cells, inside
================================

Colour the cells by a quality measure and cut the mesh open to see the inside; the colour
bar says what the colours mean.
"""
import korvel

mesh = korvel.sample()
picture = korvel.snapshot(mesh, size=(640, 480), color="quality:scaled_jacobian", clip="y<0.5", edges=True)
