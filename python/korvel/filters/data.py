"""Filters that return data: each takes a mesh (a korvel.Mesh, a path or (points, tets)) and
returns a new korvel.Mesh (the cells kept, with their fields) or a korvel.Surface (triangles with
the fields on them), which any scene draws, `.save()` writes, and the next filter takes.

    mesh = korvel.read("result.vtu")
    cut = korvel.clip(mesh, "x<0.5")                    # a Mesh: the cells the cut keeps, whole
    bad = korvel.extract(mesh, "quality:scaled_jacobian < 0.2")
    plane = korvel.slice(mesh, "z=0.5")                 # a Surface with every field interpolated
    plane.save("slice.vtu"); plane.area
    levels = korvel.contour(korvel.warp(mesh, "displacement"), "temperature=300,400")
    scene = korvel.Scene(); scene.add(mesh, opacity=0.15); scene.add(plane, color="temperature")

Point fields are interpolated linearly on cut faces and level surfaces (a vector field component
by component); cell fields are the value of the cell each triangle came from.
"""

from __future__ import annotations

import builtins
import os
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

from .. import _native
from ..core.conditions import WhereSpec, mask
from ..core.planes import Plane, cut_mask, parse_clip, parse_planes
from ..io.interop import as_mesh
from ..io.meshfile import Mesh
from .geometry import GLYPH_COUNT, glyph_layer, parse_contour, warp_mesh

if TYPE_CHECKING:
    import meshio
    from numpy.typing import NDArray

    from ..io.interop import MeshLike

# The name the source cell of each triangle goes by in a Surface's cell data.
SOURCE_CELL = "source_cell"


def write_with_meshio(path: Union[str, os.PathLike], mesh: Any) -> None:
    """Writes a meshio.Mesh in the format meshio gives `path`'s suffix; ValueError (and nothing
    written) for a suffix it has no writer for."""
    import meshio

    target = os.fspath(path)
    try:
        meshio.write(target, mesh)
    except meshio.WriteError as error:
        raise ValueError(f"{target}: {error}") from None
    except (KeyError, meshio.ReadError):
        raise ValueError(f"{target}: meshio writes no format for this suffix") from None


@dataclass(frozen=True, eq=False)
class Surface:
    """Triangles a filter made, with their fields.

    points: (3T, 3) float32, three corners a triangle (not shared between triangles, so that a
    field may jump from one cell's piece to the next); triangles: (T, 3) int64 into them;
    point_data: a value (or vector) per corner; cell_data: a value per triangle, including
    `source_cell`, the cell of the mesh it came from (-1 where there is none); source: that
    mesh, when the triangles came from its cells (a pick on the surface describes its cell).
    Unpacks as `points, triangles = surface`.

    Examples
    --------
    >>> import korvel
    >>> surface = korvel.shrink(korvel.Mesh(*korvel.block(1)), 0.5)
    >>> points, triangles = surface
    >>> points.shape, triangles.shape
    ((72, 3), (24, 3))
    """

    points: np.ndarray
    triangles: np.ndarray
    point_data: Dict[str, np.ndarray] = field(default_factory=dict)
    cell_data: Dict[str, np.ndarray] = field(default_factory=dict)
    source: Optional[Mesh] = field(default=None, repr=False)

    def __len__(self) -> int:
        return len(self.triangles)

    def __getitem__(self, index: int) -> np.ndarray:
        return (self.points, self.triangles)[index]

    def __iter__(self) -> Iterator[np.ndarray]:
        yield self.points
        yield self.triangles

    def __repr__(self) -> str:
        fields = ", ".join(sorted(set(self.point_data) | set(self.cell_data))) or "none"
        return f"korvel.Surface({len(self):,} triangles; fields: {fields})"

    @property
    def area(self) -> float:
        """The total area of the triangles, in mesh units squared."""
        if not len(self):
            return 0.0
        corners = self.points.astype(np.float64)[self.triangles]
        cross = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
        return float(0.5 * np.linalg.norm(cross, axis=1).sum())

    @property
    def bounds(self) -> np.ndarray:
        """((xmin, ymin, zmin), (xmax, ymax, zmax)) of the corners; ValueError when there are none."""
        if not len(self.points):
            raise ValueError("an empty surface has no bounds")
        return np.array([self.points.min(axis=0), self.points.max(axis=0)], dtype=np.float64)

    def to_meshio(self) -> meshio.Mesh:
        """The surface as a meshio.Mesh of triangles, with its point and cell data."""
        import meshio

        return meshio.Mesh(
            self.points,
            [("triangle", self.triangles)],
            point_data=dict(self.point_data),
            cell_data={name: [values] for name, values in self.cell_data.items()},
        )

    def save(self, path: Union[str, os.PathLike]) -> None:
        """Writes the surface in the format of the suffix meshio knows (.vtu, .vtk, .ply, .stl,
        .obj, .xdmf, ...). Nothing is written when the format is unknown (ValueError).

        Parameters
        ----------
        path : str or os.PathLike
            The file; its suffix names the format.

        Raises
        ------
        ValueError
            For a suffix meshio does not write.

        Examples
        --------
        >>> import korvel, os, tempfile
        >>> path = os.path.join(tempfile.mkdtemp(), "cut.ply")
        >>> korvel.slice(korvel.Mesh(*korvel.block(2)), "z=0.5").save(path)
        >>> os.path.getsize(path) > 0
        True
        """
        write_with_meshio(path, self.to_meshio())


