"""A scene of layers: several things in one picture, each with its own look.

    scene = korvel.Scene(size=(1600, 1200))
    scene.add(mesh, opacity=0.15)                                  # a faint hull for context
    scene.add(mesh, clip="x<0.5", edges=True, color="region")      # the inside, in colour
    scene.snapshot("part.png", view="iso")                         # also record(), show(), korvel.view(scene)

Every layer is drawn by one renderer: opaque layers first, then see-through ones blended
without sorting (weighted order-independent transparency), so a faint hull around coloured
inner cells looks right from every side. korvel.snapshot(), record() and view() build a scene
of one layer.
"""
from __future__ import annotations

import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from .. import _native
from ..core.coloring import Coloring, colorbar, colorbar_width, resolve, text_color_for
from ..core.conditions import Chooser
from ..core.planes import Plane, cut_mask, parse_clip, parse_planes
from ..core.regions import region_field
from ..core.transfer import opacity_curve, unit_length
from ..filters.data import SOURCE_CELL, Surface, cells_of, extract
from ..filters.geometry import Soup, layer_soup, warp_mesh
from ..filters.streamlines import MAGNITUDE, Streamlines
from ..io.interop import as_mesh
from ..io.pieces import Pieces
from . import export as exporting
from .annotate import Annotations, annotate
from .camera import ORTHO, Camera, CameraSpec, as_camera, check_projection, picture_text
from .outputs import Picture, Progress, Recording, animation_targets, check_path, frame_name
from .picking import describe_pick
from .video import write_gif, write_mp4

if TYPE_CHECKING:
    from ..core.coloring import ColorSpec
    from ..core.conditions import WhereSpec, _Within
    from ..core.transfer import Opacity
    from ..io.meshfile import Mesh
    from .annotate import ScaleBar
    from .picking import Pick

Size = Tuple[int, int]
Color = Sequence[float]

# The look's defaults live in the native core; these are the same values, read from it.
BACKGROUND: Tuple[float, ...] = tuple(_native.BACKGROUND)
SURFACE_COLOR: Tuple[float, ...] = tuple(_native.SURFACE_COLOR)
EDGE_COLOR: Tuple[float, ...] = tuple(_native.EDGE_COLOR)
EDGE_WIDTH: float = float(_native.EDGE_WIDTH)
NAN_COLOR: Tuple[float, ...] = tuple(_native.NAN_COLOR)
DEFAULT_SIZE: Size = tuple(_native.DEFAULT_SIZE)  # type: ignore[assignment]
VIEW_NAMES: Tuple[str, ...] = tuple(_native.VIEW_NAMES)
# Chosen cells without a colour of their own stand out in this; the rest of the mesh around
# them is a faint hull of this opacity (context="ghost").
HIGHLIGHT_COLOR: Tuple[float, ...] = tuple(_native.HIGHLIGHT_COLOR)
CONTEXT_OPACITY: float = float(_native.CONTEXT_OPACITY)
# The edges of chosen cells on a dark background: the light grey of an uncoloured surface.
CHOSEN_EDGE_ON_DARK: Tuple[float, ...] = SURFACE_COLOR[:3]
CONTEXTS = ("ghost", "outline", "none")
# A mesh given as pieces is drawn by korvel.parallel.pieces, which registers itself here when
# korvel is imported: this layer never imports the one above it.
add_pieces: Optional[Callable[..., "Layer"]] = None
# Layers of pieces composited by depth (each worker draws its pieces, the nearest pixel kept) are
# drawn by korvel.parallel.pieces too: the frame as the native scene's render() gives it.
composite_frame: Optional[Callable[["Scene"], np.ndarray]] = None


def load_mesh(source: object) -> Any:  # what as_mesh gives, or korvel.Pieces as they are
    """A korvel.Mesh, korvel.Surface or (points, tets) from anything korvel.io.interop.as_mesh
    takes: a path, a Mesh, a Surface, a pair of arrays, or a mesh of meshio, PyVista or scikit-fem;
    korvel.Pieces as they are."""
    return source if isinstance(source, Pieces) else as_mesh(source)


def surface_soup(surface: Surface, color: ColorSpec = None, cmap: Optional[str] = None,
                 value_range: Optional[Sequence[float]] = None) -> Soup:
    """The triangles of a korvel.Surface for a layer, coloured by one of its fields (per corner,
    interpolated; per triangle, flat) or an array of one value per corner or per triangle."""
    if isinstance(color, str) and (color.startswith("quality:") or color == "region" and
                                   region_field(surface.cell_data) is None):
        raise ValueError(f"color={color!r} describes a mesh's cells; a surface is coloured by its own fields "
                         f"({', '.join(sorted(set(surface.point_data) | set(surface.cell_data))) or 'none'})")
    coloring = resolve(surface, color, cmap=cmap, range=value_range)
    values = None
    if coloring is not None:
        values = np.repeat(coloring.values, 3) if coloring.per_cell else coloring.values
        values = np.ascontiguousarray(values, dtype=np.float32)
    source = surface.cell_data.get(SOURCE_CELL)
    cells = None if source is None else np.ascontiguousarray(np.where(source < 0, 0, source), dtype=np.uint32)
    return Soup(np.ascontiguousarray(surface.points, dtype=np.float32), values, cells, coloring)


def check_size(size: Sequence[int] | tuple[int, int]) -> Size:
    width, height = (int(v) for v in size)
    _native.check_window_size(width, height)
    return width, height


def _check_cut(mesh: Mesh | tuple[np.ndarray, np.ndarray], plane: Plane, clip: Plane | str | None) -> None:
    """Refuses a plane that is not finite or has no direction, and a cut that keeps no cell
    (which would draw an empty picture). Cells are kept as the renderer keeps them: with a
    corner strictly on the side the normal points away from, in single-precision points."""
    origin, normal = (np.asarray(v, dtype=np.float64).ravel() for v in (plane.origin, plane.normal))
    if origin.shape != (3,) or normal.shape != (3,):
        raise ValueError(f"a cut's origin and normal are three numbers each, not {plane.origin} and {plane.normal}")
    if not (np.all(np.isfinite(origin)) and np.all(np.isfinite(normal))):
        raise ValueError(f"a cut's origin and normal must be finite, not {tuple(origin)} and {tuple(normal)}")
    if not np.any(normal):
        raise ValueError("a cut's normal must not be zero")
    if not len(mesh[1]):
        return
    if not cut_mask(mesh, plane).any():
        what = repr(clip) if isinstance(clip, str) else f"through {tuple(origin)} with normal {tuple(normal)}"
        raise ValueError(f"the cut {what} keeps no cells: it keeps those with a corner on the side its normal "
                         f"points away from")


