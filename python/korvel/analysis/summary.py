"""What `korvel info` says about a mesh: its counts, extent, data fields and the quality of its
tetrahedra, as text and as histograms."""
from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from .. import _native
from ..core.cell_kinds import CORNERS
from ..core.polyhedra import POLYHEDRAL_TYPES
from ..core.quality import CELL_QUALITY, LABELS, CellQuality, Quality, measure, measures
from ..core.regions import region_field, region_ids
from ..filters.data import SOURCE_CELL, Surface
from ..io.interop import as_mesh
from ..io.meshfile import Mesh, MeshFile, read_file

if TYPE_CHECKING:
    from pathlib import Path

# A tetrahedron whose volume is below this fraction of the regular tetrahedron's on its own
# longest edge is flat for all purposes (float64 arithmetic on float32-precise coordinates
# leaves about 1e-7 of noise), however small or large the cell is.
DEGENERATE_BELOW = 1e-6
PERCENTILES = (("min", 0.0), ("1%", 0.01), ("median", 0.5), ("max", 1.0))
_PLURALS = {"hexahedron": "hexahedra", "tetrahedron": "tetrahedra", "polyhedron": "polyhedra"}
# The kinds of cell whose split adds a point at each one's centre.
_CENTRED = ("hexahedron", "wedge", *POLYHEDRAL_TYPES)


@dataclass
class _Subject:
    name: str
    points: np.ndarray  # float64 (N, 3)
    tets: np.ndarray  # (M, 4)
    point_data: Dict[str, np.ndarray] = field(default_factory=dict)
    cell_data: Dict[str, np.ndarray] = field(default_factory=dict)
    cells_by_type: Optional[Dict[str, int]] = None  # None when not from a file
    file_points: Optional[int] = None
    volume_cells: List[Tuple[str, np.ndarray]] = field(default_factory=list)
    notes: List[str] = field(default_factory=list)


def _subject(source: Any) -> _Subject:
    if isinstance(source, (str, os.PathLike)):
        source = read_file(source)
    if isinstance(source, MeshFile):
        return _Subject(source.path, source.exact_points, source.tets, source.mesh.point_data,
                        source.mesh.cell_data, source.cells_by_type, source.file_points, source.volume_cells,
                        source.notes)
    source = as_mesh(source)
    point_data = source.point_data if isinstance(source, Mesh) else {}
    cell_data = source.cell_data if isinstance(source, Mesh) else {}
    points, tets = source
    points = np.asarray(points, dtype=np.float64)
    tets = np.asarray(tets)
    if points.ndim != 2 or points.shape[1] != 3 or tets.ndim != 2 or tets.shape[1] != 4:
        raise ValueError(f"points must be (N, 3) and tets (M, 4), not {points.shape} and {tets.shape}")
    _native.check_cells(tets, len(points))
    return _Subject("mesh", points, tets, point_data, cell_data, volume_cells=[("tetra", tets)])


def plural(count: int, noun: str) -> str:
    """'1 point', '2 points', '1,204 hexahedra'."""
    return f"{count:,} {noun if count == 1 else _PLURALS.get(noun, noun + 's')}"


def number(value: float, scale: float = 0.0, digits: int = 6) -> str:
    """A value with `digits` significant digits; one whose size is below a billionth of `scale`
    (the rounding noise of a computation at that scale) is 0, and never "-0"."""
    value = float(value)
    if not np.isfinite(value):
        return str(value)
    if abs(value) <= 1e-9 * scale:
        value = 0.0  # -0.0 too
    return f"{value:.{digits}g}"


def duplicate_cells(cells: List[Tuple[str, np.ndarray]]) -> int:
    """Cells with the same corners as an earlier cell of their kind, in any order. (Gmsh's MSH2
    files repeat a cell for each physical group it belongs to.)"""
    count = 0
    for kind in {k for k, _ in cells if k not in POLYHEDRAL_TYPES}:  # polyhedra: by their faces, not compared
        ids = np.concatenate([np.sort(np.asarray(i, dtype=np.int64), axis=1) for k, i in cells if k == kind])
        if len(ids) < 2:
            continue
        # Sorted rows one after the other (np.unique along an axis sorts them far more slowly).
        ordered = ids[np.lexsort(ids.T[::-1])]
        count += int(np.all(ordered[1:] == ordered[:-1], axis=1).sum())
    return count