def _mesh(source: Any) -> Mesh:
    """The volume mesh of anything korvel.io.interop.as_mesh takes (a path, a Mesh, a pair of
    arrays, a mesh of meshio, PyVista or scikit-fem), as a korvel.Mesh."""
    if isinstance(source, Surface):
        raise TypeError("this filter takes a volume mesh, and a korvel.Surface has no cells to cut")
    mesh = as_mesh(source)
    if isinstance(mesh, tuple):
        return Mesh(points=np.ascontiguousarray(mesh[0]), tets=np.ascontiguousarray(mesh[1], dtype=np.int32))
    if not isinstance(mesh, Mesh):
        raise TypeError(f"this filter takes a volume mesh, not a {type(source).__name__}")
    return mesh


def _names(available: Iterable[str], fields: Optional[Sequence[str]], what: str) -> List[str]:
    available = list(available)
    if fields is None:
        return available
    missing = [name for name in fields if name not in available]
    if missing:
        raise ValueError(f"no field {missing[0]!r} for {what} in this mesh (fields: {', '.join(available) or 'none'})")
    return list(fields)


def _surface(mesh: Mesh, make: Callable[..., tuple], fields: Optional[Sequence[str]]) -> Surface:
    """The triangles `make(values=..., per_cell=...)` gives, with each chosen field on them:
    a point field interpolated by the source (a component at a time), a cell field looked up by
    the cell each triangle came from."""
    names = _names(
        list(mesh.point_data) + [n for n in mesh.cell_data if n not in mesh.point_data], fields, "the filter"
    )
    positions, _, cells = make()
    count = len(positions) // 3
    triangles = np.arange(3 * count, dtype=np.int64).reshape(count, 3)
    source = np.full(count, -1, dtype=np.int64) if cells is None else np.asarray(cells, dtype=np.int64)
    point_data: Dict[str, np.ndarray] = {}
    cell_data: Dict[str, np.ndarray] = {SOURCE_CELL: source}
    for name in names:
        if name in mesh.point_data:
            values = np.asarray(mesh.point_data[name])
            flat = values.reshape(len(values), -1)
            # No triangles (a level outside the field's range, a plane beside the mesh): no values.
            columns = [
                np.zeros(0, dtype=np.float32) if count == 0 else
                make(values=np.ascontiguousarray(flat[:, k], dtype=np.float32), per_cell=False)[1]
                for k in builtins.range(flat.shape[1])
            ]
            corner = np.stack(columns, axis=1) if flat.shape[1] > 1 else columns[0]
            point_data[name] = corner.reshape((3 * count,) + values.shape[1:])
        else:
            values = np.asarray(mesh.cell_data[name])
            inside = source >= 0
            picked = np.full((count,) + values.shape[1:], np.nan, dtype=np.float64)
            picked[inside] = values[source[inside]]
            cell_data[name] = picked
    return Surface(np.ascontiguousarray(positions, dtype=np.float32), triangles, point_data, cell_data, mesh)


