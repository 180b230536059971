"""What a picture is coloured by: field values per point or per cell, element quality or
region ids, mapped through matplotlib's colour maps, and the colour bar that explains them."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Sequence, Tuple, Union

import numpy as np

DEFAULT_CMAP = "viridis"
REGION_CMAP = "tab20"
# Entries of a continuous colour table; the GPU interpolates between them.
TABLE_ENTRIES = 256
NAN_COLOR = (0.55, 0.55, 0.55)
# Region tags the files carry, in the order they are looked for.
REGION_FIELDS = ("gmsh:physical", "medit:ref", "CellEntityIds", "gmsh:geometrical")

ColorSpec = Union[str, np.ndarray, None]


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


def _magnitude(values: np.ndarray) -> np.ndarray:
    values = np.asarray(values, dtype=np.float64)
    if values.ndim == 2:
        return np.linalg.norm(values, axis=1) if values.shape[1] > 1 else values[:, 0]
    if values.ndim != 1:
        raise ValueError(f"colour values must be one number (or one vector) per point or cell, not shape {values.shape}")
    return values


def _per(values: np.ndarray, points: int, cells: int, what: str) -> bool:
    if len(values) == points:
        return False
    if len(values) == cells:
        return True
    raise ValueError(f"{what} has {len(values):,} values; the mesh has {points:,} points and {cells:,} cells")


def colormap_table(name: str, entries: int = TABLE_ENTRIES) -> np.ndarray:
    """(entries, 3) uint8 samples of a matplotlib colour map."""
    import matplotlib

    try:
        cmap = matplotlib.colormaps[name]
    except KeyError:
        known = ", ".join(sorted(n for n in matplotlib.colormaps if not n.endswith("_r"))[:12])
        raise ValueError(f"unknown colour map {name!r} (for example: {known}, ...)") from None
    samples = cmap(np.linspace(0.0, 1.0, entries))[:, :3]
    return np.ascontiguousarray(np.round(samples * 255), dtype=np.uint8)


def resolve(mesh, color: ColorSpec, *, cmap: Optional[str] = None,
            range: Optional[Sequence[float]] = None) -> Optional[Coloring]:  # noqa: A002 - the public name
    """The colouring `color` asks for on `mesh` (a korvel.Mesh, or (points, tets)), or None.

    color: the name of a point or cell field of the file; "region" for the file's region ids
    (distinct colours, not a ramp); "quality:<measure>" for a measure of korvel.quality; or a
    NumPy array with one value (or vector, shown by its length) per point or per cell.
    """
    if color is None:
        return None
    points, tets = mesh[0], mesh[1]
    point_data = getattr(mesh, "point_data", {}) or {}
    cell_data = getattr(mesh, "cell_data", {}) or {}
    label = "values"
    categorical = False
    if isinstance(color, str):
        if color == "region":
            name = next((n for n in REGION_FIELDS if n in cell_data), None)
            if name is None:
                raise ValueError("this mesh carries no region ids (Gmsh physical groups, Medit references)")
            values, per_cell, label, categorical = _magnitude(cell_data[name]), True, "region", True
        elif color.startswith("quality:"):
            from .quality import LABELS, measures

            measure = color.split(":", 1)[1]
            if measure not in LABELS:
                raise ValueError(f"unknown quality measure {measure!r}: use one of {', '.join(LABELS)}")
            values = getattr(measures(points, tets), measure)
            per_cell, label = True, LABELS[measure][0]
        elif color in point_data:
            values, per_cell, label = _magnitude(point_data[color]), False, color
        elif color in cell_data:
            values, per_cell, label = _magnitude(cell_data[color]), True, color
        else:
            fields = sorted(set(point_data) | set(cell_data))
            raise ValueError(f"no field {color!r} in this mesh (fields: {', '.join(fields) or 'none'}; "
                             f"or 'region', 'quality:<measure>')")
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
            import matplotlib

            colours = np.asarray(matplotlib.colormaps[REGION_CMAP].colors)
            base = np.ascontiguousarray(np.round(colours[np.arange(entries) % len(colours)] * 255), dtype=np.uint8)
        else:
            base = colormap_table(cmap, entries=entries)
        return Coloring(values=ranks.astype(np.float32), per_cell=per_cell, table=base, nearest=True,
                        range=(0.0, float(max(len(ids) - 1, 0))), label=label, categories=ids)

    finite = values[np.isfinite(values)]
    if range is not None:
        low, high = (float(v) for v in range)
        if not (np.isfinite(low) and np.isfinite(high) and low <= high):
            raise ValueError(f"range must be two finite numbers, low to high, not {tuple(range)}")
    elif len(finite):
        low, high = float(finite.min()), float(finite.max())
    else:
        low, high = 0.0, 1.0
    return Coloring(values=np.ascontiguousarray(values, dtype=np.float32), per_cell=per_cell,
                    table=colormap_table(cmap or DEFAULT_CMAP), nearest=False, range=(low, high), label=label)


def colorbar_ticks(coloring: Coloring) -> np.ndarray:
    """The values the colour bar labels: the region ids, or round numbers across the range,
    its two ends included when they are not round."""
    if coloring.categories is not None:
        return np.asarray(coloring.categories, dtype=np.float64)
    from matplotlib.ticker import MaxNLocator

    low, high = coloring.range
    if high <= low:
        return np.array([low])
    ticks = MaxNLocator(nbins=6).tick_values(low, high)
    ticks = ticks[(ticks >= low - 1e-9 * abs(high - low)) & (ticks <= high + 1e-9 * abs(high - low))]
    return ticks


def colorbar(coloring: Coloring, height: int, background=(0.1, 0.1, 0.1, 1.0)) -> np.ndarray:
    """A vertical colour bar with the field's name and tick values, as (height, width, 4)
    uint8 pixels, drawn by matplotlib with its own fonts. Its width follows its height."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.colors import BoundaryNorm, ListedColormap, Normalize
    from matplotlib.figure import Figure
    import matplotlib.cm

    dpi = 100.0
    width = int(np.clip(round(height * 0.22), 96, 260))
    figure = Figure(figsize=(width / dpi, height / dpi), dpi=dpi)
    figure.patch.set_facecolor(background)
    figure.patch.set_alpha(background[3])
    text = "white" if sum(background[:3]) < 1.5 or background[3] == 0 else "black"
    axes = figure.add_axes([0.12, 0.08, 0.16, 0.84])
    colours = ListedColormap(coloring.table / 255.0)
    if coloring.categories is not None:
        count = len(coloring.categories)
        norm = BoundaryNorm(np.arange(count + 1) - 0.5, count)
        mappable = matplotlib.cm.ScalarMappable(norm=norm, cmap=colours)
        bar = figure.colorbar(mappable, cax=axes, ticks=np.arange(count) if count <= 24 else None)
        if count <= 24:
            bar.ax.set_yticklabels([f"{v:g}" for v in coloring.categories])
    else:
        low, high = coloring.range
        if high <= low:
            high = low + 1.0
        mappable = matplotlib.cm.ScalarMappable(norm=Normalize(low, high), cmap=colours)
        bar = figure.colorbar(mappable, cax=axes, ticks=colorbar_ticks(coloring))
    bar.set_label(coloring.label, color=text, fontsize=max(8, min(14, height / 50)))
    bar.ax.tick_params(colors=text, labelsize=max(7, min(12, height / 60)))
    bar.outline.set_edgecolor(text)
    canvas = FigureCanvasAgg(figure)
    canvas.draw()
    pixels = np.asarray(canvas.buffer_rgba())
    return np.ascontiguousarray(pixels[:height, :width])