def check_angles(azimuth: Optional[float], elevation: Optional[float]) -> None:
    """Refuses an azimuth or elevation that is not a finite number of degrees."""
    for name, value in (("azimuth", azimuth), ("elevation", elevation)):
        if value is not None and not np.isfinite(float(value)):
            raise ValueError(f"the {name} must be a finite number of degrees, not {value}")


def check_room(size: Size, bars: Sequence[int], what: str = "picture") -> int:
    """The width left for the mesh beside colour bars `bars` pixels wide in a picture (or a
    window: `what`) of `size`; ValueError when none is."""
    width, height = size
    taken = int(sum(bars))
    if width - taken < 1:
        raise ValueError(f"a {what} {width} pixels wide has no room for the mesh beside its colour bar, which "
                         f"takes {taken} pixels at a height of {height}: make it wider, or leave the bar out "
                         f"(colorbar=False, --no-colorbar)")
    return width - taken


def check_look(mesh: Mesh | Tuple[np.ndarray, np.ndarray], *, edge_width: float = EDGE_WIDTH,
               clip: Union[str, Plane, None] = None, color: ColorSpec = None, cmap: Optional[str] = None,
               range: Optional[Sequence[float]] = None, size: Optional[Size] = None,  # noqa: A002
               colorbar: bool = True, what: str = "picture") -> Tuple[Optional[Plane], Optional[Coloring]]:
    """The cut and the colouring these options ask for on `mesh`; ValueError naming the
    problem when one of them cannot be drawn (a cell index outside the points, a cut that is
    not finite or keeps no cell, a picture, or a window (`what`), of `size` too narrow for its
    colour bar). Nothing is drawn here."""
    if not edge_width > 0:
        raise ValueError(f"the edge width must be a positive number of pixels, not {edge_width}")
    _native.check_cells(mesh[1], len(mesh[0]))
    plane = parse_clip(clip, np.asarray(mesh[0]))
    if plane is not None:
        _check_cut(mesh, plane, clip)
    coloring = resolve(mesh, color, cmap=cmap, range=range)
    if size is not None:
        check_room(size, [colorbar_width(size[1])] if coloring and colorbar else [], what)
    return plane, coloring


def _luminance(colour: Sequence[float]) -> float:
    """The relative luminance of an RGB colour of components 0 to 1 (Rec. 709's weights); a
    transparent background counts as the light page a picture most often lands on."""
    if len(colour) > 3 and colour[3] == 0:
        return 1.0
    return 0.2126 * colour[0] + 0.7152 * colour[1] + 0.0722 * colour[2]