def _ranked(values: np.ndarray) -> Optional[List[float]]:
    """min, 1st percentile, median and max (nearest rank below), NaN left out."""
    values = np.sort(values[~np.isnan(values)])
    if not len(values):
        return None
    return [values[int(q * (len(values) - 1))] for _, q in PERCENTILES]


def _data_lines(kind: str, data: Dict[str, np.ndarray]) -> List[str]:
    lines = []
    for name, values in data.items():
        values = np.asarray(values)
        components = 1 if values.ndim == 1 else int(np.prod(values.shape[1:]))
        finite = values[np.isfinite(values)] if values.dtype.kind == "f" else values.ravel()
        if len(finite):
            low, high = finite.min(), finite.max()
            scale = max(abs(low), abs(high))
            low, high = number(low, scale), number(high, scale)
            span = f"all {low}" if low == high else f"{low} to {high}"
        else:
            span = "no finite values"
        lines.append(f"    {name:<22} {kind:<9} {plural(components, 'component'):<14} {span}")
    return lines


def describe(source: Mesh | tuple[np.ndarray, np.ndarray] | MeshFile | Path) -> str:
    """Everything `korvel info` prints about a mesh, as text: a mesh file's path, a korvel.Mesh,
    or a (points, tets) pair.

    Points (only those the tetrahedra use), cells by type, the bounding box, the data fields
    with their ranges, each quality measure's minimum, 1st percentile, median and maximum (see
    korvel.core.quality), and counts of inverted, degenerate and duplicate cells.

    A korvel.Surface (a slice, an isosurface, a tube): its triangles, their area and the
    smallest, the bounding box, the data fields with their ranges, and how many cells of its
    mesh the triangles came from.
    """
    if isinstance(source, Surface):
        return _describe_surface(source)
    subject = _subject(source)
    points, tets = subject.points, subject.tets
    lines = [subject.name]

    centres = sum(len(ids) for kind, ids in subject.volume_cells if kind in _CENTRED)
    notes = []
    if subject.file_points is not None and subject.file_points > len(points) - centres:
        notes.append(f"{subject.file_points - (len(points) - centres):,} more in the file, used by no volume cell")
    if centres:
        notes.append(f"{centres:,} added at the centres of split cells")
    lines.append(f"  points:          {len(points):,}" + (f" ({'; '.join(notes)})" if notes else ""))
    for cell_type, count in (subject.cells_by_type or {}).items():
        lines.append(f"  {cell_type + ':':<16} {count:,}")
    split: Dict[str, int] = {}
    for kind, ids in subject.volume_cells:
        if kind != "tetra" and len(ids):
            split[kind] = split.get(kind, 0) + len(ids)
    after = f" (after splitting {', '.join(plural(n, k) for k, n in split.items())})" if split else ""
    lines.append(f"  tetrahedra:      {len(tets):,} to draw{after}")

    finite = np.all(np.isfinite(points), axis=1)
    if finite.any():
        low, high = points[finite].min(axis=0), points[finite].max(axis=0)
        scale = float(np.max(high - low)) or float(np.max(np.abs([low, high])))
        box = " x ".join(f"[{number(a, scale)}, {number(b, scale)}]" for a, b in zip(low, high))
        lines.append(f"  bounding box:    {box}")
    if not finite.all():
        lines.append(f"  not finite:      {plural(int((~finite).sum()), 'point')}")

    data = _data_lines("per point", subject.point_data) + _data_lines("per cell", subject.cell_data)
    lines += ["  data:"] + data if data else ["  data:            none"]
    if subject.notes:
        lines += ["  notes:"] + [f"    {note}" for note in subject.notes]

    quality = measures(points, tets)
    lines += _quality_lines(quality)
    higher = [t for t, n in (subject.cells_by_type or {}).items() if n and t in CORNERS and CORNERS[t][0] != t]
    if higher and len(quality.volume):
        lines.append(f"    (of the corners only: the middle nodes of the {', '.join(higher)} cells are not measured)")
    polyhedral = [t for t, ids in subject.volume_cells if t in POLYHEDRAL_TYPES and len(ids)]
    if polyhedral and len(quality.volume):
        kinds = ", ".join(_PLURALS.get(t, t + "s") for t in dict.fromkeys(polyhedral))
        lines.append(f"    (the {kinds} are measured by the tetrahedra of their split, cones over their faces to "
                     f"their centres)")
    own = _own_cell_quality(subject)
    lines += _own_quality_lines(own)
    lines += _bad_cell_lines(quality, subject, own)
    return "\n".join(lines)


