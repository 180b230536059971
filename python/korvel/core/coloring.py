"""What a picture is coloured by: field values per point or per cell, element quality or
region ids, mapped through matplotlib's colour maps, and the colour bar that explains them."""
from __future__ import annotations

import functools
import importlib.util
import json
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from .. import _native
from .regions import REGION_FIELDS, region_field

if TYPE_CHECKING:
    import PIL.ImageFont
    from numpy.typing import NDArray

    from .conditions import MeshArrays

DEFAULT_CMAP = "viridis"
REGION_CMAP = "tab20"
# tab20's colours in an order where ids next to each other never look alike: its ten strong
# colours first, then the light ones, each at least 44 (CIE76 Delta E) from the colour before
# it, the last from the first too (tab20 itself pairs each colour with its own light shade).
REGION_ORDER = (0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 9, 17, 1, 7, 19, 13, 3, 15, 5, 11)
# Entries of a continuous colour table; the GPU interpolates between them.
TABLE_ENTRIES = 256
NAN_COLOR = tuple(_native.NAN_COLOR)  # the look's defaults live in the native core
_LARGEST = float(np.finfo(np.float32).max)
ColorSpec = Union[str, np.ndarray, None]
# Any matplotlib colour: a name, '#rrggbb', or RGB or RGBA numbers from 0 to 1.
TextColor = Union[str, Sequence[float]]


@dataclass
class Coloring:
    """Values ready for the renderer, with what the colour bar says about them."""

    values: np.ndarray  # float32, one per point or per cell
    per_cell: bool
    table: np.ndarray  # (K, 3) uint8
    nearest: bool  # one table entry per whole value (categories)
    range: Tuple[float, float]
    label: str
    categories: Optional[np.ndarray] = None  # the ids behind 0..K-1, for regions
    category_names: Optional[List[str]] = None  # a name for each id ("" where none), for regions
    note: Optional[str] = None  # what was chosen where the request could mean two things


def _magnitude(values: np.ndarray) -> np.ndarray:
    values = np.asarray(values, dtype=np.float64)
    if values.ndim == 2:
        return np.linalg.norm(values, axis=1) if values.shape[1] > 1 else values[:, 0]
    if values.ndim != 1:
        raise ValueError("colour values must be one number (or one vector) per point or cell, "
                         f"not shape {values.shape}")
    return values


def _per(values: np.ndarray, points: int, cells: int, what: str) -> bool:
    if len(values) == points:
        return False
    if len(values) == cells:
        return True
    raise ValueError(f"{what} has {len(values):,} values; the mesh has {points:,} points and {cells:,} cells")


POINT_PREFIX, CELL_PREFIX = "point:", "cell:"


def _field(color: str, point_data: Mapping[str, np.ndarray],
           cell_data: Mapping[str, np.ndarray]) -> tuple[NDArray[np.float64], bool, str, str | None]:
    """(values, per cell, label, note) of the field a name asks for. "point:NAME" and
    "cell:NAME" choose where a point field and a cell field share a name; a bare name takes
    the point field then, and the note says so."""
    for prefix, data, per_cell in ((POINT_PREFIX, point_data, False), (CELL_PREFIX, cell_data, True)):
        if color.startswith(prefix) and color[len(prefix):] in data:
            name = color[len(prefix):]
            return _magnitude(data[name]), per_cell, f"{name} (per {'cell' if per_cell else 'point'})", None
    if color in point_data:
        note = None
        if color in cell_data:
            note = (f"{color!r} is both a point field and a cell field; the point field is shown "
                    f"({CELL_PREFIX}{color} shows the other)")
        return _magnitude(point_data[color]), False, color + (" (per point)" if note else ""), note
    if color in cell_data:
        return _magnitude(cell_data[color]), True, color, None
    fields = sorted(set(point_data) | set(cell_data))
    raise ValueError(f"no field {color!r} in this mesh (fields: {', '.join(fields) or 'none'}; "
                     f"or 'region', 'quality:<measure>', '{POINT_PREFIX}NAME', '{CELL_PREFIX}NAME')")


# The listed colour maps korvel draws without importing matplotlib, whose import alone costs
# more than colouring a million cells: their colours as data beside this module, exactly
# matplotlib's (scripts/colormaps.py writes the file from matplotlib's ListedColormap.colors).
# Any other map comes through matplotlib itself.
_LISTED_FILE = Path(__file__).with_name("colormaps.json")


