"""
Several layers in one scene
===========================

A scene draws any number of layers, each with its own look: here a faint hull of the whole
mesh around its lower half, shrunk cell by cell.
"""
import korvel

mesh = korvel.sample()
scene = korvel.Scene(size=(640, 480))
scene.add(mesh, opacity=0.15)
scene.add(mesh, clip="z<0.5", shrink=0.7, color="quality:volume")
picture = scene.snapshot(view="iso")
