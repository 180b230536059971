"""What a figure says beside the mesh: an axes triad in a corner, a scale bar in mesh units, a
title and a text label, drawn by matplotlib over the picture. Their lengths come from the
picture's camera, their fonts grow with the picture, and their colour follows the page the
picture will land on.

    picture = korvel.snapshot(mesh, size=(3000, 2000), projection="ortho", transparent=True,
                              axes=True, scale_bar="mm", title="Inlet, 2 ms", label="(a)")
"""
from __future__ import annotations

import math
import re
from dataclasses import dataclass
from typing import TYPE_CHECKING, Optional, Sequence, Tuple, Union

import numpy as np

from ..core.coloring import TextColor, font_pixels, text_color_for
from .camera import Camera

if TYPE_CHECKING:
    import matplotlib.axes
    import matplotlib.backends.backend_agg
    import matplotlib.figure

ScaleBar = Union[bool, float, str, None]
AXIS_COLORS = ("#d62728", "#2ca02c", "#1f77b4")  # x, y, z: red, green, blue, as most viewers draw them
DPI = 100.0
# The scale bar chosen for the picture is about this part of the width of the mesh's part.
SCALE_BAR_SHARE = 0.2
_SCALE_BAR = re.compile(r"^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)?\s*(.*?)\s*$")


@dataclass(frozen=True)
class Annotations:
    """What to draw over a picture (nothing by default)."""

    title: Optional[str] = None
    label: Optional[str] = None
    axes: bool = False
    scale_bar: ScaleBar = None
    text_color: Optional[TextColor] = None  # any matplotlib colour; see coloring.text_color_for

    def __post_init__(self) -> None:
        parse_scale_bar(self.scale_bar)  # refused here, before anything is drawn
        if self.text_color is not None:
            text_color_for((0.0, 0.0, 0.0, 0.0), self.text_color)

    def __bool__(self) -> bool:
        return bool(self.title or self.label or self.axes or parse_scale_bar(self.scale_bar))


def parse_scale_bar(value: ScaleBar) -> Optional[Tuple[Optional[float], str]]:
    """(length in mesh units or None to choose one, unit text) of a scale bar, or None for none.

    True chooses a round length; a number is that length; text is a length and a unit ("2 mm"),
    or a unit alone ("mm") to choose the length."""
    if value is None or value is False:
        return None
    if value is True:
        return None, ""
    length: Optional[float]
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        length, unit = float(value), ""
    elif isinstance(value, str):
        match = _SCALE_BAR.match(value)
        assert match is not None  # every part of the pattern may be empty
        length = float(match.group(1)) if match.group(1) else None
        unit = match.group(2)
    else:
        raise ValueError(f"scale_bar is True, a length in mesh units or text such as '2 mm', not {value!r}")
    if length is not None and not (length > 0 and math.isfinite(length)):
        raise ValueError(f"a scale bar's length is a positive number of mesh units, not {length:g}")
    return length, unit


def round_length(most: float) -> float:
    """The largest 1, 2 or 5 times a power of ten that is at most `most`."""
    power = 10.0 ** math.floor(math.log10(most))
    for step in (5.0, 2.0, 1.0):
        if step * power <= most * (1 + 1e-9):
            return step * power
    return power


def scale_bar_pixels(camera: Camera, height: int, width: int, scale_bar: ScaleBar) -> Tuple[float, int, str]:
    """(length in mesh units, length in whole pixels, its label) of the scale bar for a picture of
    the mesh of this size: the length the camera shows one mesh unit at (everywhere under a
    parallel projection, at the focal point's depth under a perspective)."""
    parsed = parse_scale_bar(scale_bar)
    if parsed is None:
        raise ValueError("no scale bar was asked for")
    length, unit = parsed
    per_unit = camera.pixels_per_unit(height)
    if length is None:
        length = round_length(SCALE_BAR_SHARE * width / per_unit)
    pixels = int(round(length * per_unit))
    if pixels < 1 or pixels > width:
        raise ValueError(f"a scale bar of {length:g} mesh units would be {pixels} pixels long in a picture "
                         f"{width} pixels wide")
    return length, pixels, f"{length:g} {unit}".strip()