def _describe_surface(surface: Surface) -> str:
    lines = ["surface", f"  triangles:       {len(surface):,}"]
    if len(surface):
        corners = np.asarray(surface.points, dtype=np.float64)[np.asarray(surface.triangles, dtype=np.int64)]
        areas = 0.5 * np.linalg.norm(np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]), axis=1)
        total = float(areas.sum())
        lines.append(f"  area:            {number(total, total)} (smallest triangle {number(areas.min(), total)}"
                     f"{'; ' + plural(int((areas == 0).sum()), 'flat triangle') if (areas == 0).any() else ''})")
        low, high = corners.reshape(-1, 3).min(axis=0), corners.reshape(-1, 3).max(axis=0)
        scale = float(np.max(high - low)) or float(np.max(np.abs([low, high])))
        lines.append("  bounding box:    " + " x ".join(f"[{number(a, scale)}, {number(b, scale)}]"
                                                         for a, b in zip(low, high)))
        source_cells = np.asarray(surface.cell_data.get(SOURCE_CELL, np.full(len(surface), -1)))
        if (source_cells >= 0).any():
            lines.append(f"  from cells:      {len(np.unique(source_cells[source_cells >= 0])):,} of its mesh")
    cell_data = {n: v for n, v in surface.cell_data.items() if n != SOURCE_CELL}
    data = _data_lines("per corner", surface.point_data) + _data_lines("per triangle", cell_data)
    lines += ["  data:"] + data if data else ["  data:            none"]
    return "\n".join(lines)


def _finite_range(values: np.ndarray) -> Optional[List[float]]:
    values = np.asarray(values)
    finite = values[np.isfinite(values)] if values.dtype.kind == "f" else values.ravel()
    return [float(finite.min()), float(finite.max())] if len(finite) else None


def summary(source: MeshFile, times: Optional[Sequence[float]] = None) -> dict:
    """What describe() says, as one dictionary of plain values (for `korvel info --json`): the
    points (drawn, more in the file, added centres), the cells by type, the tetrahedra drawn,
    the bounding box, each field (where, components, the finite range, NaN count), the regions
    (id, name, tetrahedra), the reader's notes, the steps' times when given, each quality
    measure's minimum, 1st percentile, median and maximum, and the counts of bad cells."""
    if isinstance(source, (str, os.PathLike)):
        source = read_file(source)
    subject = _subject(source)
    points, tets = subject.points, subject.tets
    centres = sum(len(ids) for kind, ids in subject.volume_cells if kind in _CENTRED)
    finite = np.all(np.isfinite(points), axis=1)
    fields = []
    for where, data in (("point", subject.point_data), ("cell", subject.cell_data)):
        for name, values in data.items():
            values = np.asarray(values)
            nan = int(np.isnan(values).sum()) if values.dtype.kind == "f" else 0
            fields.append({"name": name, "per": where, "components": 1 if values.ndim == 1 else
                           int(np.prod(values.shape[1:])), "range": _finite_range(values), "nan": nan})
    regions = []
    field_name = region_field(subject.cell_data)
    if field_name is not None:
        ids = np.asarray(subject.cell_data[field_name]).ravel()
        names = getattr(source, "region_names", None) or getattr(getattr(source, "mesh", None), "region_names", {})
        for value, count in zip(*np.unique(ids[np.isfinite(ids)] if ids.dtype.kind == "f" else ids,
                                           return_counts=True)):
            regions.append({"id": int(value), "name": names.get(int(value), ""), "tetrahedra": int(count)})
    quality = measures(points, tets)
    degenerate = ~(quality.relative_volume >= DEGENERATE_BELOW)
    measured = {}
    for name, values in quality._asdict().items():
        ranked = _ranked(values)
        measured[name] = None if ranked is None else dict(zip((label for label, _ in PERCENTILES),
                                                              (float(v) for v in ranked)))
    return {
        "path": subject.name,
        "points": {"drawn": len(points), "centres added": centres,
                   "unused in the file": max(0, (subject.file_points or 0) - (len(points) - centres))},
        "cells by type": dict(subject.cells_by_type or {"tetra": len(tets)}),
        "tetrahedra": len(tets),
        "bounding box": ([points[finite].min(axis=0).tolist(), points[finite].max(axis=0).tolist()]
                         if finite.any() else None),
        "fields": fields,
        "region field": field_name,
        "regions": regions,
        "notes": list(subject.notes),
        "times": None if times is None else [float(t) for t in times],
        "quality": measured,
        "inverted": int(((quality.volume < 0) & ~degenerate).sum()),
        "degenerate": int(degenerate.sum()),
        "duplicates": duplicate_cells(subject.volume_cells),
    }


