"""Several meshes in one figure: a grid of views sharing one camera and one colour range, each
with a title, and one colour bar for all.

    korvel.grid(["coarse.msh", "fine.msh"], "cmp.png", shape=(2, 1), color="temperature", edges=True)
"""
from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, Optional, Sequence, Tuple

import numpy as np

from ..core.coloring import colorbar, resolve
from .outputs import Picture
from .scene import BACKGROUND, DEFAULT_SIZE, Scene, check_size, load_mesh
from .series_video import label_font

if TYPE_CHECKING:
    from ..core.coloring import ColorSpec

TITLE_SHARE = 0.08  # of a view's height, above it, for its title


def _shape(count: int, shape: str | None) -> Tuple[int, int]:
    """(columns, rows): given, or as many columns as views up to three."""
    if shape is None:
        columns = min(count, 3)
        return columns, -(-count // columns)
    if isinstance(shape, str):
        try:
            columns, rows = (int(v) for v in shape.lower().split("x"))
        except ValueError:
            raise ValueError(f"a grid looks like 2x1 (columns x rows), not {shape!r}") from None
    else:
        columns, rows = (int(v) for v in shape)
    if columns < 1 or rows < 1 or columns * rows < count:
        raise ValueError(f"a grid of {columns}x{rows} has no room for {count} views")
    return columns, rows


def _title_strip(text: str, width: int, height: int, background: Sequence[float]) -> np.ndarray:
    from PIL import Image, ImageDraw

    fill = tuple(int(round(255 * v)) for v in background)
    image = Image.new("RGBA", (width, height), fill)
    draw = ImageDraw.Draw(image)
    font = label_font(max(8, int(height * 0.6)))
    colour = (255, 255, 255, 255) if sum(background[:3]) < 1.5 or background[3] == 0 else (0, 0, 0, 255)
    left, top, right, bottom = draw.textbbox((0, 0), text, font=font)
    draw.text(((width - (right - left)) / 2 - left, (height - (bottom - top)) / 2 - top), text, font=font, fill=colour)
    return np.asarray(image)


def grid(items: Sequence, path: str | os.PathLike[str] | None = None, *, shape: str | None = None,
         size: Tuple[int, int] = DEFAULT_SIZE, view: str = "iso",
         azimuth: Optional[float] = None, elevation: Optional[float] = None, titles: Optional[Sequence[str]] = None,
         share_camera: bool = True, share_range: bool = True, colorbar_shown: bool = True,
         transparent: bool = False, background: Sequence[float] = BACKGROUND, color: ColorSpec = None,
         cmap: str | None = None, range: Sequence[float] | None = None,  # noqa: A002
         **layer: Any) -> Picture:
    """One picture of several meshes (paths, korvel.Mesh or (points, tets)) side by side, `shape`
    (columns, rows, or "2x1") of views filling `size` together. The views share one camera (fitted
    to all of them) and one colour range (the union of theirs), unless asked otherwise; each has
    a title (the file's name, or `titles`). Options as Scene.add's. Returns a korvel.Picture."""
    if not len(items):
        raise ValueError("a grid needs at least one mesh")
    width, height = check_size(size)
    columns, rows = _shape(len(items), shape)
    meshes = [load_mesh(item) for item in items]
    if titles is None:
        titles = [os.path.basename(os.fspath(item)) if isinstance(item, (str, os.PathLike)) else f"{number + 1}"
                  for number, item in enumerate(items)]
    if len(titles) != len(items):
        raise ValueError(f"{len(titles)} titles for {len(items)} views")
    background = (0.0, 0.0, 0.0, 0.0) if transparent else tuple(float(v) for v in background)
    shared = None
    if color is not None and range is None and share_range:
        ranges = [coloring.range for mesh in meshes if (coloring := resolve(mesh, color, cmap=cmap)) is not None]
        range = (min(r[0] for r in ranges), max(r[1] for r in ranges))  # noqa: A001
        shared = resolve(meshes[0], color, cmap=cmap, range=range)
    elif color is not None and range is not None:
        shared = resolve(meshes[0], color, cmap=cmap, range=range)
    bar = colorbar(shared, height, background) if shared is not None and colorbar_shown and not shared.nearest \
        else None
    views_width = width - (bar.shape[1] if bar is not None else 0)
    cell_width, cell_height = views_width // columns, height // rows
    title_height = max(12, int(cell_height * TITLE_SHARE))
    check_size((cell_width, cell_height - title_height))

    scenes = []
    for mesh in meshes:
        scene = Scene((cell_width, cell_height - title_height), background=background, colorbar=False)
        scene.add(mesh, color=color, cmap=cmap, range=range, **layer)
        scenes.append(scene)
    camera = None
    if share_camera:
        together = Scene((cell_width, cell_height - title_height), background=background, colorbar=False)
        for mesh in meshes:
            together.add(mesh, **{k: v for k, v in layer.items() if k in ("clip", "slice", "warp", "scale",
                                                                           "contour", "glyphs", "crinkle")})
        together.look(view, azimuth=azimuth, elevation=elevation)
        camera = together.camera
    figure = np.zeros((height, width, 4), dtype=np.uint8)
    figure[...] = np.round(np.asarray(background) * 255).astype(np.uint8)
    for number, (scene, title) in enumerate(zip(scenes, titles)):
        scene.look(view, azimuth=azimuth, elevation=elevation)
        if camera is not None:
            scene.camera = camera
        column, row = number % columns, number // columns
        x, y = column * cell_width, row * cell_height
        figure[y:y + title_height, x:x + cell_width] = _title_strip(str(title), cell_width, title_height, background)
        figure[y + title_height:y + cell_height, x:x + cell_width] = scene.render()
    if bar is not None:
        figure[:, views_width:views_width + bar.shape[1]] = bar
    picture = Picture(np.ascontiguousarray(figure))
    if path is not None:
        picture.save(path)
    return picture