@functools.lru_cache(maxsize=None)
def _listed_maps() -> Dict[str, np.ndarray]:
    maps = json.loads(_LISTED_FILE.read_text())["maps"]
    return {name: np.asarray(colours, dtype=np.float64) for name, colours in maps.items()}


def _listed_colours(name: str) -> Optional[np.ndarray]:
    """(N, 3) colours, 0 to 1, of a listed colour map korvel keeps, or None for another map."""
    return _listed_maps().get(name)


def colormap_table(name: str, entries: int = TABLE_ENTRIES) -> np.ndarray:
    """(entries, 3) uint8 samples of a matplotlib colour map."""
    colours = _listed_colours(name)
    if colours is not None:
        # As matplotlib samples a listed map: the entry each value falls in, the top one for 1.
        index = np.minimum((np.linspace(0.0, 1.0, entries) * len(colours)).astype(int), len(colours) - 1)
        return np.ascontiguousarray(np.round(colours[index] * 255), dtype=np.uint8)
    import matplotlib

    try:
        cmap = matplotlib.colormaps[name]
    except KeyError:
        known = ", ".join(sorted(n for n in matplotlib.colormaps if not n.endswith("_r"))[:12])
        raise ValueError(f"unknown colour map {name!r} (for example: {known}, ...)") from None
    samples = cmap(np.linspace(0.0, 1.0, entries))[:, :3]
    return np.ascontiguousarray(np.round(samples * 255), dtype=np.uint8)


def region_colours() -> np.ndarray:
    """(K, 3) colours, 0 to 1, of the qualitative map regions take by default, in REGION_ORDER."""
    colours = _listed_colours(REGION_CMAP)
    if colours is None:
        import matplotlib

        listed = matplotlib.colormaps[REGION_CMAP]
        colours = np.asarray(listed(np.arange(listed.N)))[:, :3]
    return colours[list(REGION_ORDER)]