def _arrays(mesh: Mesh) -> tuple[NDArray[np.float32], NDArray[np.int32]]:
    return np.ascontiguousarray(mesh.points, dtype=np.float32), np.ascontiguousarray(mesh.tets, dtype=np.int32)


def _plane_tuple(plane: Plane) -> Tuple[Tuple[float, ...], Tuple[float, ...]]:
    return tuple(float(v) for v in plane.origin), tuple(float(v) for v in plane.normal)


def cells_of(source: MeshLike, keep: np.ndarray) -> Mesh:
    """The korvel.Mesh of the cells `keep` marks (a bool per cell), with only the points they use
    (renumbered in their order) and their fields."""
    mesh = _mesh(source)
    keep = np.asarray(keep, dtype=bool)
    if keep.shape != (len(mesh.tets),):
        raise ValueError(f"a choice of cells has one value per cell ({len(mesh.tets):,}), not shape {keep.shape}")
    tets = np.asarray(mesh.tets)[keep]
    used = np.unique(tets)
    renumber = np.full(len(mesh.points), -1, dtype=np.int64)
    renumber[used] = np.arange(len(used))
    return Mesh(
        points=np.ascontiguousarray(np.asarray(mesh.points)[used]),
        tets=np.ascontiguousarray(renumber[tets], dtype=np.int32),
        point_data={name: np.asarray(values)[used] for name, values in mesh.point_data.items()},
        cell_data={name: np.asarray(values)[keep] for name, values in mesh.cell_data.items()},
        edge_mask=None if mesh.edge_mask is None else np.ascontiguousarray(mesh.edge_mask[keep]),
        region_names=dict(mesh.region_names),
        cell_of_tet=None if mesh.cell_of_tet is None else mesh.cell_of_tet[keep],
    )


def clip(
    mesh: MeshLike, clip: Union[str, Plane], *, crinkle: bool = True, fields: Optional[Sequence[str]] = None
) -> Union[Mesh, Surface]:
    """What a cut keeps.

    Parameters
    ----------
    mesh : korvel.Mesh
        The mesh to cut (a path or a (points, tets) pair is read as a mesh).
    clip : str or korvel.Plane
        A Plane in mesh units, or the short form ``"x<0.3"`` whose number is a fraction of the
        bounding box.
    crinkle : bool, optional
        True (the default): the cells with a corner on the side the normal points away from,
        whole. False: the cells cut smoothly along the plane.
    fields : sequence of str, optional
        The fields to carry (every field by default).

    Returns
    -------
    korvel.Mesh or korvel.Surface
        A Mesh of the whole cells kept (crinkle=True), or a Surface of the cut face and the
        mesh's outside trimmed along the plane (crinkle=False).

    Raises
    ------
    ValueError
        For a cut that cannot be read.

    Examples
    --------
    >>> import korvel
    >>> mesh = korvel.Mesh(*korvel.block(2))
    >>> len(korvel.clip(mesh, "x<0.5").tets)
    24
    >>> korvel.clip(mesh, "x<0.5", crinkle=False)  # doctest: +ELLIPSIS
    korvel.Surface(... triangles; fields: source_cell)
    """
    mesh = _mesh(mesh)
    plane = parse_clip(clip, np.asarray(mesh.points))
    if plane is None:
        raise ValueError("a clip needs a plane")
    if crinkle:
        return cells_of(mesh, cut_mask(mesh, plane))
    points, tets = _arrays(mesh)
    origin, normal = _plane_tuple(plane)
    return _surface(mesh, lambda **v: _native.clip_mesh(points, tets, origin, normal, **v), fields)


def extract(mesh: MeshLike, where: WhereSpec) -> Mesh:
    """The korvel.Mesh of the cells a condition chooses, with their fields.

    Parameters
    ----------
    mesh : korvel.Mesh, path or (points, tets)
        The mesh to choose from.
    where : str, korvel.Condition or array of bool
        ``"quality:scaled_jacobian < 0.2"``, ``"region in (2, 3)"``, ``korvel.cells([...])``,
        or a mask of one value per cell.

    Returns
    -------
    korvel.Mesh
        The chosen cells with only the points they use (renumbered in their order).

    Raises
    ------
    ValueError
        For a condition that cannot be read or applied (a field the mesh lacks, say).

    Examples
    --------
    >>> import korvel
    >>> points, tets = korvel.block(2)
    >>> mesh = korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(float)})
    >>> len(korvel.extract(mesh, "x <= 0.5").tets)
    24
    >>> len(korvel.extract(mesh, "quality:scaled_jacobian < 0.2").tets)
    0
    """
    mesh = _mesh(mesh)
    return cells_of(mesh, mask(mesh, where))