@dataclass
class Layer:
    """One thing a scene shows: a mesh's cells (all, or those a cut keeps) with its look. Change
    it through Scene.add's options; `visible` and `opacity` may be set afterwards with set()."""

    mesh: Any
    clip: Optional[Plane]
    coloring: Optional[Coloring]
    style: Dict[str, Any]
    index: int = -1
    # The cells shown (one uint8 per cell), when a selection chose them, cut or not.
    keep: Optional[np.ndarray] = field(default=None, repr=False)
    owner: Optional["Scene"] = field(default=None, repr=False)
    soup: Any = field(default=None, repr=False)  # korvel.filters.geometry.Soup: triangles shown instead of the cells
    # Shown as each cell shrunk towards its centre by this factor (a triangle soup).
    shrink: Optional[float] = None
    # The faint hull or outline around a selection, a layer of its own.
    context: Optional["Layer"] = field(default=None, repr=False)
    # The mesh as conditions see it, keeping the quality measures they asked for.
    chooser: Any = field(default=None, repr=False)
    # The planes of a layer of slices, which the window's keys move.
    planes: Optional[list] = field(default=None, repr=False)
    # The condition that chose the cells in `keep`, as given (text, a Condition or a mask).
    where: Any = field(default=None, repr=False)
    # A volume rendering of the coloured field instead of a surface: set_volume's look
    # (table, range, opacity curve, unit length).
    volume: Optional[Dict[str, Any]] = field(default=None, repr=False)
    # Which sides of each triangle of `soup` are edges (bit k: opposite corner k), or None for all.
    edge_flags: Optional[np.ndarray] = field(default=None, repr=False)
    # The triangles of `soup` are the outside of a body of cells, each wound to face out (a mesh's
    # surface joined from its pieces): drawn opaque, their back faces are culled.
    outward: bool = False

    STYLE_NAMES = ("visible", "opacity", "edges", "edge_width", "edge_color", "surface_color")

    def set(self, **style: Any) -> None:
        """Changes the look: visible, opacity, edges, edge_width, edge_color, surface_color."""
        unknown = sorted(set(style) - set(self.STYLE_NAMES))
        if unknown:
            raise TypeError(f"a layer has no option {unknown[0]!r}; it takes {', '.join(self.STYLE_NAMES)}")
        if "opacity" in style and not 0.0 < float(style["opacity"]) <= 1.0:
            raise ValueError(f"opacity lies in (0, 1], not {style['opacity']}")
        if "edge_width" in style and not float(style["edge_width"]) > 0:
            raise ValueError(f"the edge width must be a positive number of pixels, not {style['edge_width']}")
        self.style.update(style)
        if self.owner is not None:
            self.owner._restyle(self, bar="visible" in style and self.coloring is not None)

    @property
    def picked_cells(self) -> Any:
        """The mesh whose cells the layer's picks name: its own, or, for a filter's triangles, the
        mesh they came from (None when they do not say)."""
        if isinstance(self.mesh, Surface):
            return self.mesh.source
        return self.mesh

    @property
    def selected(self) -> int:
        """How many cells the layer shows (after any selection and cut)."""
        if self.keep is not None:
            return int(np.count_nonzero(self.keep))
        if self.clip is not None:
            return int(np.count_nonzero(cut_mask(self.mesh, self.clip)))
        return len(self.mesh[1])

    def triangles(self) -> Tuple[np.ndarray, Optional[np.ndarray], np.ndarray]:
        """The shrunk cells' triangles: (positions (3T, 3), values (3T,) or None, cells (T,))."""
        points = np.ascontiguousarray(self.mesh[0], dtype=np.float32)
        tets = np.asarray(self.mesh[1])  # narrowed natively, once every index is known to be a point's
        keep = self.keep if self.keep is not None else cut_mask(self.mesh, self.clip) if self.clip else None
        values = self.coloring.values if self.coloring else None
        return _native.shrink_cells(points, tets, keep, float(self.shrink or 1.0), values=values,
                                    per_cell=bool(self.coloring and self.coloring.per_cell))

    def source(self) -> "_native.LayerSource":
        """What the layer shows, as every native scene and window takes it: its cells (all, or
        those chosen or cut), triangles (slices, level surfaces, arrows, shrunk cells, curved
        cells' faces) or a field through the cells (a volume rendering)."""
        if self.volume is not None:
            assert self.coloring is not None
            keep = self.keep if self.keep is not None else cut_mask(self.mesh, self.clip) if self.clip else None
            return _native.LayerSource.volume(np.ascontiguousarray(self.mesh[0], dtype=np.float32),
                                              np.asarray(self.mesh[1]), values=self.coloring.values,
                                              per_cell=self.coloring.per_cell, keep=keep, **self.volume)
        if self.soup is not None:
            triangles = _native.LayerSource.triangles(self.soup.positions, self.soup.values, self.soup.cells,
                                                      edge_flags=self.edge_flags, outward=self.outward)
            if not self.planes:
                return triangles
            # Slices a window's keys move: the mesh and field they cut again.
            return _native.LayerSource.slices(
                triangles, np.ascontiguousarray(self.mesh[0], dtype=np.float32), np.asarray(self.mesh[1]),
                [(tuple(map(float, p.origin)), tuple(map(float, p.normal))) for p in self.planes],
                values=self.coloring.values if self.coloring else None,
                per_cell=bool(self.coloring and self.coloring.per_cell))
        if self.shrink is not None:
            return _native.LayerSource.triangles(*self.triangles())
        points = np.ascontiguousarray(self.mesh[0], dtype=np.float32)
        tets = np.asarray(self.mesh[1])  # narrowed natively, once every index is known to be a point's
        keep = self.keep if self.keep is not None else cut_mask(self.mesh, self.clip) if self.clip else None
        # A mesh of split hexahedra, wedges or pyramids shows its own cells' edges.
        return _native.LayerSource.cells(points, tets, values=self.coloring.values if self.coloring else None,
                                         per_cell=bool(self.coloring and self.coloring.per_cell), keep=keep,
                                         edge_mask=getattr(self.mesh, "edge_mask", None),
                                         split_blocks=list(getattr(self.mesh, "split_blocks", ())))

    @staticmethod
    def search(source: "_native.LayerSource") -> Optional["_native.SurfaceSearch"]:
        """The search of the surface `source` shows, started now on a helper thread (None for
        triangles): chosen or cut cells are searched as such, never the whole mesh."""
        return _native.SurfaceSearch(source) if source.kind == "cells" else None

    def upload(self, scene: "_native.Scene", *, frame_kept: bool = True,
               source: Optional["_native.LayerSource"] = None,
               search: Optional["_native.SurfaceSearch"] = None) -> None:
        """Hands the layer's source (self.source(), or `source` with the surface `search` of it
        found) and style to its place (self.index) in a native scene."""
        scene.set_source(self.index, self.source() if source is None else source, frame_kept=frame_kept,
                         search=search)
        scene.set_style(self.index, **self.style)

    def upload_over(self, scene: "_native.Scene", previous: "Layer") -> None:
        """Takes the place of `previous` in a native scene (a step of a series in place of the
        last). When both show the same cells the same way (the same arrays of points and cells,
        cut and chosen alike) only the values and the style are handed over: the surface, what
        the cut keeps and the framing stay. Otherwise the whole layer is uploaded."""
        self.index = previous.index
        if not self._same_cells(previous):
            self.upload(scene)
            return
        coloring = self.coloring
        scene.set_values(self.index, coloring.values if coloring else None,
                         per_cell=bool(coloring and coloring.per_cell))
        scene.set_style(self.index, **self.style)

    def _same_cells(self, other: "Layer") -> bool:
        if self.volume is not None or other.volume is not None:
            return False
        if self.soup is not None or other.soup is not None or self.shrink is not None or other.shrink is not None:
            return False
        if self.mesh[0] is not other.mesh[0] or self.mesh[1] is not other.mesh[1]:
            return False
        if getattr(self.mesh, "edge_mask", None) is not getattr(other.mesh, "edge_mask", None):
            return False
        if self.clip != other.clip:
            return False
        if self.keep is None or other.keep is None:
            return self.keep is None and other.keep is None
        return bool(np.array_equal(self.keep, other.keep))


def _style(*, edges: bool, edge_width: float, edge_color: Color, surface_color: Color, opacity: float,
           visible: bool) -> Dict[str, Any]:
    return dict(edges=edges, edge_width=edge_width, edge_color=tuple(float(v) for v in edge_color),
                surface_color=tuple(float(v) for v in surface_color), table=None, nearest=False, range=(0.0, 1.0),
                nan_color=NAN_COLOR, opacity=opacity, visible=visible)


def cells_styles(background: Sequence[float], *, where: Any, shrink: Optional[float], context: str,
                 context_opacity: float, edges: Optional[bool], edge_width: float, edge_color: Color,
                 surface_color: Optional[Color], opacity: float,
                 visible: bool) -> Tuple[Dict[str, Any], Optional[Dict[str, Any]]]:
    """The style of a layer of cells, and of its context's hull (None for context "none"):
    edges on by default for chosen or shrunk cells, chosen cells in the highlight colour."""
    if edges is None:
        edges = where is not None or shrink is not None
    if surface_color is None:
        surface_color = HIGHLIGHT_COLOR if where is not None else SURFACE_COLOR
    if where is not None and tuple(edge_color) == EDGE_COLOR and _luminance(background) < 0.5:
        # Chosen cells coloured by a value may take the colour map's darkest colours, as dark
        # as a dark background seen through their hull: their edges in a light colour keep
        # them readable against it whatever their colours.
        edge_color = CHOSEN_EDGE_ON_DARK
    style = _style(edges=bool(edges), edge_width=float(edge_width), edge_color=edge_color,
                   surface_color=surface_color, opacity=float(opacity), visible=bool(visible))
    if context == "none":
        return style, None
    # The hull of the whole mesh, never cut: what the chosen cells sit in.
    hull = _style(edges=context == "outline", edge_width=float(edge_width), edge_color=edge_color,
                  surface_color=SURFACE_COLOR, opacity=float(context_opacity), visible=bool(visible))
    if context == "outline":
        # Only the hull's edges show: faces in the background's colour, almost clear.
        hull.update(surface_color=tuple(background[:3]), opacity=min(float(context_opacity), 0.05),
                    edge_color=SURFACE_COLOR)
    return style, hull


