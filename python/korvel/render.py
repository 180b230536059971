"""Pictures, recordings and an interactive window of a volume mesh: its elements, the inside
behind a cut, and its data, drawn by the native renderer.

    mesh = korvel.read("part.msh")
    korvel.snapshot(mesh, "part.png", view="iso", edges=True, clip="x<0.3")
    korvel.record(mesh, "frames", edges=True, clip=korvel.Plane((0, 0, 0), (1, 0, 0)), gif="orbit.gif")
    korvel.view(mesh, edges=True)
    korvel.show(mesh, color="quality:scaled_jacobian")   # in a notebook: the picture inline
"""
from __future__ import annotations

import base64
import os
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _native
from .coloring import NAN_COLOR, Coloring, colorbar, resolve

Size = Tuple[int, int]
Color = Sequence[float]
BACKGROUND = (0.1, 0.1, 0.1, 1.0)


@dataclass(frozen=True)
class Plane:
    """A cut: the cells with a corner on the side `normal` points away from are kept (whole:
    the cells the plane meets show as they are). `origin` and `normal` are in mesh units."""

    origin: Sequence[float]
    normal: Sequence[float]


_SHORT_CLIP = re.compile(r"^\s*([xyzXYZ])\s*([<>])\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*$")


def _short_clip(text) -> Tuple[int, bool, float]:
    """(axis, keeps the side below, fraction of the box) of "x<0.3"-style text."""
    match = _SHORT_CLIP.match(str(text))
    if not match:
        raise ValueError(f"a cut looks like x<0.3 or z>0.5 (a fraction of the box), not {text!r}")
    return "xyz".index(match.group(1).lower()), match.group(2) == "<", float(match.group(3))


def parse_clip(clip: Union[str, Plane, None], points: np.ndarray) -> Optional[Plane]:
    """A Plane from a Plane, or from a short form such as "x<0.3" or "z>0.5", whose number is a
    fraction of the mesh's bounding box along that axis (0 its low side, 1 its high side): "x<0.3"
    keeps the cells with a corner in the lowest 30 % of the box's x range."""
    if clip is None or isinstance(clip, Plane):
        return clip
    axis, below, fraction = _short_clip(clip)
    finite = points[np.all(np.isfinite(points), axis=1)]
    low, high = (finite.min(axis=0), finite.max(axis=0)) if len(finite) else (np.zeros(3), np.ones(3))
    origin = (low + high) / 2.0
    origin[axis] = low[axis] + fraction * (high[axis] - low[axis])
    normal = np.zeros(3)
    normal[axis] = 1.0 if below else -1.0
    return Plane(tuple(float(v) for v in origin), tuple(normal))


def _mesh(source):
    """A korvel.Mesh or (points, tets) from a path, a Mesh or a pair of arrays."""
    if isinstance(source, (str, os.PathLike)):
        from .meshfile import read

        return read(source)
    if isinstance(source, tuple) or hasattr(source, "points"):
        return source
    raise TypeError("a mesh is a file path, a korvel.Mesh or a (points, tets) pair")


def _size(size) -> Size:
    width, height = (int(v) for v in size)
    _native.check_window_size(width, height)
    return width, height


def check_look(mesh, *, edge_width: float = 1.0, clip=None, color=None, cmap=None, range=None):  # noqa: A002
    """The cut and the colouring these options ask for on `mesh`; ValueError naming the
    problem when one of them cannot be drawn. Nothing is drawn here."""
    if not edge_width > 0:
        raise ValueError(f"the edge width must be a positive number of pixels, not {edge_width}")
    return parse_clip(clip, np.asarray(mesh[0])), resolve(mesh, color, cmap=cmap, range=range)


class Picture:
    """One rendered image: `array` is (height, width, 4) uint8, top row first. Shown inline by
    Jupyter; `save(path)` writes it as a PNG."""

    def __init__(self, array: np.ndarray):
        self.array = array

    def save(self, path) -> None:
        _native.write_png(os.fspath(path), self.array)

    def _repr_png_(self) -> bytes:
        import io

        from PIL import Image

        buffer = io.BytesIO()
        Image.fromarray(self.array, "RGBA").save(buffer, format="PNG")
        return buffer.getvalue()


