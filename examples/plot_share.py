"""
Files to share a 3D view
========================

A scene exported as a web page of its own turns, zooms and cuts in any browser, offline; as
glTF binary it opens in Blender or three.js. The picture is the scene the files hold.
"""
import tempfile
from pathlib import Path

import korvel

scene = korvel.Scene(size=(640, 480))
scene.add(korvel.sample(), color="quality:scaled_jacobian", edges=True, clip="x<0.6")
folder = Path(tempfile.mkdtemp())
page = scene.export(folder / "sample.html")
model = scene.export(folder / "sample.glb")
print(f"{page.name}: {page.stat().st_size / 1e3:.0f} kB, {model.name}: {model.stat().st_size / 1e3:.0f} kB")
picture = scene.snapshot()