class Scene:
    """Layers drawn together into pictures, recordings and windows.

        scene = korvel.Scene(size=(800, 600))
        scene.add(korvel.sample(), opacity=0.2)
        scene.add(korvel.sample(), clip="z<0.5", color="quality:scaled_jacobian", edges=True)
        picture = scene.snapshot("torus.png", view="iso")

    Each coloured layer brings a colour bar, in a strip of its own at the right, so it never
    covers the picture (colorbar=False leaves them out). text_color: the colour of the bars'
    text and of annotations (any matplotlib colour); by default dark on a transparent picture
    (it will land on a page, most often white), white on a dark background, black on a light one.

    The camera: snapshot() and record() fit it (perspective, or projection="ortho") or take a
    korvel.Camera (camera=); `scene.camera` is the last one, and may be set."""

    def __init__(self, size: Size = DEFAULT_SIZE, *, background: Color = BACKGROUND, transparent: bool = False,
                 colorbar: bool = True, text_color: str | Sequence[float] | None = None) -> None:
        if text_color is not None:
            text_color_for((0.0, 0.0, 0.0, 0.0), text_color)  # refused here, before anything is drawn
        self.text_color = text_color
        self.size = check_size(size)
        self.background = (0.0, 0.0, 0.0, 0.0) if transparent else tuple(float(v) for v in background)
        if len(self.background) != 4:
            raise ValueError(f"a background is (red, green, blue, alpha), not {background!r}")
        self.colorbar = colorbar
        self.layers: List[Layer] = []
        self._native: Optional[_native.Scene] = None
        self._bars: Optional[List[np.ndarray]] = None
        self._mesh_width = self.size[0]
        # Frames composed here (colour bars, annotations) are written on this worker while the
        # next is drawn, as the native scene writes its plain frames; at most one waits.
        self._writer: Any = None
        self._pending: Any = None
        # Whether the camera was placed (by look, place, a camera set or an orbit), which
        # export() then keeps.
        self._placed = False

    def add(self, mesh: Any, *, clip: Union[str, Plane, None] = None, where: Optional[WhereSpec] = None,
            context: Optional[str] = None,
            context_opacity: float = CONTEXT_OPACITY, shrink: Optional[float] = None, color: ColorSpec = None,
            cmap: Optional[str] = None, range: Optional[Sequence[float]] = None,  # noqa: A002
            edges: Optional[bool] = None, edge_width: float = EDGE_WIDTH, edge_color: Color = EDGE_COLOR,
            surface_color: Optional[Color] = None, opacity: Any = None, visible: bool = True, crinkle: bool = True,
            slice: Any = None, contour: Any = None, glyphs: Optional[str] = None,  # noqa: A002
            glyph_scale: Optional[float] = None, glyph_count: Optional[int] = None,
            warp: Union[str, np.ndarray, None] = None,
            scale: float = 1.0, volume: Union[str, np.ndarray, None] = None, opacity_unit: Optional[float] = None,
            curved: Union[bool, int, None] = None) -> Layer:
        """Adds a layer showing `mesh` (a path, a korvel.Mesh or (points, tets)).

        clip: a Plane or "x<0.3"-style short form (a fraction of the box); color: a field name,
        "region", "quality:<measure>" or an array per point or per cell, through cmap over range;
        edges: every tetrahedron edge on the drawn faces; opacity: below 1 the layer is
        see-through (0.1 to 0.3 makes a faint hull).

        where: only the cells a condition chooses (korvel.select: "quality:scaled_jacobian < 0.2",
        "region in (2, 3)", korvel.cells([12, 40]), a mask per cell), drawn solid with their
        edges, in their colour or, without one, in a highlight colour. context: what shows the
        rest of the mesh around them: "ghost" (the default with where: a faint see-through hull
        of opacity context_opacity, so that every chosen cell shows from every side), "outline"
        (the hull's edges, faint) or "none". shrink: each cell drawn shrunk towards its own
        centre by this factor (0 < shrink <= 1; 0.7 sets single cells apart). Returns the layer of
        the chosen cells; the context is `layer.context`.

        A simulation's results (korvel.filters): warp= a point field of displacements (or an
        (N, 3) array) moves the points by `scale` times it; instead of the cells, a layer may show
        slice= planes through them ("x=0.5", a fraction of the box like clip's, several joined by
        commas, or korvel.Plane in mesh units) with the field interpolated; clip= with
        crinkle=False, the part kept cut smoothly through the cells (crinkle=True, the default,
        keeps whole cells, which shows the elements themselves); contour= level surfaces of a
        point field ("temperature=300,400"); glyphs= arrows of a 3-component field, glyph_count
        at most, each glyph_scale * |v| long (coloured by |v|). Nothing already added changes
        when this call is refused.

        volume= a field (as color= takes one) seen as coloured, see-through matter through the
        whole volume, its colour by cmap over range and its opacity= a number, a ramp's name
        ("linear", "sigmoid", ... see korvel.core.transfer) or (value, opacity) points: the part of
        the light that opacity_unit mesh units of it stop (a tenth of the box's diagonal by
        default). It combines with clip= (whole cells) and warp=, and is drawn against the
        opaque layers' depth.

        curved= True (or a level, 1 to 64; True is 4): the boundary of the mesh's quadratic cells
        (tetra10, hexahedron20/27, wedge15/18, as read with their middle nodes) drawn curved, each
        face placed by its own shape functions on a grid of `level` pieces a side, its edges
        curved with it (edges=True). Without it quadratic cells are drawn by their corners.

        korvel.Pieces (a mesh given as its pieces' files) are drawn by their workers, each
        making the layer from its own pieces (see korvel.parallel.pieces).

        Parameters
        ----------
        mesh : korvel.Mesh, korvel.Surface, path or (points, tets)
            What the layer shows: a mesh, or what a filter returned.
        clip, where, context, context_opacity, shrink, crinkle
            Which cells are drawn, as above.
        color, cmap, range, opacity, opacity_unit, volume
            How they are coloured, as above.
        edges, edge_width, edge_color, surface_color, curved, visible
            How they look, as above.
        slice, contour, glyphs, glyph_scale, glyph_count, warp, scale
            What is derived from the mesh to be drawn instead, as above.

        Returns
        -------
        korvel.Layer
            The layer, to restyle with ``layer.set(...)`` or remove with ``scene.remove(layer)``.

        Raises
        ------
        ValueError
            For options that cannot be drawn together or on this mesh; the scene is unchanged then.

        Examples
        --------
        >>> import korvel
        >>> scene = korvel.Scene(size=(320, 240))
        >>> hull = scene.add(korvel.block(2), opacity=0.2)
        >>> cut = scene.add(korvel.block(2), clip="x<0.5", edges=True)
        >>> scene.snapshot().array.shape
        (240, 320, 4)
        """
        if isinstance(mesh, Pieces):
            assert add_pieces is not None, "korvel.parallel registers the pieces' drawing on import"
            return add_pieces(self, mesh, clip=clip, where=where, context=context, context_opacity=context_opacity,
                              shrink=shrink, color=color, cmap=cmap, range=range, edges=edges,
                              edge_width=edge_width, edge_color=edge_color, surface_color=surface_color,
                              opacity=opacity, visible=visible, crinkle=crinkle, slice=slice, contour=contour,
                              glyphs=glyphs, glyph_scale=glyph_scale, glyph_count=glyph_count, warp=warp,
                              scale=scale, volume=volume, opacity_unit=opacity_unit, curved=curved)
        if isinstance(mesh, Streamlines):
            # Lines are drawn as thin tubes, coloured by the field's magnitude unless told.
            color = MAGNITUDE if color is None else color
            mesh = mesh.tube()
        mesh = load_mesh(mesh)
        if volume is not None:
            return self._add_volume(mesh, volume, opacity=opacity, opacity_unit=opacity_unit, clip=clip, cmap=cmap,
                                    value_range=range, visible=visible, crinkle=crinkle, warp=warp, scale=scale,
                                    others=dict(where=where, shrink=shrink, slice=slice, contour=contour,
                                                glyphs=glyphs, color=color))
        if opacity is None:
            opacity = 1.0
        if curved:
            return self._add_curved(mesh, 4 if curved is True else int(curved), edges=bool(edges),
                                    edge_width=float(edge_width), edge_color=edge_color,
                                    surface_color=SURFACE_COLOR if surface_color is None else surface_color,
                                    opacity=float(opacity), visible=bool(visible),
                                    others=dict(clip=clip, where=where, shrink=shrink, slice=slice, contour=contour,
                                                glyphs=glyphs, warp=warp, color=color))
        if not 0.0 < float(opacity) <= 1.0:
            raise ValueError(f"opacity lies in (0, 1], not {opacity}")
        if not 0.0 < float(context_opacity) <= 1.0:
            raise ValueError(f"context_opacity lies in (0, 1], not {context_opacity}")
        if context is None:
            context = "ghost" if where is not None else "none"
        if context not in CONTEXTS:
            raise ValueError(f"unknown context {context!r}: use {', '.join(CONTEXTS[:-1])} or {CONTEXTS[-1]}")
        if shrink is not None:
            _native.check_shrink_factor(float(shrink))
        if isinstance(mesh, Surface):
            given = [name for name, value in (("clip", clip), ("where", where), ("shrink", shrink), ("slice", slice),
                                              ("contour", contour), ("glyphs", glyphs), ("warp", warp))
                     if value is not None]
            if given:
                raise ValueError(f"{given[0]}= acts on a mesh's cells, and a korvel.Surface has none: filter the mesh "
                                 f"(korvel.{given[0] if given[0] != 'where' else 'extract'}) before it is a surface")
        if warp is not None:
            mesh = warp_mesh(mesh, warp, scale=scale)
        soup = surface_soup(mesh, color, cmap, range) if isinstance(mesh, Surface) else None
        if soup is not None:
            color = None
        whole = mesh
        if slice is not None or contour is not None or glyphs is not None or (clip is not None and not crinkle):
            if shrink is not None:
                raise ValueError("shrink= shows cells; slice=, contour=, glyphs= and a smooth clip show other shapes: "
                                 "give them to layers of their own")
            # A condition or a cut that keeps whole cells chooses the cells the results are made of.
            if where is not None:
                mesh = extract(mesh, where)
            if clip is not None and crinkle:
                plane = parse_clip(clip, np.asarray(mesh[0]))
                if plane is not None:
                    mesh = cells_of(mesh, cut_mask(mesh, plane))
            if not len(mesh[1]):
                raise ValueError("the condition and cut given keep no cells to show results on")
            soup = layer_soup(mesh, slice=slice, contour=contour, glyphs=glyphs, clip=None if crinkle else clip,
                              color=color, cmap=cmap, range=range, glyph_scale=glyph_scale, glyph_count=glyph_count)
            clip, color, where = None, None, None
        if isinstance(mesh, Surface):
            if not edge_width > 0:
                raise ValueError(f"the edge width must be a positive number of pixels, not {edge_width}")
            plane, coloring = None, None
        else:
            plane, coloring = check_look(mesh, edge_width=edge_width, clip=clip, color=color, cmap=cmap,
                                         range=range)
        if soup is not None:
            coloring = soup.coloring
        chooser = Chooser(mesh) if where is not None else None
        keep = chooser.mask(where) if chooser is not None and where is not None else None
        if keep is not None and plane is not None:
            keep &= cut_mask(mesh, plane)
        style, hull = cells_styles(self.background, where=where, shrink=shrink, context=context,
                                   context_opacity=context_opacity, edges=edges, edge_width=edge_width,
                                   edge_color=edge_color, surface_color=surface_color, opacity=opacity,
                                   visible=visible)
        if coloring:
            style.update(table=coloring.table, nearest=coloring.nearest, range=coloring.range)
        layer = Layer(mesh, plane, coloring, style, keep=keep, owner=self, soup=soup,
                      shrink=None if shrink is None else float(shrink), chooser=chooser, where=where)
        if slice is not None:
            layer.planes = parse_planes(slice, np.asarray(mesh[0]))
        if hull is not None:
            layer.context = Layer(whole, None, None, hull, owner=self)
            self.layers.append(layer.context)
        self.layers.append(layer)
        self._native = None
        return layer

    def _add_volume(self, mesh: Mesh, volume: Union[str, np.ndarray], *, opacity: Optional[Opacity],
                    opacity_unit: Optional[float], clip: Union[str, Plane, None], cmap: Optional[str],
                    value_range: Optional[Sequence[float]], visible: bool, crinkle: bool,
                    warp: Union[str, np.ndarray, None], scale: float, others: Dict[str, Any]) -> Layer:
        # color= naming the same field is what a series' frames give every step (record_series).
        if isinstance(volume, str) and others.get("color") == volume:
            others = dict(others, color=None)
        given = sorted(name for name, value in others.items() if value is not None)
        if given:
            raise ValueError(f"volume= shows a field through the cells; {given[0]}= goes to a layer of its own")
        if clip is not None and not crinkle:
            raise ValueError("a volume is cut by whole cells: crinkle=False is for surfaces")
        if warp is not None:
            mesh = warp_mesh(mesh, warp, scale=scale)
        plane, coloring = check_look(mesh, clip=clip, color=volume, cmap=cmap, range=value_range)
        assert coloring is not None
        if coloring.values.ndim != 1:
            raise ValueError("a volume shows one value per point or per cell")
        curve = opacity_curve("linear" if opacity is None else opacity, coloring.range)
        look = dict(table=coloring.table, range=coloring.range, opacity=curve,
                    unit_length=unit_length(np.asarray(mesh[0]), opacity_unit))
        style = _style(edges=False, edge_width=EDGE_WIDTH, edge_color=EDGE_COLOR, surface_color=SURFACE_COLOR,
                       opacity=1.0, visible=bool(visible))
        layer = Layer(mesh, plane, coloring, style, owner=self, volume=look)
        self.layers.append(layer)
        self._native = None
        return layer

    def _add_curved(self, mesh: Mesh, level: int, *, edges: bool, edge_width: float, edge_color: Color,
                    surface_color: Color, opacity: float, visible: bool, others: Dict[str, Any]) -> Layer:
        given = sorted(name for name, value in others.items() if value is not None)
        if given:
            raise ValueError(f"curved= draws the boundary of quadratic cells plain; {given[0]}= goes to a layer "
                             "of its own")
        quadratic = getattr(mesh, "quadratic", None)
        if quadratic is None:
            raise ValueError("curved= draws quadratic cells (tetra10, hexahedron20/27, wedge15/18) by their shape "
                             "functions, and this mesh has none: its cells are drawn by their corners")
        if not 0.0 < opacity <= 1.0:
            raise ValueError(f"opacity lies in (0, 1], not {opacity}")
        if not edge_width > 0:
            raise ValueError(f"the edge width must be a positive number of pixels, not {edge_width}")
        points, blocks = quadratic
        positions, values, cells, flags = _native.curved_boundary(points, blocks, level)
        style = _style(edges=edges, edge_width=edge_width, edge_color=edge_color, surface_color=surface_color,
                       opacity=opacity, visible=visible)
        layer = Layer(mesh, None, None, style, owner=self, soup=Soup(positions, values, cells, None),
                      edge_flags=flags)
        self.layers.append(layer)
        self._native = None
        return layer

    def choose(self, layer: Layer, where: _Within | str) -> int:
        """Shows the cells another condition chooses on `layer` (its cut, look and context stay),
        redrawing only what changes: the quality measures a condition asked for before and the
        surface of the mesh's hull are not found again, unless the mesh's points or cells were
        changed in place since (then the whole scene is drawn afresh from them). Returns how many
        cells are chosen."""
        if not any(layer is mine for mine in self.layers):
            raise ValueError("the layer is not one of this scene's")
        # Moved points: every measure, surface and framing found from them is out of date.
        moved = layer.chooser is not None and not layer.chooser.holds(layer.mesh)
        chooser = Chooser(layer.mesh) if layer.chooser is None or moved else layer.chooser
        keep = chooser.mask(where)
        if layer.clip is not None:
            keep &= cut_mask(layer.mesh, layer.clip)
        layer.chooser, layer.keep, layer.where = chooser, keep, where
        if moved:
            self._native = None
        if self._native is not None:
            if layer.shrink is not None:
                self._native.set_source(layer.index, layer.source())
            else:
                self._native.set_keep(layer.index, keep)
        return int(np.count_nonzero(keep))

    # -- drawing -------------------------------------------------------------------------------

    def _restyle(self, layer: Layer, bar: bool) -> None:
        """Gives a drawn scene a layer's new look: the surfaces found stay, and the next picture is
        fitted to what is now visible. A colour bar that comes or goes (`bar`) changes the room
        left for the mesh: the scene is then drawn afresh."""
        if self._native is None:
            return
        if bar:
            self._native = None
        else:
            self._native.set_style(layer.index, **layer.style)

    def _bars_for(self, height: int, background: Sequence[float] | None = None) -> List[np.ndarray]:
        """The colour bars of the visible coloured layers, one for each colouring: on the scene's
        background in its text colour, or on `background` (a window's) in text that reads on it."""
        if not self.colorbar:
            return []
        text_color = self.text_color if background is None else None
        background = self.background if background is None else background
        bars, seen = [], set()
        for layer in self.layers:
            c = layer.coloring
            if c is None or not layer.style.get("visible", True):
                continue
            key = (c.label, c.range, c.nearest, c.table.tobytes())
            if key in seen:
                continue
            seen.add(key)
            bars.append(colorbar(c, height, background, text_color))
        return bars

    def _build(self, frame_kept: bool = True) -> _native.Scene:
        if self._native is not None:
            return self._native
        if not self.layers:
            raise ValueError("the scene has no layers: add a mesh first")
        width, height = self.size
        self._bars = self._bars_for(height)
        self._mesh_width = check_room(self.size, [bar.shape[1] for bar in self._bars])
        _native.check_window_size(self._mesh_width, height)
        # The layers' surfaces are searched on helper threads while the renderer is made and
        # readies the driver, which the first frame would otherwise do after them.
        sources = [layer.source() for layer in self.layers]
        searches = [Layer.search(source) for source in sources]
        scene = _native.Scene(self._mesh_width, height)
        scene.set_background(self.background)
        see_through = any(layer.style["visible"] and layer.style["opacity"] < 1.0 for layer in self.layers)
        scene.warm_up(see_through=see_through)
        for layer, source, search in zip(self.layers, sources, searches):
            layer.index = scene.add_layer()
            layer.upload(scene, frame_kept=frame_kept, source=source, search=search)
        self._native = scene
        return scene

    def look(self, view: Optional[str] = "iso", *, azimuth: Optional[float] = None,
             elevation: Optional[float] = None, fit: Optional[Sequence[Layer]] = None,
             projection: Optional[str] = None) -> None:
        """Points the camera: a named side ("+x" ... "-z", "iso"), or an azimuth (degrees about z,
        0 from +x) and elevation (degrees above the xy plane). The scene is fitted into the frame,
        or only the layers in `fit` (the others may then reach beyond it). projection:
        "perspective" (the default) or "ortho" (parallel rays, fitted with the smallest parallel
        scale that keeps the margin)."""
        parallel = check_projection(projection) == ORTHO
        check_angles(azimuth, elevation)
        scene = self._build()
        # Layers left out of the fit are hidden while the view is fitted, and shown again.
        hidden = [layer for layer in self.layers if fit is not None and layer.style["visible"]
                  and not any(layer is kept for kept in fit)]
        for layer in hidden:
            scene.set_style(layer.index, **{**layer.style, "visible": False})
        try:
            if azimuth is not None or elevation is not None:
                scene.look_from(float(azimuth or 0.0), float(elevation or 0.0), parallel=parallel)
            else:
                scene.look_named(view or "iso", parallel=parallel)
            self._placed = True
        finally:
            for layer in hidden:
                scene.set_style(layer.index, **layer.style)

    def place(self, *, view: Optional[str] = None, azimuth: Optional[float] = None, elevation: Optional[float] = None,
              camera: Camera | str | os.PathLike[str] | None = None, projection: Optional[str] = None,
              zoom: Optional[float] = None, fit: Optional[Sequence[Layer]] = None) -> Camera:
        """Places the camera as a picture's options ask and returns it as a korvel.Camera:
        `camera` (a korvel.Camera, a dict of its fields or a camera or PNG file) as given, or
        fitted as look() fits it; then magnified `zoom` times about the picture's middle.
        ValueError when the options contradict each other; nothing changes then."""
        camera = as_camera(camera)
        check_projection(projection)
        if zoom is not None and not (isinstance(zoom, (int, float)) and zoom > 0 and np.isfinite(zoom)):
            raise ValueError(f"a zoom is a positive factor (2 shows things twice as large), not {zoom!r}")
        if camera is not None:
            if view is not None or azimuth is not None or elevation is not None:
                raise ValueError("camera= places the camera itself: leave out view, azimuth and elevation")
            if projection is not None and projection != camera.projection:
                raise ValueError(f"projection={projection!r} contradicts the camera given, which is "
                                 f"{camera.projection!r}")
            self.camera = camera
        else:
            if view is not None and (azimuth is not None or elevation is not None):
                raise ValueError("give view, or azimuth and elevation, not both")
            self.look(view, azimuth=azimuth, elevation=elevation, fit=fit, projection=projection)
        if zoom is not None:
            self._build().zoom(float(zoom))
        return self.camera

    @property
    def camera(self) -> Camera:
        """The korvel.Camera of the last picture (set it to place the camera by hand)."""
        return Camera._from_native(self._build().view)

    @camera.setter
    def camera(self, camera: CameraSpec) -> None:
        camera = as_camera(camera)
        self._build().set_view(*camera._native())
        self._placed = True

    def _compose(self, image: np.ndarray, annotations: Annotations | None = None) -> np.ndarray:
        if self._bars:
            image = np.ascontiguousarray(np.concatenate([image, *self._bars], axis=1))
        if annotations:
            image = annotate(image, self.camera, annotations, background=self.background,
                             mesh_width=self._mesh_width)
        return image

    def render(self, annotations: Annotations | None = None) -> np.ndarray:
        """The frame as the camera now sees it: (height, width, 4) uint8, top row first, with the
        colour bars and any korvel.annotate.Annotations drawn over it."""
        scene = self._build()
        if self._composited():
            assert composite_frame is not None, "korvel.parallel registers the depth compositing on import"
            return self._compose(composite_frame(self), annotations)
        return self._compose(scene.render(), annotations)

    def _composited(self) -> bool:
        """Whether the frame is composited from the pieces' own drawings (see korvel.Pieces)."""
        return any(getattr(layer, "composite", None) is not None for layer in self.layers)

    def snapshot(self, path: str | os.PathLike[str] | None = None, *, view: Optional[str] = None,
                 azimuth: Optional[float] = None, elevation: Optional[float] = None,
                 fit: Optional[Sequence[Layer]] = None, camera: Camera | str | os.PathLike[str] | None = None,
                 projection: Optional[str] = None, zoom: Optional[float] = None, title: Optional[str] = None,
                 label: Optional[str] = None, axes: bool = False, scale_bar: ScaleBar = None,
                 options: Optional[dict] = None) -> Picture:
        """Draws one picture, fitted to the visible layers (or to those in `fit`) from `view`
        ("iso" when none) or azimuth and elevation, or through `camera`, with `projection` and
        `zoom` as place() takes them, and writes it when `path` is given. Annotations: title
        (centred at the top), label (top left, such as "(a)"), axes (a triad, bottom left),
        scale_bar (bottom right: True for a round length, a length in mesh units, or text such as
        "2 mm" or "mm"); their fonts grow with the picture. The PNG carries korvel's version, the
        camera and `options` (by default the snapshot's own) as text. Returns a korvel.Picture.

        Parameters
        ----------
        path : str or os.PathLike, optional
            Where to write the picture; its suffix names the format.
        view, azimuth, elevation, fit, camera, projection, zoom
            Where the picture is seen from.
        title, label, axes, scale_bar
            What is written over it.
        options : dict, optional
            What the PNG text says of the picture.

        Returns
        -------
        korvel.Picture

        Raises
        ------
        ValueError
            For a view that cannot be drawn (no visible layer, say) or a path that cannot be
            written to.

        Examples
        --------
        >>> import korvel, os, tempfile
        >>> scene = korvel.Scene(size=(320, 240))
        >>> layer = scene.add(korvel.block(2), color="quality:scaled_jacobian")
        >>> picture = scene.snapshot(os.path.join(tempfile.mkdtemp(), "block.png"), view="+z")
        >>> picture.array.shape
        (240, 320, 4)
        """
        annotations = Annotations(title=title, label=label, axes=axes, scale_bar=scale_bar,
                                  text_color=self.text_color)
        if options is None:
            options = dict(size=list(self.size), layers=len(self.layers), view=view, azimuth=azimuth,
                           elevation=elevation, projection=projection, zoom=zoom, title=title, label=label,
                           axes=axes, scale_bar=scale_bar, text_color=self.text_color)
        seen = self.place(view=view, azimuth=azimuth, elevation=elevation, camera=camera, projection=projection,
                          zoom=zoom, fit=fit)
        picture = Picture(self.render(annotations), seen, picture_text(seen, options))
        if path is not None:
            picture.save(path)
        return picture

    def show(self, **options: Any) -> Picture:
        """snapshot() without a file: in Jupyter the returned picture shows inline."""
        options.pop("path", None)
        return self.snapshot(**options)

    def write_frame(self, path: str, *, in_background: bool = False, text: Sequence[Tuple[str, str]] = (),
                    annotations: Annotations | None = None) -> Optional[np.ndarray]:
        """Draws the frame and writes it as a PNG (on a worker while the next is drawn), with
        `text` as (keyword, value) pairs. Returns the frame's pixels when they were composed
        here (with colour bars or annotations), None when the native side wrote them."""
        scene = self._build()
        if self._bars or annotations or self._composited():
            image = self.render(annotations)
            self._wait_for_writer()
            if not in_background:
                _native.write_png(path, image, text=list(text))
                return image
            if self._writer is None:
                from concurrent.futures import ThreadPoolExecutor

                self._writer = ThreadPoolExecutor(1, thread_name_prefix="korvel-frames")
            self._pending = self._writer.submit(_native.write_png, path, image, text=list(text))
            return image
        if in_background:
            scene.write_png_in_background(path, text=list(text))
        else:
            scene.write_png(path, text=list(text))
        return None

    def _wait_for_writer(self) -> None:
        """Waits for the composed frame on the worker; OSError if it could not be written."""
        pending, self._pending = self._pending, None
        if pending is not None:
            pending.result()

    def finish(self) -> None:
        """Waits for the frames being written in the background; OSError if the last one failed."""
        try:
            self._wait_for_writer()
        finally:
            writer, self._writer = self._writer, None
            if writer is not None:
                writer.shutdown(wait=True)
        if self._native is not None:
            self._native.finish()

    def record(self, directory: str | os.PathLike[str], *, axis: Sequence[float] = (0.0, 0.0, 1.0),
               gif: str | os.PathLike[str] | None = None, mp4: str | os.PathLike[str] | None = None,
               progress: Union[bool, Callable[[int, int], None], None] = None, camera: Camera | None = None,
               projection: Optional[str] = None, zoom: Optional[float] = None, title: Optional[str] = None,
               label: Optional[str] = None, axes: bool = False, scale_bar: ScaleBar = None,
               options: Optional[dict] = None) -> Recording:
        """Records the orbit around the scene as `directory`/output-frame-N.png, frame-exact (see
        korvel.record): fitted, perspective or projection="ortho", or from `camera`, where the
        orbit starts; zoom and annotations as snapshot() takes them. Each frame carries its
        camera in its PNG text. Returns a korvel.Recording."""
        directory = Path(check_path(directory))
        gif, mp4 = animation_targets(gif, mp4, directory, [camera] if isinstance(camera, (str, os.PathLike)) else [])
        orbit = Orbit(self, axis=axis, camera=camera, projection=projection, zoom=zoom, title=title, label=label,
                      axes=axes, scale_bar=scale_bar, options=options)
        directory.mkdir(parents=True, exist_ok=True)
        total = _native.ORBIT_FRAMES
        frames = []
        report = Progress(progress, total)
        try:
            for number in range(total):
                path = directory / frame_name(number)
                # Each frame is encoded and written while the next one is drawn.
                orbit.write(number, path)
                frames.append(path)
                report(number + 1, total)
        finally:
            report.close()
        orbit.finish()
        if gif is not None:
            write_gif(frames, gif)
        if mp4 is not None:
            write_mp4(frames, mp4)
        return Recording(frames, Path(gif) if gif else None, Path(mp4) if mp4 else None)

    def export(self, path: str | os.PathLike[str], *, view: Optional[str] = None, azimuth: Optional[float] = None,
               elevation: Optional[float] = None, camera: Camera | None = None, projection: Optional[str] = None,
               zoom: Optional[float] = None, max_bytes: Optional[int] = None) -> Path:
        """Writes the scene's surfaces to share its 3D view: a web page of its own (.html) that
        opens offline in any browser and turns, zooms and cuts them, with their colours, edges
        and colour bars; or glTF 2.0 binary (.glb) with a colour per vertex. The page starts
        from the camera placed as snapshot() places it (the last one when no option is given).
        A page over `max_bytes` (korvel.export.MAX_HTML_BYTES, 64 MB, by default) is refused with
        korvel.export.TooBigError, naming its size; nothing is written then. Returns the path."""
        if not self._placed or any(v is not None for v in (view, azimuth, elevation, camera, projection, zoom)):
            self.place(view=view, azimuth=azimuth, elevation=elevation, camera=camera, projection=projection,
                       zoom=zoom)
        return exporting.export(self, path, max_bytes=exporting.MAX_HTML_BYTES if max_bytes is None else max_bytes)

    def pick(self, x: int, y: int) -> Pick | None:
        """What pixel (x, y) of the last picture, counted from its top left, shows: a
        korvel.render.picking.Pick (the Layer, the cell, its region, quality and values, the corner
        nearest the hit), or None for the background or a colour bar. Solid layers are picked
        through see-through ones (cells chosen inside a faint hull); where nothing solid is, the
        see-through layer seen there is picked."""
        if not 0 <= x < self._mesh_width:
            return None
        hit = self._build().pick(int(x), int(y))
        if hit is None or hit[1] < 0:
            return None
        layer, cell, point, _ = hit
        mesh = self.layers[layer].picked_cells
        return None if mesh is None else describe_pick(mesh, self.layers[layer], cell, point, index=layer)