def resolve(mesh: MeshArrays, color: ColorSpec, *, cmap: Optional[str] = None,
            range: Optional[Sequence[float]] = None) -> Optional[Coloring]:  # noqa: A002 - the public name
    """The colouring `color` asks for on `mesh` (a korvel.Mesh, or (points, tets)), or None.

    color: the name of a point or cell field of the file; "region" for the file's region ids
    (distinct colours, not a ramp); "quality:<measure>" for a measure of korvel.core.quality; or a
    NumPy array with one value (or vector, shown by its length) per point or per cell.
    """
    if color is None:
        return None
    points, tets = mesh[0], mesh[1]
    point_data = getattr(mesh, "point_data", {}) or {}
    cell_data = getattr(mesh, "cell_data", {}) or {}
    label = "values"
    categorical = False
    note = None
    names = None
    ends: Optional[Tuple[float, float]] = None
    outside = 0
    if isinstance(color, str):
        if color == "region":
            name = region_field(cell_data)
            if name is None:
                raise ValueError(f"this mesh carries no region ids (none of the cell fields "
                                 f"{', '.join(REGION_FIELDS)} with whole numbers)")
            values, per_cell, label, categorical = _magnitude(cell_data[name]), True, f"region ({name})", True
            if name == "gmsh:physical":
                names = getattr(mesh, "region_names", None) or None
        elif color.startswith("quality:"):
            from .quality import ALIASES, MEASURE_NAMES, cell_measure, shown_directly, shown_measure
            from .quality import label as measure_label

            name = color.split(":", 1)[1]
            if name not in MEASURE_NAMES:
                raise ValueError(f"unknown quality measure {name!r}: use one of {', '.join(MEASURE_NAMES)}")
            # Only the measure asked for, from the points as the mesh holds them (a file's at
            # the file's own precision); a split cell's tetrahedra take their cell's own.
            per_cell, label = True, measure_label(name)
            if shown_directly(mesh, name):
                # The measure straight into single precision with its ends, in one native pass.
                values, ends, outside = shown_measure(points, tets, ALIASES.get(name, name))
            else:
                values = cell_measure(mesh, name, points, tets)
        else:
            values, per_cell, label, note = _field(color, point_data, cell_data)
    else:
        values = _magnitude(color)
        per_cell = _per(values, len(points), len(tets), "the colour array")

    if categorical:
        finite = np.isfinite(values)
        ids = np.unique(values[finite])
        ranks = np.full(values.shape, np.nan)
        ranks[finite] = np.searchsorted(ids, values[finite])
        entries = max(len(ids), 1)
        if cmap is None:  # the qualitative map's own colours, repeated as often as needed
            colours = region_colours()
            base = np.ascontiguousarray(np.round(colours[np.arange(entries) % len(colours)] * 255), dtype=np.uint8)
        else:
            base = colormap_table(cmap, entries=entries)
        category_names = [names.get(int(v), "") if float(v).is_integer() else "" for v in ids] if names else None
        return Coloring(values=ranks.astype(np.float32), per_cell=per_cell, table=base, nearest=True,
                        range=(0.0, float(max(len(ids) - 1, 0))), label=label, categories=ids,
                        category_names=category_names, note=note)

    # The renderer works in single precision: values beyond its largest number count as
    # infinite, and like every value beyond the range they take the colour of its nearer end.
    if range is not None:
        low, high = (float(v) for v in range)
        if not (np.isfinite(np.float32(low)) and np.isfinite(np.float32(high)) and low <= high):
            raise ValueError(f"range must be two finite numbers (within ±{_LARGEST:.3g}), low to high, not "
                             f"{tuple(range)}")
    elif ends is not None:
        low, high = ends
    else:
        # The ends of the values the renderer can hold, found without a copy of them.
        finite = (values >= -_LARGEST) & (values <= _LARGEST)
        low = float(np.min(values, where=finite, initial=np.inf))
        high = float(np.max(values, where=finite, initial=-np.inf))
    if low > high:
        low, high = 0.0, 1.0
    # Clamped here rather than on the GPU, which interpolates an infinite value into NaN; NaN
    # stays NaN. Straight into the single-precision array the renderer takes.
    if ends is None:
        shown = np.empty(values.shape, dtype=np.float32)
        np.clip(values, low, high, out=shown, casting="same_kind")
    else:
        # Rounding to single precision keeps the order of values, so clamping the rounded
        # values to the rounded ends gives what clamping first and rounding after gives.
        shown = values
        if range is not None or outside:
            np.clip(shown, np.float32(low), np.float32(high), out=shown)
    return Coloring(values=shown, per_cell=per_cell, table=colormap_table(cmap or DEFAULT_CMAP), nearest=False,
                    range=(low, high), label=label, note=note)


def nice_ticks(low: float, high: float, most: int = 6) -> np.ndarray:
    """Round numbers across [low, high], at most `most` intervals apart: steps of 1, 2, 2.5 or 5
    times a power of ten, as chart makers (matplotlib's MaxNLocator) choose them."""
    raw = (high - low) / most
    scale = 10.0 ** np.floor(np.log10(raw))
    for factor in (1.0, 2.0, 2.5, 5.0, 10.0):
        step = factor * scale
        first = np.floor(low / step + 1e-9) * step
        if first + most * step >= high - 1e-9 * step:
            break
    ticks = first + step * np.arange(int(np.floor((high - first) / step + 1e-9)) + 1)
    return np.where(np.abs(ticks) < 1e-9 * step, 0.0, ticks)


def colorbar_ticks(coloring: Coloring) -> np.ndarray:
    """The values the colour bar labels: the region ids, or round numbers across the range,
    its two ends included when they are not round."""
    if coloring.categories is not None:
        return np.asarray(coloring.categories, dtype=np.float64)
    low, high = coloring.range
    if high <= low:
        return np.array([low])
    ticks = nice_ticks(low, high)
    ticks = ticks[(ticks >= low - 1e-9 * abs(high - low)) & (ticks <= high + 1e-9 * abs(high - low))]
    return ticks


# Text is this part of the picture's height (never smaller than the minimum), so that a large
# picture printed at a column's width keeps legible labels.
FONT_SHARE = 0.025
SMALLEST_FONT = 11.0  # pixels
# Text on a transparent picture: readable on the white page most figures land on.
TEXT_ON_TRANSPARENT = (0.1, 0.1, 0.1, 1.0)


def font_pixels(height: int) -> float:
    """The height of text, in pixels, in a picture `height` pixels high."""
    return max(SMALLEST_FONT, FONT_SHARE * height)