class Recording:
    """The frames of a recording, and the animation when one was written (shown inline by Jupyter)."""

    def __init__(self, frames: List[Path], gif: Optional[Path] = None, mp4: Optional[Path] = None):
        self.frames = frames
        self.gif = gif
        self.mp4 = mp4

    def __len__(self) -> int:
        return len(self.frames)

    def _repr_html_(self) -> str:
        if self.gif is None:
            return f"<p>{len(self.frames)} frames in {self.frames[0].parent if self.frames else '?'}</p>"
        data = base64.b64encode(Path(self.gif).read_bytes()).decode("ascii")
        return f'<img src="data:image/gif;base64,{data}" alt="orbit"/>'


class _Scene:
    """A renderer set up for one mesh and one look; the colour bar, when there is one, sits in a
    strip of its own at the right, so it never covers the mesh."""

    def __init__(self, mesh, size: Size, *, edges: bool, edge_width: float, edge_color: Color, clip,
                 color, cmap, value_range, colorbar_shown: bool, transparent: bool, background: Color):
        points = np.ascontiguousarray(mesh[0], dtype=np.float32)
        tets = np.ascontiguousarray(mesh[1], dtype=np.int32)
        width, height = size
        self.background = (0.0, 0.0, 0.0, 0.0) if transparent else tuple(background)
        plane, self.coloring = check_look(mesh, edge_width=edge_width, clip=clip, color=color, cmap=cmap,
                                          range=value_range)
        self.bar = colorbar(self.coloring, height, self.background) if self.coloring and colorbar_shown else None
        mesh_width = width - (self.bar.shape[1] if self.bar is not None else 0)
        _native.check_window_size(mesh_width, height)
        self.size = size
        self.renderer = _native.Renderer(mesh_width, height)
        self.renderer.set_mesh(points, tets,
                               values=self.coloring.values if self.coloring else None,
                               per_cell=bool(self.coloring and self.coloring.per_cell))
        if plane is not None:
            self.renderer.set_cut(plane.origin, plane.normal)
        style = dict(edges=edges, edge_width=edge_width, edge_color=tuple(edge_color), background=self.background,
                     nan_color=NAN_COLOR)
        if self.coloring:
            style.update(table=self.coloring.table, nearest=self.coloring.nearest, range=self.coloring.range)
        self.renderer.set_style(**style)

    def frame(self) -> np.ndarray:
        image = self.renderer.render()
        if self.bar is None:
            return image
        return np.ascontiguousarray(np.concatenate([image, self.bar], axis=1))

    def write(self, path: str, *, in_background: bool = False) -> None:
        if self.bar is None:
            (self.renderer.write_png_in_background if in_background else self.renderer.write_png)(path)
        else:
            _native.write_png(path, self.frame())

    def finish(self) -> None:
        self.renderer.finish()


def _look(scene: _Scene, view: str, azimuth: Optional[float], elevation: Optional[float]) -> None:
    if azimuth is not None or elevation is not None:
        a = np.radians(azimuth or 0.0)
        e = np.radians(elevation or 0.0)
        direction = (np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e))
        scene.renderer.look(direction, (0.0, 0.0, 1.0))
    else:
        scene.renderer.look_named(view)


def snapshot(mesh, path=None, *, size: Size = (800, 600), view: str = "iso", azimuth: Optional[float] = None,
             elevation: Optional[float] = None, edges: bool = False, edge_width: float = 1.0,
             edge_color: Color = (0.08, 0.08, 0.1), clip: Union[str, Plane, None] = None, color=None,
             cmap: Optional[str] = None, range: Optional[Sequence[float]] = None,  # noqa: A002
             colorbar: bool = True, transparent: bool = False, background: Color = BACKGROUND) -> Picture:
    """Draws one picture of `mesh` (a path, a korvel.Mesh or (points, tets)) and, when `path` is
    given, writes it there as a PNG.

    view: "+x", "-x", "+y", "-y", "+z", "-z" or "iso" (looking from that side), unless azimuth
    (degrees about z, 0 from +x) or elevation (degrees above the xy plane) is given. The mesh is
    fitted into the frame with a margin. clip: a Plane, or "x<0.3"-style short forms whose
    number is a fraction of the bounding box. color: a field name, "region", "quality:<measure>"
    or an array per point or per cell; cmap a matplotlib colour map; range the values at its
    ends (clamped beyond). transparent: a transparent background.

        >>> korvel.snapshot(korvel.sample(), "torus.png", view="iso", edges=True, clip="x<0.5")
    """
    mesh = _mesh(mesh)
    scene = _Scene(mesh, _size(size), edges=edges, edge_width=edge_width, edge_color=edge_color, clip=clip,
                   color=color, cmap=cmap, value_range=range, colorbar_shown=colorbar, transparent=transparent,
                   background=background)
    _look(scene, view, azimuth, elevation)
    picture = Picture(scene.frame())
    if path is not None:
        picture.save(path)
    return picture