class Orbit:
    """A recording's frames from one scene: frame i shows the orbit at i / CAPTURE_FPS s, around
    the scene (fitted, perspective or orthographic) or from a camera given, where it starts.
    Frames may be drawn in any order, so that ranges of them can be drawn apart."""

    def __init__(self, scene: Scene, *, axis: Sequence[float] = (0.0, 0.0, 1.0), camera: Camera | None = None,
                 projection: Optional[str] = None, zoom: Optional[float] = None, title: Optional[str] = None,
                 label: Optional[str] = None, axes: bool = False, scale_bar: ScaleBar = None,
                 options: Optional[dict] = None) -> None:
        self.axis = tuple(float(v) for v in axis)
        _native.check_orbit(self.axis, 1.0)
        self.parallel = check_projection(projection) == ORTHO
        self.zoom = zoom
        self.annotations = Annotations(title=title, label=label, axes=axes, scale_bar=scale_bar,
                                       text_color=scene.text_color)
        self.options = options if options is not None else dict(
            size=list(scene.size), layers=len(scene.layers), axis=list(self.axis), projection=projection, zoom=zoom,
            title=title, label=label, axes=axes, scale_bar=scale_bar, text_color=scene.text_color)
        self.scene = scene
        camera = as_camera(camera)
        # A camera given is where the orbit starts, zoomed once.
        self.start = scene.place(camera=camera, projection=projection, zoom=zoom) if camera is not None else None

    def place(self, number: int) -> Camera:
        t = float(number) / _native.CAPTURE_FPS
        native = self.scene._build()
        self.scene._placed = True
        if self.start is not None:
            native.orbit_from(t, *self.start._native())
        else:
            native.orbit(self.axis, t, parallel=self.parallel)
            if self.zoom is not None:
                native.zoom(float(self.zoom))
        return self.scene.camera

    def text(self, number: int, camera: Camera) -> list:
        return picture_text(camera, dict(self.options, frame=int(number)))

    def write(self, number: int, path: Path, *, in_background: bool = True) -> None:
        camera = self.place(number)
        # Plain frames are encoded and written while the next one is drawn.
        self.scene.write_frame(os.fspath(path), in_background=in_background, text=self.text(number, camera),
                               annotations=self.annotations)

    def png(self, number: int) -> bytes:
        camera = self.place(number)
        return _native.encode_png(self.scene.render(self.annotations), text=self.text(number, camera))

    def finish(self) -> None:
        self.scene.finish()