def text_color_for(background: Sequence[float],
                   text_color: Optional[TextColor] = None) -> Tuple[float, float, float, float]:
    """The colour of text on a picture: `text_color` (any matplotlib colour) when given; else
    dark on a transparent background (it will land on a page, most often white), white on a
    dark one and black on a light one."""
    if text_color is not None:
        from matplotlib.colors import to_rgba  # only for a colour given by name

        try:
            # matplotlib's hints name tuples only; to_rgba takes any sequence of 3 or 4 numbers.
            return to_rgba(text_color)  # type: ignore[arg-type]
        except ValueError:
            raise ValueError(f"text_color is a matplotlib colour (a name, '#rrggbb' or an RGB triple), "
                             f"not {text_color!r}") from None
    if background[3] == 0:
        return TEXT_ON_TRANSPARENT
    return (1.0, 1.0, 1.0, 1.0) if sum(background[:3]) < 1.5 else (0.0, 0.0, 0.0, 1.0)


def colorbar_width(height: int) -> int:
    """The width of the colour bar's strip beside a picture `height` pixels high: it grows
    with its fonts."""
    return int(max(96, round(height * 0.22)))


def _tick_labels(ticks: np.ndarray) -> list:
    """Tick values written alike: as many decimals as their step needs, or in powers of ten when
    they are very large or very small."""
    if len(ticks) == 0:
        return []
    largest = float(np.max(np.abs(ticks)))
    step = float(np.min(np.diff(ticks))) if len(ticks) > 1 else 0.0
    if largest and (largest >= 1e6 or largest < 1e-3):
        digits = 3 if step <= 0 else max(3, int(np.ceil(np.log10(largest / step))) + 2)
        return [f"{v:.{digits}g}" for v in ticks]
    if step <= 0:
        return [f"{v:g}" for v in ticks]
    exponent = np.floor(np.log10(step) + 1e-9)
    # A step of 2.5 needs one decimal more than its power of ten.
    extra = 1 if abs(step / 10.0 ** exponent - 2.5) < 1e-6 else 0
    decimals = max(0, int(-exponent) + extra)
    return [f"{v:.{decimals}f}" for v in ticks]


def _font(pixels: int) -> PIL.ImageFont.FreeTypeFont | PIL.ImageFont.ImageFont:
    """DejaVu Sans at this size (the font matplotlib ships, found without importing matplotlib),
    or Pillow's own font where it cannot be had."""
    from PIL import ImageFont

    spec = importlib.util.find_spec("matplotlib")
    for folder in (spec.submodule_search_locations or []) if spec else []:
        path = Path(folder) / "mpl-data" / "fonts" / "ttf" / "DejaVuSans.ttf"
        if path.exists():
            return ImageFont.truetype(str(path), pixels)
    return ImageFont.load_default()


