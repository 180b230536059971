"""
A cut through the sample, with its elements
===========================================

A cut keeps whole cells (those with a corner below the plane), so the picture shows the
tetrahedra behind it as they are, each edge drawn on the faces.
"""
import korvel

picture = korvel.snapshot(korvel.sample(), size=(640, 480), view="iso", edges=True, clip="x<0.5")