def slice(  # noqa: A001 - the name users know
    mesh: Surface | MeshLike,
    slice: Union[str, Plane, Sequence[Plane]],  # noqa: A002
    fields: Optional[Sequence[str]] = None,
) -> Surface:
    """The planes of `slice` cut through every cell they meet, as one korvel.Surface.

    Parameters
    ----------
    mesh : korvel.Mesh or korvel.Surface
        The mesh to slice.
    slice : str, korvel.Plane or sequence of korvel.Plane
        ``"x=0.5"`` (a fraction of the box; several joined by commas), or Planes in mesh units.
    fields : sequence of str, optional
        The fields to carry onto the surface (every field by default).

    Returns
    -------
    korvel.Surface
        The cut faces, with the fields interpolated onto them and `source_cell` (no triangles,
        with every field, for planes that miss the mesh).

    Raises
    ------
    ValueError
        For planes that cannot be read.

    Examples
    --------
    >>> import korvel, numpy as np
    >>> points, tets = korvel.block(2)
    >>> mesh = korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(float)})
    >>> plane = korvel.slice(mesh, "z=0.5")
    >>> plane
    korvel.Surface(8 triangles; fields: source_cell, x)
    >>> import os, tempfile
    >>> path = os.path.join(tempfile.mkdtemp(), "slice.vtu")
    >>> plane.save(path)
    """
    mesh = _mesh(mesh)
    points, tets = _arrays(mesh)
    pieces = []
    for plane in parse_planes(slice, np.asarray(mesh.points)):
        origin, normal = _plane_tuple(plane)
        pieces.append(
            _surface(
                mesh,
                lambda origin=origin, normal=normal, **v: _native.slice_mesh(points, tets, origin, normal, **v),
                fields,
            )
        )
    return join(pieces)


def contour(mesh: MeshLike, contour: str | Tuple[str, Sequence[float]], *,
            fields: Optional[Sequence[str]] = None) -> Surface:
    """Level surfaces of a point field (marching tetrahedra).

    Parameters
    ----------
    mesh : korvel.Mesh
        The mesh with the field.
    contour : str or (str, sequence of float)
        ``"temperature=300,400"``, or the name alone for five levels inside its range, or
        (name, levels).
    fields : sequence of str, optional
        Other fields to carry, interpolated (every field by default).

    Returns
    -------
    korvel.Surface
        The level surfaces, carrying the field itself and the other fields.

    Raises
    ------
    ValueError
        For a field the mesh does not have per point.

    Examples
    --------
    >>> import korvel
    >>> points, tets = korvel.block(2)
    >>> mesh = korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(float)})
    >>> korvel.contour(mesh, "x=0.25")
    korvel.Surface(32 triangles; fields: source_cell, x)
    """
    mesh = _mesh(mesh)
    name, levels = parse_contour(contour)
    if name not in mesh.point_data:
        if name in mesh.cell_data:
            raise ValueError(f"level surfaces need a field per point; {name!r} has one value per cell")
        raise ValueError(
            f"no point field {name!r} for level surfaces in this mesh "
            f"(point fields: {', '.join(mesh.point_data) or 'none'})"
        )
    values = np.asarray(mesh.point_data[name])
    scalar = np.ascontiguousarray(
        values if values.ndim == 1 else np.linalg.norm(values.reshape(len(values), -1), axis=1), dtype=np.float32
    )
    if levels is None:
        finite = scalar[np.isfinite(scalar)]
        if not len(finite):
            raise ValueError(f"the field {name!r} has no finite values to draw level surfaces of")
        levels = list(np.linspace(float(finite.min()), float(finite.max()), 7)[1:-1])
    points, tets = _arrays(mesh)
    return _surface(mesh, lambda **v: _native.isosurface(points, tets, scalar, levels, **v), fields)