def _overlay(width: int, height: int) -> tuple[matplotlib.figure.Figure, matplotlib.axes.Axes,
                                              matplotlib.backends.backend_agg.FigureCanvasAgg]:
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(width / DPI, height / DPI), dpi=DPI)
    figure.patch.set_alpha(0.0)
    axes = figure.add_axes((0, 0, 1, 1))
    axes.set_xlim(0, width)
    axes.set_ylim(height, 0)  # pixel coordinates, top row first, as the picture's
    axes.axis("off")
    return figure, axes, FigureCanvasAgg(figure)


def _pixels(canvas: matplotlib.backends.backend_agg.FigureCanvasAgg, width: int, height: int) -> np.ndarray:
    canvas.draw()
    drawn = np.asarray(canvas.buffer_rgba())
    out = np.zeros((height, width, 4), dtype=np.uint8)
    rows, cols = min(height, drawn.shape[0]), min(width, drawn.shape[1])
    out[:rows, :cols] = drawn[:rows, :cols]
    return out


def _triad(axes: matplotlib.axes.Axes, camera: Camera, corner: Tuple[float, float], length: float, font: float) -> None:
    position, focal, up = (np.asarray(v, dtype=float) for v in (camera.position, camera.focal_point, camera.up))
    back = (position - focal) / np.linalg.norm(position - focal)
    right = np.cross(up, back)
    right /= np.linalg.norm(right)
    upward = np.cross(back, right)
    x0, y0 = corner
    width = max(1.0, font * 0.14) * 72.0 / DPI
    # The axes that point away from the eye first, so that those towards it are drawn over them.
    for axis in sorted(range(3), key=lambda i: back[i]):
        direction = np.array([right[axis], -upward[axis]])  # screen rows grow downwards
        tip = np.array([x0, y0]) + length * direction
        axes.plot([x0, tip[0]], [y0, tip[1]], color=AXIS_COLORS[axis], linewidth=width, solid_capstyle="round")
        text = np.array([x0, y0]) + (length + 0.75 * font) * direction
        axes.text(text[0], text[1], "xyz"[axis], color=AXIS_COLORS[axis], fontsize=font * 72.0 / DPI,
                  ha="center", va="center", fontweight="bold")


def annotate(image: np.ndarray, camera: Camera, annotations: Annotations, *, background: Sequence[float],
             mesh_width: Optional[int] = None) -> np.ndarray:
    """The picture with the annotations drawn over it. The axes triad (bottom left), the scale
    bar (bottom right) and the label (top left) keep to the mesh's part of the picture, the
    first `mesh_width` columns (the colour bar has the rest); the title is centred over the top
    of the whole picture, in the frame's margin."""
    if not annotations:
        return image
    height, width = image.shape[:2]
    mesh_width = width if mesh_width is None else mesh_width
    color = text_color_for(background, annotations.text_color)
    font = font_pixels(height)
    points = font * 72.0 / DPI
    margin = round(font)
    figure, axes, canvas = _overlay(width, height)
    if annotations.title:
        axes.text(width / 2.0, 0.3 * font, annotations.title, color=color, fontsize=1.2 * points, ha="center",
                  va="top")
    if annotations.label:
        axes.text(margin, 0.3 * font, annotations.label, color=color, fontsize=1.2 * points, ha="left", va="top")
    if annotations.axes:
        length = 2.5 * font
        _triad(axes, camera, (margin + length + font, height - margin - length - font), length, font)
    bar = None
    if parse_scale_bar(annotations.scale_bar):
        _, pixels, text = scale_bar_pixels(camera, height, mesh_width, annotations.scale_bar)
        thickness = max(2, round(0.3 * font))
        right = mesh_width - margin
        bottom = height - margin
        bar = (max(0, right - pixels), right, max(0, bottom - thickness), bottom)
        axes.text((bar[0] + bar[1]) / 2.0, bar[2] - 0.3 * font, text, color=color, fontsize=points, ha="center",
                  va="bottom")
    overlay = _pixels(canvas, width, height)
    from PIL import Image

    out = np.asarray(Image.alpha_composite(Image.fromarray(np.ascontiguousarray(image)),
                                           Image.fromarray(overlay))).copy()
    if bar is not None:
        # Filled here rather than by matplotlib, so that its length is exact to the pixel.
        x0, x1, y0, y1 = bar
        out[y0:y1, x0:x1, :3] = np.round(np.asarray(color[:3]) * 255).astype(np.uint8)
        out[y0:y1, x0:x1, 3] = 255
    return out