def _own_cell_quality(subject: _Subject) -> Dict[str, CellQuality]:
    """Verdict's measures of the file's hexahedra, wedges and pyramids, as the file gives them
    (their split tetrahedra are judged with the others)."""
    found = {}
    for kind, cell_measure in CELL_QUALITY.items():
        blocks = [ids for k, ids in subject.volume_cells if k == kind and len(ids)]
        if blocks:
            found[kind] = cell_measure(subject.points, np.concatenate(blocks))
    return found


def _own_quality_lines(own: Dict[str, CellQuality]) -> List[str]:
    if not own:
        return []
    header = "".join(f"{label:>12}" for label, _ in PERCENTILES)
    lines = [f"  {'quality of the cells as in the file:':<36}{header}{'regular':>12}"]
    for kind, quality in own.items():
        ranked = _ranked(quality.scaled_jacobian)
        row = "".join(f"{number(v, 1.0, 4):>12}" for v in ranked) if ranked else f"{'not finite':>12}"
        lines.append(f"    {kind + ' scaled Jacobian':<34}{row}{'1':>12}")
    return lines


def _quality_lines(quality: Quality) -> List[str]:
    if not len(quality.volume):
        return ["  quality:         no tetrahedra"]
    header = "".join(f"{label:>12}" for label, _ in PERCENTILES)
    lines = [f"  {'quality:':<36}{header}{'regular':>12}"]
    for name, values in quality._asdict().items():
        label, regular = LABELS[name]
        ranked = _ranked(values)
        # Volumes are compared with the largest; the other measures are of order 1.
        scale = float(np.nanmax(np.abs(values))) if name == "volume" and ranked else 1.0
        row = "".join(f"{number(v, scale, 4):>12}" for v in ranked) if ranked else f"{'not finite':>12}"
        lines.append(f"    {label:<34}{row}{number(regular, digits=4) if regular is not None else '':>12}")
    return lines


def _bad_cell_lines(quality: Quality, subject: _Subject, own: Dict[str, CellQuality]) -> List[str]:
    degenerate = ~(quality.relative_volume >= DEGENERATE_BELOW)  # NaN from points not finite too
    inverted = (quality.volume < 0) & ~degenerate
    duplicates = duplicate_cells(subject.volume_cells)
    own_lines = [f"  inverted {_PLURALS.get(kind, kind + 's') + ':':<7} {int(q.inverted.sum()):,} (a corner's Jacobian "
                 f"negative, Verdict's {kind} measure)" for kind, q in own.items()]
    return [
        f"  inverted:        {int(inverted.sum()):,} (negative volume{', of the tetrahedra drawn' if own else ''})",
        *own_lines,
        f"  degenerate:      {int(degenerate.sum()):,} (volume below {DEGENERATE_BELOW:g} of the regular "
        f"tetrahedron on the cell's longest edge, or points not finite)",
        f"  duplicates:      {duplicates:,} (cells with the same corners as an earlier one)",
    ]


HISTOGRAM_BINS = 60


