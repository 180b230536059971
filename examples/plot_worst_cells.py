"""
The worst cells, in context
===========================

Choose cells with a condition on their quality: they are drawn solid with their edges, the
rest of the mesh around them as a faint hull.
"""
import korvel

mesh = korvel.sample()
picture = korvel.snapshot(mesh, size=(640, 480), where="quality:min_dihedral_angle < 20", context="ghost")
