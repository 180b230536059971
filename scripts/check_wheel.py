"""Run by scripts/check-wheels.sh with the interpreter of a fresh venv that holds one installed
wheel, from a folder outside the clone: the package imports without GLFW, draws a picture
through EGL and records an orbit, and (given a display) opens a window with the GLFW the wheel
carries. Exits non-zero, saying why, on the first thing that fails."""
import subprocess
import sys
from pathlib import Path

import numpy as np
from PIL import Image


def mapped_libraries() -> str:
    return Path("/proc/self/maps").read_text()


def fail(message: str) -> None:
    sys.exit(f"check_wheel: {message}")


def main() -> None:
    import korvel

    package = Path(korvel.__file__).parent
    if "site-packages" not in str(package):
        fail(f"korvel was imported from {package}, not from the venv")
    if "libglfw" in mapped_libraries():
        fail("importing korvel loaded GLFW")

    picture = korvel.snapshot(korvel.sample(), "picture.png", size=(160, 120), edges=True)
    pixels = np.asarray(Image.open("picture.png").convert("RGB"), dtype=int)
    background = pixels[0, 0]
    drawn = np.any(np.abs(pixels - background) > 8, axis=2).mean()
    if pixels.shape != (120, 160, 3) or not 0.05 < drawn < 0.95:
        fail(f"the picture is {pixels.shape} with {drawn:.0%} of its pixels drawn")
    if picture.array.shape != (120, 160, 4):
        fail(f"Picture.array has the shape {picture.array.shape}")
    if "libglfw" in mapped_libraries():
        fail("a picture drawn through EGL loaded GLFW")

    # The command line's recording, as a user would run it: every frame of the orbit.
    subprocess.run([str(Path(sys.executable).with_name("korvel")), "record", "-o", "orbit", "--size", "64x48"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    frames = sorted(Path("orbit").glob("output-frame-*.png"), key=lambda frame: int(frame.stem.rsplit("-", 1)[1]))
    first, middle = (np.asarray(Image.open(frame)) for frame in (frames[0], frames[len(frames) // 2]))
    if len(frames) != korvel._native.ORBIT_FRAMES or first.shape[:2] != (48, 64) or np.array_equal(first, middle):
        fail(f"the orbit has {len(frames)} frames of {first.shape}, its first and middle ones alike or not")

    if len(sys.argv) > 1 and sys.argv[1] == "--window":
        window = korvel.Window(64, 48, True)
        loaded = [line.split()[-1] for line in mapped_libraries().splitlines() if "libglfw" in line]
        if not loaded or not all(path.startswith(str(package)) for path in loaded):
            fail(f"a window loaded GLFW from {sorted(set(loaded))}, not from {package}")
        del window
    print(f"check_wheel: {korvel.__version__} on Python {sys.version.split()[0]} draws from {package}")


if __name__ == "__main__":
    main()
