"""The `korvel` command: view, record and describe tetrahedral meshes."""
from __future__ import annotations

import argparse
import math
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from . import __version__
from .headless import NoDisplayError, display_available, hidden_windows_need_no_display, start_xvfb, stop_xvfb

KEYS = """\
Keys (the window has the mouse while it is open):
  mouse                 look around
  W / A / S / D         fly forward / left / back / right
  0 1 2 3 4 5 (keypad)  look at the mesh from +z, -z, +y, -y, +x, -x
  R                     start or stop the orbit (a completed orbit closes the window)
  Escape                close the window"""

EXAMPLES = """\
examples:
  korvel view                          the built-in sample in a window
  korvel view part.msh                 a Gmsh mesh
  korvel record part.vtu -o frames     an orbit as frames/output-frame-N.png
  korvel record -o frames --gif orbit.gif --size 640x480 --axis 0 1 1 --radius 3
  korvel info part.mesh                points, cells, bounding box, bad cells
"""

ORBIT_SECONDS = 89.0 / 5.0  # the orbit rises 5 degrees a second until 89 degrees
FRAME_PATTERN = re.compile(r"^output-frame-(\d+)\.png$")


class UserError(Exception):
    """A mistake in what the user asked for: one line on standard error, exit status 2."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UserError(message)


def build_parser():
    parser = Parser(
        prog="korvel",
        description="Show tetrahedral volume meshes, record camera orbits around them as PNG frames.",
        epilog=EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"korvel {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    commands.required = True
    mesh_help = "a volume mesh file any format meshio reads (.msh, .vtk, .vtu, .mesh, .node, .xdmf, ...); " \
                "the built-in sample if left out"

    view = commands.add_parser("view", help="open a window on a mesh", description="Open a window on a mesh. " + KEYS,
                               formatter_class=argparse.RawDescriptionHelpFormatter)
    view.add_argument("mesh", nargs="?", metavar="MESH", help=mesh_help)
    view.add_argument("--size", default="800x600", type=parse_size, metavar="WxH", help="window size (800x600)")

    record = commands.add_parser(
        "record", help="record an orbit as PNG frames (hidden window, headless by default)",
        description="Record the camera's orbit around a mesh as numbered PNG frames in a hidden window. "
                    "Without a display, it renders through EGL, or in a private Xvfb where EGL is missing.")
    record.add_argument("mesh", nargs="?", metavar="MESH", help=mesh_help)
    record.add_argument("-o", "--output", required=True, metavar="DIR",
                        help="directory for output-frame-N.png (created if missing; old frames in it are removed)")
    record.add_argument("--axis", nargs=3, type=float, default=[0.0, 0.0, 1.0], metavar=("X", "Y", "Z"),
                        help="orbit axis (0 0 1)")
    record.add_argument("--radius", type=float, default=4.0, metavar="R",
                        help="distance of the camera from the centre; the mesh fills the cube from -1 to 1 (4)")
    record.add_argument("--size", default="800x600", type=parse_size, metavar="WxH", help="frame size (800x600)")
    record.add_argument("--gif", metavar="FILE", help="also write an animated GIF of the orbit")
    record.add_argument("--mp4", metavar="FILE", help="also write an MP4 video (needs the 'mp4' extra: imageio-ffmpeg)")

    info = commands.add_parser("info", help="describe a mesh file")
    info.add_argument("mesh", metavar="MESH", help="a volume mesh file")
    return parser


def parse_size(text):
    match = re.fullmatch(r"\s*(\d+)\s*[xX]\s*(\d+)\s*", text)
    if not match:
        raise argparse.ArgumentTypeError(f"size must look like 800x600, not {text!r}")
    width, height = int(match.group(1)), int(match.group(2))
    if not (0 < width <= 16384 and 0 < height <= 16384):
        raise argparse.ArgumentTypeError(f"size {width}x{height} is out of range (1 to 16384 pixels a side)")
    return width, height


def load(path):
    """(points, tets, name) of a mesh file, or of the sample when path is None."""
    from .meshfile import read
    from .shapes import sample

    if path is None:
        points, tets = sample()
        return points, tets, "the built-in sample"
    try:
        points, tets = read(path)
    except OSError as error:
        raise UserError(f"{path}: {error.strerror or error}") from None
    except ValueError as error:
        raise UserError(str(error)) from None
    return points, tets, path


# ---------------------------------------------------------------------------------------------
# view


def view(args):
    if not display_available():
        raise UserError("'korvel view' needs a display (DISPLAY is not set); use 'korvel record' "
                        "on a machine without a screen")
    points, tets, name = load(args.mesh)
    print(f"Showing {name}: {len(points):,} points, {len(tets):,} tetrahedra")
    print(KEYS, flush=True)
    import _pykorvel

    try:
        window = _pykorvel.Window(args.size[0], args.size[1], True)
    except RuntimeError as error:
        raise UserError(f"cannot open a window: {error}") from None
    buffer = _pykorvel.TetMeshBuffer()
    buffer.bufferCells(points, tets)
    window.setData(buffer)
    window.run(0)
    return 0


# ---------------------------------------------------------------------------------------------
# record


def frame_files(directory):
    found = []
    for name in os.listdir(directory):
        match = FRAME_PATTERN.match(name)
        if match:
            found.append((int(match.group(1)), Path(directory) / name))
    return [path for _, path in sorted(found)]


def check_record_arguments(args):
    if not all(math.isfinite(v) for v in args.axis) or not any(args.axis):
        raise UserError(f"--axis must be a non-zero direction, not {' '.join(map(str, args.axis))}")
    if not (math.isfinite(args.radius) and args.radius > 0):
        raise UserError(f"--radius must be a positive number, not {args.radius}")
    if args.mp4:
        try:
            import imageio_ffmpeg  # noqa: F401
        except ImportError:
            raise UserError("--mp4 needs imageio-ffmpeg: pip install 'korvel[mp4]'") from None
    output = Path(args.output)
    if output.exists() and not output.is_dir():
        raise UserError(f"{output}: exists and is not a directory")
    for target in (args.gif, args.mp4):
        if not target:
            continue
        parent = Path(target).resolve().parent
        if not (parent.is_dir() or parent == output.resolve()):  # the output directory is made below
            raise UserError(f"{target}: its directory does not exist")


class Progress:
    """A progress bar on standard error while the child process records."""

    def __init__(self, stream=sys.stderr, width=30):
        self.stream = stream
        self.width = width
        self.interactive = stream.isatty()
        self.last_quarter = -1

    def show(self, fraction, frames):
        fraction = min(max(fraction, 0.0), 1.0)
        if self.interactive:
            filled = int(round(fraction * self.width))
            bar = "#" * filled + "." * (self.width - filled)
            self.stream.write(f"\rRecording [{bar}] {fraction:4.0%}  {frames} frames")
            self.stream.flush()
        else:
            quarter = int(fraction * 4)
            if quarter > self.last_quarter:
                self.last_quarter = quarter
                self.stream.write(f"Recording: {fraction:.0%}, {frames} frames\n")
                self.stream.flush()

    def done(self):
        if self.interactive:
            self.stream.write("\n")
            self.stream.flush()


def run_recording(args, mesh_file, output):
    """Records in a child process: the native call holds the interpreter lock for the whole
    orbit, so this process stays free to watch the frames arrive."""
    command = [sys.executable, "-m", "korvel._record_worker", str(mesh_file), str(output),
               *map(repr, args.axis), repr(args.radius), str(args.size[0]), str(args.size[1])]
    progress = Progress()
    start = time.monotonic()
    with tempfile.TemporaryFile(mode="w+") as messages:
        child = subprocess.Popen(command, stdout=messages, stderr=subprocess.STDOUT)
        try:
            while child.poll() is None:
                elapsed = time.monotonic() - start
                progress.show(elapsed / ORBIT_SECONDS, len(frame_files(output)))
                time.sleep(0.25)
        except KeyboardInterrupt:
            child.terminate()
            child.wait()
            progress.done()
            raise
        progress.show(1.0, len(frame_files(output)))
        progress.done()
        messages.seek(0)
        text = messages.read().strip()
    return child.returncode, text, time.monotonic() - start


def write_gif(frames, target, every=3, widest=480):
    from PIL import Image

    images = []
    for path in frames[::every]:
        with Image.open(path) as image:
            image = image.convert("RGB")
            if image.width > widest:
                image = image.resize((widest, round(image.height * widest / image.width)), Image.LANCZOS)
            images.append(image.quantize(colors=128, method=Image.Quantize.MEDIANCUT))
    images[0].save(target, save_all=True, append_images=images[1:], duration=round(1000 * every / 30), loop=0,
                   optimize=False)


def write_mp4(frames, target):
    import imageio_ffmpeg
    from PIL import Image

    with Image.open(frames[0]) as first:
        size = first.size
    # H.264 needs even sides; an odd one is scaled up by a pixel.
    writer = imageio_ffmpeg.write_frames(target, size, fps=30, macro_block_size=2, quality=7)
    writer.send(None)
    for path in frames:
        with Image.open(path) as image:
            writer.send(np.ascontiguousarray(np.asarray(image.convert("RGB"))))
    writer.close()


def record(args):
    check_record_arguments(args)
    points, tets, name = load(args.mesh)
    xvfb = None
    environment_display = os.environ.get("DISPLAY")
    if not display_available() and not hidden_windows_need_no_display():
        try:
            xvfb, display = start_xvfb()
        except NoDisplayError as error:
            raise UserError(str(error)) from None
        os.environ["DISPLAY"] = display
    try:
        output = Path(args.output)
        output.mkdir(parents=True, exist_ok=True)
        stale = frame_files(output)
        for path in stale:
            path.unlink()
        if stale:
            print(f"Removed {len(stale)} frames of an earlier recording from {output}/")
        print(f"Recording an orbit around {name} ({len(tets):,} tetrahedra) at {args.size[0]}x{args.size[1]} "
              f"into {output}/ (about {ORBIT_SECONDS:.0f} s)", flush=True)
        with tempfile.TemporaryDirectory() as scratch:
            mesh_file = Path(scratch) / "mesh.npz"
            np.savez(mesh_file, points=points, tets=tets)
            status, messages, seconds = run_recording(args, mesh_file, output)
    finally:
        if xvfb is not None:
            stop_xvfb(xvfb)
            if environment_display is None:
                os.environ.pop("DISPLAY", None)

    frames = frame_files(output)
    if status != 0 or not frames:
        detail = messages.splitlines()[-1] if messages else f"the recorder exited with status {status}"
        print(f"korvel: recording failed: {detail}", file=sys.stderr)
        return 1
    if messages:
        print(messages)
    print(f"Wrote {len(frames)} frames in {seconds:.1f} s: {frames[0]} ... {frames[-1].name}")
    for target, write, what in [(args.gif, write_gif, "the animated GIF"), (args.mp4, write_mp4, "the video")]:
        if not target:
            continue
        try:
            write(frames, target)
        except Exception as error:  # a full disk, an unwritable file, an encoder that gives up
            print(f"korvel: could not write {target}: {error}", file=sys.stderr)
            return 1
        print(f"Wrote {what} {target} ({Path(target).stat().st_size / 1e6:.1f} MB)")
    return 0


# ---------------------------------------------------------------------------------------------
# info


def info(args):
    from .cells import signed_volumes
    from .meshfile import read_file

    try:
        mesh = read_file(args.mesh)
    except OSError as error:
        raise UserError(f"{args.mesh}: {error.strerror or error}") from None
    except ValueError as error:
        raise UserError(str(error)) from None
    points = mesh.points[: mesh.file_points].astype(np.float64)
    print(f"{mesh.path}")
    print(f"  points:        {mesh.file_points:,}")
    for cell_type, count in mesh.cells_by_type.items():
        print(f"  {cell_type + ':':<14} {count:,}")
    finite = points[np.all(np.isfinite(points), axis=1)]
    if len(finite):
        low, high = finite.min(axis=0), finite.max(axis=0)
        print(f"  bounding box:  [{low[0]:.6g}, {high[0]:.6g}] x [{low[1]:.6g}, {high[1]:.6g}] x "
              f"[{low[2]:.6g}, {high[2]:.6g}]")
    if len(finite) < len(points):
        print(f"  not finite:    {len(points) - len(finite):,} points")
    volumes = signed_volumes(mesh.points, mesh.tets)
    extent = float(np.max(high - low)) if len(finite) else 0.0
    # Flat: smaller than a billionth of the bounding cube, relative to the mesh's size.
    degenerate = ~(np.abs(volumes) > 1e-9 * extent**3)
    inverted = (volumes < 0) & ~degenerate
    print(f"  tetrahedra:    {len(mesh.tets):,} to draw"
          + (f" (after splitting {', '.join(t for t in mesh.cells_by_type if t.startswith(('hexa', 'wedge', 'pyra')))})"
             if len(mesh.tets) != mesh.cells_by_type.get("tetra", 0) + mesh.cells_by_type.get("tetra10", 0) else ""))
    print(f"  degenerate:    {int(degenerate.sum()):,} (volume zero or not finite)")
    print(f"  inverted:      {int(inverted.sum()):,} (negative volume)")
    return 0


def main(argv=None):
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
        return {"view": view, "record": record, "info": info}[args.command](args)
    except UserError as error:
        print(f"korvel: error: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("korvel: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