def shrink(
    mesh: MeshLike, factor: float = 0.7, *, where: Optional[WhereSpec] = None,
    fields: Optional[Sequence[str]] = None
) -> Surface:
    """Every cell (or those `where` chooses) shrunk towards its own centre.

    Parameters
    ----------
    mesh : korvel.Mesh
        The mesh whose cells to shrink.
    factor : float, optional
        0 < factor <= 1; 1 keeps the cells' size.
    where : str, korvel.Condition or array of bool, optional
        The cells to keep (every cell by default).
    fields : sequence of str, optional
        The fields to carry (every field by default).

    Returns
    -------
    korvel.Surface
        The faces of the shrunk cells, with the fields on them.

    Raises
    ------
    ValueError
        For a factor outside (0, 1] or a condition that cannot be applied.

    Examples
    --------
    >>> import korvel
    >>> korvel.shrink(korvel.Mesh(*korvel.block(2)), 0.5)
    korvel.Surface(192 triangles; fields: source_cell)
    """
    mesh = _mesh(mesh)
    _native.check_shrink_factor(float(factor))
    keep = None if where is None else mask(mesh, where).astype(np.uint8)
    points, tets = _arrays(mesh)
    return _surface(mesh, lambda **v: _native.shrink_cells(points, tets, keep, float(factor), **v), fields)


def glyphs(mesh: MeshLike, field: str, *, scale: Optional[float] = None, count: int = GLYPH_COUNT) -> Surface:
    """Arrows of a 3-component field (see korvel.Scene.add's glyphs=) as a korvel.Surface whose
    point data `|field|` is each arrow's length."""
    mesh = _mesh(mesh)
    soup = glyph_layer(mesh, field, scale=scale, count=count)
    count_ = len(soup)
    cells = np.full(count_, -1, dtype=np.int64) if soup.cells is None else np.asarray(soup.cells, dtype=np.int64)
    point_data = {} if soup.values is None else {f"|{field}|": np.asarray(soup.values)}
    return Surface(
        soup.positions, np.arange(3 * count_, dtype=np.int64).reshape(count_, 3), point_data, {SOURCE_CELL: cells}
    )


def warp(mesh: MeshLike, field: Union[str, np.ndarray], *, scale: float = 1.0) -> Mesh:
    """A korvel.Mesh whose points are moved by `scale` times a point field of 3 components.

    Parameters
    ----------
    mesh : korvel.Mesh
        The mesh to move.
    field : str or numpy.ndarray
        The name of a point field of 3 components, or an (N, 3) array.
    scale : float, optional
        How many times the field each point moves by.

    Returns
    -------
    korvel.Mesh
        The moved points, with the same cells and fields.

    Raises
    ------
    ValueError
        For a field that is not one of 3 components per point.

    Examples
    --------
    >>> import korvel, numpy as np
    >>> points, tets = korvel.block(2)
    >>> up = np.tile([0.0, 0.0, 1.0], (len(points), 1))
    >>> float(korvel.warp(korvel.Mesh(points, tets), up, scale=2).points[:, 2].min())
    2.0
    """
    mesh = _mesh(mesh)
    warped = warp_mesh(mesh, field, scale=scale)
    return Mesh(
        points=warped.points,
        tets=warped.tets,
        point_data=warped.point_data,
        cell_data=warped.cell_data,
        edge_mask=mesh.edge_mask,
        region_names=dict(mesh.region_names),
        cell_of_tet=mesh.cell_of_tet,
        split_blocks=mesh.split_blocks,
    )


def join(surfaces: Sequence[Surface]) -> Surface:
    """One korvel.Surface of several with the same fields."""
    if len(surfaces) == 1:
        return surfaces[0]
    if not surfaces:
        return Surface(
            np.zeros((0, 3), np.float32), np.zeros((0, 3), np.int64), {}, {SOURCE_CELL: np.zeros(0, np.int64)}
        )
    offsets = np.cumsum([0] + [len(s.points) for s in surfaces[:-1]])
    return Surface(
        np.concatenate([s.points for s in surfaces]),
        np.concatenate([s.triangles + offset for s, offset in zip(surfaces, offsets)]),
        {name: np.concatenate([s.point_data[name] for s in surfaces]) for name in surfaces[0].point_data},
        {name: np.concatenate([s.cell_data[name] for s in surfaces]) for name in surfaces[0].cell_data},
        surfaces[0].source if all(s.source is surfaces[0].source for s in surfaces) else None,
    )