def plot_formats() -> List[str]:
    """The file suffixes plot_quality can write (matplotlib's, without a window)."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    return sorted(FigureCanvasAgg(Figure()).get_supported_filetypes())


def _histogram_range(values: np.ndarray) -> Optional[Tuple[float, float]]:
    """The values' range, widened where it is too narrow for the bins to have a width of their
    own in float64 (cells of equal volume to the last few digits): about the values then."""
    if not len(values):
        return None
    low, high = float(values.min()), float(values.max())
    scale = max(abs(low), abs(high), np.finfo(float).tiny)
    if high - low > 1e-9 * scale:
        return None
    return low - 1e-6 * scale, high + 1e-6 * scale


def plot_quality(source: MeshFile | tuple[np.ndarray, np.ndarray], path: str | os.PathLike[str]) -> None:
    """Writes histograms of the quality measures of a mesh (a path, a korvel.Mesh or a
    (points, tets) pair) to the image file `path` (PNG, SVG, PDF: by its suffix).

    Needs matplotlib: pip install 'korvel[plot]'.
    """
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise ImportError("plotting the quality needs matplotlib: pip install 'korvel[plot]'") from None
    subject = _subject(source)
    quality = measures(subject.points, subject.tets)
    # A figure of its own on the Agg canvas: no pyplot, no window, no global state.
    figure = Figure(figsize=(13, 8), layout="constrained")
    FigureCanvasAgg(figure)
    figure.suptitle(f"{os.path.basename(subject.name)}: quality of {plural(len(subject.tets), 'tetrahedron')}")
    for axes, (name, values) in zip(figure.subplots(2, 3).ravel(), quality._asdict().items()):
        label, regular = LABELS[name]
        shown = values[np.isfinite(values)]
        left_out = len(values) - len(shown)
        axes.hist(shown, bins=HISTOGRAM_BINS, range=_histogram_range(shown), color="#4878a8")
        if regular is not None:
            axes.axvline(regular, color="#c44e52", linestyle="--", label="regular tetrahedron")
            axes.legend(loc="upper left", fontsize="small")
        if len(shown):
            axes.set_yscale("log")  # a few bad cells among a million still show
        axes.set_title(label + (f" ({plural(left_out, 'cell')} not finite, left out)" if left_out else ""),
                       fontsize="medium")
        axes.set_xlabel(label)
        axes.set_ylabel("tetrahedra")
    figure.savefig(path)


# The measures by which a cell is worse when lower; for the aspect ratio, higher is worse.
HIGHER_IS_WORSE = {"aspect_ratio"}
DEFAULT_WORST_MEASURE = "scaled_jacobian"
_COLUMNS = {"normalized_radius_ratio": "radius ratio", "min_dihedral_angle": "min dihedral",
            "aspect_ratio": "aspect ratio", "scaled_jacobian": "scaled Jac.", "volume": "volume",
            "relative_volume": "rel. volume"}


def worst_cells(points: np.ndarray, tets: np.ndarray, count: int,
                measure_name: str = DEFAULT_WORST_MEASURE) -> np.ndarray:
    """The ids of the `count` worst tetrahedra by a quality measure, worst first: lowest first,
    highest first for the aspect ratio. Cells whose measure is not a number (points that are
    not finite) are the worst of all; ties go to the lower id."""
    if count < 1:
        raise ValueError(f"the number of worst cells to list is at least 1, not {count}")
    values = measure(points, tets, measure_name)
    key = -values if measure_name in HIGHER_IS_WORSE else values.copy()
    key[np.isnan(key)] = -np.inf
    order = np.argsort(key, kind="stable")
    return order[:count]


def worst_table(source: Mesh | MeshFile, count: int = 10, measure_name: str = DEFAULT_WORST_MEASURE) -> str:
    """The `korvel info --worst` table: for each of the worst cells by `measure_name`, its id,
    region (when the mesh has regions), every quality measure and its centre."""
    if measure_name not in LABELS:
        raise ValueError(f"unknown quality measure {measure_name!r}: use one of {', '.join(LABELS)}")
    subject = _subject(source)
    points, tets = subject.points, np.asarray(subject.tets)
    if not len(tets):
        return "  worst cells:     no tetrahedra"
    ids = worst_cells(points, tets, count, measure_name)
    quality = measures(points, tets[ids])
    every_region = region_ids(subject.cell_data)
    regions = every_region[ids] if every_region is not None else None
    centres = points[tets[ids]].mean(axis=1)
    finite = np.all(np.isfinite(points), axis=1)
    scale = float(np.max(np.abs(points[finite]))) if finite.any() else 1.0
    largest_volume = float(np.nanmax(np.abs(quality.volume))) if len(ids) else 1.0

    order = "highest" if measure_name in HIGHER_IS_WORSE else "lowest"
    lines = [f"  the {plural(len(ids), 'worst cell')} of {len(tets):,} by {LABELS[measure_name][0]}, {order} first "
             f"(cells are the tetrahedra drawn):"]
    header = f"    {'id':>10}" + (f"{'region':>8}" if regions is not None else "")
    header += "".join(f"{_COLUMNS[name]:>14}" for name in Quality._fields) + "  centre"
    lines.append(header)
    for row, cell in enumerate(ids):
        line = f"    {int(cell):>10}"
        if regions is not None:
            line += f"{number(regions[row]):>8}"
        for name in Quality._fields:
            value = getattr(quality, name)[row]
            line += f"{number(value, largest_volume if name == 'volume' else 1.0, 4):>14}"
        line += "  (" + ", ".join(number(v, scale, 5) for v in centres[row]) + ")"
        lines.append(line)
    return "\n".join(lines)