def show(mesh, **options) -> Picture:
    """snapshot() without a file: in Jupyter the returned picture shows inline."""
    options.pop("path", None)
    return snapshot(mesh, **options)


def frame_name(number: int) -> str:
    return f"{_native.FRAME_PREFIX}{number}{_native.FRAME_SUFFIX}"


def record(mesh, directory, *, axis: Sequence[float] = (0.0, 0.0, 1.0), size: Size = (800, 600),
           edges: bool = False, edge_width: float = 1.0, edge_color: Color = (0.08, 0.08, 0.1),
           clip: Union[str, Plane, None] = None, color=None, cmap: Optional[str] = None,
           range: Optional[Sequence[float]] = None, colorbar: bool = True,  # noqa: A002
           transparent: bool = False, background: Color = BACKGROUND, gif=None, mp4=None,
           progress: Optional[Callable[[int, int], None]] = None) -> Recording:
    """Records the orbit around `mesh` as `directory`/output-frame-N.png, frame-exact: frame i
    shows the orbit at i/30 s, however long a frame takes, so every recording holds the same
    ORBIT_FRAMES frames and its GIF or MP4 lasts as long as the orbit. The camera circles the
    mesh's centre about `axis`, rising as the viewer's orbit does, at a distance that keeps the
    whole mesh in the frame. `progress(done, total)` is called after each frame. The directory
    is created if missing. Other options as for snapshot().

        >>> korvel.record(korvel.sample(), "frames", edges=True, gif="frames/orbit.gif")
    """
    mesh = _mesh(mesh)
    _native.check_orbit(axis, 1.0)
    scene = _Scene(mesh, _size(size), edges=edges, edge_width=edge_width, edge_color=edge_color, clip=clip,
                   color=color, cmap=cmap, value_range=range, colorbar_shown=colorbar, transparent=transparent,
                   background=background)
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    total = _native.ORBIT_FRAMES
    frames = []
    for number in np.arange(total):
        scene.renderer.orbit(tuple(axis), float(number) / _native.CAPTURE_FPS)
        path = directory / frame_name(int(number))
        # Each frame is encoded and written while the next one is drawn.
        scene.write(str(path), in_background=True)
        frames.append(path)
        if progress is not None:
            progress(int(number) + 1, total)
    scene.finish()
    from .video import write_gif, write_mp4

    if gif is not None:
        write_gif(frames, gif)
    if mp4 is not None:
        write_mp4(frames, mp4)
    return Recording(frames, Path(gif) if gif else None, Path(mp4) if mp4 else None)


def view(mesh, *, size: Size = (800, 600), view: str = "iso", edges: bool = False, edge_width: float = 1.0,
         clip: Optional[str] = None, color=None, cmap: Optional[str] = None,
         range: Optional[Sequence[float]] = None) -> None:  # noqa: A002
    """Opens a window on `mesh` until it is closed (needs a display). Turntable camera: drag to
    turn, wheel to zoom, right- or shift-drag to pan, R to reset, F for the fly camera; the cut:
    C on and off, X/Y/Z its axis, [ and ] move it, N keeps the other side; E edges; Escape closes.
    `clip` takes the short form ("x<0.3") to start with a cut."""
    mesh = _mesh(mesh)
    width, height = _size(size)
    coloring = resolve(mesh, color, cmap=cmap, range=range)
    cut, axis, fraction, below = False, 0, 0.5, True
    if clip is not None:
        (axis, below, fraction), cut = _short_clip(clip), True
    options = dict(width=width, height=height, view=view, cut=cut, cut_axis=axis, cut_fraction=fraction,
                   keep_below=below, edges=edges, edge_width=edge_width)
    if coloring:
        options.update(values=coloring.values, per_cell=coloring.per_cell, table=coloring.table,
                       nearest=coloring.nearest, range=coloring.range)
    _native.view(np.ascontiguousarray(mesh[0], dtype=np.float32), np.ascontiguousarray(mesh[1], dtype=np.int32),
                 **options)
