"""Render the default tetrahedron for a few seconds in a hidden window."""
import time

import _pykorvel

window = _pykorvel.Window(isVisible=False)
start = time.perf_counter()
window.run(120)
print(f"rendered 120 frames in {time.perf_counter() - start:.2f} s")