def colorbar(coloring: Coloring, height: int, background: Sequence[float] = tuple(_native.BACKGROUND),
             text_color: str | Sequence[float] | None = None) -> np.ndarray:
    """A vertical colour bar with the field's name and tick values, as (height, width, 4)
    uint8 pixels. Its width and its fonts grow with its height (see font_pixels); the text's
    colour is as text_color_for gives it. Drawn with Pillow, which a picture loads anyway,
    rather than with a plotting library, whose import alone would cost more than colouring a
    million cells."""
    from PIL import Image, ImageDraw

    width = colorbar_width(height)
    fill = tuple(int(round(255 * float(np.clip(c, 0, 1)))) for c in background)
    image = Image.new("RGBA", (width, height), fill)
    draw = ImageDraw.Draw(image)
    text = tuple(int(round(255 * c)) for c in text_color_for(background, text_color))
    # The strip's layout: the bar from 8 % to 92 % of the height, 12 % to 28 % of the width.
    left, right = int(round(0.12 * width)), int(round(0.28 * width))
    top, bottom = int(round(0.08 * height)), int(round(0.92 * height))
    span = max(bottom - top, 1)
    table = np.asarray(coloring.table, dtype=np.uint8)
    if coloring.categories is not None:
        count = len(coloring.categories)
        rows = np.minimum(((bottom - np.arange(top, bottom) - 0.5) / span * count).astype(int), count - 1)
        ticks = np.arange(count)
        positions = bottom - (ticks + 0.5) / count * span
        names = [name if len(name) <= 18 else name[:17] + "…" for name in coloring.category_names or [""] * count]
        labels = [f"{v:g} {name}".strip() for v, name in zip(coloring.categories, names)] if count <= 24 else []
        if count > 24:
            positions = []
    else:
        low, high = coloring.range
        if not high > low:
            # One value: its tick at the bottom. A span of 1 would vanish beside a value of 1e16
            # or more, and the ticks' places with it (0 / 0).
            high = low + max(1.0, abs(low))
        rows = np.minimum(((bottom - np.arange(top, bottom) - 0.5) / span * len(table)).astype(int), len(table) - 1)
        ticks = colorbar_ticks(coloring)
        positions = bottom - (ticks - low) / (high - low) * span
        labels = _tick_labels(ticks)
    column = np.concatenate([table[rows], np.full((len(rows), 1), 255, np.uint8)], axis=1)
    pixels = np.array(image)
    pixels[top:bottom, left:right] = column[:, None, :]
    image = Image.fromarray(pixels)
    draw = ImageDraw.Draw(image)
    draw.rectangle([left, top, right - 1, bottom - 1], outline=text)
    tick_font = _font(int(round(0.85 * font_pixels(height))))
    label_font = _font(int(round(font_pixels(height))))
    tick_length = max(2, int(round(0.4 * font_pixels(height))))
    widest = 0
    for position, label in zip(positions, labels):
        y = int(round(position))
        draw.line([right - 1, y, right - 1 + tick_length, y], fill=text)
        box = draw.textbbox((0, 0), label, font=tick_font)
        widest = max(widest, int(box[2] - box[0]))
        draw.text((right + tick_length + 3, y), label, font=tick_font, fill=text, anchor="lm")
    # The field's name, turned to read upwards, beside the tick values.
    box = draw.textbbox((0, 0), coloring.label, font=label_font)
    name = Image.new("RGBA", (int(box[2] - box[0]) + 4, int(box[3] - box[1]) + 4), (0, 0, 0, 0))
    ImageDraw.Draw(name).text((2 - box[0], 2 - box[1]), coloring.label, font=label_font, fill=text)
    name = name.rotate(90, expand=True)
    x = min(right + tick_length + 3 + widest + 6, width - name.width)
    y = max(0, (top + bottom - name.height) // 2)
    image.alpha_composite(name, (max(0, x), y))
    return np.ascontiguousarray(np.asarray(image))


# The status panel's backing: the background, mostly opaque, so that its text reads over the
# mesh and the mesh still shows through.
STATUS_OPACITY = 0.75


def status_panel(lines: Sequence[str], height: int, background: Sequence[float] = tuple(_native.BACKGROUND),
                 text_color: str | Sequence[float] | None = None, *, width: Optional[int] = None) -> np.ndarray:
    """Lines of text on a panel of the background colour, as a window's corner shows them:
    (h, w, 4) uint8 pixels, with fonts as font_pixels gives them for a window `height` high.
    A line too long for `width` pixels is cut short with an ellipsis."""
    from PIL import Image, ImageDraw

    font = _font(int(round(font_pixels(height))))
    text = tuple(int(round(255 * c)) for c in text_color_for(background, text_color))
    pad = max(2, int(round(0.4 * font_pixels(height))))
    measure = ImageDraw.Draw(Image.new("RGBA", (1, 1)))
    if width is not None:
        room = width - 2 * pad
        fitted = []
        for line in lines:
            cut = len(line)
            while cut > 0 and measure.textlength(line if cut == len(line) else line[:cut] + "…", font=font) > room:
                cut -= 1
            fitted.append(line if cut == len(line) else line[:cut].rstrip() + "…")
        lines = fitted
    boxes = [measure.textbbox((0, 0), line, font=font) for line in lines]
    step = int(round(1.3 * font_pixels(height)))
    width = int(max((box[2] for box in boxes), default=0)) + 2 * pad
    fill = tuple(int(round(255 * float(np.clip(c, 0, 1)))) for c in background[:3]) + (
        int(round(255 * STATUS_OPACITY)),)
    image = Image.new("RGBA", (width, step * len(lines) + 2 * pad), fill)
    draw = ImageDraw.Draw(image)
    for row, line in enumerate(lines):
        draw.text((pad, pad + row * step), line, font=font, fill=text)
    return np.ascontiguousarray(np.asarray(image))
